#include "host/host_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "host/file_io.h"
#include "host/stop_signals.h"
#include "platform/platform_control.h"
#include "platform/win32.h"

namespace vhost {
namespace {

const char* const kRedirected[] = {"TEMP", "TMP", "TMPDIR", "LOCALAPPDATA"};
std::map<std::string, std::optional<std::string>> g_savedEnv;

void SaveAndSet(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    g_savedEnv[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv(name, value.c_str(), 1);
}

// Fresh roots are named "vorel-host-NS-PID-XXXXXX": NS tells the process
// ids' namespace (a container's processes share a temp folder with others
// whose ids mean other processes), PID the process that owns the root.
constexpr char kRootStem[] = "vorel-host-";

// The namespace of this process's ids, or 0 when it cannot be told.
unsigned long long PidNamespace() {
    struct stat info {};
    return ::stat("/proc/self/ns/pid", &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
}

// The process a root name of this namespace belongs to, or 0 when the name
// is no such root's.
pid_t RootOwner(const std::string& name, const std::string& stem) {
    if (name.compare(0, stem.size(), stem) != 0) return 0;
    size_t at = stem.size();
    long long pid = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < (1LL << 31)) pid = pid * 10 + (name[at++] - '0');
    const bool tail = at + 7 == name.size() && name[at] == '-';  // "-" and mkdtemp's six characters
    return tail && pid > 0 && pid < (1LL << 31) ? static_cast<pid_t>(pid) : 0;
}

// A run stopped outright (SIGKILL, a crash, the power) could not remove its
// root: the next run removes the roots of this namespace whose process is
// gone. Only real folders of this user count; a link, a file or a folder of
// another user at such a name is left as it stands, and nothing is followed.
void SweepStoppedRuns(const std::string& base, unsigned long long ns) {
    const std::string stem = kRootStem + std::to_string(ns) + "-";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> gone;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = RootOwner(name, stem);
        if (owner == 0 || owner == ::getpid()) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (::kill(owner, 0) != 0 && errno == ESRCH) gone.push_back(base + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& root : gone) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}

}  // namespace

std::string MakeHostFolders(const std::string& home, std::string* error) {
    std::error_code ec;
    std::string root;
    if (!home.empty()) {
        root = home;
    } else {
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        const std::string folder = ec ? std::string("/tmp") : base.string();
        const unsigned long long ns = PidNamespace();
        if (ns != 0) SweepStoppedRuns(folder, ns);
        std::string pattern = folder + "/" + kRootStem + std::to_string(ns) + "-" + std::to_string(::getpid()) + "-XXXXXX";
        int made = 0;
        if (!MakeRemovedWhenStopped([&](std::string* path) {
                made = mkdtemp(pattern.data()) != nullptr ? 0 : errno;
                *path = pattern;
                return made == 0;
            })) {
            *error = "cannot make the run's folders in " + ShortName(folder) + " (" + std::strerror(made) + ")";
            return "";
        }
        root = pattern;
    }
    for (const char* sub : {"temp", "appdata", "documents", "config"}) {
        const std::string folder = root + "/" + sub;
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder)) {
            const std::string why = ec ? ec.message() : std::string("something else stands there");
            *error = (home.empty() ? "cannot make the run's folder " : "--home " + ShortName(home) + ": cannot make its folder ") +
                     ShortName(folder) + " (" + why + ")";
            if (home.empty()) {
                std::filesystem::remove_all(root, ec);
                ForgetWhenStopped(root);
            }
            return "";
        }
    }
    for (const char* name : kRedirected)
        SaveAndSet(name, root + (std::string(name) == "LOCALAPPDATA" ? "/appdata" : "/temp"));
    PlatformSetRegistryFile((root + "/config/registry.txt").c_str());
    PlatformSetKnownFolder(CSIDL_PERSONAL, (root + "/documents").c_str());
    PlatformSetKnownFolder(CSIDL_LOCAL_APPDATA, (root + "/appdata").c_str());
    return root;
}

void ResetHostFolders(const std::string& root, bool keep) {
    PlatformReset();
    for (const auto& [name, value] : g_savedEnv) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    g_savedEnv.clear();
    if (!keep && !root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        ForgetWhenStopped(root);
    }
}

}  // namespace vhost

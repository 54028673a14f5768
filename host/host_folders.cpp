#include "host/host_folders.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "host/file_io.h"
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

}  // namespace

std::string MakeHostFolders(const std::string& home, std::string* error) {
    std::error_code ec;
    std::string root;
    if (!home.empty()) {
        root = home;
    } else {
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        const std::string folder = ec ? std::string("/tmp") : base.string();
        std::string pattern = folder + "/vorel-host-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "cannot make the run's folders in " + ShortName(folder) + " (" + std::strerror(errno) + ")";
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
            if (home.empty()) std::filesystem::remove_all(root, ec);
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
    }
}

}  // namespace vhost

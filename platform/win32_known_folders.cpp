// SHGetFolderPathA over the XDG folders, with host overrides.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/platform_control.h"
#include "platform/win32_internal.h"

namespace {

using namespace win32_detail;

// The bits of a csidl that carry flags rather than the folder number: 0x8005 is folder 5 with the
// create flag.
constexpr int kCsidlFlagMask = 0xFF00;

struct KnownFolderState {
    std::mutex mutex;
    std::map<int, std::optional<std::string>> overrides;  // nullopt: "not found"
};

// Allocated once and never destroyed, so calls made during static destruction still find it.
KnownFolderState& State() {
    static KnownFolderState* state = new KnownFolderState;
    return *state;
}

// The XDG variable when set to an absolute path, else $HOME with the suffix.
std::string FromEnvironment(const char* variable, const char* homeSuffix) {
    std::string path = AbsoluteEnvironmentPath(variable);
    if (!path.empty()) return path;
    // A relative or unset HOME also yields an empty string, which SHGetFolderPathA turns into
    // E_FAIL.
    const std::string home = AbsoluteEnvironmentPath("HOME");
    return home.empty() ? std::string() : home + homeSuffix;
}

}  // namespace

void PlatformSetKnownFolder(int csidl, const char* path) {
    KnownFolderState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    // Flags are stripped so that the key matches the lookup. A null path stores "not found", which
    // differs from having no override.
    state.overrides[csidl & ~kCsidlFlagMask] =
        path != nullptr ? std::optional<std::string>(path) : std::nullopt;
}

namespace win32_detail {
void ResetKnownFolders() {
    KnownFolderState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.overrides.clear();
}
}  // namespace win32_detail

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    if (path == nullptr) return E_FAIL;
    path[0] = '\0';
    const int folder = csidl & ~kCsidlFlagMask;
    std::string answer;
    bool overridden = false;
    {
        KnownFolderState& state = State();
        std::lock_guard<std::mutex> hold(state.mutex);
        auto it = state.overrides.find(folder);
        if (it != state.overrides.end()) {
            // Fails at once, without falling back to the environment.
            if (!it->second.has_value()) return E_FAIL;
            answer = *it->second;
            overridden = true;
        }
    }
    if (!overridden) {
        switch (folder) {
            case CSIDL_PERSONAL: answer = FromEnvironment("XDG_DOCUMENTS_DIR", "/Documents"); break;
            case CSIDL_LOCAL_APPDATA: answer = FromEnvironment("XDG_DATA_HOME", "/.local/share"); break;
            default: return E_FAIL;
        }
    }
    // The terminator must fit in MAX_PATH bytes too, so 259 characters is the longest answer. An
    // empty override fails here as well.
    if (answer.empty() || answer.size() >= MAX_PATH) return E_FAIL;
    // Runs after the lock is released, so slow disk work does not block other callers. On failure
    // the caller's buffer still holds the empty string.
    if ((csidl & CSIDL_FLAG_CREATE) != 0 && !MakeFolders(NativePath(answer.c_str()))) return E_FAIL;
    std::memcpy(path, answer.c_str(), answer.size() + 1);
    return S_OK;
}

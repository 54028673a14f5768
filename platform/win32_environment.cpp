// Environment variables and the temporary folder, with the Win32 rules for
// buffer sizes.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32_internal.h"

namespace {

using namespace win32_detail;

// Win32's answer for a string handed back in a caller's buffer: the length
// when it fits with its terminator, else the size needed, buffer untouched.
DWORD CopyOut(const std::string& value, LPSTR buffer, DWORD size) {
    if (value.size() >= 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(value.size());
    if (buffer == nullptr || size <= length) return length + 1;
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
    return length;
}

bool ValidName(LPCSTR name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '=') == nullptr;
}

}  // namespace

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    if (!ValidName(name) || !ReadEnvironment(name, &value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // An empty value gives 0 too; the last error tells it from an unset one.
    SetLastError(ERROR_SUCCESS);
    return CopyOut(value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int result = 0;
    {
        std::unique_lock<std::shared_mutex> hold(EnvironmentLock());
        result = value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
    }
    if (result != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::string folder;
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        if (ReadEnvironment(name, &folder) && !folder.empty()) break;
        folder.clear();
    }
    if (folder.empty()) folder = "/tmp";
    // Windows hands back a full path even for a relative TMP.
    if (folder[0] != '/' && folder[0] != '\\') {
        char* here = ::getcwd(nullptr, 0);
        if (here != nullptr) {
            std::string base(here);
            std::free(here);
            if (base.back() != '/') base.push_back('/');
            folder = base + folder;
        }
    }
    if (folder.back() != '/' && folder.back() != '\\') folder.push_back('/');
    SetLastError(ERROR_SUCCESS);
    return CopyOut(folder, buffer, size);
}

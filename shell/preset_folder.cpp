#include "shell/preset_folder.h"

#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr char kVorelKey[] = "Software\\Vorel";

HKEY OpenForWriting() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kVorelKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The stored folder, when it is text that fits; the buffer is terminated either way.
bool ReadStoredFolder(char* path, size_t capacity) {
    path[0] = '\0';
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kVorelKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(capacity);
    const LONG err = RegQueryValueExA(key, "PresetFolder", nullptr, &type,
                                      reinterpret_cast<LPBYTE>(path), &size);
    RegCloseKey(key);
    // A value that does not fit would name a folder cut short.
    if (err != ERROR_SUCCESS || type != REG_SZ || size > capacity) {
        path[0] = '\0';
        return false;
    }
    // The stored bytes need not end in a terminator: one must fit after them.
    if (std::memchr(path, '\0', size) == nullptr) {
        if (size >= capacity) {
            path[0] = '\0';
            return false;
        }
        path[size] = '\0';
    }
    return path[0] != '\0';
}

}  // namespace

void GetPresetFolder(char* path, size_t capacity) {
    if (path == nullptr || capacity == 0) return;
    if (ReadStoredFolder(path, capacity)) return;
    path[0] = '\0';
    char documents[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents) == S_OK)
        std::snprintf(path, capacity, "%s\\Vorel Presets", documents);
    else
        std::snprintf(path, capacity, "%s", "C:\\Vorel Presets");
    CreateDirectoryA(path, nullptr);  // an existing folder or a failure changes nothing
}

void StorePresetFolder(const char* path) {
    if (path == nullptr) return;
    const HKEY key = OpenForWriting();
    if (key == nullptr) return;
    RegSetValueExA(key, "PresetFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   static_cast<DWORD>(std::strlen(path) + 1));
    RegCloseKey(key);
}

void StoreNewGlassSetup(int value) {
    if (value != 1 && value != 2) return;
    const HKEY key = OpenForWriting();
    if (key == nullptr) return;
    const DWORD data = static_cast<DWORD>(value);
    RegSetValueExA(key, "NewGlassSetup", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                   sizeof data);
    RegCloseKey(key);
}

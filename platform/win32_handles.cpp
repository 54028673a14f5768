// The handle table, the per-thread last error, and the path and error
// translations every other part uses.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/win32_internal.h"

namespace win32_detail {
namespace {

// shared_ptr<void> remembers how to destroy the real type, so the table can hold every kind of
// object. The kind is the only record of that type and must be checked before casting back.
struct HandleEntry {
    HandleKind kind;
    std::shared_ptr<void> object;
};

// The mutex guards entries and lastId, not the objects, which do their own locking where they need
// it.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, HandleEntry> entries;
    uintptr_t lastId = 0;
};

HandleTable& Table() {
    // Never destroyed: handles may still be closed from other static destructors.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Multiples of 4 as on Windows; far below the predefined registry keys
// (0x80000000 and up) and never 0 or -1.
uintptr_t HandleNumber(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// One per thread, so a failure on one thread cannot overwrite the code another is about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

// The table takes a share of the object; the caller may keep its own pointer, as CreateFileA does
// until it returns.
void* AddHandle(HandleKind kind, std::shared_ptr<void> object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mutex);
    table.lastId += 4;
    if (table.lastId >= 0x80000000u) table.lastId = 0x100000000ull;  // skip the predefined keys
    table.entries.emplace(table.lastId, HandleEntry{kind, std::move(object)});
    return reinterpret_cast<void*>(table.lastId);
}

std::shared_ptr<void> FindHandle(const void* handle, unsigned kinds) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mutex);
    auto it = table.entries.find(HandleNumber(handle));
    // kinds is a bit mask, so a caller may accept several kinds at once. A wrong kind looks the
    // same as an unknown handle.
    if (it == table.entries.end() || (it->second.kind & kinds) == 0) return nullptr;
    return it->second.object;
}

std::shared_ptr<void> TakeHandle(const void* handle, unsigned kinds) {
    // Declared outside the locked block so that the object is never destroyed under the table
    // mutex. A destructor that used the handle table would otherwise deadlock.
    std::shared_ptr<void> object;
    HandleTable& table = Table();
    {
        std::lock_guard<std::mutex> hold(table.mutex);
        auto it = table.entries.find(HandleNumber(handle));
        if (it == table.entries.end() || (it->second.kind & kinds) == 0) return nullptr;
        object = std::move(it->second.object);
        table.entries.erase(it);
    }
    return object;
}

std::string NativePath(const char* path) {
    // Null becomes an empty path, which the system calls then refuse with ENOENT.
    std::string native(path != nullptr ? path : "");
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

// Many codes share one answer, so the result cannot be turned back into errno. For ENOENT on a
// path, the file functions use PathError, which also checks the parent.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EBUSY: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        default: return ERROR_GEN_FAILURE;
    }
}

std::shared_mutex& EnvironmentLock() {
    static std::shared_mutex* lock = new std::shared_mutex;
    return *lock;
}

bool ReadEnvironment(const char* name, std::string* value) {
    std::shared_lock<std::shared_mutex> hold(EnvironmentLock());
    const char* found = std::getenv(name);
    if (found == nullptr) return false;
    // Copied while the lock is held, because the pointer from getenv may become invalid at the
    // next setenv.
    value->assign(found);
    return true;
}

std::string AbsoluteEnvironmentPath(const char* name) {
    std::string value;
    if (!ReadEnvironment(name, &value) || value.empty() || value[0] != '/') return std::string();
    return value;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // Visits each prefix that ends at a slash or at the end: "/a/b" makes "/a", then "/a/b".
    // Starting at 1 skips the leading slash, which would give an empty prefix.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        // EEXIST is also what a plain file in the way returns, so the stat below decides whether
        // the result really is a folder.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace win32_detail

DWORD GetLastError() { return win32_detail::t_lastError; }

void SetLastError(DWORD error) { win32_detail::t_lastError = error; }

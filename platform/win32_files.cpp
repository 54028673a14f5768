// Files and folders over POSIX descriptors. A file handle owns its descriptor;
// the descriptor closes when the last user of the handle lets go of it, so a
// CloseHandle racing a ReadFile can never hit a reused descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32_internal.h"

namespace {

using namespace win32_detail;

// Owned through a shared_ptr, one reference in the handle table and one in each call that looked
// it up. Never copy one by value: both copies would close the same descriptor.
struct FileObject {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    // Runs when the last reference goes, which may be inside a ReadFile that outlived CloseHandle.
    // The test covers an object that was never given a descriptor.
    ~FileObject() {
        if (fd >= 0) ::close(fd);
    }
};

// A finished listing plus a cursor. FindFirstFileA fills it before the handle exists, so only
// FindNextFileA needs the mutex.
struct FindObject {
    std::mutex mutex;  // guards next against two threads walking one handle
    std::vector<WIN32_FIND_DATAA> entries;
    // Index of the entry to hand out next; equal to entries.size() once the walk is finished.
    size_t next = 0;
};

// Null when the handle is closed, unknown or of another kind. Keep the returned pointer for the
// whole call, since it is what holds the descriptor open.
std::shared_ptr<FileObject> FindFile(HANDLE handle) {
    return FindHandleAs<FileObject>(handle, kHandleFile);
}

// Lets a BOOL function set the last error and return in one statement. Functions that return a
// handle or a DWORD need their own failure value and set the error themselves.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Where the last component's parent is missing, Windows says "path not found".
DWORD MissingPathError(const std::string& path) {
    // For "a/b/c.txt" the parent is "a/b": if that folder is missing the answer is
    // ERROR_PATH_NOT_FOUND, and if it exists only the file is missing. "c.txt" and "/c.txt" have
    // no parent to check, as the current folder and the root are taken to exist.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat info {};
    const std::string parent = path.substr(0, slash);
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Takes errno by value because MissingPathError calls stat, which may overwrite it. Only ENOENT is
// ambiguous between a missing file and a missing folder; other codes translate directly.
DWORD PathError(int error, const std::string& path) {
    return error == ENOENT ? MissingPathError(path) : ErrorFromErrno(error);
}

// 100 ns units since 1601-01-01, as FILETIME counts.
FILETIME FileTimeOf(const timespec& when) {
    constexpr int64_t kEpochDifference = 116444736000000000LL;
    // One second and 250 ns after 1970 gives 10000000 + 2 + the epoch difference, or
    // 116444736010000002. Division drops anything finer than 100 ns.
    const int64_t ticks = static_cast<int64_t>(when.tv_sec) * 10000000LL + when.tv_nsec / 100 +
                          kEpochDifference;
    // Times before 1601 come out negative and are clamped to 0, since the unsigned halves would
    // otherwise hold a huge future date.
    const uint64_t value = ticks > 0 ? static_cast<uint64_t>(ticks) : 0;
    // The low half comes first; the cast to DWORD keeps the bottom 32 bits.
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Devices, pipes and sockets are what Windows calls devices.
DWORD AttributesOf(const struct stat& info) {
    // Expects the result of a stat that followed links: a link's own mode is neither folder nor
    // regular file. GetFileAttributesA therefore deals with links before calling this.
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return S_ISREG(info.st_mode) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_DEVICE;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' any run, '?' one character; ASCII case folded. Iterative with one
// backtrack point, so a hostile pattern costs at most name x pattern steps.
bool WildcardMatch(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            // Remembers the latest star and where its run began. Earlier stars never need another
            // try, because a later star can absorb whatever they could have given up.
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern != '\0' && FoldCase(*pattern) == FoldCase(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // Mismatch after a star: let the star swallow one more character and try the rest of
            // the pattern from there.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// Opens with O_NONBLOCK so that a FIFO cannot hang the caller; only regular
// files are kept. Returns the descriptor or -1 with errno set.
int OpenRegular(const std::string& path, int flags, bool* isDirectory) {
    *isDirectory = false;
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode 0666 matters
        // only with O_CREAT and is narrowed by the process umask.
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    // Checking the open descriptor rather than the path means the object tested is the one
    // returned. If fstat fails, info is still zeroed, so isDirectory becomes false.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *isDirectory = S_ISDIR(info.st_mode);
        ::close(fd);
        // Set after close, which may itself change errno. Callers read errno straight after this
        // returns.
        errno = EACCES;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was wanted only for the open, so the other status flags, such as O_APPEND, are
    // kept and this one is removed.
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// Makes a rename durable: the folder entry is what changed.
void SyncParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "name" gives ".", "/name" gives "/" and "a/b" gives "a". Without the middle case the root
    // would become an empty path, which cannot be opened.
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename has already happened, so a failure here is not reported to the
    // caller.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Share mode, security attributes and template handle are ignored. Failure is
// INVALID_HANDLE_VALUE, not null, and success also sets the last error, because the two "always"
// dispositions report through it whether the file was there.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (path == nullptr || path[0] == '\0') {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string native = NativePath(path);
    const bool read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    const bool write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    // Append mode applies only when append is asked for without full write access; with both, the
    // file position decides where data lands.
    const bool append = !write && (access & FILE_APPEND_DATA) != 0;
    int flags = 0;
    if ((write || append) && read) {
        flags = O_RDWR;
    } else if (write || append) {
        flags = O_WRONLY;
    } else {
        // Also taken when neither reading nor writing was asked for, as open needs some mode.
        // canRead then stays false, so ReadFile refuses the handle while GetFileSizeEx still
        // works.
        flags = O_RDONLY;
    }
    if (append) flags |= O_APPEND;
    // A link as the last component then fails with ELOOP, reported as ERROR_CANT_RESOLVE_FILENAME.
    if ((flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0) flags |= O_NOFOLLOW;

    bool existed = false;
    bool isDirectory = false;
    int fd = -1;
    switch (disposition) {
        case CREATE_NEW:
            fd = OpenRegular(native, flags | O_CREAT | O_EXCL, &isDirectory);
            // Handled here because ErrorFromErrno turns EEXIST into ERROR_ALREADY_EXISTS, while
            // CREATE_NEW reports ERROR_FILE_EXISTS.
            if (fd < 0 && errno == EEXIST) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS: {
            // Create first, so that "did it exist" is known without a race;
            // when it exists, open it as it is (truncated for CREATE_ALWAYS).
            const int existing = disposition == CREATE_ALWAYS ? flags | O_TRUNC : flags;
            // Another process may delete the file between the two opens, or create it again. Eight
            // rounds bound the loop, which also ends for a dangling link: the exclusive create
            // says EEXIST and the plain open ENOENT every time.
            for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
                fd = OpenRegular(native, flags | O_CREAT | O_EXCL, &isDirectory);
                // Success means this call created the file, so existed stays false. An error other
                // than EEXIST will not be cured by opening without O_CREAT.
                if (fd >= 0 || errno != EEXIST) break;
                fd = OpenRegular(native, existing, &isDirectory);
                if (fd >= 0) existed = true;
                if (fd < 0 && errno != ENOENT) break;  // gone in between: create again
            }
            break;
        }
        case OPEN_EXISTING:
            fd = OpenRegular(native, flags, &isDirectory);
            break;
        case TRUNCATE_EXISTING:
            // Append access alone is not enough here, since write is false for it.
            if (!write) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            fd = OpenRegular(native, flags | O_TRUNC, &isDirectory);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        // isDirectory covers a folder that could be opened for reading; opening one for writing
        // fails in open with EISDIR, which also becomes ERROR_ACCESS_DENIED. Nothing may touch
        // errno between OpenRegular and this line.
        SetLastError(isDirectory ? ERROR_ACCESS_DENIED : PathError(errno, native));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    // From here the object owns the descriptor and no path may close it directly.
    file->fd = fd;
    file->canRead = read;
    file->canWrite = write || append;
    HANDLE handle = AddHandle(kHandleFile, file);
    // An existing file is still a success: the handle is valid and ERROR_ALREADY_EXISTS is only
    // information.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    // Cleared before any check, so a caller that ignores the return value sees no stale count.
    if (read != nullptr) *read = 0;
    std::shared_ptr<FileObject> file = FindFile(handle);
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr || (buffer == nullptr && toRead > 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    // A single read may return less than asked. With 4096 wanted and 1000 delivered, the next
    // round asks for 3096 at offset 1000. A request for 0 bytes skips the loop and succeeds.
    while (done < toRead) {
        const ssize_t got = ::read(file->fd, static_cast<char*>(buffer) + done, toRead - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Bytes read before the error are in the buffer and the file position has moved past
            // them, so the count is reported with the failure.
            if (read != nullptr) *read = done;
            return Fail(ErrorFromErrno(errno));
        }
        if (got == 0) break;  // end of file: success with what was read
        done += static_cast<DWORD>(got);
    }
    if (read != nullptr) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
    if (written != nullptr) *written = 0;
    std::shared_ptr<FileObject> file = FindFile(handle);
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr || (buffer == nullptr && toWrite > 0)) return Fail(ERROR_INVALID_PARAMETER);
    // For append-only handles canWrite is true as well; O_APPEND on the descriptor then sends each
    // write to the end of the file.
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    while (done < toWrite) {
        const ssize_t put = ::write(file->fd, static_cast<const char*>(buffer) + done, toWrite - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes for a non-empty request is treated as a full disk, since retrying it
        // could loop forever. As in ReadFile, the part already written is reported.
        if (put <= 0) {
            if (written != nullptr) *written = done;
            return Fail(put < 0 ? ErrorFromErrno(errno) : ERROR_DISK_FULL);
        }
        done += static_cast<DWORD>(put);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    std::shared_ptr<FileObject> file = FindFile(handle);
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) return Fail(ErrorFromErrno(errno));
    size->QuadPart = static_cast<LONGLONG>(info.st_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
    // A size of 0x1FFFFFFFF gives a high part of 1 and a low part of 0xFFFFFFFF, the same value as
    // INVALID_FILE_SIZE. GetFileSizeEx leaves the last error alone on success, so it must be
    // cleared below.
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    // A low part equal to INVALID_FILE_SIZE is told apart by the last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart));
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method) {
    std::shared_ptr<FileObject> file = FindFile(handle);
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    int whence = SEEK_SET;
    switch (method) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: return Fail(ERROR_INVALID_PARAMETER);
    }
    const off_t at = ::lseek(file->fd, static_cast<off_t>(distance.QuadPart), whence);
    // whence is one of three valid values by now, so EINVAL points to a position before the start
    // of the file. Seeking past the end is allowed.
    if (at < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    if (newPosition != nullptr) newPosition->QuadPart = static_cast<LONGLONG>(at);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    std::shared_ptr<FileObject> file = FindFile(handle);
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (::fsync(file->fd) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string native = NativePath(path);
    // unlink removes a link itself, not its target, and descriptors already open on the file stay
    // usable.
    if (::unlink(native.c_str()) != 0) return Fail(PathError(errno, native));
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
    if (existing == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string from = NativePath(existing);
    const std::string to = NativePath(target);
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
        // rename swaps the target in one step, so other processes see either the old file or the
        // new one.
        if (::rename(from.c_str(), to.c_str()) != 0) return Fail(PathError(errno, from));
    } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        // EINVAL and ENOSYS can mean that the flag or the call is unsupported, so only they reach
        // the fallback. A real EINVAL, such as moving a folder into itself, comes back from the
        // plain rename below.
        if (errno != EINVAL && errno != ENOSYS) return Fail(PathError(errno, from));
        // A file system without RENAME_NOREPLACE: look, then rename.
        struct stat info {};
        // lstat, so that a dangling link at the target also counts as existing.
        if (::lstat(to.c_str(), &info) == 0) return Fail(ERROR_ALREADY_EXISTS);
        if (::rename(from.c_str(), to.c_str()) != 0) return Fail(PathError(errno, from));
    }
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) SyncParentFolder(to);
    return TRUE;
}

BOOL ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
                  LPVOID reserved) {
    if (replaced == nullptr || replacement == nullptr || exclude != nullptr || reserved != nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (backup != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    const std::string to = NativePath(replaced);
    const std::string from = NativePath(replacement);
    struct stat old {};
    // The replaced file must exist, which separates this call from a replacing MoveFileExA. Its
    // mode is read here because the rename discards it.
    if (::lstat(to.c_str(), &old) != 0) return Fail(PathError(errno, to));
    if (!S_ISREG(old.st_mode)) return Fail(ERROR_UNABLE_TO_REMOVE_REPLACED);
    // Opened without following a link, so that only the replacement itself
    // takes the permissions.
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(PathError(errno, from));
    struct stat fresh {};
    const bool regular = ::fstat(fd, &fresh) == 0 && S_ISREG(fresh.st_mode);
    // Copies the permission bits before the rename, so the file appears under its new name with
    // them already set. The mask leaves out set-user-ID, set-group-ID and sticky bits.
    const bool secured = regular && ::fchmod(fd, old.st_mode & 0777) == 0;
    // Saved before close can overwrite it; it is used only when fchmod was the call that failed.
    const int why = errno;
    ::close(fd);
    if (!regular) return Fail(ERROR_ACCESS_DENIED);
    if (!secured && (flags & REPLACEFILE_IGNORE_ACL_ERRORS) == 0) return Fail(ErrorFromErrno(why));
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    SyncParentFolder(to);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) != 0) {
        // mkdir reports ENOENT for a missing parent, never for the folder it is about to make, so
        // PathError's check is not needed.
        if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
        return Fail(ErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string native = NativePath(path);
    struct stat info {};
    if (::lstat(native.c_str(), &info) != 0) {
        SetLastError(PathError(errno, native));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (!S_ISLNK(info.st_mode)) return AttributesOf(info);
    // A link is described as itself, marked as such, with its target's kind
    // where the target exists.
    struct stat target {};
    if (::stat(native.c_str(), &target) != 0) return FILE_ATTRIBUTE_REPARSE_POINT;
    const DWORD kind = AttributesOf(target);
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so a link to a regular file reports just the
    // reparse flag, and a link to a folder reports both.
    return FILE_ATTRIBUTE_REPARSE_POINT | (kind == FILE_ATTRIBUTE_NORMAL ? 0 : kind);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string native = NativePath(pattern);
    const size_t slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
    // Short literals are assigned by character: GCC 12 reports a false
    // -Wrestrict for assigning them here at higher optimisation levels.
    if (folder.empty()) folder.assign(1, '/');
    std::string namePattern = slash == std::string::npos ? native : native.substr(slash + 1);
    if (namePattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // On Windows "*.*" means every name, even one without a dot, which WildcardMatch would reject.
    if (namePattern == "*.*") namePattern.assign(1, '*');

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    // The listing is taken whole now: what the caller does to the folder while
    // walking it cannot disturb the walk.
    while (const dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        // Names must leave room for the terminator within MAX_PATH; longer ones are left out of
        // the listing rather than cut short.
        if (length >= MAX_PATH || !WildcardMatch(namePattern.c_str(), entry->d_name)) continue;
        WIN32_FIND_DATAA found{};
        std::memcpy(found.cFileName, entry->d_name, length + 1);
        const std::string full = folder + "/" + entry->d_name;
        struct stat info {};
        // stat describes a link's target; lstat keeps a dangling link in the list. An entry that
        // fails both, for instance one deleted since readdir, is skipped.
        if (::stat(full.c_str(), &info) != 0 && ::lstat(full.c_str(), &info) != 0) continue;
        found.dwFileAttributes = AttributesOf(info);
        const uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
        found.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        found.nFileSizeLow = static_cast<DWORD>(size);
        found.ftCreationTime = FileTimeOf(info.st_ctim);
        found.ftLastAccessTime = FileTimeOf(info.st_atim);
        found.ftLastWriteTime = FileTimeOf(info.st_mtim);
        find->entries.push_back(found);
    }
    ::closedir(dir);
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0];
    // Entry 0 has just been returned. This is set before AddHandle makes the object reachable, so
    // the mutex is not needed yet.
    find->next = 1;
    HANDLE handle = AddHandle(kHandleFind, find);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    std::shared_ptr<FindObject> find = FindHandleAs<FindObject>(handle, kHandleFind);
    if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> hold(find->mutex);
    // Stays in this state once reached: further calls keep failing with ERROR_NO_MORE_FILES until
    // FindClose.
    if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // The table's reference is dropped at the end of this statement. A FindNextFileA still running
    // holds its own, so the listing is freed after it.
    if (TakeHandle(handle, kHandleFind) == nullptr) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

// The temp-folder rule and the file primitives every diagnostic writer uses.
#include <cstdio>
#include <cstring>

#include "platform/win32.h"
#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"

namespace {

// Copies the variable's value into out when it is set, non-empty and fits
// (terminator included). Returns its length, 0 when unset or empty, or a
// value of at least capacity when it does not fit.
size_t EnvironmentInto(const char* name, char* out, size_t capacity) {
    // The API takes a 32-bit size, so a larger capacity is clamped rather than cast; 0x100000000
    // would otherwise wrap to 0 and look like a buffer with no room.
    const DWORD room = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(capacity);
    return static_cast<size_t>(GetEnvironmentVariableA(name, out, room));
}

}  // namespace

// Tries a stack buffer first and goes to the heap only for values of 256 characters or more. Unset
// and empty both give false, and value is left empty whenever the result is false.
bool ReadEnvironmentValue(const char* name, std::string* value) {
    value->clear();
    char small[256];
    size_t n = EnvironmentInto(name, small, sizeof small);
    if (n == 0) return false;
    // The API counts without the terminator on success but with it when the buffer is too small. A
    // 255-character value returns 255 and fits; a 256-character one returns 257 and goes on to the
    // loop.
    if (n < sizeof small) {
        value->assign(small, n);
        return true;
    }
    // Too long for the small buffer: n is the size it needs. The variable may
    // change in between, so try a few times before giving up.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string buffer(n, '\0');
        size_t got = EnvironmentInto(name, buffer.data(), buffer.size());
        if (got == 0) return false;
        // Strictly less, because a fit leaves room for the terminator: with n = 257 an unchanged
        // value returns 256.
        if (got < buffer.size()) {
            buffer.resize(got);
            *value = std::move(buffer);
            return true;
        }
        // The value grew since the last call; got is the new size to allocate.
        n = got;
    }
    return false;
}

// Builds folder, backslash and name directly in out, without a second buffer. On failure out holds
// an empty string, provided it has room for one, so a partial path is never left behind.
bool TempFilePath(const char* name, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = '\0';
    if (name == nullptr) return false;

    size_t folder_len = 0;
    bool found = false;
    // The first variable that is set and non-empty decides; a folder that is too long ends the
    // search instead of trying the next one.
    for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
        folder_len = EnvironmentInto(variable, out, capacity);
        if (folder_len == 0) continue;
        if (folder_len >= capacity) {
            // The temp folder itself does not fit: no path at all.
            out[0] = '\0';
            return false;
        }
        found = true;
        break;
    }
    // With none of the variables set, the path is relative to the current directory.
    if (!found) {
        if (capacity < 2) {
            out[0] = '\0';
            return false;
        }
        out[0] = '.';
        out[1] = '\0';
        folder_len = 1;
    }

    const size_t name_len = std::strlen(name);
    // Counts the separator and the terminator: a 4-character folder and a 5-character name need 4
    // + 1 + 5 + 1 = 11 bytes.
    if (folder_len + 1 + name_len + 1 > capacity) {
        out[0] = '\0';
        return false;
    }
    out[folder_len] = '\\';
    std::memcpy(out + folder_len + 1, name, name_len + 1);
    return true;
}

// A size of 0 still creates the file, or empties it when not appending, and returns true. A
// failure midway leaves the bytes already written in the file.
bool WriteDiagFile(const char* path, DiagWrite mode, const char* data, size_t size) {
    if (path == nullptr || path[0] == '\0') return false;
    const bool append = mode == DiagWrite::kAppend;
    HANDLE file = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        const size_t left = size - done;
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        // A write that succeeds with 0 bytes counts as failure; otherwise the loop would never
        // end.
        ok = WriteFile(file, data + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    CloseHandle(file);
    return ok;
}

// Returns 0 for an existing empty file and -1 when the path does not fit or the file cannot be
// opened or measured.
long long TempMarkerSize(const char* name) {
    char path[kDiagPathCapacity];
    if (!TempFilePath(name, path, sizeof path)) return -1;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    const bool ok = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return ok ? static_cast<long long>(size.QuadPart) : -1;
}

void AppendFormattedLine(std::string* out, const char* format, va_list args) {
    if (format == nullptr) format = "";
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n > 0) {
        // n excludes the terminator: 511 characters fit in small, 512 need the second pass.
        if (static_cast<size_t>(n) < sizeof small) {
            out->append(small, static_cast<size_t>(n));
        } else {
            const size_t start = out->size();
            // One byte extra for the terminator vsnprintf writes; the resize after it cuts that
            // byte off again.
            out->resize(start + static_cast<size_t>(n) + 1);
            std::vsnprintf(out->data() + start, static_cast<size_t>(n) + 1, format, again);
            out->resize(start + static_cast<size_t>(n));
        }
    }
    va_end(again);
    out->push_back('\n');
}

// Raises the count only while it is below cap, so concurrent callers cannot push it past. before
// receives the slot's number, starting from the count's initial value, and is untouched on
// failure.
bool TakeCountedSlot(std::atomic<int>* count, int cap, int* before) {
    int seen = count->load(std::memory_order_relaxed);
    while (seen < cap) {
        // A failed exchange reloads seen with the current count, so the loop tests cap again
        // before retrying.
        if (count->compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
            if (before != nullptr) *before = seen;
            return true;
        }
    }
    return false;
}

#include "host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <filesystem>

#include "common/name_start.h"
#include "host/stop_signals.h"

namespace vhost {

namespace {

// A name the system would read only up to its first NUL names another file
// than the one written: refused, and shown only up to the NUL.
bool HoldsNul(const std::string& path, std::string* error) {
    const size_t nul = path.find('\0');
    if (nul == std::string::npos) return false;
    *error = ShortName(path.substr(0, nul)) + ": the name holds a NUL character";
    return true;
}

}  // namespace

FILE* OpenRegularFile(const std::string& path, std::string* error) {
    if (HoldsNul(path, error)) return nullptr;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = ShortName(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = ShortName(path) + ": not a regular file";
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        *error = ShortName(path) + ": " + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

bool NotASpecialFile(const std::string& path, std::string* error) {
    if (HoldsNul(path, error)) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
    *error = ShortName(path) + ": not a regular file";
    return false;
}

std::string WhyNotLoaded(const std::string& path) {
    struct stat info {};
    const bool there = path.find('/') != std::string::npos && ::stat(path.c_str(), &info) == 0;
    return there ? "is not a library" : "is not found";
}

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* text, std::string* error) {
    FILE* file = OpenRegularFile(path, error);
    if (file == nullptr) return false;
    const std::string tooLarge = ShortName(path) + ": larger than " + std::to_string(maxBytes) + " bytes";
    std::string out;
    bool ok = true;
    // A file that says it is too large is refused before a byte is read; one
    // within the cap is read into room made once.
    struct stat info {};
    if (::fstat(::fileno(file), &info) == 0 && info.st_size >= 0) {
        ok = static_cast<uint64_t>(info.st_size) <= maxBytes;
        if (ok) out.reserve(static_cast<size_t>(info.st_size));
        else *error = tooLarge;
    }
    char chunk[65536];
    while (ok) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        // Counted as read too: a file that grows meanwhile is still held to the cap.
        if (out.size() + got > maxBytes) {
            *error = tooLarge;
            ok = false;
            break;
        }
        out.append(chunk, got);
        if (got < sizeof chunk) {
            if (std::ferror(file) != 0) {
                *error = ShortName(path) + ": read failed";
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    if (ok) *text = std::move(out);
    return ok;
}

namespace {

// The folder a file of the path goes into, and its own name there.
void SplitPath(const std::string& path, std::string* folder, std::string* base) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest name a file in the folder may have.
size_t NameMax(const std::string& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : 255;
}

}  // namespace

bool CheckOutputPath(const std::string& path, std::string* error) {
    if (HoldsNul(path, error)) return false;
    std::string folder, base;
    SplitPath(path, &folder, &base);
    struct stat info {};
    if (base.empty() || base == "." || base == "..") {
        *error = ShortName(path) + ": names a folder, not a file";
    } else if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = ShortName(path) + ": exists and is not a regular file";
    } else if (::stat(folder.c_str(), &info) != 0) {
        *error = ShortName(path) + ": no folder " + ShortName(folder) + " (" + std::strerror(errno) + ")";
    } else if (!S_ISDIR(info.st_mode)) {
        *error = ShortName(path) + ": " + ShortName(folder) + " is not a folder";
    } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = ShortName(path) + ": the folder " + ShortName(folder) + " cannot be written to";
    } else if (base.size() > NameMax(folder)) {
        *error = ShortName(path) + ": the name is longer than the folder takes (" + std::to_string(NameMax(folder)) +
                 " bytes)";
    } else {
        return true;
    }
    return false;
}

bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write, std::string* error) {
    if (!CheckOutputPath(path, error)) return false;
    std::string folder, base;
    SplitPath(path, &folder, &base);
    // Created exclusively under a fresh name, so a link planted at a name is
    // never followed; a new file gets the usual permissions (the umask applies).
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.%lx.tmp", static_cast<long>(::getpid()), serial.fetch_add(1),
                      static_cast<unsigned long>(std::random_device{}()));
        // A long name leaves room for the suffix by taking only its start.
        const size_t room = NameMax(folder) - std::min(NameMax(folder), std::strlen(suffix) + 1);
        temp = folder + "/." + NameStart(base, room) + suffix;
        int why = 0;
        MakeRemovedWhenStopped([&](std::string* made) {
            *made = temp;
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            why = errno;
            return fd >= 0;
        });
        errno = why;
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = ShortName(path) + ": " + std::strerror(errno);
        return false;
    }
    // A file written over keeps its permissions (a private one stays
    // private), set before a byte of it is written.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        *error = ShortName(path) + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        ForgetWhenStopped(temp);
        return false;
    }
    errno = 0;
    bool ok = false;
    try {
        ok = write(file);
    } catch (...) {
        // Out of memory midway: the partial file goes, the old one stays.
        std::fclose(file);
        ::unlink(temp.c_str());
        ForgetWhenStopped(temp);
        throw;
    }
    int err = ok ? 0 : (errno != 0 ? errno : EIO);
    if (ok && (std::fflush(file) != 0 || ::fsync(fd) != 0)) {
        ok = false;
        err = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        *error = ShortName(path) + ": " + std::strerror(err);
    }
    ForgetWhenStopped(temp);
    return ok;
}

void AddInputFile(const std::string& path, const std::string& role, InputFiles* inputs) {
    struct stat info {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return;
    inputs->emplace(std::pair<uint64_t, uint64_t>(info.st_dev, info.st_ino), InputFile{path, role});
}

bool NotAnInputFile(const std::string& path, const InputFiles& inputs, std::string* error) {
    struct stat info {};
    if (inputs.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return true;
    const auto it = inputs.find({info.st_dev, info.st_ino});
    if (it == inputs.end()) return true;
    *error = ShortName(path) + ": it is " + it->second.role + " " + ShortName(it->second.path) + ", which the run reads";
    return false;
}

namespace {

// The length of the well-formed UTF-8 character at text[i] (1 to 4), or 0
// when the bytes there are not one: a stray continuation byte, an overlong
// form, a surrogate, a code point beyond U+10FFFF, a character cut short.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = at(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string ShortName(const std::string& name, size_t max) {
    const std::string start = NameStart(name, max);
    std::string text;
    text.reserve(start.size() + 3);
    for (size_t i = 0; i < start.size();) {
        const auto c = static_cast<unsigned char>(start[i]);
        const size_t n = Utf8Length(start, i);
        // C0 controls and DEL, the C1 controls U+0080..U+009F as UTF-8 writes
        // them (a terminal takes U+009B for an escape sequence too), and any
        // byte that is not part of a UTF-8 character (a lone 0x9B is one too).
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(start[i + 1]) < 0xA0;
        if (n == 0 || c < 0x20 || c == 0x7F || c1) {
            const unsigned code = c1 ? static_cast<unsigned char>(start[i + 1]) : c;
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", code);
            text += escape;
            i += c1 ? 2 : 1;
        } else {
            text.append(start, i, n);
            i += n;
        }
    }
    if (start.size() < name.size()) text += "...";
    return text;
}

std::string WholePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : whole).lexically_normal().string();
}

}  // namespace vhost

// The current user's registry hive, kept in one text file.
//
// Every call reads the file, works on the copy and, when it changed
// something, writes the whole file anew through a temporary file and a rename:
// a reader never sees half a file, two processes never mix their writes (the
// last one wins), and a reload is no different from the first load. Registry
// calls are rare (button presses), so the cost does not matter.
//
// File format, one record a line, fields split by single spaces:
//   vorel-registry 1
//   key <path>
//   value <path> <name> <type> <data>
// Paths, names and data are escaped: bytes outside '!'..'~', and '%', become
// %XX; an empty field is written "-" (and a lone "-" as %2D). A line that does
// not parse is skipped, so a damaged or hostile file loses only its bad lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform_control.h"
#include "platform/win32_internal.h"

namespace {

using namespace win32_detail;

// A store file larger than this is read only this far.
constexpr size_t kMaxStoreBytes = 64u << 20;

// The map holding a value keys it by the folded name, so the spelling kept here serves only for
// writing the file back.
struct RegistryValue {
    std::string name;  // as first written
    DWORD type = REG_NONE;
    // Raw bytes as the caller passed them. A text value ends in a NUL here only if the caller's
    // size counted one; RegQueryValueExA copes with both.
    std::string data;
};

// The root key has an empty path. Its children are separate entries in the store, tied to it only
// by their path prefix.
struct RegistryKeyData {
    std::string path;                              // as first written
    std::map<std::string, RegistryValue> values;   // by folded name
};

using RegistryStore = std::map<std::string, RegistryKeyData>;  // by folded path

// What a key handle stands for: a path, not a pointer into a store, because each call loads a
// store of its own and drops it on return. The key may therefore vanish from the file while a
// handle to it is open.
struct KeyObject {
    std::string path;  // canonical: components joined by '\\', no empty ones
    REGSAM access = 0;
};

struct RegistryState {
    std::mutex mutex;  // one call at a time: load, change, save
    // Unset means StoreFile works out the default place from the environment.
    std::optional<std::string> file;
};

// The state is never deleted, so a registry call made while static objects are being destroyed at
// exit still finds a live mutex.
RegistryState& State() {
    static RegistryState* state = new RegistryState;
    return *state;
}

// Only ASCII letters are folded, whatever the locale. Bytes from 0x80 up stay as they are, so
// names that differ only in the case of an accented letter are two names.
std::string Fold(const std::string& text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// "a\\\\b\\" -> "a\\b": empty components are dropped, as Windows tolerates.
std::string CanonicalPath(const std::string& path) {
    std::string out;
    size_t start = 0;
    // Running up to start == size handles the tail without a special case: find gives npos, end
    // becomes size, the empty component is dropped and start moves past the end.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out.push_back('\\');
            out.append(path, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

// An empty parent (the root) gives a leading backslash, which CanonicalPath drops: "" and
// "Software\\X" become "Software\\X". A null sub yields the parent's own path.
std::string JoinPath(const std::string& parent, const char* sub) {
    return CanonicalPath(parent + "\\" + (sub != nullptr ? sub : ""));
}

// The result is never empty and holds no space or line break, which is what lets ParseStore cut
// lines and fields without any quoting. "a b%" becomes "a%20b%25".
std::string Escape(const std::string& raw) {
    if (raw.empty()) return "-";
    if (raw == "-") return "%2D";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        // Where char is signed, a byte such as 0xE9 would be negative and index kHex out of range;
        // as unsigned it gives "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7F && byte != '%') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses Escape and refuses what Escape could not have written raw, such as a control byte or a
// cut-off escape. On false, raw may hold the part decoded so far, so callers must drop it.
bool Unescape(const std::string& field, std::string* raw) {
    raw->clear();
    if (field == "-") return true;
    if (field.empty()) return false;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        if (byte <= ' ' || byte >= 0x7F) return false;
        if (field[i] != '%') {
            raw->push_back(field[i]);
            continue;
        }
        // Both digits must lie inside the field: "%41" has size 3 and gives 4 * 16 + 1 = 65, 'A',
        // while "%4" fails here.
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]);
        const int low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        raw->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool ParseType(const std::string& field, DWORD* type) {
    // Ten digits are enough for the largest DWORD and keep the 64-bit sum from overflowing.
    // "4294967295" passes, "4294967296" is turned down by the range check below.
    if (field.empty() || field.size() > 10) return false;
    uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    *type = static_cast<DWORD>(value);
    return true;
}

// Two spaces in a row give an empty field between them, so "key  a" has three fields and
// ParseStore skips it. An empty line gives one empty field.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// Adds the key and every key above it.
RegistryKeyData& EnsureKey(RegistryStore* store, const std::string& path, bool* created) {
    // For "a\\b\\c" the prefixes are "a", "a\\b" and the whole path. Searching from index 1 relies
    // on a canonical path, which has no leading backslash; an empty path gives the root entry at
    // once.
    size_t end = 0;
    while (true) {
        end = path.find('\\', end + 1);
        const std::string prefix = path.substr(0, end);
        // An existing key is left alone, so it keeps its values and the spelling it was first
        // created with.
        auto [it, added] = store->try_emplace(Fold(prefix));
        if (added) {
            it->second.path = prefix;
            // Set when any level was added and never cleared, so the caller must start it at
            // false.
            if (created != nullptr) *created = true;
        }
        if (end == std::string::npos) return it->second;
    }
}

void ParseStore(const std::string& text, RegistryStore* store) {
    // The root exists even for an empty text, so opening the root itself succeeds on a fresh
    // store.
    EnsureKey(store, "", nullptr);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lets a file with CRLF line ends load; otherwise the '\r' would stay in the last field
        // and Unescape would reject the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = SplitFields(line);
        std::string path;
        if (fields.size() == 2 && fields[0] == "key") {
            if (Unescape(fields[1], &path)) EnsureKey(store, CanonicalPath(path), nullptr);
        } else if (fields.size() == 5 && fields[0] == "value") {
            RegistryValue value;
            if (!Unescape(fields[1], &path) || !Unescape(fields[2], &value.name) ||
                !ParseType(fields[3], &value.type) || !Unescape(fields[4], &value.data))
                continue;
            // A value line brings its key into being, so it may stand before the key line or
            // without one.
            RegistryKeyData& key = EnsureKey(store, CanonicalPath(path), nullptr);
            // Of two lines for the same folded name the later one wins, with its spelling; for key
            // paths the first spelling stays.
            key.values[Fold(value.name)] = std::move(value);
        }
    }
}

std::string FormatStore(const RegistryStore& store) {
    std::string text = "vorel-registry 1\n";
    for (const auto& [folded, key] : store) {
        // The root gets no key line, as ParseStore adds it anyway. Its values are still written,
        // with "-" as the path.
        if (!key.path.empty()) text += "key " + Escape(key.path) + "\n";
        for (const auto& [name, value] : key.values) {
            text += "value " + Escape(key.path) + " " + Escape(value.name) + " " +
                    std::to_string(value.type) + " " + Escape(value.data) + "\n";
        }
    }
    return text;
}

// Call with the state's mutex held, since it reads state.file. An empty result means no place is
// known, and both LoadStore and SaveStore turn it into ERROR_PATH_NOT_FOUND.
std::string StoreFile() {
    RegistryState& state = State();
    if (state.file.has_value()) return *state.file;
    std::string base = AbsoluteEnvironmentPath("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = AbsoluteEnvironmentPath("HOME");
        if (home.empty()) return std::string();
        base = home + "/.config";
    }
    return base + "/vorel/registry.txt";
}

// ERROR_SUCCESS with the store (empty when the file does not exist yet), or
// the error that stops the file from being read. Only regular files are read,
// so a FIFO in the store's place cannot hang the caller.
LONG LoadStore(const std::string& file, RegistryStore* store) {
    store->clear();
    if (file.empty()) {
        EnsureKey(store, "", nullptr);
        return ERROR_PATH_NOT_FOUND;
    }
    // O_NONBLOCK matters for the open itself: on a FIFO it would otherwise wait for a writer
    // before the file type could be checked.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved first, because the allocations in EnsureKey may change errno.
        const int error = errno;
        EnsureKey(store, "", nullptr);
        return error == ENOENT ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ErrorFromErrno(error));
    }
    struct stat info {};
    std::string text;
    LONG result = ERROR_SUCCESS;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result = ERROR_ACCESS_DENIED;
    } else {
        char chunk[65536];
        // The limit is tested between reads, so the text can pass it by less than one chunk.
        while (text.size() < kMaxStoreBytes) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = static_cast<LONG>(ErrorFromErrno(errno));
                break;
            }
            if (got == 0) break;
            text.append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    // Runs after a failed read too: whatever arrived is parsed and the root exists. Calls that
    // only read use that much, while those that save stop on the error.
    ParseStore(text, store);
    return result;
}

LONG SaveStore(const std::string& file, const RegistryStore& store) {
    if (file.empty()) return ERROR_PATH_NOT_FOUND;
    const size_t slash = file.find_last_of('/');
    // A bare name or a file directly under "/" has no folder to create.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(file.substr(0, slash)))
        return ERROR_PATH_NOT_FOUND;
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the old file in one step. mkostemp writes the chosen name over the six X's.
    std::string temp = file + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return static_cast<LONG>(ErrorFromErrno(errno));
    const std::string text = FormatStore(store);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes nothing counts as a full disk; retrying it could loop forever.
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(put);
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on a
    // file with missing contents.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after an error, but the earlier error is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return static_cast<LONG>(ErrorFromErrno(error));
    }
    return ERROR_SUCCESS;
}

bool IsCurrentUser(HKEY key) { return key == HKEY_CURRENT_USER; }

// The key a handle stands for; false for a closed or made-up handle.
bool ResolveKey(HKEY key, KeyObject* out) {
    if (IsCurrentUser(key)) {
        *out = KeyObject{std::string(), KEY_ALL_ACCESS};
        return true;
    }
    // The caller gets a copy, so another thread closing the handle midway does not take the path
    // away from a running call.
    std::shared_ptr<KeyObject> object = FindHandleAs<KeyObject>(key, kHandleRegistryKey);
    if (object == nullptr) return false;
    *out = *object;
    return true;
}

// The access mask is stored as requested and not checked against the parent's; later calls through
// the handle test it.
HKEY NewKeyHandle(const std::string& path, REGSAM access) {
    auto object = std::make_shared<KeyObject>();
    object->path = path;
    object->access = access;
    return static_cast<HKEY>(AddHandle(kHandleRegistryKey, object));
}

// A null name and an empty one mean the same value, the key's unnamed one.
std::string ValueName(LPCSTR name) { return name != nullptr ? std::string(name) : std::string(); }

}  // namespace

// Only the path changes here. The next call reads the new file, and open handles then refer to the
// same paths in it.
void PlatformSetRegistryFile(const char* path) {
    RegistryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (path != nullptr) {
        state.file = NativePath(path);
    } else {
        state.file.reset();
    }
}

namespace win32_detail {
void ResetRegistry() { PlatformSetRegistryFile(nullptr); }
}  // namespace win32_detail

// One EnsureKey on the loaded copy serves as both lookup and creation, and the file is written
// only if that added something. The handle is made last, so a failed save leaves *result null.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyObject parent;
    if (!ResolveKey(key, &parent)) return ERROR_INVALID_HANDLE;
    const std::string path = JoinPath(parent.path, subKey);
    RegistryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string file = StoreFile();
    RegistryStore store;
    const LONG loaded = LoadStore(file, &store);
    bool created = false;
    EnsureKey(&store, path, &created);
    if (created) {
        // The right is needed only to add a key; opening one that exists passes without it.
        if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        // A store that could not be read is not overwritten.
        if (loaded != ERROR_SUCCESS) return loaded;
        const LONG saved = SaveStore(file, store);
        if (saved != ERROR_SUCCESS) return saved;
    }
    *result = NewKeyHandle(path, access);
    // ParseStore gives each stored key its ancestors, so created is true exactly when the
    // requested key itself was missing.
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyObject parent;
    if (!ResolveKey(key, &parent)) return ERROR_INVALID_HANDLE;
    const std::string path = JoinPath(parent.path, subKey);
    RegistryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    RegistryStore store;
    // The load result is ignored: with an unreadable store, keys that did not load are reported as
    // not found, while the root still opens.
    LoadStore(StoreFile(), &store);
    if (store.find(Fold(path)) == store.end()) return ERROR_FILE_NOT_FOUND;
    *result = NewKeyHandle(path, access);
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    KeyObject target;
    if (!ResolveKey(key, &target)) return ERROR_INVALID_HANDLE;
    if (reserved != 0 || (data == nullptr && dataSize > 0)) return ERROR_INVALID_PARAMETER;
    if ((target.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    RegistryValue value;
    value.name = ValueName(valueName);
    value.type = type;
    if (dataSize > 0) value.data.assign(reinterpret_cast<const char*>(data), dataSize);
    RegistryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string file = StoreFile();
    RegistryStore store;
    const LONG loaded = LoadStore(file, &store);
    // Saving after a failed load would replace the contents that could not be read.
    if (loaded != ERROR_SUCCESS) return loaded;
    // Brings the key back if it has gone from the file since the handle was opened.
    RegistryKeyData& keyData = EnsureKey(&store, target.path, nullptr);
    const std::string folded = Fold(value.name);
    auto existing = keyData.values.find(folded);
    // Setting "VOLUME" over "Volume" changes type and data but keeps the name "Volume".
    if (existing != keyData.values.end()) value.name = existing->second.name;
    keyData.values[folded] = std::move(value);
    return SaveStore(file, store);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    KeyObject target;
    if (!ResolveKey(key, &target)) return ERROR_INVALID_HANDLE;
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    if ((target.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    RegistryValue found;
    {
        // The lock covers only loading and lookup; the value is copied out, and the caller's
        // buffers are filled without it.
        RegistryState& state = State();
        std::lock_guard<std::mutex> hold(state.mutex);
        RegistryStore store;
        LoadStore(StoreFile(), &store);
        auto keyData = store.find(Fold(target.path));
        if (keyData == store.end()) return ERROR_FILE_NOT_FOUND;
        auto value = keyData->second.values.find(Fold(ValueName(valueName)));
        if (value == keyData->second.values.end()) return ERROR_FILE_NOT_FOUND;
        found = value->second;
    }
    if (found.data.size() > 0xFFFFFFFEu) return ERROR_NOT_ENOUGH_MEMORY;
    const DWORD size = static_cast<DWORD>(found.data.size());
    if (type != nullptr) *type = found.type;
    // A size query: the caller learns the type and byte count, then calls again with a buffer.
    if (data == nullptr) {
        if (dataSize != nullptr) *dataSize = size;
        return ERROR_SUCCESS;
    }
    // dataSize carries the capacity in and the value's size out, so it must be read before it is
    // overwritten. If the room is too small, the caller gets the needed size and an untouched
    // buffer.
    const DWORD room = *dataSize;
    *dataSize = size;
    if (room < size) return ERROR_MORE_DATA;
    if (size > 0) std::memcpy(data, found.data.data(), size);
    const bool text = found.type == REG_SZ || found.type == REG_EXPAND_SZ;
    // Text stored without its NUL gets one if there is room: "abc" stored as 3 bytes in a 4-byte
    // buffer is terminated, in a 3-byte one it is not. The reported size stays 3 either way.
    if (text && room > size && (size == 0 || data[size - 1] != '\0')) data[size] = '\0';
    return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    KeyObject target;
    if (!ResolveKey(key, &target)) return ERROR_INVALID_HANDLE;
    if ((target.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    RegistryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string file = StoreFile();
    RegistryStore store;
    const LONG loaded = LoadStore(file, &store);
    if (loaded != ERROR_SUCCESS) return loaded;
    auto keyData = store.find(Fold(target.path));
    if (keyData == store.end()) return ERROR_FILE_NOT_FOUND;
    // Nothing erased means nothing to save, so the file is left untouched. A key whose last value
    // goes remains.
    if (keyData->second.values.erase(Fold(ValueName(valueName))) == 0) return ERROR_FILE_NOT_FOUND;
    return SaveStore(file, store);
}

LONG RegCloseKey(HKEY key) {
    // The predefined root has no entry in the handle table, so closing it does nothing and it
    // stays usable.
    if (IsCurrentUser(key)) return ERROR_SUCCESS;
    if (TakeHandle(key, kHandleRegistryKey) == nullptr) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

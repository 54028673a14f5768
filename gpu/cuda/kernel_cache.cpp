/*
 * Keeps compiled kernel images on disk so that a later run can load one without compiling the PTX
 * text again. A caller gathers the current inputs, hashes them with the text into a key and turns
 * the key into a path. ReadCubinFile then needs that path, key and inputs together, and after a
 * miss WriteCubinFile must get the same three, or the next read refuses the file. Both sides share
 * one raw header layout. Failures to open, read or write are not reported as errors: they lead to
 * a rebuild or to no new entry.
 */
#include "gpu/cuda/kernel_cache.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/sha256.h"
#include "platform/win32.h"

namespace {

// Eight characters without a terminator, so sizeof gives exactly the bytes stored and compared.
constexpr char kMagic[8] = {'V', 'o', 'r', 'e', 'l', 'B', 'i', 'n'};
// Has to change with the layout of CubinHeader: a file with another number is refused and deleted
// instead of being misread.
constexpr uint32_t kFormatVersion = 1;

// The header as it is stored, every number little-endian.
struct CubinHeader {
    char magic[8];
    uint32_t formatVersion;
    uint32_t headerBytes;
    uint64_t key;
    CubinKeyInputs inputs;
    uint64_t imageBytes;
    uint8_t sha256[32];
};
// 8 + 4 + 4 + 8 + 16 + 8 + 32 = 80. The struct goes to and from the file as raw bytes, so padding
// would become part of the format.
static_assert(sizeof(CubinHeader) == 80, "the header has no padding");

constexpr uint64_t kFnvBasis = 0x14650fb0739d0383ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Starts from a running hash, so calls chain: the text and then the words give the same value as
// one pass over both. The product wraps modulo 2^64.
uint64_t Fnv(uint64_t h, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

void PutLittleEndian(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool FolderOf(const char* path, char* folder, size_t size) {
    const char* slash = std::strrchr(path, '\\');
    // The folder takes slash - path characters plus a terminator, so a length equal to size is
    // already too long.
    if (slash == nullptr || static_cast<size_t>(slash - path) >= size) return false;
    std::memcpy(folder, path, static_cast<size_t>(slash - path));
    folder[slash - path] = '\0';
    return true;
}

// A name no other writer, in this process or another, picks for its
// temporary file.
uint64_t UniqueTag() {
    // Drawn once per process to tell processes apart; the counter tells the calls within one
    // process apart, whichever thread makes them.
    static const uint64_t process_tag = [] {
        std::random_device random;
        return (uint64_t{random()} << 32) ^ random();
    }();
    static std::atomic<uint64_t> counter{0};
    return process_tag + counter.fetch_add(1);
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
    const uint8_t* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB. A
        // short write counts as a failure.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, at, chunk, &written, nullptr) || written != chunk) return false;
        at += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace

uint64_t CubinCacheKeyOf(const char* text, size_t length, const CubinKeyInputs& inputs) {
    uint64_t h = Fnv(kFnvBasis, reinterpret_cast<const uint8_t*>(text), length);
    uint8_t words[16];
    PutLittleEndian(words, inputs.major);
    PutLittleEndian(words + 4, inputs.minor);
    PutLittleEndian(words + 8, inputs.driverVersion);
    PutLittleEndian(words + 12, inputs.registerCap);
    return Fnv(h, words, sizeof words);
}

CubinKeyInputs CurrentCubinKeyInputs(int32_t register_cap) {
    CubinKeyInputs inputs{0, 0, 0, static_cast<uint32_t>(register_cap)};
    CUdevice device = 0;
    const CudaDriverTable& t = g_cudaTable;
    // Needs a current context. When a query fails, its field stays 0 and the key is still formed,
    // from that 0.
    if (t.cuCtxGetDevice != nullptr && t.cuCtxGetDevice(&device) == CUDA_SUCCESS &&
        t.cuDeviceGetAttribute != nullptr) {
        int value = 0;
        if (t.cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device) == CUDA_SUCCESS)
            inputs.major = static_cast<uint32_t>(value);
        value = 0;
        if (t.cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device) == CUDA_SUCCESS)
            inputs.minor = static_cast<uint32_t>(value);
    }
    int version = 0;
    if (t.cuDriverGetVersion != nullptr && t.cuDriverGetVersion(&version) == CUDA_SUCCESS)
        inputs.driverVersion = static_cast<uint32_t>(version);
    return inputs;
}

uint64_t CubinCacheKey(const char* text, size_t length, int32_t register_cap) {
    return CubinCacheKeyOf(text, length, CurrentCubinKeyInputs(register_cap));
}

bool CubinCachePath(uint64_t key, char* path, size_t size) {
    if (path == nullptr || size == 0) return false;
    path[0] = '\0';
    char base[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    // A result of sizeof base or more is the size the value would need, which means base was not
    // filled.
    if (n == 0 || n >= sizeof base) return false;
    char folder[MAX_PATH + 32];
    std::snprintf(folder, sizeof folder, "%s\\Vorel", base);
    CreateDirectoryA(folder, nullptr);  // failures show as a failed open below
    std::snprintf(folder, sizeof folder, "%s\\Vorel\\cubin", base);
    CreateDirectoryA(folder, nullptr);
    // Room for the temporary file's suffix too, so every name the cache
    // writes fits where the final one does.
    const int length = std::snprintf(path, size, "%s\\g%016llx.cubin", folder,
                                     static_cast<unsigned long long>(key));
    // The suffix is a dot, 16 hex digits and ".tmp", 21 characters, and the terminator makes 22.
    // With a buffer of MAX_PATH (260) bytes the longest path accepted has 237 characters.
    if (length < 0 || static_cast<size_t>(length) + 22 >= size || static_cast<size_t>(length) + 22 >= MAX_PATH) {
        path[0] = '\0';
        return false;
    }
    return true;
}

CubinRead ReadCubinFile(const char* path, uint64_t key, const CubinKeyInputs& inputs,
                        std::vector<uint8_t>* image) {
    // Sharing delete access lets another process replace or remove the entry while it is being
    // read here.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return CubinRead::kNone;
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(file, &size) != 0;
    const uint64_t bytes = sized ? static_cast<uint64_t>(size.QuadPart) : 0;
    // The lower bound exceeds the 80-byte header, so the copy and the subtraction below cannot run
    // short; the upper one bounds the allocation and fits ReadFile's 32-bit length.
    if (!sized || bytes < kCubinFileMin || bytes > kCubinFileMax) {
        CloseHandle(file);
        return CubinRead::kNone;
    }
    std::vector<uint8_t> content;
    bool read_whole = false;
    // Running out of memory here counts as a miss, and the handle is still closed below.
    try {
        content.resize(static_cast<size_t>(bytes));
        DWORD got = 0;
        read_whole = ReadFile(file, content.data(), static_cast<DWORD>(bytes), &got, nullptr) && got == bytes;
    } catch (const std::bad_alloc&) {
        read_whole = false;
    }
    CloseHandle(file);
    if (!read_whole) return CubinRead::kNone;
    CubinHeader header{};
    std::memcpy(&header, content.data(), sizeof header);
    // The order matters: imageBytes is checked against the real file size before Sha256 uses it as
    // a length, and the hash, the costliest test, runs last. The inputs are compared as well as
    // the key, since different inputs could share a 64-bit hash.
    const bool vouched = std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 &&
                         header.formatVersion == kFormatVersion && header.headerBytes == sizeof header &&
                         header.key == key && std::memcmp(&header.inputs, &inputs, sizeof inputs) == 0 &&
                         header.imageBytes == bytes - sizeof header &&
                         Sha256(content.data() + sizeof header, header.imageBytes) ==
                             *reinterpret_cast<const Sha256Digest*>(header.sha256);
    if (!vouched) {
        DeleteFileA(path);
        return CubinRead::kRefused;
    }
    image->assign(content.begin() + sizeof header, content.end());
    return CubinRead::kImage;
}

void WriteCubinFile(const char* path, uint64_t key, const CubinKeyInputs& inputs, const void* image,
                    size_t size) {
    if (image == nullptr || size == 0 || size + sizeof(CubinHeader) > kCubinFileMax) return;
    CubinHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.formatVersion = kFormatVersion;
    header.headerBytes = sizeof header;
    header.key = key;
    header.inputs = inputs;
    header.imageBytes = size;
    const Sha256Digest digest = Sha256(image, size);
    std::memcpy(header.sha256, digest.data(), digest.size());
    char temporary[MAX_PATH];
    const int length = std::snprintf(temporary, sizeof temporary, "%s.%016llx.tmp", path,
                                     static_cast<unsigned long long>(UniqueTag()));
    if (length < 0 || static_cast<size_t>(length) >= sizeof temporary) return;
    // CREATE_NEW fails if the name exists, so another writer's temporary file is never
    // overwritten.
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const bool written = WriteAll(file, &header, sizeof header) && WriteAll(file, image, size);
    // Closed before the rename, which would fail while this unshared handle is open.
    CloseHandle(file);
    // The rename replaces the entry in one step: a reader sees the old file
    // or the new one, never a part of either.
    if (!written || !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) DeleteFileA(temporary);
}

void CleanCubinCache(const char* path) {
    char folder[MAX_PATH];
    if (!FolderOf(path, folder, sizeof folder)) return;
    char pattern[MAX_PATH + 16];
    std::snprintf(pattern, sizeof pattern, "%s\\g*.cubin", folder);
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const uint64_t now = (uint64_t{now_time.dwHighDateTime} << 32) | now_time.dwLowDateTime;
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const uint64_t written =
            (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
        // The first test keeps the unsigned subtraction from wrapping when a file's time lies in
        // the future. The age counts from the last write, so reading an entry does not prolong its
        // life.
        if (written >= now || now - written <= kCubinMaxAge) continue;
        char file[MAX_PATH + 16];
        const int length = std::snprintf(file, sizeof file, "%s\\%s", folder, found.cFileName);
        if (length > 0 && static_cast<size_t>(length) < sizeof file) DeleteFileA(file);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

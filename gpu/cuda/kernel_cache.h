// The disk cache of compiled kernel images, one file per key under
// "<LOCALAPPDATA>\Vorel\cubin". A file is a header (magic, format version, the
// key and every input it was made from, the image's size and SHA-256) and the
// image. Nothing reaches the driver unless the header vouches for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What the key is made from besides the PTX text.
struct CubinKeyInputs {
    uint32_t major;          // compute capability
    uint32_t minor;
    uint32_t driverVersion;
    uint32_t registerCap;    // 0: none
};

// A 64-bit FNV-1a over the PTX text, then the four inputs as little-endian
// 32-bit words, from the basis 0x14650fb0739d0383.
uint64_t CubinCacheKeyOf(const char* text, size_t length, const CubinKeyInputs& inputs);
// The inputs of the current context (0 for what the driver does not answer).
CubinKeyInputs CurrentCubinKeyInputs(int32_t register_cap);
uint64_t CubinCacheKey(const char* text, size_t length, int32_t register_cap);

// Files from 1 KiB to 256 MiB are read; others are left alone and rebuilt.
constexpr uint64_t kCubinFileMin = 1024;
constexpr uint64_t kCubinFileMax = 268435456;
// Files not written for this long are removed after a build (100 ns units).
constexpr uint64_t kCubinMaxAge = 12096000000000ULL;

// The cache file of the key, its folders made; false when LOCALAPPDATA is
// unset or empty, or the path does not fit.
bool CubinCachePath(uint64_t key, char* path, size_t size);

enum class CubinRead {
    kNone,     // no file, or one of a refused size or unreadable: left in place
    kRefused,  // a file the header does not vouch for: deleted
    kImage,
};
CubinRead ReadCubinFile(const char* path, uint64_t key, const CubinKeyInputs& inputs,
                        std::vector<uint8_t>* image);
// Writes through a temporary file of a unique name, renamed into place.
void WriteCubinFile(const char* path, uint64_t key, const CubinKeyInputs& inputs, const void* image,
                    size_t size);
// Deletes the cache files in the folder of path not written for 14 days.
void CleanCubinCache(const char* path);

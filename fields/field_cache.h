// Process-wide cache of finished shape fields: 16 slots, least recently used
// replaced first, at most 96 MiB in all. Shared by every effect instance and
// render thread under one exclusive lock; hashing and building happen outside
// it, so two threads that miss on one key both build and both store.
#pragma once

#include <cstdint>

// Everything that changes a built field. Besides the size, format, key word
// (per-shape bit plus the truncated blur radius), supersampling factor and
// content hash, the build rules of the frame: a field built at low quality,
// without the sub-pixel edge or with other sides suppressed differs, and a hit
// must never hand it to a frame built under other rules.
// The blur radius enters in whole pixels only, as the key word always has.
struct FieldCacheKey {
    int32_t width;
    int32_t height;
    int32_t pixelFormat;
    int32_t keyWord;      // kFieldKeyPerShape when built per shape, + trunc(blur radius)
    int32_t supersample;  // 1, 2 or 3
    uint64_t hash;        // FieldContentHash of the glass world
    int32_t buildRules;   // FieldBuildRules of the frame
    double scale = 1.0;   // the frame's pixel scale: the lengths the build measured on the glass
};

constexpr int32_t kFieldKeyPerShape = 0x100000;
// The most one field, and all cached fields together, may hold.
constexpr int64_t kFieldCacheByteLimit = 0x6000000;
constexpr int kFieldCacheSlots = 16;

// Bits of FieldCacheKey.buildRules: 1 low quality, 2 sub-pixel edge, 4 the
// old-mask switch (it changes the thin-shape refinement), and the suppressed
// sides (1 left, 2 right, 4 top, 8 bottom) shifted left by 4.
int32_t FieldBuildRules(bool lowQuality, bool subpixel, bool oldMask, int32_t edgeSuppress);

bool FieldCacheKeysEqual(const FieldCacheKey& a, const FieldCacheKey& b);

// On a hit copies width x height floats into dst, writes *maxD, refreshes the
// slot's use stamp and returns true. The first matching slot wins.
bool FieldCacheLookup(const FieldCacheKey& key, float* dst, float* maxD);

// On a hit hands out the slot's own plane instead of a copy, with one more
// owner: the caller reads it, never writes it, and frees it with FieldFree;
// it stays valid after the slot is evicted. Null on a miss.
float* FieldCacheLookupShared(const FieldCacheKey& key, float* maxD);

// Keeps a copy of field under key. An empty or over-limit field is not kept;
// older fields are evicted until the total fits; a refused allocation keeps
// nothing (slots evicted for it stay empty).
void FieldCacheStore(const FieldCacheKey& key, const float* field, float maxD);

// Keeps field itself under key, as one more owner, instead of a copy (same
// limits as above); the caller must not write it from then on.
void FieldCacheStoreShared(const FieldCacheKey& key, float* field, float maxD);

// Frees every cached field (global setdown).
void FieldCacheReleaseAll();

// Fields held and their bytes, read under the lock (diagnostics and tests).
struct FieldCacheUsage {
    int32_t fields;
    int64_t bytes;
};
FieldCacheUsage FieldCacheCurrentUsage();

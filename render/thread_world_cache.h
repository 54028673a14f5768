// Worlds whose pixel buffer belongs to one render thread: the bump warp, the
// glass shape map and a third record kept for release only. They live inside
// the thread's ThreadScratch and are freed at the latest when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pf_effect.h"

// What a warp was computed for; compared only while both flags are set.
struct WarpCacheKey {
    int32_t time;
    int32_t bumpW, bumpH;
    int32_t glassW, glassH;
    int32_t outOriginX, outOriginY;
    int32_t bumpOriginX, bumpOriginY;
    double hostPosX, hostPosY, otherPosX, otherPosY;
    double hostTx, hostTy, otherTx, otherTy;
};

struct ThreadWorldCache {
    void* buffer = nullptr;  // general-purpose heap, owned by the record
    int32_t width = 0, height = 0;
    int32_t rowbytes = 0;
    int32_t capacity = 0;  // bytes
    int32_t format = 0;    // PixelFormatCode of the pixels
    PF_EffectWorld world = {};  // header over buffer, handed to the render steps
    uint8_t valid = 0;
    uint8_t complete = 0;  // the warp key is set
    WarpCacheKey key = {};

    ThreadWorldCache() = default;
    ThreadWorldCache(const ThreadWorldCache&) = delete;
    ThreadWorldCache& operator=(const ThreadWorldCache&) = delete;
    // The thread's end frees what is left, so no thread's buffer outlives it.
    ~ThreadWorldCache();
};

// Buffer policy: a new buffer when there is none, when it is too small, or
// when it is more than twice the size and above 2,097,152 bytes.
bool CacheNeedsNewBuffer(const ThreadWorldCache& cache, size_t size);

// Applies the policy; on a failed allocation the record is emptied and false returned.
bool EnsureCacheBuffer(ThreadWorldCache* cache, size_t size);

// Frees the buffer and clears size, rowbytes, capacity, format, header and
// flags (the warp key is left; it is ignored while the flags are clear).
void ReleaseCacheRecord(ThreadWorldCache* cache);

// The calling thread's warp cache and third record.
void ReleaseWarpCache();
void ReleaseThreadCachedWorld();

// Releases the calling thread's caches when a render call leaves its scope,
// on every path.
struct ThreadCacheReleaseScope {
    ThreadCacheReleaseScope() = default;
    ThreadCacheReleaseScope(const ThreadCacheReleaseScope&) = delete;
    ThreadCacheReleaseScope& operator=(const ThreadCacheReleaseScope&) = delete;
    ~ThreadCacheReleaseScope() {
        ReleaseThreadCachedWorld();
        ReleaseWarpCache();
    }
};

// Points the record's header at its buffer for a w x h world of the given
// layout and marks the record valid.
void PublishCacheWorld(ThreadWorldCache* cache, int32_t w, int32_t h, int32_t rowbytes,
                       int32_t format, int32_t origin_x, int32_t origin_y);

// The calling thread's cache record whose header this is, or null.
const ThreadWorldCache* ThreadCacheOfWorld(const PF_EffectWorld* world);

// Cache buffers alive in the process (all threads), for leak checks.
int64_t ThreadCacheBuffersAlive();

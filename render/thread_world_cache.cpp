/*
 * Keeps pixel buffers in per-thread records so that a later request can reuse the memory.
 * EnsureCacheBuffer settles the storage, then PublishCacheWorld describes it with a header and
 * marks the record valid; the order matters because the header copies the buffer pointer.
 * Releasing undoes both. The records are reached without locks, and the count of live buffers is
 * atomic because threads share it.
 */
#include "render/thread_world_cache.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>

#include "common/pixel_format.h"
#include "shell/thread_scratch.h"

namespace {

constexpr size_t kShrinkAbove = 2097152;
std::atomic<int64_t> g_cacheBuffersAlive{0};

void FreeBuffer(ThreadWorldCache* cache) {
    if (cache->buffer != nullptr) {
        std::free(cache->buffer);
        // Relaxed order is enough, since the count guards no other memory.
        g_cacheBuffersAlive.fetch_sub(1, std::memory_order_relaxed);
    }
    cache->buffer = nullptr;
}

}  // namespace

ThreadWorldCache::~ThreadWorldCache() { FreeBuffer(this); }

bool CacheNeedsNewBuffer(const ThreadWorldCache& cache, size_t size) {
    const size_t capacity = cache.capacity > 0 ? static_cast<size_t>(cache.capacity) : 0;
    // A 3,000,000 byte buffer is replaced for a request of 1,000,000, while one of 2,000,000 is
    // kept even for 100 bytes.
    return cache.buffer == nullptr || capacity < size ||
           (capacity > 2 * size && capacity > kShrinkAbove);
}

void ReleaseCacheRecord(ThreadWorldCache* cache) {
    FreeBuffer(cache);
    cache->width = cache->height = cache->rowbytes = cache->capacity = cache->format = 0;
    cache->world = PF_EffectWorld{};
    cache->valid = cache->complete = 0;
}

bool EnsureCacheBuffer(ThreadWorldCache* cache, size_t size) {
    if (!CacheNeedsNewBuffer(*cache, size)) return true;
    // Freeing first avoids holding two buffers at once, so the old pixels are lost. The header is
    // not updated here: PublishCacheWorld must run before it is used again.
    FreeBuffer(cache);
    cache->capacity = 0;
    // Sizes above INT32_MAX are refused because capacity is an int32_t. A size of 0 asks for one
    // byte, so that null can only mean failure.
    void* p = size <= static_cast<size_t>(INT32_MAX) ? std::malloc(size == 0 ? 1 : size) : nullptr;
    if (p == nullptr) {
        ReleaseCacheRecord(cache);
        return false;
    }
    g_cacheBuffersAlive.fetch_add(1, std::memory_order_relaxed);
    cache->buffer = p;
    cache->capacity = static_cast<int32_t>(size);
    return true;
}

void ReleaseWarpCache() { ReleaseCacheRecord(&CurrentThreadScratch().warpCache); }

void ReleaseThreadCachedWorld() { ReleaseCacheRecord(&CurrentThreadScratch().cachedWorld); }

const ThreadWorldCache* ThreadCacheOfWorld(const PF_EffectWorld* world) {
    if (world == nullptr) return nullptr;
    const ThreadScratch& s = CurrentThreadScratch();
    for (const ThreadWorldCache* c : {&s.warpCache, &s.glassMapCache, &s.cachedWorld})
        if (world == &c->world && c->valid != 0) return c;
    return nullptr;
}

int64_t ThreadCacheBuffersAlive() { return g_cacheBuffersAlive.load(std::memory_order_relaxed); }

void PublishCacheWorld(ThreadWorldCache* cache, int32_t w, int32_t h, int32_t rowbytes,
                       int32_t format, int32_t origin_x, int32_t origin_y) {
    cache->width = w;
    cache->height = h;
    cache->rowbytes = rowbytes;
    cache->format = format;
    // Resetting the header first leaves no field from an earlier world. The complete flag is not
    // touched here.
    cache->world = PF_EffectWorld{};
    cache->world.data = cache->buffer;
    cache->world.width = w;
    cache->world.height = h;
    cache->world.rowbytes = rowbytes;
    cache->world.origin_x = origin_x;
    cache->world.origin_y = origin_y;
    cache->world.extent_hint = {0, 0, w, h};
    cache->world.pix_aspect_ratio = {1, 1};
    cache->world.world_flags = format == kPixelArgb16 || format == kPixelArgbFloat ? PF_WorldFlag_DEEP : 0;
    cache->valid = 1;
}

/*
 * Holds finished distance fields in a fixed array of slots, so that a frame with the same input
 * can skip the build. Lookups go through FindSlot, which also renews the slot's stamp; both store
 * functions go through KeepField, which picks a slot, evicts by age until the bytes fit, and then
 * copies or shares the plane. Each slot counts as one owner of its plane, so evicting it does not
 * pull the plane away from a caller that shares it. The helpers take no lock themselves, except
 * KeepField: their callers must hold it.
 */
#include "fields/field_cache.h"

#include <cstring>
#include <mutex>

#include "fields/field_alloc.h"

namespace {

// data is one owner's hold on a FieldAlloc block, and the slot has no destructor: the plane is let
// go only by EmptySlot or when KeepField replaces it. lruStamp is the useCounter value of the last
// store or hit, so a smaller stamp means an older use.
struct FieldCacheSlot {
    float* data;
    int32_t width;
    int32_t height;
    int32_t pixelFormat;
    int32_t keyWord;
    int32_t supersample;
    uint64_t hash;
    int32_t buildRules;
    float maxD;
    uint32_t lruStamp;
    uint8_t valid;
};

struct FieldCacheState {
    std::mutex lock;
    // Zeroed slots start invalid with null data, which FieldFree ignores, so emptying an unused
    // slot is harmless.
    FieldCacheSlot slots[kFieldCacheSlots] = {};
    uint32_t useCounter = 0;
};

FieldCacheState& Cache() {
    static FieldCacheState state;
    return state;
}

// Size in bytes in 64 bits; 0 for a non-positive size.
int64_t FieldBytes(int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return 0;
    return w * h * static_cast<int64_t>(sizeof(float));
}

bool SlotMatches(const FieldCacheSlot& s, const FieldCacheKey& k) {
    return s.valid != 0 && s.data != nullptr && s.width == k.width && s.height == k.height &&
           s.pixelFormat == k.pixelFormat && s.keyWord == k.keyWord && s.supersample == k.supersample &&
           s.hash == k.hash && s.buildRules == k.buildRules;
}

// The valid slot other than skip with the smallest stamp; equal stamps go to
// the highest index. -1 when there is none.
int OldestValidSlot(const FieldCacheState& c, int skip) {
    int found = -1;
    for (int i = 0; i < kFieldCacheSlots; ++i) {
        if (i == skip || c.slots[i].valid == 0) continue;
        if (found < 0 || c.slots[i].lruStamp <= c.slots[found].lruStamp) found = i;
    }
    return found;
}

// skip is the slot about to be overwritten: its bytes come free anyway and must not count against
// the new field.
int64_t HeldBytesExcept(const FieldCacheState& c, int skip) {
    int64_t total = 0;
    for (int i = 0; i < kFieldCacheSlots; ++i) {
        if (i != skip && c.slots[i].valid != 0) total += FieldBytes(c.slots[i].width, c.slots[i].height);
    }
    return total;
}

void EmptySlot(FieldCacheSlot& s) {
    FieldFree(s.data);
    s.data = nullptr;
    s.valid = 0;
}

}  // namespace

int32_t FieldBuildRules(bool lowQuality, bool subpixel, bool oldMask, int32_t edgeSuppress) {
    // Sub-pixel edges with left and top suppressed (1 + 4 = 5) give 2 | (5 << 4) = 82. The mask
    // keeps stray high bits of edgeSuppress out of the key.
    return (lowQuality ? 1 : 0) | (subpixel ? 2 : 0) | (oldMask ? 4 : 0) | ((edgeSuppress & 15) << 4);
}

bool FieldCacheKeysEqual(const FieldCacheKey& a, const FieldCacheKey& b) {
    return a.width == b.width && a.height == b.height && a.pixelFormat == b.pixelFormat &&
           a.keyWord == b.keyWord && a.supersample == b.supersample && a.hash == b.hash &&
           a.buildRules == b.buildRules && a.scale == b.scale;
}

namespace {

// The matching slot, refreshed as just used (lock held); null on a miss.
FieldCacheSlot* FindSlot(FieldCacheState& c, const FieldCacheKey& key) {
    for (FieldCacheSlot& s : c.slots) {
        if (!SlotMatches(s, key)) continue;
        s.lruStamp = ++c.useCounter;
        return &s;
    }
    return nullptr;
}

// Keeps a field under key: the plane shared itself (one more owner), or a
// copy of copied.
void KeepField(const FieldCacheKey& key, float* shared, const float* copied, float maxD) {
    const int64_t size = FieldBytes(key.width, key.height);
    // Checked before anything is evicted: a field over the limit by itself would otherwise empty
    // the other slots and still not fit.
    if ((shared == nullptr && copied == nullptr) || size == 0 || size > kFieldCacheByteLimit) return;
    FieldCacheState& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);

    int target = -1;
    // An empty slot is preferred, and the oldest is replaced only when all are in use. No slot is
    // searched for the same key, so storing a key twice can fill two slots, and FindSlot then
    // returns the lower one.
    for (int i = 0; i < kFieldCacheSlots && target < 0; ++i) {
        if (c.slots[i].valid == 0) target = i;
    }
    if (target < 0) target = OldestValidSlot(c, -1);

    int64_t total = size + HeldBytesExcept(c, target);
    // With three 32 MiB fields held and a fourth arriving in an empty slot, the total is 128 MiB;
    // dropping the oldest brings it to 96 MiB, which is allowed, and the loop stops.
    while (total > kFieldCacheByteLimit) {
        const int victim = OldestValidSlot(c, target);
        if (victim < 0) break;
        EmptySlot(c.slots[victim]);
        total = size + HeldBytesExcept(c, target);
    }

    float* kept = shared;
    if (kept != nullptr) {
        FieldShare(kept);
    } else {
        kept = static_cast<float*>(FieldAlloc(static_cast<size_t>(size)));
        // The target slot has not been touched yet, so after a refusal its former field, if any,
        // can still be found.
        if (kept == nullptr) return;
        std::memcpy(kept, copied, static_cast<size_t>(size));
    }
    FieldCacheSlot& s = c.slots[target];
    // Gives up only the cache's hold on the replaced plane; a caller that got it from
    // FieldCacheLookupShared keeps reading it.
    FieldFree(s.data);
    s.data = kept;
    s.width = key.width;
    s.height = key.height;
    s.pixelFormat = key.pixelFormat;
    s.keyWord = key.keyWord;
    s.supersample = key.supersample;
    s.hash = key.hash;
    s.buildRules = key.buildRules;
    s.maxD = maxD;
    s.lruStamp = ++c.useCounter;
    s.valid = 1;
}

}  // namespace

bool FieldCacheLookup(const FieldCacheKey& key, float* dst, float* maxD) {
    if (dst == nullptr || maxD == nullptr) return false;
    FieldCacheState& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const FieldCacheSlot* s = FindSlot(c, key);
    if (s == nullptr) return false;
    // Copied under the lock, because a store on another thread could evict this slot and free the
    // plane midway.
    std::memcpy(dst, s->data, static_cast<size_t>(FieldBytes(s->width, s->height)));
    *maxD = s->maxD;
    return true;
}

float* FieldCacheLookupShared(const FieldCacheKey& key, float* maxD) {
    if (maxD == nullptr) return nullptr;
    FieldCacheState& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const FieldCacheSlot* s = FindSlot(c, key);
    if (s == nullptr) return nullptr;
    // The caller's ownership is added before the lock is released; otherwise an eviction in
    // between could free the plane being returned.
    FieldShare(s->data);
    *maxD = s->maxD;
    return s->data;
}

void FieldCacheStore(const FieldCacheKey& key, const float* field, float maxD) {
    KeepField(key, nullptr, field, maxD);
}

void FieldCacheStoreShared(const FieldCacheKey& key, float* field, float maxD) {
    KeepField(key, field, nullptr, maxD);
}

void FieldCacheReleaseAll() {
    FieldCacheState& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (FieldCacheSlot& s : c.slots) EmptySlot(s);
}

// A plane counts in full while callers also own it, but no longer counts once evicted, even if a
// caller still holds it.
FieldCacheUsage FieldCacheCurrentUsage() {
    FieldCacheState& c = Cache();
    std::lock_guard<std::mutex> guard(c.lock);
    FieldCacheUsage usage{0, 0};
    for (const FieldCacheSlot& s : c.slots) {
        if (s.valid == 0) continue;
        ++usage.fields;
        usage.bytes += FieldBytes(s.width, s.height);
    }
    return usage;
}

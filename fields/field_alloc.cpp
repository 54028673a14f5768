#include "fields/field_alloc.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

std::atomic<FieldAllocFn> g_fieldAlloc{nullptr};
std::atomic<FieldFreeFn> g_fieldFree{nullptr};

struct IdleBlock {
    void* block;
    size_t bytes;
    uint64_t freedAt;  // request count when it came back
    uint64_t frameAt;  // frames finished when it came back
};

struct PlanePool {
    std::mutex lock;
    std::unordered_map<void*, size_t> lent;  // pooled-size blocks in use, by address
    std::vector<IdleBlock> idle;             // oldest first
    size_t idleBytes = 0;
    uint64_t requests = 0;
    uint64_t frames = 0;
    ~PlanePool() {
        for (const IdleBlock& b : idle) std::free(b.block);
    }
};

PlanePool& Pool() {
    static PlanePool pool;
    return pool;
}

// Takes idle block k out of the pool (lock held); the caller frees or lends it.
void* TakeIdle(PlanePool& pool, size_t k) {
    void* block = pool.idle[k].block;
    pool.idleBytes -= pool.idle[k].bytes;
    pool.idle.erase(pool.idle.begin() + static_cast<std::ptrdiff_t>(k));
    return block;
}

// Blocks idle for too long, or the oldest beyond the retained bytes, leave the
// pool into out (lock held); they are freed after the lock is released.
void Trim(PlanePool& pool, std::vector<void*>& out) {
    for (size_t k = 0; k < pool.idle.size();) {
        if (pool.requests - pool.idle[k].freedAt > kFieldPoolIdleRequests) {
            out.push_back(TakeIdle(pool, k));
        } else {
            ++k;
        }
    }
    while (pool.idleBytes > kFieldPoolRetainBytes) out.push_back(TakeIdle(pool, 0));
}

void FreeAll(const std::vector<void*>& blocks) {
    for (void* b : blocks) std::free(b);
}

void* PooledAlloc(size_t bytes) {
    PlanePool& pool = Pool();
    std::vector<void*> stale;
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        ++pool.requests;
        // The smallest block that fits with little to spare, so a plane of a
        // slightly smaller size (the narrower margin of an unsmoothed twin)
        // takes the pages a build just left; the newest among equals, whose
        // pages are the likeliest in cache.
        const size_t most = bytes + bytes / kFieldPoolSpareDivisor;
        size_t best = pool.idle.size();
        for (size_t k = pool.idle.size(); k-- > 0;) {
            const size_t have = pool.idle[k].bytes;
            if (have < bytes || have > most) continue;
            if (best == pool.idle.size() || have < pool.idle[best].bytes) best = k;
        }
        size_t blockBytes = 0;
        if (best < pool.idle.size()) {
            blockBytes = pool.idle[best].bytes;
            block = TakeIdle(pool, best);
        }
        Trim(pool, stale);
        if (block != nullptr) pool.lent.emplace(block, blockBytes);
    }
    FreeAll(stale);
    if (block != nullptr) return block;
    block = std::malloc(bytes);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.lent.emplace(block, bytes);
    return block;
}

// True when block was lent by the pool; it is then kept or freed here.
bool PooledFree(void* block) {
    PlanePool& pool = Pool();
    std::vector<void*> stale;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        const auto it = pool.lent.find(block);
        if (it == pool.lent.end()) return false;
        const size_t bytes = it->second;
        pool.lent.erase(it);
        if (bytes > kFieldPoolRetainBytes) {
            stale.push_back(block);
        } else {
            pool.idle.push_back(IdleBlock{block, bytes, pool.requests, pool.frames});
            pool.idleBytes += bytes;
            Trim(pool, stale);
        }
    }
    FreeAll(stale);
    return true;
}

// Blocks with more than one owner, by address: the owners beyond the first.
struct ShareTable {
    std::mutex lock;
    std::unordered_map<void*, int64_t> extraOwners;
};

ShareTable& Shares() {
    static ShareTable table;
    return table;
}

// True when block had another owner: one fewer is left and nothing is freed.
bool DropSharedOwner(void* block) {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.extraOwners.find(block);
    if (it == t.extraOwners.end()) return false;
    if (--it->second == 0) t.extraOwners.erase(it);
    return true;
}

bool MulFits(uint64_t a, uint64_t b, uint64_t limit, uint64_t* out) {
    if (a != 0 && b > limit / a) return false;
    *out = a * b;
    return true;
}

}  // namespace

void* FieldAlloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    const FieldAllocFn fn = g_fieldAlloc.load(std::memory_order_acquire);
    if (fn != nullptr) return fn(bytes);
    return bytes >= kFieldPoolMinBytes ? PooledAlloc(bytes) : std::malloc(bytes);
}

void FieldShare(void* block) {
    if (block == nullptr) return;
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> hold(t.lock);
    ++t.extraOwners[block];
}

void FieldFree(void* block) {
    if (block == nullptr) return;
    if (DropSharedOwner(block)) return;
    if (PooledFree(block)) return;
    const FieldFreeFn fn = g_fieldFree.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(block);
    } else {
        std::free(block);
    }
}

void SetFieldAllocator(FieldAllocFn alloc_fn, FieldFreeFn free_fn) {
    FieldPoolRelease();
    g_fieldAlloc.store(alloc_fn, std::memory_order_release);
    g_fieldFree.store(free_fn, std::memory_order_release);
}

void FieldPoolRelease() {
    PlanePool& pool = Pool();
    std::vector<void*> blocks;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        for (const IdleBlock& b : pool.idle) blocks.push_back(b.block);
        pool.idle.clear();
        pool.idleBytes = 0;
    }
    FreeAll(blocks);
}

void FieldPoolFrameDone() {
    PlanePool& pool = Pool();
    std::vector<void*> stale;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        for (size_t k = 0; k < pool.idle.size();) {
            if (pool.idle[k].frameAt < pool.frames) {
                stale.push_back(TakeIdle(pool, k));
            } else {
                ++k;
            }
        }
        ++pool.frames;
    }
    FreeAll(stale);
}

FieldPoolUsage FieldPoolIdle() {
    PlanePool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return FieldPoolUsage{static_cast<int64_t>(pool.idle.size()), pool.idleBytes};
}

size_t FieldArrayBytes(int64_t count, size_t elem_size) {
    if (count <= 0 || elem_size == 0) return 0;
    // Half the address space is the most any one block may ask for.
    const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX);
    uint64_t bytes = 0;
    if (!MulFits(static_cast<uint64_t>(count), elem_size, limit, &bytes)) return 0;
    return static_cast<size_t>(bytes);
}

size_t FieldPlaneBytes(int64_t w, int64_t h, size_t elem_size, int64_t planes) {
    if (w <= 0 || h <= 0 || planes <= 0) return 0;
    const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX);
    uint64_t count = 0;
    if (!MulFits(static_cast<uint64_t>(w), static_cast<uint64_t>(h), limit, &count)) return 0;
    if (!MulFits(count, static_cast<uint64_t>(planes), limit, &count)) return 0;
    if (count > static_cast<uint64_t>(INT64_MAX)) return 0;
    return FieldArrayBytes(static_cast<int64_t>(count), elem_size);
}

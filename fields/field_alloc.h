// Heap blocks of the geometry fields. Every plane and scratch line of the
// fields goes through these two functions so that tests can make any one
// allocation fail and watch the fallback the caller defines for it.
//
// Planes live across frames: a freed block of 1 MiB or more is kept in a pool
// and handed out again for the next request of its size or up to an eighth
// smaller, so a frame reuses the pages the last one touched instead of
// faulting in fresh ones.
// The pool is bounded: it keeps at most kFieldPoolRetainBytes, gives back a
// block no request of its size has taken for kFieldPoolIdleRequests pooled
// requests (sizes a smaller frame no longer asks for) or through a whole frame
// (a frame whose field came from the cache builds nothing, and the pages the
// last build left would only sit there), and FieldPoolRelease frees it all
// (global setdown, a swap of the allocator).
#pragma once

#include <cstddef>
#include <cstdint>

using FieldAllocFn = void* (*)(size_t bytes);
using FieldFreeFn = void (*)(void* block);

// A null block when bytes is 0 or the allocator refuses.
void* FieldAlloc(size_t bytes);
void FieldFree(void* block);

// A block may have more than one owner (a cached field a frame reads without
// a copy): FieldShare adds one, and FieldFree frees the block only when the
// last owner lets go. Every owner of a shared block only reads it.
void FieldShare(void* block);

// Replaces the allocator (null restores malloc/free and the pool; a
// replacement sees every request, none is served from the pool). Blocks must
// be freed by the allocator that made them, so swap only between calls.
void SetFieldAllocator(FieldAllocFn alloc_fn, FieldFreeFn free_fn);

constexpr size_t kFieldPoolMinBytes = size_t{1} << 20;
constexpr size_t kFieldPoolRetainBytes = size_t{128} << 20;
constexpr uint64_t kFieldPoolIdleRequests = 96;
// A request takes an idle block of at most bytes + bytes / this.
constexpr size_t kFieldPoolSpareDivisor = 8;

// Frees every block the pool keeps.
void FieldPoolRelease();

// The end of a frame: gives back every block that was already idle when the
// frame before ended and has not been taken since.
void FieldPoolFrameDone();

// Blocks the pool keeps for reuse and their bytes (diagnostics and tests).
struct FieldPoolUsage {
    int64_t blocks;
    size_t bytes;
};
FieldPoolUsage FieldPoolIdle();

// Bytes of count elements of elem_size each, computed in 64 bits; 0 when a
// count is negative or the product does not fit in a size_t.
size_t FieldArrayBytes(int64_t count, size_t elem_size);

// Bytes of a w x h plane of elem_size elements, times planes; 0 as above.
size_t FieldPlaneBytes(int64_t w, int64_t h, size_t elem_size, int64_t planes = 1);

// Typed helpers: a null pointer on refusal or a size that does not fit.
template <typename T>
T* FieldAllocArray(int64_t count) {
    const size_t bytes = FieldArrayBytes(count, sizeof(T));
    return bytes == 0 ? nullptr : static_cast<T*>(FieldAlloc(bytes));
}

template <typename T>
T* FieldAllocPlane(int64_t w, int64_t h, int64_t planes = 1) {
    const size_t bytes = FieldPlaneBytes(w, h, sizeof(T), planes);
    return bytes == 0 ? nullptr : static_cast<T*>(FieldAlloc(bytes));
}

// Index of sample (x, y) in a row-major plane of width w, in 64 bits.
inline size_t PlaneIndex(int64_t x, int64_t y, int64_t w) {
    return static_cast<size_t>(y * w + x);
}

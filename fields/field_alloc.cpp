#include "fields/field_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<FieldAllocFn> g_fieldAlloc{nullptr};
std::atomic<FieldFreeFn> g_fieldFree{nullptr};

bool MulFits(uint64_t a, uint64_t b, uint64_t limit, uint64_t* out) {
    if (a != 0 && b > limit / a) return false;
    *out = a * b;
    return true;
}

}  // namespace

void* FieldAlloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    const FieldAllocFn fn = g_fieldAlloc.load(std::memory_order_acquire);
    return fn != nullptr ? fn(bytes) : std::malloc(bytes);
}

void FieldFree(void* block) {
    if (block == nullptr) return;
    const FieldFreeFn fn = g_fieldFree.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(block);
    } else {
        std::free(block);
    }
}

void SetFieldAllocator(FieldAllocFn alloc_fn, FieldFreeFn free_fn) {
    g_fieldAlloc.store(alloc_fn, std::memory_order_release);
    g_fieldFree.store(free_fn, std::memory_order_release);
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

#include "fields/running_max.h"

#include <algorithm>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"

namespace {

// One line of n values spaced by stride, from src into dst.
void RunningMaxLine(const float* src, float* dst, int64_t n, int64_t stride, int64_t r, int32_t* deque) {
    int64_t head = 0;
    int64_t tail = 0;
    int64_t next = 0;
    for (int64_t x = 0; x < n; ++x) {
        const int64_t last = std::min(n - 1, x + r);
        for (; next <= last; ++next) {
            const float value = src[next * stride];
            // Among equal values only the newest stays: it leaves the window last.
            while (tail > head && src[static_cast<int64_t>(deque[tail - 1]) * stride] <= value) --tail;
            deque[tail++] = static_cast<int32_t>(next);
        }
        const int64_t first = std::max<int64_t>(0, x - r);
        while (deque[head] < first) ++head;
        dst[x * stride] = std::max(src[static_cast<int64_t>(deque[head]) * stride], 0.0f);
    }
}

// Without a deque the lines get the radius-0 maximum, max(value, 0): the
// destination is still fully written, just not dilated.
void CopyNonNegative(const float* src, float* dst, int64_t n, int64_t stride) {
    for (int64_t x = 0; x < n; ++x) dst[x * stride] = std::max(src[x * stride], 0.0f);
}

int32_t* AllocDeque(const RunningMaxPass& pass) {
    return FieldAllocArray<int32_t>(static_cast<int64_t>(std::max(pass.width, pass.height)) + 2);
}

}  // namespace

void RunningMaxRows(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = pass.width;
    int32_t* deque = AllocDeque(pass);
    for (int64_t y = begin; y < end; ++y) {
        const float* src = pass.src + PlaneIndex(0, y, w);
        float* dst = pass.dst + PlaneIndex(0, y, w);
        if (deque != nullptr) {
            RunningMaxLine(src, dst, w, 1, pass.radius, deque);
        } else {
            CopyNonNegative(src, dst, w, 1);
        }
    }
    FieldFree(deque);
}

void RunningMaxColumns(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = pass.width;
    const int64_t h = pass.height;
    int32_t* deque = AllocDeque(pass);
    for (int64_t x = begin; x < end; ++x) {
        if (deque != nullptr) {
            RunningMaxLine(pass.src + x, pass.dst + x, h, w, pass.radius, deque);
        } else {
            CopyNonNegative(pass.src + x, pass.dst + x, h, w);
        }
    }
    FieldFree(deque);
}

void MaxFilterField(const float* src, float* dst, float* scratch, int32_t w, int32_t h, int32_t r,
                    int32_t workers) {
    if (src == nullptr || dst == nullptr || scratch == nullptr || w <= 0 || h <= 0) return;
    const int32_t radius = r <= 0 ? 1 : r;
    RunningMaxPass across{src, scratch, w, h, radius};
    RunningMaxPass down{scratch, dst, w, h, radius};
    ParallelRange(h, workers, RunningMaxRows, across);
    ParallelRange(w, workers, RunningMaxColumns, down);
}

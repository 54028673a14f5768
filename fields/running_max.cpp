#include "fields/running_max.h"

#include <algorithm>
#include <limits>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"

namespace {

// Neighbouring columns one column pass carries down the plane together.
constexpr int64_t kStripColumns = 32;
constexpr float kBelowAll = -std::numeric_limits<float>::infinity();

// Box maximum of `lanes` lines of n samples each: sample p of lane l is at
// src[p * stride + l] (lanes side by side in memory). The line is padded with
// r samples below everything at both ends and cut into blocks of k = 2r + 1;
// ahead[p] is the maximum from the start of p's block to p, behind[p] from p
// to the end of its block, so a window p .. p + k - 1 is
// max(behind[p], ahead[p + k - 1]). Both buffers hold (n + 2r) * lanes.
void MaxLines(const float* src, float* dst, int64_t n, int64_t stride, int64_t lanes, int64_t r,
              float* ahead, float* behind) {
    const int64_t k = 2 * r + 1;
    const int64_t padded = n + 2 * r;
    // The padded lines, packed, go into behind first; both scans then read
    // one buffer without a test per sample.
    std::fill(behind, behind + r * lanes, kBelowAll);
    if (lanes == 1) {
        for (int64_t x = 0; x < n; ++x) behind[x + r] = src[x * stride];
    } else {
        for (int64_t x = 0; x < n; ++x) std::copy(src + x * stride, src + x * stride + lanes, behind + (x + r) * lanes);
    }
    std::fill(behind + (n + r) * lanes, behind + padded * lanes, kBelowAll);
    for (int64_t b0 = 0; b0 < padded; b0 += k) {
        const int64_t b1 = std::min(b0 + k, padded);
        std::copy(behind + b0 * lanes, behind + (b0 + 1) * lanes, ahead + b0 * lanes);
        for (int64_t p = b0 + 1; p < b1; ++p) {
            const float* in = behind + p * lanes;
            float* out = ahead + p * lanes;
            const float* prev = out - lanes;
            for (int64_t l = 0; l < lanes; ++l) out[l] = std::max(prev[l], in[l]);
        }
        // In place: behind[p] is still the sample when it is reached.
        for (int64_t p = b1 - 2; p >= b0; --p) {
            float* out = behind + p * lanes;
            const float* next = out + lanes;
            for (int64_t l = 0; l < lanes; ++l) out[l] = std::max(next[l], out[l]);
        }
    }
    for (int64_t x = 0; x < n; ++x) {
        const float* b = behind + x * lanes;
        const float* a = ahead + (x + k - 1) * lanes;
        float* out = dst + x * stride;
        for (int64_t l = 0; l < lanes; ++l) out[l] = std::max(std::max(b[l], a[l]), 0.0f);
    }
}

void CopyNonNegative(const float* src, float* dst, int64_t count) {
    for (int64_t k = 0; k < count; ++k) dst[k] = std::max(src[k], 0.0f);
}

}  // namespace

int64_t RunningMaxSliceFloats(int32_t w, int32_t h, int32_t r) {
    const int64_t longest = std::max<int64_t>(w, h) + 2 * static_cast<int64_t>(std::max(r, 0));
    return 2 * longest * kStripColumns;
}

void RunningMaxRows(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t index) {
    const int64_t w = pass.width;
    float* ahead = pass.scratch + static_cast<int64_t>(index) * pass.slice;
    float* behind = ahead + pass.slice / 2;
    for (int64_t y = begin; y < end; ++y) {
        MaxLines(pass.src + PlaneIndex(0, y, w), pass.dst + PlaneIndex(0, y, w), w, 1, 1, pass.radius, ahead,
                 behind);
    }
}

void RunningMaxColumns(RunningMaxPass& pass, int32_t begin, int32_t end, int32_t index) {
    const int64_t w = pass.width;
    float* ahead = pass.scratch + static_cast<int64_t>(index) * pass.slice;
    float* behind = ahead + pass.slice / 2;
    for (int64_t x0 = begin; x0 < end; x0 += kStripColumns) {
        const int64_t lanes = std::min<int64_t>(kStripColumns, end - x0);
        MaxLines(pass.src + x0, pass.dst + x0, pass.height, w, lanes, pass.radius, ahead, behind);
    }
}

void MaxFilterField(const float* src, float* dst, float* scratch, int32_t w, int32_t h, int32_t r,
                    int32_t workers) {
    if (src == nullptr || dst == nullptr || scratch == nullptr || w <= 0 || h <= 0) return;
    const int32_t radius = r <= 0 ? 1 : r;
    const int32_t slots = std::max(workers, 1);
    const int64_t slice = RunningMaxSliceFloats(w, h, radius);
    float* lines = FieldAllocPlane<float>(slice, slots);
    if (lines == nullptr) {
        CopyNonNegative(src, dst, static_cast<int64_t>(w) * h);
        return;
    }
    RunningMaxPass across{src, scratch, w, h, radius, lines, slice};
    RunningMaxPass down{scratch, dst, w, h, radius, lines, slice};
    ParallelRange(h, workers, RunningMaxRows, across);
    ParallelRange(w, workers, RunningMaxColumns, down, static_cast<int32_t>(kStripColumns));
    FieldFree(lines);
}

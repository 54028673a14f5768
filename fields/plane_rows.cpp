/*
 * Copies a strided float plane by handing blocks of rows to the workers, one memcpy per row.
 */
#include "fields/plane_rows.h"

#include <cstring>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"

void CopyPlaneRows(float* dst, int64_t dstStride, const float* src, int64_t srcStride, int32_t width,
                   int32_t height, int32_t workers) {
    if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(float);
    ParallelFor(height, workers, [&](int32_t begin, int32_t end, int32_t) {
        // Only width floats move per row, so dst keeps whatever lies between width and dstStride.
        for (int64_t y = begin; y < end; ++y)
            std::memcpy(dst + PlaneIndex(0, y, dstStride), src + PlaneIndex(0, y, srcStride), rowBytes);
    });
}

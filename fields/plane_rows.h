// Whole-plane copies shared among the field pipeline's workers, so that a
// copy between two passes that already run on every core does not leave the
// others idle while one thread moves the plane.
#pragma once

#include <cstdint>

// Copies width floats of each of height rows from src (rows srcStride floats
// apart) to dst (rows dstStride apart). The planes must not overlap.
void CopyPlaneRows(float* dst, int64_t dstStride, const float* src, int64_t srcStride, int32_t width,
                   int32_t height, int32_t workers);

// A width x height row-major plane copied whole.
inline void CopyPlane(float* dst, const float* src, int32_t width, int32_t height, int32_t workers) {
    CopyPlaneRows(dst, width, src, width, width, height, workers);
}

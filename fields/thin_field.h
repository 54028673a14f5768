// Thin-shape refinement: per-pixel smoothing radii, small in thin parts and
// next to narrow grooves, blended between a few pre-smoothed levels of the
// unsmoothed field in logarithmic radius space.
#pragma once

#include <cmath>
#include <cstdint>

#include "fields/box_blur.h"

// Planes of the refinement's work block (one allocation of w x h x 5 floats).
constexpr int64_t kThinPlanes = 5;

// U: the unsmoothed field; S: U smoothed with radius br, overwritten with the
// refined field. Leaves S as it is when its work planes cannot be allocated.
void ThinFieldCPU(const float* U, float* S, int32_t w, int32_t h, double br, const BoxBlurContext& ctx);

// Bilinear sample of a plane at (x, y), clamped to the sample grid.
float SampleGridBilinear(const float* plane, int32_t w, int32_t h, float x, float y);

// The walk samples many times per pixel; this is the same sampler, inlined.
inline float SampleGridBilinearInline(const float* plane, int32_t w, int32_t h, float x, float y) {
    const float maxX = static_cast<float>(w - 1);
    const float maxY = static_cast<float>(h - 1);
    const float cx = x < 0.0f ? 0.0f : (x > maxX ? maxX : x);
    const float cy = y < 0.0f ? 0.0f : (y > maxY ? maxY : y);
    const int64_t x0 = static_cast<int64_t>(std::floor(cx));
    const int64_t y0 = static_cast<int64_t>(std::floor(cy));
    const int64_t x1 = x0 + 1 < w ? x0 + 1 : w - 1;
    const int64_t y1 = y0 + 1 < h ? y0 + 1 : h - 1;
    const float fx = cx - static_cast<float>(x0);
    const float fy = cy - static_cast<float>(y0);
    const float* row0 = plane + y0 * static_cast<int64_t>(w);
    const float* row1 = plane + y1 * static_cast<int64_t>(w);
    const float top = row0[x0] + (row0[x1] - row0[x0]) * fx;
    const float bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
    return top + (bottom - top) * fy;
}

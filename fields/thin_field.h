// Thin-shape refinement: per-pixel smoothing radii, small in thin parts and
// next to narrow grooves, blended between a few pre-smoothed levels of the
// unsmoothed field in logarithmic radius space.
#pragma once

#include <cstdint>

#include "fields/box_blur.h"
#include "fields/thin_pixel.h"

// Planes of the refinement's work block (one allocation of w x h x 2 floats).
constexpr int64_t kThinPlanes = 2;

// U: the unsmoothed field; S: U smoothed with radius br, overwritten with the
// refined field. Leaves S as it is when its work planes cannot be allocated.
// scale: the frame's pixel scale, which every box, step and level radius
// follows (ThinBoxRadius).
void ThinFieldCPU(const float* U, float* S, int32_t w, int32_t h, double br, const BoxBlurContext& ctx,
                  double scale = 1.0);

// Bilinear sample of a plane at (x, y), clamped to the sample grid.
float SampleGridBilinear(const float* plane, int32_t w, int32_t h, float x, float y);

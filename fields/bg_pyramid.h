// The background behind the glass at three strengths of blur, for frost,
// roughness and edge-refraction blur: three float RGBA levels, level L blurred
// with sigma0 / 4^L (level 0 the most blurred), each made from the unblurred
// image by three box passes per direction.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "fields/frost_radius.h"

// Frees any pyramid the record holds, then builds one when the frame needs
// it, with PixelJobThreadCount threads. Every early stop and refused
// allocation leaves bgPyramid null and its sizes, levels and radius 0.
void BuildBackgroundBlurPyramid(RenderSettings* settings);

// The same with a given number of worker threads (at least 1).
void BuildBackgroundBlurPyramidThreads(RenderSettings* settings, int32_t threads);

// The frost radius F of the frame (fields/frost_radius.h): F below 2 builds
// nothing.

// sigma0 of level 0 for a frost radius.
double PyramidBaseSigma(const RenderSettings& settings, double frostRadius);

// Blurs one W x H RGBA plane in place as a Gaussian of sigma by three box
// passes per direction (nothing below sigma 0.5), through work (same size).
void BlurRgbaThreeBox(float* plane, float* work, int32_t width, int32_t height, double sigma, int32_t threads);

// The pixel cap: larger backgrounds get no pyramid.
constexpr int64_t kPyramidMaxPixels = 0x4000000;
constexpr int32_t kPyramidLevels = 3;

// Colour samplers of everything the glass shows behind itself: background,
// input-as-background, environment map and bump layer. Every sampler returns
// zeros for a world that is null, has no pixels, an empty size or an unsupported
// code, and for a non-finite coordinate; finite coordinates may lie anywhere.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shading/shading_math.h"

// Bilinear colour, extended beyond the world's edges by blending a clamped and a
// mirrored lookup across the border band; the default reader of every backdrop.
VOREL_HOST_DEVICE Rgb SampleBilinearExtended(const PF_EffectWorld* world, int32_t code, double x,
                                             double y);

// Colour normalised over the taps inside the world; .a is their total weight.
VOREL_HOST_DEVICE RgbA SampleBilinearCoverage(const PF_EffectWorld* world, int32_t code, double x,
                                              double y);

// Four coverage-aware taps at (x +- r/2, y +- r/2) (one tap for r < 0.75): colour
// averaged by coverage, .a a quarter of the summed coverage.
VOREL_HOST_DEVICE RgbA SampleBox4(const PF_EffectWorld* world, int32_t code, double x, double y,
                                  double r);

// Clamped Catmull-Rom bicubic with the anti-ringing limit; taps outside the world
// are skipped. With both gradient pointers given, the luminance gradient of the
// inner taps is stored through them (0 when an inner tap lies outside).
VOREL_HOST_DEVICE Rgb SampleBicubicClamped(const PF_EffectWorld* world, int32_t code, double x,
                                           double y, double* gradX = nullptr,
                                           double* gradY = nullptr);

// Tiling Catmull-Rom bicubic at map coordinates (u, v); the map repeats with period 1.
VOREL_HOST_DEVICE Rgb SampleBicubicWrapped(const PF_EffectWorld* world, int32_t code, double u,
                                           double v);

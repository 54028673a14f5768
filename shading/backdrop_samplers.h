// Colour samplers of everything the glass shows behind itself: background,
// input-as-background, environment map and bump layer. Every sampler returns
// zeros for a world that is null, has no pixels, an empty size or an unsupported
// code, and for a non-finite coordinate; finite coordinates may lie anywhere,
// and past the world's edges every sampler reads the world continued there.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shading/shading_math.h"

// Bilinear colour, extended beyond the world's edges by blending a clamped and a
// mirrored lookup across the border band; the default reader of every backdrop.
template <typename T>
VOREL_STAGE RgbOf<T> SampleBilinearExtended(const PF_EffectWorld* world, int32_t code, T x, T y);

// Bilinear colour with .a the total weight of its taps; a read whose taps leave
// the world takes them mirrored at its edge, with .a 1.
template <typename T>
VOREL_STAGE RgbAOf<T> SampleBilinearCoverage(const PF_EffectWorld* world, int32_t code, T x, T y);

// Four coverage-aware taps at (x +- r/2, y +- r/2) (one tap for r < 0.75): colour
// averaged by coverage, .a a quarter of the summed coverage.
template <typename T>
VOREL_STAGE RgbAOf<T> SampleBox4(const PF_EffectWorld* world, int32_t code, T x, T y, T r);

// Clamped Catmull-Rom bicubic with the anti-ringing limit; a tap past the world's
// edge reads the pixel mirrored at the edge. With both gradient pointers
// given, the luminance gradient of the inner taps is stored through them.
template <typename T>
VOREL_STAGE RgbOf<T> SampleBicubicClamped(const PF_EffectWorld* world, int32_t code, T x, T y,
                                          SameNumberT<T>* gradX = nullptr, SameNumberT<T>* gradY = nullptr);

// Tiling Catmull-Rom bicubic at map coordinates (u, v); the map repeats with period 1.
template <typename T>
VOREL_STAGE RgbOf<T> SampleBicubicWrapped(const PF_EffectWorld* world, int32_t code, T u, T v);

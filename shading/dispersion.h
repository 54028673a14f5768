// Chromatic dispersion readers: red, green and blue taken from different points
// along a direction. Zeros for an absent world or a non-finite position.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shading/shading_math.h"

// The spectral table: taps at t = -1, -0.5, 0, 0.5, 1 along the direction and
// each channel's weight per tap; the divisors are the column sums.
VOREL_NUMBER_TABLE_DEFINE(TableNumber, kSpectralT, [5], { -1.0, -0.5, 0.0, 0.5, 1.0 })
VOREL_NUMBER_TABLE_DEFINE(TableNumber, kSpectralR, [5], { 0.01228, 0.08415, 0.33287, 0.75957, 1.0 })
VOREL_NUMBER_TABLE_DEFINE(TableNumber, kSpectralG, [5], { 0.42741, 0.80849, 1.0, 0.80849, 0.42741 })
VOREL_NUMBER_TABLE_DEFINE(TableNumber, kSpectralB, [5], { 1.0, 0.75957, 0.33287, 0.08415, 0.01228 })
inline constexpr double kSpectralDivR = 2.18887, kSpectralDivG = 3.4718, kSpectralDivB = 2.18887;

// Nine-tap Gaussian dispersion over (x, y) +- s (dx, dy): red mostly from the +s
// end, blue from the -s end; a tap past the world's edge reads it edge-extended.
// A cross blur g > 0.35 mixes in five taps across the direction; 12 % of the
// plain read at the centre is always mixed back. s <= 0.02 is the plain read.
template <typename T>
VOREL_STAGE RgbOf<T> SampleDispersion(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy, T s,
                                      T g);

// Five-tap spectral dispersion along (dx, dy) with strength s; a uniform backdrop
// reads back unchanged (a tap past the world's edge reads it edge-extended), a
// strong green fringe (green above 1.18 x the larger of red and blue + 0.02) is
// darkened, setting in over a ramp of 0.01, and strengths below 0.6 pixels of
// the full-size layer fade in from the plain bilinear read. The strength is in
// the world's pixels; unit is the world's pixels per pixel of the full-size
// layer (1/2 at Half, 1 at full size).
template <typename T>
VOREL_STAGE RgbOf<T> SampleSpectral(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy, T s,
                                    T unit);

// SampleSpectral whose plain read (small strengths, fade-in) is the clamped bicubic.
template <typename T>
VOREL_STAGE RgbOf<T> SampleSpectralBicubic(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy,
                                           T s, T unit);

// The saturation step between the spectral taps and the green guard; the factor
// of this build is 1, so the colour is left as it is.
template <typename T>
VOREL_HOST_DEVICE inline void AdjustSaturation(RgbOf<T>&) {}

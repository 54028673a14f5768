// Filters on top of the backdrop samplers: the blend of plain and bicubic reads
// for magnified backgrounds, the luminance edge direction, the adaptive read that
// smooths along edges, contrast-adaptive sharpening and the fast disc sum on
// 8-bit backgrounds.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shading/shading_math.h"

// Plain bilinear read blended by e towards the clamped bicubic one (e <= 0.001: plain).
template <typename T>
VOREL_STAGE RgbOf<T> SampleBackgroundFiltered(const PF_EffectWorld* world, int32_t code, T x, T y, T e);

// Luminance edge at (x, y) from reads at +-0.75 pixel: returns the strength in
// 0..1 and stores the unit direction along the edge ((1, 0) when flat).
template <typename T>
VOREL_STAGE T LumaGradientDir(const PF_EffectWorld* world, int32_t code, T x, T y, T* dirX, T* dirY);

// Background read for a magnification d: plain up to 1.15, then increasingly
// bicubic, and smoothed along strong luminance edges.
template <typename T>
VOREL_STAGE RgbOf<T> SampleBackgroundAdaptive(const PF_EffectWorld* world, int32_t code, T x, T y, T d);

// Contrast-adaptive sharpening of a colour already read at (x, y) from its four
// neighbours at distance max(0.05, d); amount e in 0..1. The result stays within
// the neighbourhood's range.
template <typename T>
VOREL_STAGE void SharpenSampleCas(const PF_EffectWorld* world, int32_t code, T x, T y, T d, T e,
                                  RgbOf<T>& colour);

// Sum of n bilinear taps at (x + c tx[k], y + c ty[k]) on an 8-bit ARGB world,
// without per-tap bounds tests. Refuses (false, sums untouched) unless the whole
// disc of radius |c| + 1 lies inside the world with a margin of
// max(4, BorderMargin); the offsets must lie in [-1, 1] (the disc tables do).
template <typename T>
VOREL_STAGE bool SumBilinearTaps(const PF_EffectWorld* world, int32_t code, T x, T y, T c, const T* tx,
                                 const T* ty, int32_t n, RgbOf<T>& sums);

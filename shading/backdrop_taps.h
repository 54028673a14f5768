// Tap accumulators of the liquid kernels: each tap position (glass pixels) is
// mapped into the background and read there (black where it cannot be read),
// or, without a background world, the environment seen through the glass
// (SampleEnvBackdrop) is read instead; the colour is added to the kernel's sums
// times the tap's channel weights.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"

// The context one accumulator call reads, as pointers into the kernel's frame.
template <typename T>
struct BackdropTapSumsOf {
    const RenderSettingsOf<T>* settings;
    const T* dispersion;  // 0 or less: no dispersion
    const T* normalX;     // dispersion direction and environment direction
    const T* normalY;
    const int32_t* pixelX;      // output pixel, seeds the environment lookup
    const int32_t* pixelY;
    const T* weightR;  // channel weights of this tap
    const T* weightG;
    const T* weightB;
    T* sumR;  // sums the tap adds to
    T* sumG;
    T* sumB;
};
using BackdropTapSums = BackdropTapSumsOf<double>;

// Plain accumulator: spectral or extended bilinear background reads.
template <typename T>
VOREL_STAGE void AccumulateBackdropTap(const BackdropTapSumsOf<T>& sums, T x, T y);

// High-quality accumulator: spectral with a bicubic fallback, or clamped bicubic.
template <typename T>
VOREL_STAGE void AccumulateBackdropTapBicubic(const BackdropTapSumsOf<T>& sums, T x, T y);

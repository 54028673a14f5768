// Small numeric helpers every shading stage shares, on the processor and in
// the GPU kernels alike. The stages are written once over their number type T:
// double on the processor road, float in the GPU kernels (and their processor
// forms), where a literal is written T(0.5) so that it stays in that type.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/host_device.h"

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 6.283185307179586;
// The golden angle in radians, the turn between neighbouring disc taps.
inline constexpr double kGoldenAngle = 2.39996323;

// A colour in working units (8-bit / 255, 16-bit / 32768, float as stored).
template <typename T>
struct RgbOf {
    T r, g, b;
};
using Rgb = RgbOf<double>;

// A colour with a fourth value: coverage, or the alpha of a blurred plane.
template <typename T>
struct RgbAOf {
    T r, g, b, a;
};
using RgbA = RgbAOf<double>;

// T of a parameter that its other arguments decide: Clamp(x, 0.5) takes x's type.
template <typename T>
struct SameNumber {
    using type = T;
};
template <typename T>
using SameNumberT = typename SameNumber<T>::type;

// Clamp to [0, 1]; NaN becomes 0 so that it never reaches a pixel.
template <typename T>
VOREL_HOST_DEVICE inline T Clamp01(T v) {
    return v > T(0) ? (v < T(1) ? v : T(1)) : T(0);
}

// 0 at or below 0 (and for NaN), 1 at or above 1, x^2 (3 - 2x) between.
template <typename T>
VOREL_HOST_DEVICE inline T SmoothStep01(T x) {
    if (!(x > T(0))) return T(0);
    if (x >= T(1)) return T(1);
    return x * x * (T(3.0) - T(2.0) * x);
}

// Fractional part in [0, 1). Values of magnitude 2^52 and above (2^23 for a
// float) are whole numbers; non-finite values have no fraction either (0).
template <typename T>
VOREL_HOST_DEVICE inline T Fract(T x) {
    constexpr T kWhole = T(1) / std::numeric_limits<T>::epsilon();
    if (!(std::fabs(x) < kWhole)) return T(0);
    T f = x - static_cast<T>(static_cast<int64_t>(x));  // exact
    if (f < T(0)) f += T(1);
    if (f >= T(1)) f = T(0);  // a tiny negative x rounds up to exactly 1
    return f;
}

// Seed of the per-pixel hash: y * 668265263 + x * 374761393 wrapping modulo 2^32.
// Done in unsigned arithmetic: the products overflow for most pixels.
VOREL_HOST_DEVICE inline uint32_t PixelSeed(int32_t x, int32_t y) {
    return static_cast<uint32_t>(y) * 668265263u + static_cast<uint32_t>(x) * 374761393u;
}

// Deterministic per-pixel value in [0, 1], the same in every frame.
template <typename T>
VOREL_HOST_DEVICE inline T PixelHash01(uint32_t u) {
    uint32_t v = u ^ (u >> 13);
    v *= 0xFFF19F61u;  // -942239 as a 32-bit value
    return static_cast<T>(v & 0xFFFFFFu) / T(16777215.0);
}

// Rec. 709 luminance.
template <typename T>
VOREL_HOST_DEVICE inline T Luma(const RgbOf<T>& c) {
    return T(0.2126) * c.r + T(0.7152) * c.g + T(0.0722) * c.b;
}

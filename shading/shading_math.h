// Small numeric helpers every shading stage shares, on the processor and in
// the GPU kernels alike.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 6.283185307179586;
// The golden angle in radians, the turn between neighbouring disc taps.
inline constexpr double kGoldenAngle = 2.39996323;

// A colour in working units (8-bit / 255, 16-bit / 32768, float as stored).
struct Rgb {
    double r, g, b;
};

// A colour with a fourth value: coverage, or the alpha of a blurred plane.
struct RgbA {
    double r, g, b, a;
};

// Clamp to [0, 1]; NaN becomes 0 so that it never reaches a pixel.
VOREL_HOST_DEVICE inline double Clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// 0 at or below 0 (and for NaN), 1 at or above 1, x^2 (3 - 2x) between.
VOREL_HOST_DEVICE inline double SmoothStep01(double x) {
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return 1.0;
    return x * x * (3.0 - 2.0 * x);
}

// Fractional part in [0, 1). Doubles of magnitude 2^52 and above are whole
// numbers; non-finite values have no fraction either (0).
VOREL_HOST_DEVICE inline double Fract(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return 0.0;
    double f = x - static_cast<double>(static_cast<int64_t>(x));  // exact
    if (f < 0.0) f += 1.0;
    if (f >= 1.0) f = 0.0;  // a tiny negative x rounds up to exactly 1
    return f;
}

// Seed of the per-pixel hash: y * 668265263 + x * 374761393 wrapping modulo 2^32.
// Done in unsigned arithmetic: the products overflow for most pixels.
VOREL_HOST_DEVICE inline uint32_t PixelSeed(int32_t x, int32_t y) {
    return static_cast<uint32_t>(y) * 668265263u + static_cast<uint32_t>(x) * 374761393u;
}

// Deterministic per-pixel value in [0, 1], the same in every frame.
VOREL_HOST_DEVICE inline double PixelHash01(uint32_t u) {
    uint32_t v = u ^ (u >> 13);
    v *= 0xFFF19F61u;  // -942239 as a 32-bit value
    return static_cast<double>(v & 0xFFFFFFu) / 16777215.0;
}

// Rec. 709 luminance.
VOREL_HOST_DEVICE inline double Luma(const Rgb& c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

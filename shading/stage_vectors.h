// The small vector records that the shading stages hand back: image-plane
// vectors (slopes, gradients, offsets) and surface normals.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

struct Vec2d {
    double x, y;
};

// A surface normal: (x, y) the slope in the image plane, z towards the viewer.
struct Normal3 {
    double x, y, z;
};

// NaN-safe limits with a constant bound: a NaN value yields the bound, so a
// non-number coming in from a host pixel or parameter cannot pass through.
VOREL_HOST_DEVICE inline double AtLeast(double v, double bound) { return v > bound ? v : bound; }
VOREL_HOST_DEVICE inline double AtMost(double v, double bound) { return v < bound ? v : bound; }
VOREL_HOST_DEVICE inline double ClampTo(double v, double lo, double hi) {
    return v > lo ? (v < hi ? v : hi) : lo;
}

// Truncation towards zero of a value held to [lo, hi] first, so that a NaN or a
// huge parameter can never reach an undefined conversion (NaN gives lo).
VOREL_HOST_DEVICE inline int32_t TruncHeld(double v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(ClampTo(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// The largest of three (a NaN in b or c is passed over).
VOREL_HOST_DEVICE inline double MaxOf3(double a, double b, double c) {
    const double m = a > b ? a : b;
    return m > c ? m : c;
}

// x^p for a base that rounding or an out-of-range input may have pushed below
// zero (1 - nz with nz just above 1, 1 - coverage with 16-bit coverage above 1):
// the base is taken as max(0, x), so the result is never NaN.
VOREL_HOST_DEVICE inline double PowNonNegative(double x, double p) {
    return std::pow(x > 0.0 ? x : 0.0, p);
}

// A finite value, or the fallback for NaN and infinities.
VOREL_HOST_DEVICE inline double FiniteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

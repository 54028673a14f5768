// The small vector records that the shading stages hand back: image-plane
// vectors (slopes, gradients, offsets) and surface normals.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"
#include "shading/shading_math.h"

template <typename T>
struct Vec2Of {
    T x, y;
};
using Vec2d = Vec2Of<double>;

// A surface normal: (x, y) the slope in the image plane, z towards the viewer.
template <typename T>
struct Normal3Of {
    T x, y, z;
};
using Normal3 = Normal3Of<double>;

// NaN-safe limits with a constant bound: a NaN value yields the bound, so a
// non-number coming in from a host pixel or parameter cannot pass through.
// The value's type decides the bound's.
template <typename T>
VOREL_HOST_DEVICE inline T AtLeast(T v, SameNumberT<T> bound) {
    return v > bound ? v : bound;
}
template <typename T>
VOREL_HOST_DEVICE inline T AtMost(T v, SameNumberT<T> bound) {
    return v < bound ? v : bound;
}
template <typename T>
VOREL_HOST_DEVICE inline T ClampTo(T v, SameNumberT<T> lo, SameNumberT<T> hi) {
    return v > lo ? (v < hi ? v : hi) : lo;
}

// Truncation towards zero of a value held to [lo, hi] first, so that a NaN or a
// huge parameter can never reach an undefined conversion (NaN gives lo).
template <typename T>
VOREL_HOST_DEVICE inline int32_t TruncHeld(T v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(ClampTo(v, static_cast<T>(lo), static_cast<T>(hi)));
}

// The largest of three (a NaN in b or c is passed over).
template <typename T>
VOREL_HOST_DEVICE inline T MaxOf3(T a, T b, T c) {
    const T m = a > b ? a : b;
    return m > c ? m : c;
}

// x^p for a base that rounding or an out-of-range input may have pushed below
// zero (1 - nz with nz just above 1, 1 - coverage with 16-bit coverage above 1):
// the base is taken as max(0, x), so the result is never NaN.
template <typename T>
VOREL_HOST_DEVICE inline T PowNonNegative(T x, SameNumberT<T> p) {
    return std::pow(x > T(0) ? x : T(0), p);
}

// A finite value, or the fallback for NaN and infinities.
template <typename T>
VOREL_HOST_DEVICE inline T FiniteOr(T v, SameNumberT<T> fallback) {
    return std::isfinite(v) ? v : fallback;
}

// Addressing near and beyond the edges of a world: the border band in which the
// edge-extended readers fade from a clamped into a mirrored lookup, mirroring and
// clamping of coordinates, and the guard that keeps wild sample coordinates out of
// integer conversions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/host_device.h"

// Finite coordinates are clamped to this range before any floor or integer
// conversion: well beyond every world, far inside what 64-bit indices hold.
constexpr double kSampleCoordLimit = 1.0e9;

// False for a non-finite coordinate (the sample then reads as zero); otherwise
// clamps both into the safe range.
template <typename T>
VOREL_HOST_DEVICE inline bool SafeSampleCoords(T& x, T& y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    x = x < -T(kSampleCoordLimit) ? -T(kSampleCoordLimit)
                                  : (x > T(kSampleCoordLimit) ? T(kSampleCoordLimit) : x);
    y = y < -T(kSampleCoordLimit) ? -T(kSampleCoordLimit)
                                  : (y > T(kSampleCoordLimit) ? T(kSampleCoordLimit) : y);
    return true;
}

// floor() of a coordinate already inside the safe range, as an integer. Cheaper
// than the library call on baseline x86-64, which has no rounding instruction.
// A float's coordinate goes through 32 bits (the safe range fits), the
// conversion a GPU does at full rate.
template <typename T>
VOREL_HOST_DEVICE inline int64_t FloorToIndex(T x) {
    if constexpr (sizeof(T) < sizeof(int64_t)) {
        const int32_t t = static_cast<int32_t>(x);
        return static_cast<T>(t) > x ? t - 1 : t;
    } else {
        const int64_t t = static_cast<int64_t>(x);
        return static_cast<T>(t) > x ? t - 1 : t;
    }
}

// Half-width of the border band: 6 % of the smaller side, 16 to 96 pixels.
template <typename T>
VOREL_HOST_DEVICE inline T BorderMargin(T width, T height) {
    return std::clamp(T(0.06) * std::min(width, height), T(16), T(96));
}

// Weight of the mirrored lookup: 0 deeper than one margin inside, 1 beyond one
// margin outside, 0.5 on the edge, smooth in between.
template <typename T>
VOREL_HOST_DEVICE inline T BorderFalloff(T x, T y, T width, T height) {
    const T d = std::min(std::min(x, (width - T(1)) - x), std::min(y, (height - T(1)) - y));
    const T m = BorderMargin(width, height);
    if (d >= m) return T(0);
    if (d <= -m) return T(1);
    const T t = (m - d) / (T(2) * m);
    return t * t * (T(3) - T(2) * t);
}

// Reflection about the lines m pixels inside each edge.
template <typename T>
VOREL_HOST_DEVICE inline T MirrorAtBorder(T a, T n, T m) {
    if (n < T(2)) return T(0);
    if (m <= T(0)) return a;
    if (a > (n - T(1)) - m) return T(2) * (n - T(1)) - a - T(2) * m;
    if (a < m) return T(2) * m - a;
    return a;
}

// Reflection into [0, n): the coordinate repeats with period 2n, mirrored every n.
template <typename T>
VOREL_HOST_DEVICE inline T MirrorWrap(T a, T n) {
    if (!(n > T(1)) || !std::isfinite(a)) return T(0);
    const T p = T(2) * n;
    T c = std::fmod(a, p);
    if (c < T(0)) c += p;
    if (c >= p) c -= p;
    return c < n ? c : p - T(1) - c;
}

// Inside coordinates stay; outside ones are clamped two pixels inside the edge
// (to the edge itself for worlds of six pixels or fewer).
template <typename T>
VOREL_HOST_DEVICE inline T ClampSampleCoord(T a, T n) {
    if (n <= T(1)) return T(0);
    if (a >= T(0) && a <= n - T(1)) return a;
    if (n - T(1) > T(5)) return std::clamp(a, T(2), n - T(3));
    return std::clamp(a, T(0), n - T(1));
}

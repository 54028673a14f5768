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
VOREL_HOST_DEVICE inline bool SafeSampleCoords(double& x, double& y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    x = x < -kSampleCoordLimit ? -kSampleCoordLimit
                               : (x > kSampleCoordLimit ? kSampleCoordLimit : x);
    y = y < -kSampleCoordLimit ? -kSampleCoordLimit
                               : (y > kSampleCoordLimit ? kSampleCoordLimit : y);
    return true;
}

// floor() of a coordinate already inside the safe range, as an integer. Cheaper
// than the library call on baseline x86-64, which has no rounding instruction.
VOREL_HOST_DEVICE inline int64_t FloorToIndex(double x) {
    const int64_t t = static_cast<int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

// Half-width of the border band: 6 % of the smaller side, 16 to 96 pixels.
VOREL_HOST_DEVICE inline double BorderMargin(double width, double height) {
    return std::clamp(0.06 * std::min(width, height), 16.0, 96.0);
}

// Weight of the mirrored lookup: 0 deeper than one margin inside, 1 beyond one
// margin outside, 0.5 on the edge, smooth in between.
VOREL_HOST_DEVICE inline double BorderFalloff(double x, double y, double width, double height) {
    const double d = std::min(std::min(x, (width - 1.0) - x), std::min(y, (height - 1.0) - y));
    const double m = BorderMargin(width, height);
    if (d >= m) return 0.0;
    if (d <= -m) return 1.0;
    const double t = (m - d) / (2.0 * m);
    return t * t * (3.0 - 2.0 * t);
}

// Reflection about the lines m pixels inside each edge.
VOREL_HOST_DEVICE inline double MirrorAtBorder(double a, double n, double m) {
    if (n < 2.0) return 0.0;
    if (m <= 0.0) return a;
    if (a > (n - 1.0) - m) return 2.0 * (n - 1.0) - a - 2.0 * m;
    if (a < m) return 2.0 * m - a;
    return a;
}

// Reflection into [0, n): the coordinate repeats with period 2n, mirrored every n.
VOREL_HOST_DEVICE inline double MirrorWrap(double a, double n) {
    if (!(n > 1.0) || !std::isfinite(a)) return 0.0;
    const double p = 2.0 * n;
    double c = std::fmod(a, p);
    if (c < 0.0) c += p;
    if (c >= p) c -= p;
    return c < n ? c : p - 1.0 - c;
}

// Inside coordinates stay; outside ones are clamped two pixels inside the edge
// (to the edge itself for worlds of six pixels or fewer).
VOREL_HOST_DEVICE inline double ClampSampleCoord(double a, double n) {
    if (n <= 1.0) return 0.0;
    if (a >= 0.0 && a <= n - 1.0) return a;
    if (n - 1.0 > 5.0) return std::clamp(a, 2.0, n - 3.0);
    return std::clamp(a, 0.0, n - 1.0);
}

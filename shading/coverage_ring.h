// Coverage taps and the ring slope of the local lens, written once over any
// image that can hand out coverage: the processor's worlds of every pixel
// format and the GPU's float images and planes read through the same rules.
//
// A coverage source is a record with
//   int64_t Width() const, Height() const
//   T Raw(int64_t x, int64_t y) const   // a pixel inside the image
//   T Divisor() const                   // raw sum to coverage
// in the number type T of the stage that reads it.
// A bilinear read sums raw values and divides once, so every source rounds as
// the processor's world readers always have.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"
#include "shading/edge_addressing.h"
#include "shading/stage_vectors.h"

// Bilinear coverage: taps outside the image add nothing and the sum is not
// renormalised; a non-finite position reads as 0.
template <class Source, typename T>
VOREL_HOST_DEVICE inline T CoverageBilinear(const Source& s, T x, T y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return T(0);
    x = ClampTo(x, -T(kSampleCoordLimit), T(kSampleCoordLimit));
    y = ClampTo(y, -T(kSampleCoordLimit), T(kSampleCoordLimit));
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const T fx = x - static_cast<T>(i), fy = y - static_cast<T>(j);
    const int64_t w = s.Width(), h = s.Height();
    const T weights[4] = {(T(1) - fx) * (T(1) - fy), fx * (T(1) - fy), (T(1) - fx) * fy, fx * fy};
    T sum = T(0);
    for (int k = 0; k < 4; ++k) {
        const int64_t tx = i + (k & 1), ty = j + (k >> 1);
        if (weights[k] > T(0) && tx >= 0 && ty >= 0 && tx < w && ty < h) sum += weights[k] * s.Raw(tx, ty);
    }
    return sum / s.Divisor();
}

// (x, y) clamped at the edges named by the border flags (1 left, 2 right, 4
// top, 8 bottom): a shape cut by the frame reads as running on past it.
template <class Source, typename T>
VOREL_HOST_DEVICE inline void ClampAtFlaggedEdges(const Source& s, T* x, T* y, int32_t flags) {
    if (flags == 0) return;
    const T right = static_cast<T>(s.Width()) - T(1), bottom = static_cast<T>(s.Height()) - T(1);
    if ((flags & 1) && *x < T(0)) *x = T(0);
    if ((flags & 2) && *x > right) *x = right;
    if ((flags & 4) && *y < T(0)) *y = T(0);
    if ((flags & 8) && *y > bottom) *y = bottom;
}

// Coverage at the pixel centre (x + 0.5, y + 0.5) after clamping at the
// flagged edges. Non-finite positions read as nothing, also where a flag would
// clamp them.
template <class Source, typename T>
VOREL_HOST_DEVICE inline T CoverageClamped(const Source& s, T x, T y, int32_t flags) {
    if (!std::isfinite(x) || !std::isfinite(y)) return T(0);
    ClampAtFlaggedEdges(s, &x, &y, flags);
    return CoverageBilinear(s, x + T(0.5), y + T(0.5));
}

// Coverage gradient at (x, y) from central differences at max(2, 0.22 d) and
// max(4, 0.95 d), blended 0.32 / 0.68, pointing from covered towards uncovered
// pixels; each tap clamped at the flagged edges (no half-pixel shift here).
template <class Source, typename T>
VOREL_HOST_DEVICE inline Vec2Of<T> CoverageGradientTwoScale(const Source& s, T x, T y, T d, int32_t flags,
                                                             T pixelScale = T(1)) {
    // Per pixel at full resolution: the frame's pixels are pixelScale of them.
    const T f = AtLeast(T(0.22) * d, T(2) * pixelScale);
    const T j = AtLeast(T(0.95) * d, T(4) * pixelScale);
    auto a = [&](T tx, T ty) {
        ClampAtFlaggedEdges(s, &tx, &ty, flags);
        return CoverageBilinear(s, tx, ty);
    };
    const T gx = (a(x - f, y) - a(x + f, y)) / (T(2) * f) * T(0.32) +
                 (a(x - j, y) - a(x + j, y)) / (T(2) * j) * T(0.68);
    const T gy = (a(x, y - f) - a(x, y + f)) / (T(2) * f) * T(0.32) +
                 (a(x, y - j) - a(x, y + j)) / (T(2) * j) * T(0.68);
    // An infinite radius leaves 0 / inf = 0, but inf - inf can still reach here.
    return {FiniteOr(gx * pixelScale, T(0)), FiniteOr(gy * pixelScale, T(0))};
}

// Direction k (0 to 15) of the ring taps: 22.5 degree steps from +x turning
// towards +y, to five decimals.
VOREL_NUMBER_TABLE_DEFINE(TableNumber, kLensRingDirections, [16][2], {
    {1.0, 0.0}, {0.92388, 0.38268}, {0.70711, 0.70711}, {0.38268, 0.92388}, {0.0, 1.0}, {-0.38268, 0.92388},
        {-0.70711, 0.70711}, {-0.92388, 0.38268}, {-1.0, 0.0}, {-0.92388, -0.38268}, {-0.70711, -0.70711},
        {-0.38268, -0.92388}, {0.0, -1.0}, {0.38268, -0.92388}, {0.70711, -0.70711}, {
        0.92388, -0.38268
    }
})
template <typename T>
VOREL_HOST_DEVICE inline Vec2Of<T> LensRingDirection(int k) {
    const auto& table = VOREL_NUMBER_TABLE(kLensRingDirections, T);
    return {T(table[k & 15][0]), T(table[k & 15][1])};
}
inline constexpr int kLensRingDirectionCount = 16;

// Radius of ring i of ringCount spread over 1..reach: trunc(i / (ringCount - 1)
// x (reach - 1)) + 1 as doubles give it. A single ring sits at 1 (the spread
// has no step to divide by). The quotient is worked out in integers; only a
// whole one lies on the edge of the truncation, where the double rounding of
// i / (ringCount - 1) decides, so there (a ring or two of a pixel, on a GPU
// too) it is computed in double, to give every road the processor's rings.
VOREL_HOST_DEVICE inline int32_t LensRingRadiusAt(int32_t i, int32_t ringCount, int32_t reach) {
    if (reach <= ringCount) return i + 1;
    if (ringCount <= 1 || i == 0) return 1;
    if (i == ringCount - 1) return reach;
    const int64_t whole = int64_t{i} * (reach - 1), step = ringCount - 1;
    if (whole % step != 0) return static_cast<int32_t>(whole / step) + 1;
    const double t = static_cast<double>(i) / static_cast<double>(ringCount - 1);
    return static_cast<int32_t>(t * static_cast<double>(reach - 1)) + 1;
}

template <typename T>
struct RingSlopeOf {
    T x, y;
    bool flat;  // the pixel and its four taps at distance R all fully covered
};
using RingSlope = RingSlopeOf<double>;

// The slope of the coverage ring around pixel (gx, gy): rings at radii spread
// over 1..R (min(N, R) of them) with 16 taps each, read from ring, pointing
// away from coverage, blended by `blend` with the two-scale gradient of the
// glass at radius R. A flat interior, or no ring at all, has no slope.
// coverage is the pixel's own; the interior test reads the glass.
template <class Glass, class Ring, typename T>
VOREL_HOST_DEVICE inline RingSlopeOf<T> CoverageRingSlope(const Glass& glass, const Ring& ring, int32_t gx,
                                                          int32_t gy, T coverage, int32_t R, int32_t N,
                                                          T blend, int32_t flags) {
    RingSlopeOf<T> out{T(0), T(0), false};
    const T x = gx, y = gy;
    out.flat = coverage > T(0.999) && CoverageClamped(glass, x + R, y, flags) > T(0.999) &&
               CoverageClamped(glass, x - R, y, flags) > T(0.999) &&
               CoverageClamped(glass, x, y + R, flags) > T(0.999) &&
               CoverageClamped(glass, x, y - R, flags) > T(0.999);
    if (out.flat) return out;
    const int32_t rings = N < R ? N : R;
    T ax = T(0), ay = T(0), norm = T(0);
    int32_t prev = 0;
    for (int32_t i = 0; i < rings; ++i) {
        const int32_t ri = LensRingRadiusAt(i, N, R);
        const T w = ri - prev > 1 ? ri - prev : 1;
        prev = ri;
        for (int k = 0; k < kLensRingDirectionCount; ++k) {
            const Vec2Of<T> d = LensRingDirection<T>(k);
            const T A = CoverageClamped(ring, x + ri * d.x, y + ri * d.y, flags);
            ax -= A * d.x * w;
            ay -= A * d.y * w;
        }
        norm += T(8) * w;
    }
    if (norm > T(0)) {
        const Vec2Of<T> g = CoverageGradientTwoScale(glass, x + T(0.5), y + T(0.5), T(R), flags);
        out.x = (T(1) - blend) * (ax / norm) + blend * g.x;
        out.y = (T(1) - blend) * (ay / norm) + blend * g.y;
    }
    return out;
}

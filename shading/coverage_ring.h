// Coverage taps and the ring slope of the local lens, written once over any
// image that can hand out coverage: the processor's worlds of every pixel
// format and the GPU's float images and planes read through the same rules.
//
// A coverage source is a record with
//   int64_t Width() const, Height() const
//   double Raw(int64_t x, int64_t y) const   // a pixel inside the image
//   double Divisor() const                   // raw sum to coverage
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
template <class Source>
VOREL_HOST_DEVICE inline double CoverageBilinear(const Source& s, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
    x = ClampTo(x, -kSampleCoordLimit, kSampleCoordLimit);
    y = ClampTo(y, -kSampleCoordLimit, kSampleCoordLimit);
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const double fx = x - static_cast<double>(i), fy = y - static_cast<double>(j);
    const int64_t w = s.Width(), h = s.Height();
    const double weights[4] = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int64_t tx = i + (k & 1), ty = j + (k >> 1);
        if (weights[k] > 0.0 && tx >= 0 && ty >= 0 && tx < w && ty < h) sum += weights[k] * s.Raw(tx, ty);
    }
    return sum / s.Divisor();
}

// (x, y) clamped at the edges named by the border flags (1 left, 2 right, 4
// top, 8 bottom): a shape cut by the frame reads as running on past it.
template <class Source>
VOREL_HOST_DEVICE inline void ClampAtFlaggedEdges(const Source& s, double* x, double* y, int32_t flags) {
    if (flags == 0) return;
    const double right = static_cast<double>(s.Width()) - 1.0, bottom = static_cast<double>(s.Height()) - 1.0;
    if ((flags & 1) && *x < 0.0) *x = 0.0;
    if ((flags & 2) && *x > right) *x = right;
    if ((flags & 4) && *y < 0.0) *y = 0.0;
    if ((flags & 8) && *y > bottom) *y = bottom;
}

// Coverage at the pixel centre (x + 0.5, y + 0.5) after clamping at the
// flagged edges. Non-finite positions read as nothing, also where a flag would
// clamp them.
template <class Source>
VOREL_HOST_DEVICE inline double CoverageClamped(const Source& s, double x, double y, int32_t flags) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
    ClampAtFlaggedEdges(s, &x, &y, flags);
    return CoverageBilinear(s, x + 0.5, y + 0.5);
}

// Coverage gradient at (x, y) from central differences at max(2, 0.22 d) and
// max(4, 0.95 d), blended 0.32 / 0.68, pointing from covered towards uncovered
// pixels; each tap clamped at the flagged edges (no half-pixel shift here).
template <class Source>
VOREL_HOST_DEVICE inline Vec2d CoverageGradientTwoScale(const Source& s, double x, double y, double d,
                                                        int32_t flags) {
    const double f = AtLeast(0.22 * d, 2.0);
    const double j = AtLeast(0.95 * d, 4.0);
    auto a = [&](double tx, double ty) {
        ClampAtFlaggedEdges(s, &tx, &ty, flags);
        return CoverageBilinear(s, tx, ty);
    };
    const double gx = (a(x - f, y) - a(x + f, y)) / (2.0 * f) * 0.32 +
                      (a(x - j, y) - a(x + j, y)) / (2.0 * j) * 0.68;
    const double gy = (a(x, y - f) - a(x, y + f)) / (2.0 * f) * 0.32 +
                      (a(x, y - j) - a(x, y + j)) / (2.0 * j) * 0.68;
    // An infinite radius leaves 0 / inf = 0, but inf - inf can still reach here.
    return {FiniteOr(gx, 0.0), FiniteOr(gy, 0.0)};
}

// Direction k (0 to 15) of the ring taps: 22.5 degree steps from +x turning
// towards +y, to five decimals.
VOREL_HOST_DEVICE inline Vec2d LensRingDirection(int k) {
    const double table[16][2] = {
        {1.0, 0.0},       {0.92388, 0.38268},   {0.70711, 0.70711},   {0.38268, 0.92388},
        {0.0, 1.0},       {-0.38268, 0.92388},  {-0.70711, 0.70711},  {-0.92388, 0.38268},
        {-1.0, 0.0},      {-0.92388, -0.38268}, {-0.70711, -0.70711}, {-0.38268, -0.92388},
        {0.0, -1.0},      {0.38268, -0.92388},  {0.70711, -0.70711},  {0.92388, -0.38268},
    };
    return {table[k & 15][0], table[k & 15][1]};
}
inline constexpr int kLensRingDirectionCount = 16;

// Radius of ring i of ringCount spread over 1..reach. A single ring sits at 1
// (the spread has no step to divide by).
VOREL_HOST_DEVICE inline int32_t LensRingRadiusAt(int32_t i, int32_t ringCount, int32_t reach) {
    if (reach > ringCount) {
        const double t = ringCount > 1 ? static_cast<double>(i) / static_cast<double>(ringCount - 1) : 0.0;
        return static_cast<int32_t>(t * static_cast<double>(reach - 1)) + 1;
    }
    return i + 1;
}

struct RingSlope {
    double x, y;
    bool flat;  // the pixel and its four taps at distance R all fully covered
};

// The slope of the coverage ring around pixel (gx, gy): rings at radii spread
// over 1..R (min(N, R) of them) with 16 taps each, read from ring, pointing
// away from coverage, blended by `blend` with the two-scale gradient of the
// glass at radius R. A flat interior, or no ring at all, has no slope.
// coverage is the pixel's own; the interior test reads the glass.
template <class Glass, class Ring>
VOREL_HOST_DEVICE inline RingSlope CoverageRingSlope(const Glass& glass, const Ring& ring, int32_t gx, int32_t gy,
                                                     double coverage, int32_t R, int32_t N, double blend,
                                                     int32_t flags) {
    RingSlope out{0.0, 0.0, false};
    const double x = gx, y = gy;
    out.flat = coverage > 0.999 && CoverageClamped(glass, x + R, y, flags) > 0.999 &&
               CoverageClamped(glass, x - R, y, flags) > 0.999 && CoverageClamped(glass, x, y + R, flags) > 0.999 &&
               CoverageClamped(glass, x, y - R, flags) > 0.999;
    if (out.flat) return out;
    const int32_t rings = N < R ? N : R;
    double ax = 0.0, ay = 0.0, norm = 0.0;
    int32_t prev = 0;
    for (int32_t i = 0; i < rings; ++i) {
        const int32_t ri = LensRingRadiusAt(i, N, R);
        const double w = ri - prev > 1 ? ri - prev : 1;
        prev = ri;
        for (int k = 0; k < kLensRingDirectionCount; ++k) {
            const Vec2d d = LensRingDirection(k);
            const double A = CoverageClamped(ring, x + ri * d.x, y + ri * d.y, flags);
            ax -= A * d.x * w;
            ay -= A * d.y * w;
        }
        norm += 8.0 * w;
    }
    if (norm > 0.0) {
        const Vec2d g = CoverageGradientTwoScale(glass, x + 0.5, y + 0.5, R, flags);
        out.x = (1.0 - blend) * (ax / norm) + blend * g.x;
        out.y = (1.0 - blend) * (ay / norm) + blend * g.y;
    }
    return out;
}

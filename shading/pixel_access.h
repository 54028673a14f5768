// Single-pixel and bilinear coverage reads of host worlds, for every pixel format.
// Single-pixel reads do no bounds checks: callers pass positions inside the world.
// A world that is null, empty or of an unsupported code reads as 0 everywhere.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shading/pixel_layout.h"
#include "shading/shading_math.h"

// A world of layout L as a coverage source of the shared coverage readers
// (shading/coverage_ring.h).
template <class L, typename T>
struct WorldCoverage {
    const PF_EffectWorld& world;
    VOREL_HOST_DEVICE int64_t Width() const { return world.width; }
    VOREL_HOST_DEVICE int64_t Height() const { return world.height; }
    VOREL_HOST_DEVICE T Raw(int64_t x, int64_t y) const {
        return L::template Alpha<T>(PixelAt<L>(world, x, y));
    }
    VOREL_HOST_DEVICE T Divisor() const { return T(L::kDivisor); }
};

// Coverage (alpha) of pixel (x, y) in 0..1.
template <typename T>
VOREL_HOST_DEVICE inline T WorldAlphaAt(const PF_EffectWorld* world, int32_t code, int32_t x, int32_t y) {
    if (!WorldSampleable(world, code)) return T(0);
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        return L::template Alpha<T>(PixelAt<L>(*world, x, y)) / T(L::kDivisor);
    });
}

// Red, green and blue of pixel (x, y) in working units (floats unclamped).
template <typename T>
VOREL_HOST_DEVICE inline RgbOf<T> WorldRGBAt(const PF_EffectWorld* world, int32_t code, int32_t x,
                                             int32_t y) {
    if (!WorldSampleable(world, code)) return {T(0), T(0), T(0)};
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        const RawRgbOf<T> c = L::template Colour<T>(PixelAt<L>(*world, x, y));
        return RgbOf<T>{c.r / T(L::kDivisor), c.g / T(L::kDivisor), c.b / T(L::kDivisor)};
    });
}

// Rec. 709 luminance of pixel (x, y); 0 outside the world (bounds checked).
template <typename T>
VOREL_STAGE T WorldLumaAt(const PF_EffectWorld* world, int32_t code, int32_t x, int32_t y);

// Bilinear coverage: taps outside the world add nothing and the sum is not
// renormalised, so coverage fades to 0 across the outer pixel row.
template <typename T>
VOREL_STAGE T WorldAlphaBilinear(const PF_EffectWorld* world, int32_t code, T x, T y);

// Coverage at the pixel centre (x + 0.5, y + 0.5) after clamping x and y at the
// edges named by the border flags (1 left, 2 right, 4 top, 8 bottom).
template <typename T>
VOREL_STAGE T WorldAlphaClamped(const PF_EffectWorld* world, int32_t code, T x, T y, int32_t borderFlags);

// Coverage with the world extended beyond its edges: inside the border band a
// clamped and a mirrored lookup are blended by BorderFalloff.
template <typename T>
VOREL_STAGE T WorldAlphaEdgeExtended(const PF_EffectWorld* world, int32_t code, T x, T y);

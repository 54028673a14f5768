/*
 * Reads luminance and coverage from host worlds in each supported pixel format. The readers reject
 * a world that cannot be sampled, then let WithPixelLayout choose the layout once, so the reading
 * code is compiled per format. The coverage readers wrap the world in WorldCoverage and leave
 * filtering to the shared readers, and the edge-extended one is built from bilinear lookups at
 * remapped coordinates.
 */
#include "shading/pixel_access.h"

#include <cmath>

#include "shading/coverage_ring.h"
#include "shading/edge_addressing.h"

template <typename T>
VOREL_HOST_DEVICE T WorldLumaAt(const PF_EffectWorld* world, int32_t code, int32_t x, int32_t y) {
    // This has to come first: the bounds test dereferences the world, and WithPixelLayout would
    // read an unsupported code as float pixels.
    if (!WorldSampleable(world, code)) return T(0);
    if (x < 0 || y < 0 || x >= world->width || y >= world->height) return T(0);
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        const RawRgbOf<T> c = L::template Colour<T>(PixelAt<L>(*world, x, y));
        // The weights sum to 1, so 8-bit white gives 255 / 255 = 1. Float colours are not clamped,
        // so the result can exceed 1.
        return (T(0.2126) * c.r + T(0.7152) * c.g + T(0.0722) * c.b) / T(L::kDivisor);
    });
}

template <typename T>
VOREL_HOST_DEVICE T WorldAlphaBilinear(const PF_EffectWorld* world, int32_t code, T x, T y) {
    if (!WorldSampleable(world, code)) return T(0);
    return WithPixelLayout(code, [&](auto layout) {
        return CoverageBilinear(WorldCoverage<decltype(layout), T>{*world}, x, y);
    });
}

template <typename T>
VOREL_HOST_DEVICE T WorldAlphaClamped(const PF_EffectWorld* world, int32_t code, T x, T y,
                                      int32_t borderFlags) {
    if (!WorldSampleable(world, code)) return T(0);
    return WithPixelLayout(code, [&](auto layout) {
        return CoverageClamped(WorldCoverage<decltype(layout), T>{*world}, x, y, borderFlags);
    });
}

template <typename T>
VOREL_HOST_DEVICE T WorldAlphaEdgeExtended(const PF_EffectWorld* world, int32_t code, T x, T y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return T(0);
    const T w = world->width, h = world->height;
    const T e = BorderFalloff(x, y, w, h);
    const T m = BorderMargin(w, h);
    const T xm = MirrorWrap(MirrorAtBorder(x, w, m), w);
    const T ym = MirrorWrap(MirrorAtBorder(y, h, m), h);
    const T mirrored = WorldAlphaBilinear(world, code, xm, ym);
    // The second lookup is made only for a weight strictly between 0 and 1; otherwise the mirrored
    // value is returned as it is. With clamped 0.2, mirrored 0.6 and e 0.25 the result is 0.3.
    if (e > T(0) && e < T(1)) {
        const T clamped = WorldAlphaBilinear(world, code, ClampSampleCoord(x, w), ClampSampleCoord(y, h));
        return clamped + (mirrored - clamped) * e;
    }
    return mirrored;
}

// The stages of this file in both number types.
#define VOREL_PIXEL_ACCESS_STAGES(T)                                                            \
    template T WorldLumaAt<T>(const PF_EffectWorld* world, int32_t code, int32_t x, int32_t y); \
    template T WorldAlphaBilinear<T>(const PF_EffectWorld* world, int32_t code, T x, T y);      \
    template T WorldAlphaClamped<T>(const PF_EffectWorld* world, int32_t code, T x, T y,        \
                                    int32_t borderFlags);                                       \
    template T WorldAlphaEdgeExtended<T>(const PF_EffectWorld* world, int32_t code, T x, T y);
VOREL_SHADING_NUMBER_TYPES(VOREL_PIXEL_ACCESS_STAGES)

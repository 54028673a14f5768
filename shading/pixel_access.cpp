#include "shading/pixel_access.h"

#include <cmath>

#include "shading/coverage_ring.h"
#include "shading/edge_addressing.h"

VOREL_STAGE double WorldLumaAt(const PF_EffectWorld* world, int32_t code, int32_t x, int32_t y) {
    if (!WorldSampleable(world, code)) return 0.0;
    if (x < 0 || y < 0 || x >= world->width || y >= world->height) return 0.0;
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        const RawRgb c = L::Colour(PixelAt<L>(*world, x, y));
        return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / L::kDivisor;
    });
}

VOREL_STAGE double WorldAlphaBilinear(const PF_EffectWorld* world, int32_t code, double x, double y) {
    if (!WorldSampleable(world, code)) return 0.0;
    return WithPixelLayout(code, [&](auto layout) {
        return CoverageBilinear(WorldCoverage<decltype(layout)>{*world}, x, y);
    });
}

VOREL_STAGE double WorldAlphaClamped(const PF_EffectWorld* world, int32_t code, double x, double y,
                         int32_t borderFlags) {
    if (!WorldSampleable(world, code)) return 0.0;
    return WithPixelLayout(code, [&](auto layout) {
        return CoverageClamped(WorldCoverage<decltype(layout)>{*world}, x, y, borderFlags);
    });
}

VOREL_STAGE double WorldAlphaEdgeExtended(const PF_EffectWorld* world, int32_t code, double x, double y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return 0.0;
    const double w = world->width, h = world->height;
    const double e = BorderFalloff(x, y, w, h);
    const double m = BorderMargin(w, h);
    const double xm = MirrorWrap(MirrorAtBorder(x, w, m), w);
    const double ym = MirrorWrap(MirrorAtBorder(y, h, m), h);
    const double mirrored = WorldAlphaBilinear(world, code, xm, ym);
    if (e > 0.0 && e < 1.0) {
        const double clamped =
            WorldAlphaBilinear(world, code, ClampSampleCoord(x, w), ClampSampleCoord(y, h));
        return clamped + (mirrored - clamped) * e;
    }
    return mirrored;
}

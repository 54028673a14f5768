#include "shading/pixel_access.h"

#include <cmath>

#include "shading/edge_addressing.h"

namespace {

template <class L>
double AlphaBilinear(const PF_EffectWorld& world, double x, double y) {
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const double fi = static_cast<double>(i), fj = static_cast<double>(j);
    const double fx = x - fi, fy = y - fj;
    const int64_t w = world.width, h = world.height;
    const double weights[4] = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int64_t tx = i + (k & 1), ty = j + (k >> 1);
        if (weights[k] > 0.0 && tx >= 0 && ty >= 0 && tx < w && ty < h) {
            sum += weights[k] * L::Alpha(PixelAt<L>(world, tx, ty));
        }
    }
    return sum / L::kDivisor;
}

}  // namespace

double WorldLumaAt(const PF_EffectWorld* world, int32_t code, int32_t x, int32_t y) {
    if (!WorldSampleable(world, code)) return 0.0;
    if (x < 0 || y < 0 || x >= world->width || y >= world->height) return 0.0;
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        const RawRgb c = L::Colour(PixelAt<L>(*world, x, y));
        return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / L::kDivisor;
    });
}

double WorldAlphaBilinear(const PF_EffectWorld* world, int32_t code, double x, double y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return 0.0;
    return WithPixelLayout(code, [&](auto layout) {
        return AlphaBilinear<decltype(layout)>(*world, x, y);
    });
}

double WorldAlphaClamped(const PF_EffectWorld* world, int32_t code, double x, double y,
                         int32_t borderFlags) {
    // Non-finite positions read as nothing, also where a flag would clamp them.
    if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
    if (borderFlags != 0 && world != nullptr) {
        if ((borderFlags & 1) && x < 0.0) x = 0.0;
        if ((borderFlags & 2) && x > world->width - 1.0) x = world->width - 1.0;
        if ((borderFlags & 4) && y < 0.0) y = 0.0;
        if ((borderFlags & 8) && y > world->height - 1.0) y = world->height - 1.0;
    }
    return WorldAlphaBilinear(world, code, x + 0.5, y + 0.5);
}

double WorldAlphaEdgeExtended(const PF_EffectWorld* world, int32_t code, double x, double y) {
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

#include "shading/backdrop_samplers.h"

#include "common/pixel_format.h"
#include "shading/edge_addressing.h"
#include "shading/sampler_templates.h"

VOREL_STAGE Rgb SampleBilinearExtended(const PF_EffectWorld* world, int32_t code, double x,
                                       double y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {0.0, 0.0, 0.0};
    return WithPixelLayout(code, [&](auto layout) {
        return BilinearExtendedT<decltype(layout)>(*world, x, y);
    });
}

VOREL_STAGE RgbA SampleBilinearCoverage(const PF_EffectWorld* world, int32_t code, double x,
                                        double y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {0.0, 0.0, 0.0, 0.0};
    return WithPixelLayout(code, [&](auto layout) {
        return BilinearCoverageT<decltype(layout)>(*world, x, y);
    });
}

VOREL_STAGE RgbA SampleBox4(const PF_EffectWorld* world, int32_t code, double x, double y,
                            double r) {
    if (!(r >= 0.75)) return SampleBilinearCoverage(world, code, x, y);
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y) || !std::isfinite(r)) {
        return {0.0, 0.0, 0.0, 0.0};
    }
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        const double e = 0.5 * (kSampleCoordLimit < r ? kSampleCoordLimit : r);
        const double offsets[4][2] = {{-e, -e}, {e, -e}, {-e, e}, {e, e}};
        double r_ = 0.0, g = 0.0, b = 0.0, cover = 0.0;
        for (const auto& o : offsets) {
            double tx = x + o[0], ty = y + o[1];
            SafeSampleCoords(tx, ty);
            const RgbA t = BilinearCoverageT<L>(*world, tx, ty);
            if (t.a <= 1e-9) continue;
            r_ += t.a * t.r;
            g += t.a * t.g;
            b += t.a * t.b;
            cover += t.a;
        }
        if (cover <= 1e-9) return RgbA{0.0, 0.0, 0.0, 0.0};
        return RgbA{r_ / cover, g / cover, b / cover, cover / 4.0};
    });
}

VOREL_STAGE Rgb SampleBicubicClamped(const PF_EffectWorld* world, int32_t code, double x, double y,
                                     double* gradX, double* gradY) {
    if (gradX != nullptr) *gradX = 0.0;
    if (gradY != nullptr) *gradY = 0.0;
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {0.0, 0.0, 0.0};
    return WithPixelLayout(code, [&](auto layout) {
        return BicubicClampedT<decltype(layout)>(*world, x, y, gradX, gradY);
    });
}

VOREL_STAGE Rgb SampleBicubicWrapped(const PF_EffectWorld* world, int32_t code, double u,
                                     double v) {
    if (!WorldSampleable(world, code) || !std::isfinite(u) || !std::isfinite(v)) {
        return {0.0, 0.0, 0.0};
    }
    return WithPixelLayout(code, [&](auto layout) {
        return BicubicWrappedT<decltype(layout)>(*world, u, v);
    });
}

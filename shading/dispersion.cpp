#include "shading/dispersion.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"
#include "shading/backdrop_samplers.h"
#include "shading/edge_addressing.h"
#include "shading/sampler_templates.h"
#include "shading/shading_tables_data.h"
#include "shading/table_builders.h"

namespace {

// Width, in green above the threshold, over which the green guard sets in.
constexpr double kGreenGuardRamp = 0.01;

// The dispersion's tap weights depend only on the tap (table_builders.h).
VOREL_TABLE_DEFINE(DispersionWeights, kDispersionWeights, , VOREL_DISPERSION_WEIGHTS)

VOREL_HOST_DEVICE bool InsideWorld(const PF_EffectWorld& world, double x, double y) {
    return x >= 0.0 && y >= 0.0 && x < world.width && y < world.height;
}

template <class L>
VOREL_HOST_DEVICE Rgb DispersionT(const PF_EffectWorld& world, double x, double y, double dx,
                                  double dy, double s, double g) {
    double sr = 0.0, sg = 0.0, sb = 0.0, wr = 0.0, wg = 0.0, wb = 0.0;
    for (int k = 0; k < 9; ++k) {
        const double t = -1.0 + 0.25 * k;
        const double tx = x + t * s * dx, ty = y + t * s * dy;
        if (!InsideWorld(world, tx, ty)) return {0.0, 0.0, 0.0};
        const Rgb c = BilinearExtendedT<L>(world, tx, ty);
        const double kr = VOREL_TABLE(kDispersionWeights).red[k];
        const double kg = VOREL_TABLE(kDispersionWeights).green[k];
        const double kb = VOREL_TABLE(kDispersionWeights).blue[k];
        sr += kr * c.r, wr += kr;
        sg += kg * c.g, wg += kg;
        sb += kb * c.b, wb += kb;
    }
    Rgb out{sr / std::max(wr, 1e-6), sg / std::max(wg, 1e-6), sb / std::max(wb, 1e-6)};
    if (g > 0.35) {
        double cr = 0.0, cg = 0.0, cb = 0.0, cw = 0.0;
        for (int k = 0; k < 5; ++k) {
            const double t = -1.0 + 0.5 * k;
            double tx = x - dy * g * t, ty = y + dx * g * t;
            if (!SafeSampleCoords(tx, ty)) continue;  // reads as zero, weight kept
            const Rgb c = BilinearExtendedT<L>(world, tx, ty);
            const double wt = VOREL_TABLE(kDispersionWeights).across[k];
            cr += wt * c.r, cg += wt * c.g, cb += wt * c.b, cw += wt;
        }
        // A non-finite g leaves cw at its full value; the taps simply read as zero.
        cw = std::max(cw, 1e-6);
        out = {0.22 * (cr / cw) + 0.78 * out.r, 0.22 * (cg / cw) + 0.78 * out.g,
               0.22 * (cb / cw) + 0.78 * out.b};
    }
    const Rgb c = BilinearExtendedT<L>(world, x, y);
    return {0.88 * out.r + 0.12 * c.r, 0.88 * out.g + 0.12 * c.g, 0.88 * out.b + 0.12 * c.b};
}

template <class L, bool Bicubic>
VOREL_HOST_DEVICE Rgb PlainT(const PF_EffectWorld& world, double x, double y) {
    if constexpr (Bicubic) {
        return BicubicClampedT<L>(world, x, y, nullptr, nullptr);
    } else {
        return BilinearExtendedT<L>(world, x, y);
    }
}

template <class L, bool Bicubic>
VOREL_HOST_DEVICE Rgb SpectralT(const PF_EffectWorld& world, double x, double y, double dx,
                                double dy, double s) {
    double r = 0.0, g = 0.0, b = 0.0;
    for (int k = 0; k < 5; ++k) {
        const double tx = x + VOREL_TABLE(kSpectralT)[k] * s * dx,
                     ty = y + VOREL_TABLE(kSpectralT)[k] * s * dy;
        if (!InsideWorld(world, tx, ty)) continue;  // contributes 0, divisors stay
        const Rgb c = BilinearExtendedT<L>(world, tx, ty);
        r += VOREL_TABLE(kSpectralR)[k] * c.r;
        g += VOREL_TABLE(kSpectralG)[k] * c.g;
        b += VOREL_TABLE(kSpectralB)[k] * c.b;
    }
    Rgb spectral{r / kSpectralDivR, g / kSpectralDivG, b / kSpectralDivB};
    AdjustSaturation(spectral);
    // Green guard: a green well above red and blue is darkened instead of shown.
    // It sets in over a short ramp above its threshold, not in one step: with a
    // step, the last bit of a footage value converted to 16-bit or float would
    // decide between the full and the darkened colour, and the depths of one
    // frame would disagree by many levels at a few pixels.
    const double q = std::max(spectral.r, spectral.b);
    const double over = spectral.g - (1.18 * q + 0.02);
    if (over > 0.0) {
        const double p = 1.0 - std::clamp((spectral.g - q) / std::max(spectral.g, 1e-4), 0.0, 1.0);
        const double f = 1.0 - SmoothStep01(over / kGreenGuardRamp) * (1.0 - p);
        spectral = {spectral.r * f, spectral.g * f, spectral.b * f};
    }
    const double h = s / 0.6;
    if (h >= 1.0) return spectral;
    const double k = SmoothStep01(h);
    if (k >= 0.999) return spectral;
    const Rgb plain = PlainT<L, Bicubic>(world, x, y);
    return {(1.0 - k) * plain.r + k * spectral.r, (1.0 - k) * plain.g + k * spectral.g,
            (1.0 - k) * plain.b + k * spectral.b};
}

template <bool Bicubic>
VOREL_HOST_DEVICE Rgb SpectralEntry(const PF_EffectWorld* world, int32_t code, double x, double y,
                                    double dx, double dy, double s) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {0.0, 0.0, 0.0};
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        if (!(s > 1e-6)) return PlainT<L, Bicubic>(*world, x, y);
        return SpectralT<L, Bicubic>(*world, x, y, dx, dy, s);
    });
}

}  // namespace

VOREL_STAGE Rgb SampleDispersion(const PF_EffectWorld* world, int32_t code, double x, double y,
                                 double dx, double dy, double s, double g) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {0.0, 0.0, 0.0};
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        if (s <= 0.02) return BilinearExtendedT<L>(*world, x, y);
        return DispersionT<L>(*world, x, y, dx, dy, s, g);
    });
}

VOREL_STAGE Rgb SampleSpectral(const PF_EffectWorld* world, int32_t code, double x, double y,
                               double dx, double dy, double s) {
    return SpectralEntry<false>(world, code, x, y, dx, dy, s);
}

VOREL_STAGE Rgb SampleSpectralBicubic(const PF_EffectWorld* world, int32_t code, double x, double y,
                                      double dx, double dy, double s) {
    return SpectralEntry<true>(world, code, x, y, dx, dy, s);
}

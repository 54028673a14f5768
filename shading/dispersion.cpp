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
VOREL_NUMBER_TABLE_DEFINE(DispersionWeightsOf, kDispersionWeights, , VOREL_DISPERSION_WEIGHTS)

template <class L, typename T>
VOREL_HOST_DEVICE RgbOf<T> DispersionT(const PF_EffectWorld& world, T x, T y, T dx, T dy, T s, T g) {
    T sr = T(0), sg = T(0), sb = T(0), wr = T(0), wg = T(0), wb = T(0);
    for (int k = 0; k < 9; ++k) {
        const T t = -T(1) + T(0.25) * k;
        // A tap past the world's edge reads it edge-extended, as every other
        // backdrop read does: the glass never shows a black the world does not hold.
        T tx = x + t * s * dx, ty = y + t * s * dy;
        if (!SafeSampleCoords(tx, ty)) return {T(0), T(0), T(0)};
        const RgbOf<T> c = BilinearExtendedT<L>(world, tx, ty);
        const T kr = VOREL_NUMBER_TABLE(kDispersionWeights, T).red[k];
        const T kg = VOREL_NUMBER_TABLE(kDispersionWeights, T).green[k];
        const T kb = VOREL_NUMBER_TABLE(kDispersionWeights, T).blue[k];
        sr += kr * c.r, wr += kr;
        sg += kg * c.g, wg += kg;
        sb += kb * c.b, wb += kb;
    }
    RgbOf<T> out{sr / std::max(wr, T(1e-6)), sg / std::max(wg, T(1e-6)), sb / std::max(wb, T(1e-6))};
    if (g > T(0.35)) {
        T cr = T(0), cg = T(0), cb = T(0), cw = T(0);
        for (int k = 0; k < 5; ++k) {
            const T t = -T(1) + T(0.5) * k;
            T tx = x - dy * g * t, ty = y + dx * g * t;
            if (!SafeSampleCoords(tx, ty)) continue;  // reads as zero, weight kept
            const RgbOf<T> c = BilinearExtendedT<L>(world, tx, ty);
            const T wt = VOREL_NUMBER_TABLE(kDispersionWeights, T).across[k];
            cr += wt * c.r, cg += wt * c.g, cb += wt * c.b, cw += wt;
        }
        // A non-finite g leaves cw at its full value; the taps simply read as zero.
        cw = std::max(cw, T(1e-6));
        out = {T(0.22) * (cr / cw) + T(0.78) * out.r, T(0.22) * (cg / cw) + T(0.78) * out.g,
               T(0.22) * (cb / cw) + T(0.78) * out.b};
    }
    const RgbOf<T> c = BilinearExtendedT<L>(world, x, y);
    return {T(0.88) * out.r + T(0.12) * c.r, T(0.88) * out.g + T(0.12) * c.g,
            T(0.88) * out.b + T(0.12) * c.b};
}

template <class L, bool Bicubic, typename T>
VOREL_HOST_DEVICE RgbOf<T> PlainT(const PF_EffectWorld& world, T x, T y) {
    if constexpr (Bicubic) {
        return BicubicClampedT<L>(world, x, y, nullptr, nullptr);
    } else {
        return BilinearExtendedT<L>(world, x, y);
    }
}

template <class L, bool Bicubic, typename T>
VOREL_HOST_DEVICE RgbOf<T> SpectralT(const PF_EffectWorld& world, T x, T y, T dx, T dy, T s, T unit) {
    T r = T(0), g = T(0), b = T(0);
    for (int k = 0; k < 5; ++k) {
        T tx = x + VOREL_NUMBER_TABLE(kSpectralT, T)[k] * s * dx,
          ty = y + VOREL_NUMBER_TABLE(kSpectralT, T)[k] * s * dy;
        // A tap past the world's edge reads it edge-extended; only a broken
        // (non-finite) tap contributes nothing.
        if (!SafeSampleCoords(tx, ty)) continue;
        const RgbOf<T> c = BilinearExtendedT<L>(world, tx, ty);
        r += VOREL_NUMBER_TABLE(kSpectralR, T)[k] * c.r;
        g += VOREL_NUMBER_TABLE(kSpectralG, T)[k] * c.g;
        b += VOREL_NUMBER_TABLE(kSpectralB, T)[k] * c.b;
    }
    RgbOf<T> spectral{r / T(kSpectralDivR), g / T(kSpectralDivG), b / T(kSpectralDivB)};
    AdjustSaturation(spectral);
    // Green guard: a green well above red and blue is darkened instead of shown.
    // It sets in over a short ramp above its threshold, not in one step: with a
    // step, the last bit of a footage value converted to 16-bit or float would
    // decide between the full and the darkened colour, and the depths of one
    // frame would disagree by many levels at a few pixels.
    const T q = std::max(spectral.r, spectral.b);
    const T over = spectral.g - (T(1.18) * q + T(0.02));
    if (over > T(0)) {
        const T p = T(1) - std::clamp((spectral.g - q) / std::max(spectral.g, T(1e-4)), T(0), T(1));
        const T f = T(1) - SmoothStep01(over / T(kGreenGuardRamp)) * (T(1) - p);
        spectral = {spectral.r * f, spectral.g * f, spectral.b * f};
    }
    // The fade-in is 0.6 pixels of the full-size layer long, in the world's pixels.
    const T h = s / (T(0.6) * unit);
    if (h >= T(1)) return spectral;
    const T k = SmoothStep01(h);
    if (k >= T(0.999)) return spectral;
    const RgbOf<T> plain = PlainT<L, Bicubic>(world, x, y);
    return {(T(1) - k) * plain.r + k * spectral.r, (T(1) - k) * plain.g + k * spectral.g,
            (T(1) - k) * plain.b + k * spectral.b};
}

template <bool Bicubic, typename T>
VOREL_HOST_DEVICE RgbOf<T> SpectralEntry(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy,
                                         T s, T unit) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {T(0), T(0), T(0)};
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        if (!(s > T(1e-6))) return PlainT<L, Bicubic>(*world, x, y);
        return SpectralT<L, Bicubic>(*world, x, y, dx, dy, s, unit);
    });
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleDispersion(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy,
                                            T s, T g) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {T(0), T(0), T(0)};
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        if (s <= T(0.02)) return BilinearExtendedT<L>(*world, x, y);
        return DispersionT<L>(*world, x, y, dx, dy, s, g);
    });
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleSpectral(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy,
                                          T s, T unit) {
    return SpectralEntry<false>(world, code, x, y, dx, dy, s, unit);
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleSpectralBicubic(const PF_EffectWorld* world, int32_t code, T x, T y, T dx,
                                                 T dy, T s, T unit) {
    return SpectralEntry<true>(world, code, x, y, dx, dy, s, unit);
}

// The stages of this file in both number types.
#define VOREL_DISPERSION_STAGES(T)                                                                         \
    template RgbOf<T> SampleDispersion<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy, \
                                          T s, T g);                                                       \
    template RgbOf<T> SampleSpectral<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T dx, T dy,   \
                                        T s, T unit);                                                      \
    template RgbOf<T> SampleSpectralBicubic<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T dx,  \
                                               T dy, T s, T unit);
VOREL_SHADING_NUMBER_TYPES(VOREL_DISPERSION_STAGES)

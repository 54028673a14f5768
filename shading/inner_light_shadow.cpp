/*
 * Adjusts a glass pixel's colour for light travelling inside the body. The sign of L chooses the
 * side: negative values feed a glow term shared by the inner light and the shadow's lift, positive
 * ones add a little darkening. Caustics are evaluated twice, once at the refracted position and
 * once with the light reversed, and each result is compressed before it is added. The functions
 * keep no state and change just the colour handed to them.
 */
#include "shading/inner_light_shadow.h"

#include <cmath>

#include "shading/caustics.h"
#include "shading/stage_vectors.h"
#include "shading/pixel_scale.h"

namespace {

// How strongly the far side glows: the facing-away amount b with a soft start,
// limited by thickness and refraction.
template <typename T>
VOREL_HOST_DEVICE T FarSideGlow(const RenderSettingsOf<T>& rs, T b) {
    // Expects b within 0..1, since a negative base would make pow return NaN; callers pass
    // Clamp01(-L). The thickness factor is full from about 0.71 and the refraction factor from an
    // index of 1.4; an index of 1 gives no glow.
    return SmoothStep01(b / T(0.12)) * std::pow(b, T(1.5)) * Clamp01(T(1.4) * rs.thickness) *
           Clamp01(T(2.5) * (rs.refractionIndex - T(1)));
}

template <typename T>
VOREL_HOST_DEVICE void Scale(RgbOf<T>& c, T k) {
    c.r *= k;
    c.g *= k;
    c.b *= k;
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE T InnerLightGlow(const RenderSettingsOf<T>& rs, T L) {
    // Negated tests, so a NaN amount or alignment gives 0.
    if (!(rs.innerLight > T(0.0001)) || !(L < T(0))) return T(0);
    return FarSideGlow(rs, Clamp01(-L)) * rs.innerLight;
}

template <typename T>
VOREL_HOST_DEVICE void ApplyInnerShadow(const RenderSettingsOf<T>& rs, T nz, T L, RgbOf<T>& colour) {
    const T I = rs.innerShadow;
    if (!(I > T(0.001))) return;
    // Spread 0 gives exponent 5, a thin rim; spread 1 gives exponent 1, a shade reaching far
    // inwards.
    const T p = T(5) - T(4) * rs.innerShadowSpread;
    T dark = PowNonNegative(T(1) - nz, p) * I;
    if (L < T(0)) {
        // Half the rim exponent but at least 2: p = 5 gives 2.5, p = 1 gives 2.
        dark += PowNonNegative(-L, AtLeast(p / T(2), T(2))) * I * T(0.5);
        Scale(colour, T(1) + T(0.28) * FarSideGlow(rs, Clamp01(-L)));
    } else if (L > T(0)) {
        const T q = AtMost(L, T(1));
        dark += SmoothStep01(q / T(0.12)) * std::pow(q, T(1.8)) * I * T(0.3);
    }
    // The cap stops the factor at 0; a sum above 1 would otherwise turn the colour negative.
    if (dark > T(0)) Scale(colour, T(1) - AtMost(dark, T(1)));
}

template <typename T>
VOREL_HOST_DEVICE void ApplyInsideCaustics(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T offX,
                                           T offY, T nz, T L, const InnerCausticsLightOf<T>& light,
                                           RgbOf<T>& colour) {
    const T ci = rs.causticsIntensity;
    if (!(ci > T(0.001))) return;
    const BumpSettingsOf<T> bump = BumpSettingsFrom(rs);
    const CausticsPlanesOf<T> planes = CausticsPlanesFrom(rs);
    auto caustic = [&](T x, T y, T ls, T lc, T dist) {
        // A non-finite caustic counts as none, so it cannot spread into the colour.
        return FiniteOr(CausticsIntensity(x, y, ls, lc, dist, rs.refractionIndex, rs.thickness,
                                          rs.causticsSize, ci, rs.causticsMode, bump, rs.distortMode,
                                          rs.facetSize, rs.facetSeed, rs.facetRandom, planes),
                        T(0));
    };
    const T* cc = rs.causticsColor;

    const T k1 = caustic(gx + offX, gy + offY, light.lightSin, light.lightNegCos, light.distance);
    T q = (T(0.95) * Clamp01(ci) + T(0.22)) * k1 * (T(0.6) * Clamp01(nz) + T(0.4));
    // Compresses the strength so that it stays below 5. With ci, k1 and nz all 1, q goes from 1.17
    // to 0.95, and the colour behind is brightened by 1.62 before the caustic is added.
    q = q / (T(0.2) * q + T(1));
    if (q > T(0.0005)) {
        colour.r = q * cc[0] + colour.r * (T(1) + T(0.65) * q);
        colour.g = q * cc[1] + colour.g * (T(1) + T(0.65) * q);
        colour.b = q * cc[2] + colour.b * (T(1) + T(0.65) * q);
    }

    // The bounce travels no further than the light's own distance, and otherwise 0.28 of the half
    // height or 14 scaled pixels, whichever is larger.
    const T bounceDist = AtMost(light.distance, AtLeast(T(0.28) * rs.halfH, T(14) * PixelScale(rs)));
    const T k2 = caustic(gx, gy, -light.lightSin, -light.lightNegCos, bounceDist);
    // Runs from 0 one half height above the shape's centre to 1 one below it. The floor on the
    // divisor covers very flat shapes.
    const T y = Clamp01(T(0.5) * (gy - ShapeCentreOnFrame(rs, rs.shapeCy)) / AtLeast(rs.halfH, T(8) * PixelScale(rs)) +
                        T(0.5));
    // Pixels facing the light keep 0.3 of the bounce, those facing fully away get all of it.
    T q2 = (T(1.1) * Clamp01(ci) + T(0.35)) * k2 * (T(0.65) * y + T(0.35)) * (T(0.5) * Clamp01(nz) + T(0.5)) *
           (T(0.7) * Clamp01(-L) + T(0.3));
    q2 = q2 / (T(0.22) * q2 + T(1));
    if (q2 > T(0)) {
        colour.r += q2 * cc[0];
        colour.g += q2 * cc[1];
        colour.b += q2 * cc[2];
    }
}

// The stages of this file in both number types.
#define VOREL_INNER_LIGHT_SHADOW_STAGES(T)                                                              \
    template T InnerLightGlow<T>(const RenderSettingsOf<T>& rs, T L);                                   \
    template void ApplyInnerShadow<T>(const RenderSettingsOf<T>& rs, T nz, T L, RgbOf<T>& colour);      \
    template void ApplyInsideCaustics<T>(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T offX, \
                                         T offY, T nz, T L, const InnerCausticsLightOf<T>& light,       \
                                         RgbOf<T>& colour);
VOREL_SHADING_NUMBER_TYPES(VOREL_INNER_LIGHT_SHADOW_STAGES)

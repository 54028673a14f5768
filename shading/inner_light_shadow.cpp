#include "shading/inner_light_shadow.h"

#include <cmath>

#include "shading/caustics.h"
#include "shading/stage_vectors.h"

namespace {

// How strongly the far side glows: the facing-away amount b with a soft start,
// limited by thickness and refraction.
VOREL_HOST_DEVICE double FarSideGlow(const RenderSettings& rs, double b) {
    return SmoothStep01(b / 0.12) * std::pow(b, 1.5) * Clamp01(1.4 * rs.thickness) *
           Clamp01(2.5 * (rs.refractionIndex - 1.0));
}

VOREL_HOST_DEVICE void Scale(Rgb& c, double k) {
    c.r *= k;
    c.g *= k;
    c.b *= k;
}

}  // namespace

VOREL_STAGE double InnerLightGlow(const RenderSettings& rs, double L) {
    if (!(rs.innerLight > 0.0001) || !(L < 0.0)) return 0.0;
    return FarSideGlow(rs, Clamp01(-L)) * rs.innerLight;
}

VOREL_STAGE void ApplyInnerShadow(const RenderSettings& rs, double nz, double L, Rgb& colour) {
    const double I = rs.innerShadow;
    if (!(I > 0.001)) return;
    const double p = 5.0 - 4.0 * rs.innerShadowSpread;
    double dark = PowNonNegative(1.0 - nz, p) * I;
    if (L < 0.0) {
        dark += PowNonNegative(-L, AtLeast(p / 2.0, 2.0)) * I * 0.5;
        Scale(colour, 1.0 + 0.28 * FarSideGlow(rs, Clamp01(-L)));
    } else if (L > 0.0) {
        const double q = AtMost(L, 1.0);
        dark += SmoothStep01(q / 0.12) * std::pow(q, 1.8) * I * 0.3;
    }
    if (dark > 0.0) Scale(colour, 1.0 - AtMost(dark, 1.0));
}

VOREL_STAGE void ApplyInsideCaustics(const RenderSettings& rs, int32_t gx, int32_t gy, double offX,
                                     double offY, double nz, double L,
                                     const InnerCausticsLight& light, Rgb& colour) {
    const double ci = rs.causticsIntensity;
    if (!(ci > 0.001)) return;
    const BumpSettings bump = BumpSettingsOf(rs);
    const CausticsPlanes planes = CausticsPlanesOf(rs);
    auto caustic = [&](double x, double y, double ls, double lc, double dist) {
        return FiniteOr(CausticsIntensity(x, y, ls, lc, dist, rs.refractionIndex, rs.thickness,
                                          rs.causticsSize, ci, rs.causticsMode, bump,
                                          rs.distortMode, rs.facetSize, rs.facetSeed,
                                          rs.facetRandom, planes),
                        0.0);
    };
    const double* cc = rs.causticsColor;

    const double k1 = caustic(gx + offX, gy + offY, light.lightSin, light.lightNegCos, light.distance);
    double q = (0.95 * Clamp01(ci) + 0.22) * k1 * (0.6 * Clamp01(nz) + 0.4);
    q = q / (0.2 * q + 1.0);
    if (q > 0.0005) {
        colour.r = q * cc[0] + colour.r * (1.0 + 0.65 * q);
        colour.g = q * cc[1] + colour.g * (1.0 + 0.65 * q);
        colour.b = q * cc[2] + colour.b * (1.0 + 0.65 * q);
    }

    const double bounceDist = AtMost(light.distance, AtLeast(0.28 * rs.halfH, 14.0));
    const double k2 = caustic(gx, gy, -light.lightSin, -light.lightNegCos, bounceDist);
    const double y = Clamp01(0.5 * (gy - rs.shapeCy) / AtLeast(rs.halfH, 8.0) + 0.5);
    double q2 = (1.1 * Clamp01(ci) + 0.35) * k2 * (0.65 * y + 0.35) * (0.5 * Clamp01(nz) + 0.5) *
                (0.7 * Clamp01(-L) + 0.3);
    q2 = q2 / (0.22 * q2 + 1.0);
    if (q2 > 0.0) {
        colour.r += q2 * cc[0];
        colour.g += q2 * cc[1];
        colour.b += q2 * cc[2];
    }
}

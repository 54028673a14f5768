#include "shading/local_lens_colour.h"

#include <cmath>

#include "shading/environment_lookup.h"
#include "shading/field_reads.h"
#include "shading/inner_light_shadow.h"
#include "shading/local_lens_refraction.h"
#include "shading/outline_edge.h"
#include "shading/prism.h"
#include "shading/reflection_lighting.h"
#include "shading/soft_shadow.h"
#include "shading/studio_environment.h"

namespace {

constexpr double kDegToRad = 3.14159265 / 180.0;

VOREL_HOST_DEVICE bool StudioReflects(const RenderSettings& rs) {
    return rs.studioOff == 0 && rs.studioRefl > 0.001;
}

// The Fresnel normal z: Crystal's facet normal where it has one.
VOREL_HOST_DEVICE double FresnelNz(const RenderSettings& rs, const LocalLensPixel& p) {
    if (rs.distortMode == 3 && p.crystalNzValid) return AtLeast(p.crystalNz, 0.02);
    return AtLeast(p.nz, 0.02);
}

// Map read of the environment world in direction (x, y), shifted in map units.
VOREL_HOST_DEVICE Rgb EnvMapRead(const RenderSettings& rs, const LocalLensPixel& p, double x,
                                 double y, double angle, double gain, double blur, double du,
                                 double dv) {
    const double c = std::cos(angle), s = std::sin(angle);
    const Vec2d uv = EnvDirectionToUv(x * c - y * s, x * s + y * c, rs.envFlat, EnvMappingSize(rs));
    const double w = rs.envWorld->width, h = rs.envWorld->height;
    const double u = Fract(EnvOffsetU(rs, p.outX, w) + uv.x + gain * rs.studioPanU +
                           rs.envLayerOffsetX + du);
    const double v = Fract(uv.y + rs.envLayerOffsetY + gain * rs.studioPanV + dv);
    return SampleEnvMapBlurred(rs.envWorld, rs.envFormat, u, v, w, h, blur, p.outX, p.outY);
}

}  // namespace

VOREL_STAGE double LensLightFacing(const LocalLensPixel& p) {
    return p.slopeX * p.lightSin + p.slopeY * p.lightNegCos;
}

VOREL_STAGE void LensColour(const RenderSettings& rs, LocalLensPixel& p) {
    const double L = LensLightFacing(p);
    const double A = 0.45 * (0.26 * rs.smoothness + 0.3) *
                     Clamp01(1.5 * rs.thickness * Clamp01(p.nz) + 0.3 * rs.thickness * p.lensR) *
                     (1.0 - Clamp01(rs.clarity));
    const double k = 0.84 + 0.26 * Clamp01(0.5 * L + 0.5);
    Rgb c{k * (1.0 - A) * p.bgR, k * (1.0 - A) * p.bgG, k * (1.0 - 1.04 * A) * p.bgB};

    if (rs.glassTint > 0.001) {
        const double w = rs.glassTint * p.coverage;
        c.r = c.r * (1.0 - w) + 2.0 * w * c.r * p.source.r;
        c.g = c.g * (1.0 - w) + 2.0 * w * c.g * p.source.g;
        c.b = c.b * (1.0 - w) + 2.0 * w * c.b * p.source.b;
    }
    p.innerGlow = InnerLightGlow(rs, L);
    ApplyInnerShadow(rs, p.nz, L, c);
    p.alphaOut = EdgeLitAlpha(rs, p.coverage, p.baseNz);
    ApplyInsideCaustics(rs, p.gx, p.gy, p.offX, p.offY, p.nz, L,
                        {p.lightSin, p.lightNegCos, p.shadowDistPx}, c);
    p.colR = c.r;
    p.colG = c.g;
    p.colB = c.b;
}

VOREL_STAGE double LensReflectionWeight(const RenderSettings& rs, const LocalLensPixel& p,
                                        double* fresnel) {
    const double n = FresnelNz(rs, p);
    const double e = 1.0 - Clamp01(n);
    const double widthExp = FresnelWidthExponent(rs.fresnelWidth);
    double rim = Clamp01((0.45 * Clamp01(rs.thickness) + 0.55) * std::pow(e, widthExp));
    double F = Clamp01(0.96 * PowNonNegative(1.0 - n, 5.0) + 0.04 + 0.2 * rim);
    const double fi = rs.fresnelIntensity;
    if (rs.rimWrap > 0.001 && fi > 0.001) {
        const double sl = std::sqrt(Clamp01(p.slopeX * p.slopeX + p.slopeY * p.slopeY));
        const double rw = Clamp01(rs.rimWrap);
        const double w = 0.62 * rw + 0.06;
        F = AtLeast(F, SmoothStep01((sl - (1.0 - w)) / AtLeast(w, 0.0001)) * rw * Clamp01(fi));
    }
    if (rs.distField != nullptr && rs.fieldWidth > 0 && rs.fieldHeight > 0 && fi > 1.001)
        rim = AtLeast(rim, 1.0 - Clamp01(SampleDistanceMap(rs, p.gx, p.gy) / 6.0));
    if (fresnel != nullptr) *fresnel = F;
    if (rs.envWorld == nullptr && !StudioReflects(rs)) return 0.0;
    const double m = AtMost(fi, 1.0);
    const double base = AtLeast(m + (fi - m) * rim,
                                AtLeast(Clamp01(rs.envReflection), Clamp01(rs.studioRefl)));
    return Clamp01(1.2 * base * (0.96 * F + 0.04) * (1.5 * rs.envReflection + 0.35));
}

VOREL_STAGE void LensReflections(const RenderSettings& rs, LocalLensPixel& p) {
    Rgb colour{p.colR, p.colG, p.colB};
    const double L = LensLightFacing(p);
    const double n = FresnelNz(rs, p);
    const double n0 = AtLeast(p.nz, 0.02);
    const double rx = -2.0 * n0 * p.slopeX, ry = -2.0 * n0 * p.slopeY;
    const bool hasEnv = rs.envWorld != nullptr;
    const bool studio = StudioReflects(rs);
    // With neither an environment nor the studio the weight is 0: its Fresnel
    // terms are not worked out for nothing.
    double F = 0.0;
    double Rw = hasEnv || studio ? LensReflectionWeight(rs, p, &F) : 0.0;

    if (Rw > 0.004) {
        const double blur = (1.0 - F) * rs.reflectionBlur + F * rs.fresnelBlur;
        const double gS = 1.65 * (1.0 - Clamp01(n));
        const double gE = 1.0 + gS;
        const double a = rs.envRotationDeg * kDegToRad;
        const double sx = gS * rs.studioPanU - p.slopeX, sy = gS * rs.studioPanV - p.slopeY;
        const double share = Clamp01(rs.studioRefl);
        Rgb refl{0.0, 0.0, 0.0};
        if (hasEnv) {
            refl = EnvMapRead(rs, p, rx, ry, a, gE, blur, 0.0, 0.0);
            if (studio) {
                const Rgb st = SampleStudioBlurred(rs, sx, sy, a, blur, p.outX, p.outY);
                ScreenBlend(share, st.r, st.g, st.b, refl);
            }
        } else {
            refl = SampleStudioBlurred(rs, sx, sy, a, blur, p.outX, p.outY);
            Rw = Clamp01(Rw * (1.0 + (share - 0.35) * 1.5714285714285714));
        }
        InnerReflection(rs, p.slopeX, p.slopeY, n, blur, p.outX, p.outY, refl);

        if (rs.chromaticAberration > 0.5 || rs.prism > 0.01) {
            const double e = 1.0 - Clamp01(n);
            const double e145 = std::pow(e, 1.45);
            const double pw = e145 + (0.85 * std::pow(e, 0.3) + 0.15 - e145) * Clamp01(rs.prism);
            const double P = (0.42 * rs.chromaticAberration + 42.0 * rs.prism) * pw *
                             (0.55 * Clamp01(rs.fresnelIntensity) + 0.45);
            if (P > 0.4) {
                const double uvSpread = AtMost(0.00055 * P, 0.035);
                const double d = AtMost(0.014 * P, 0.9);
                const double rl = std::hypot(rx, ry) + 1e-6;
                const double tx = rx / rl, ty = ry / rl;
                const int32_t last = rs.qualityFactor > 0.999 ? 10 : 6;
                double sum[3] = {0, 0, 0}, wsum[3] = {0, 0, 0};
                for (int32_t i = 0; i <= last; ++i) {
                    const double t = static_cast<double>(i) / last;
                    const Rgb w = HueToRgb(t);
                    const double s = 2.0 * t - 1.0;
                    const double ox = d * tx * s, oy = d * ty * s;
                    auto studioTap = [&] {
                        return SampleStudioBlurred(rs, sx + ox, sy + oy, a, blur, p.outX, p.outY);
                    };
                    Rgb c{0.0, 0.0, 0.0};
                    if (hasEnv) {
                        c = EnvMapRead(rs, p, rx + ox, ry + oy, a, gE, blur, uvSpread * tx * s,
                                       uvSpread * ty * s);
                        if (studio) {
                            const Rgb st = studioTap();
                            c = {(1.0 - share) * c.r + share * st.r, (1.0 - share) * c.g + share * st.g,
                                 (1.0 - share) * c.b + share * st.b};
                        }
                    } else {
                        c = studioTap();
                    }
                    sum[0] += c.r * w.r;
                    sum[1] += c.g * w.g;
                    sum[2] += c.b * w.b;
                    wsum[0] += w.r;
                    wsum[1] += w.g;
                    wsum[2] += w.b;
                }
                const double amt = AtMost((0.5 * pw + 0.5) * Clamp01(0.085 * P) *
                                              (rs.distortMode == 3 ? 1.1 : 1.0),
                                          0.7);
                refl.r = (1.0 - amt) * refl.r + amt * sum[0] / AtLeast(wsum[0], 0.001);
                refl.g = (1.0 - amt) * refl.g + amt * sum[1] / AtLeast(wsum[1], 0.001);
                refl.b = (1.0 - amt) * refl.b + amt * sum[2] / AtLeast(wsum[2], 0.001);
            }
        }
        const double keep = 0.45 + 0.55 * (1.0 - Rw);
        colour = {Rw * refl.r + keep * colour.r, Rw * refl.g + keep * colour.g,
                  Rw * refl.b + keep * colour.b};
    }

    if (rs.edgeDarkness > 0.001) {
        const double k = 1.0 - Clamp01(1.4 * rs.edgeDarkness * std::pow(1.0 - Clamp01(p.nz), 3.5));
        colour = {colour.r * k, colour.g * k, colour.b * k};
    }
    if (p.innerGlow > 0.0) {
        colour.r += p.innerGlow * rs.innerLightColor[0];
        colour.g += p.innerGlow * rs.innerLightColor[1];
        colour.b += p.innerGlow * rs.innerLightColor[2];
    }

    // Key-light specular, occluded by the drop shadow where the half vector
    // faces the surface.
    double occ = 0.0;
    if (rs.dropShadow > 0.001 && rs.specular > 0.001) {
        const double ll = std::sqrt(p.lightSin * p.lightSin + p.lightNegCos * p.lightNegCos + 0.3025);
        const double hx = p.lightSin / ll, hy = p.lightNegCos / ll, hz = 0.55 / ll + 1.0;
        const double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
        if ((hx * p.slopeX + hy * p.slopeY + hz * p.nz) / (hl + 1e-6) > 0.001) {
            double r1 = 0.0, r2 = 0.0;
            LensShadowRadii(rs, p.pxScale, &r1, &r2);
            occ = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, p.gx, p.gy, r1, r2, p.lightSin,
                                  p.lightNegCos, p.shadowDistPx, p.outX, p.outY, rs.qualityFactor,
                                  rs.shadowAlpha, rs.shadowAlphaW, rs.shadowAlphaH,
                                  rs.shadowAlphaPad, rs.shadowAlphaSize);
        }
    }
    const double K = KeyLightSpecular(p.slopeX, p.slopeY, p.nz, p.lightSin, p.lightNegCos,
                                      rs.specular, rs.specularBlur / 100.0, rs.dropShadow, occ,
                                      rs.innerShadow, p.alphaOut, rs.thickness, p.lensDx, p.lensDy,
                                      p.lensRmin);
    const double lit = Clamp01(L);
    const double highlight = std::pow(1.0 - Clamp01(p.nz), 3.0) * lit * lit * (rs.specular / 100.0) *
                                 0.55 * ClarityFloor(rs.thickness) * p.alphaOut +
                             K;
    AddSpecularColor(highlight, p.slopeX, p.slopeY, p.nz, rs.specularColor[0], rs.specularColor[1],
                     rs.specularColor[2], rs.specularColorMode, colour);

    const double z = 6.5 * (p.lensR - 0.8);
    const double away = Clamp01(-L);
    const double sheen = away * away * std::exp(-z * z) * (0.3 * Clamp01(rs.specular / 200.0) + 0.08) *
                         p.alphaOut;
    colour = {colour.r + sheen, colour.g + sheen, colour.b + sheen};

    ShadeOutlineEdge(rs, p.gx, p.gy, p.outX, p.outY, p.slopeX, p.slopeY, p.nz, colour);
    p.colR = colour.r;
    p.colG = colour.g;
    p.colB = colour.b;
}

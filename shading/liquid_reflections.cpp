// Liquid Glass surface effects on top of the refracted colour: the Fresnel rim
// and its sheen, the environment or studio reflection with the inner and prism
// reflections, and, after the brightness cap, the key-light specular and the
// outline bands.
#include "shading/liquid_reflections.h"

#include <cmath>
#include <cstdint>

#include "shading/backdrop_samplers.h"
#include "shading/environment_lookup.h"
#include "shading/field_reads.h"
#include "shading/liquid_pixel.h"
#include "shading/outline_edge.h"
#include "shading/prism.h"
#include "shading/reflection_lighting.h"
#include "shading/soft_shadow.h"
#include "shading/studio_environment.h"

namespace {

constexpr int32_t kUnsupportedFormat = 4;

struct EnvFrame {
    const PF_EffectWorld* world;
    int32_t code;
    double w, h;
    double theta;
};

// Studio direction of a normal: the reflected view ray's image-plane part.
VOREL_HOST_DEVICE Vec2d StudioDirection(const Normal3& m) {
    const double z = AtLeast(m.z, 0.02);
    return {-2.0 * z * m.x, -2.0 * z * m.y};
}

// Map coordinates of the direction (ex, ey) with the layer's offsets: the
// horizontal offset is in map pixels, the vertical one a small fixed scale.
VOREL_HOST_DEVICE Vec2d EnvMapUv(const RenderSettings& rs, const EnvFrame& env, double ex,
                                 double ey, int32_t x, int32_t y) {
    const Vec2d uv = EnvDirectionToUv(ex, ey, rs.envFlat, EnvMappingSize(rs));
    const double xb = rs.outputOriginX + (rs.envFlat == 1 ? x : 0);
    const double yb = rs.outputOriginY + (rs.envFlat == 1 ? y : 0);
    return {Fract(uv.x + (rs.envOffsetX - rs.cutPad) / env.w + xb / env.w + rs.envLayerOffsetX),
            Fract(uv.y + (rs.envOffsetY - rs.cutPad) * 0.0006 + yb / env.h + rs.envLayerOffsetY)};
}

VOREL_HOST_DEVICE Vec2d Rotated(double theta, double x, double y) {
    const double c = std::cos(theta), s = std::sin(theta);
    return {c * x - s * y, c * y + s * x};
}

VOREL_HOST_DEVICE void FresnelRim(const RenderSettings& rs, LiquidPixel& p, const EnvFrame& env,
                                  double F0) {
    const Normal3& sn = p.slope;
    const double a = p.coverage;
    const double rim = RimHighlight(sn.x, sn.y, sn.z, a, rs.smoothness, rs.thickness,
                                    rs.refractionIndex, rs.fresnelIntensity, p.lightSin,
                                    p.lightNegCos, rs.fresnelWidth, rs.rimWrap);
    if (!(rim > 0.001)) return;
    const double Fr = F0 + (1.0 - F0) * PowNonNegative(1.0 - AtLeast(sn.z, 0.02), 5.0);
    const double wF = SmoothStep01(Fr);
    const double Bf = (1.0 - wF) * rs.reflectionBlur + wF * rs.fresnelBlur;

    Rgb cr{0.0, 0.0, 0.0};
    const Vec2d sd = StudioDirection(sn);
    if (env.world != nullptr) {
        const Vec2d e = Rotated(env.theta, p.normal.x, p.normal.y);
        const Vec2d uv = EnvMapUv(rs, env, e.x, e.y, p.x, p.y);
        cr = SampleEnvMapBlurred(env.world, env.code, uv.x, uv.y, env.w, env.h, Bf, p.x, p.y);
        if (rs.studioRefl > 0.001) {
            const Rgb st = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Bf, p.x, p.y);
            ScreenBlend(rs.studioRefl, st.r, st.g, st.b, cr);
        }
    } else if (rs.studioRefl > 0.001 && rs.studioOff == 0) {
        const Rgb st = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Bf, p.x, p.y);
        const double g = rs.backgroundWorld != nullptr ? 1.65 * rs.studioRefl + 0.55
                                                       : 1.57 * rs.studioRefl + 0.45;
        cr = {st.r * g, st.g * g, st.b * g};
    }
    p.colour.r += rim * cr.r;
    p.colour.g += rim * cr.g;
    p.colour.b += rim * cr.b;

    // Sheen: a warm lift where the rim is strong.
    const double FI = rs.fresnelIntensity;
    const double Fs = F0 + (1.0 - F0) * PowNonNegative(1.0 - sn.z, 5.0);
    const double sh = (std::pow(Fs, 4.0) * AtLeast(rs.envReflection, 0.1) * a * 1.65 * FI +
                       Fs * Fs * a * 0.72 * FI) *
                      Clamp01(rim / AtLeast(0.35 * FI + 0.05, 0.05)) * a * a;
    if (sh > 0.001) {
        p.colour.r += 1.15 * sh;
        p.colour.g += 1.08 * sh;
        p.colour.b += sh;
    }
}

// The rainbow fringe of the reflection, mixed into the reflection colour.
VOREL_HOST_DEVICE void PrismReflection(const RenderSettings& rs, const LiquidPixel& p,
                                       const EnvFrame& env, double Be, Rgb& ce) {
    const Normal3& n = p.normal;
    const double z = AtLeast(n.z, 0.02);
    const double q0x = -2.0 * z * n.x, q0y = -2.0 * z * n.y;
    const double ql = std::hypot(q0x, q0y) + 1e-6;
    const double qux = q0x / ql, quy = q0y / ql;
    const double E = LiquidPrismEdgeWeight(n.z, rs.prism);
    const double P = (0.42 * rs.chromaticAberration + 42.0 * rs.prism) * E *
                     (0.55 * Clamp01(rs.fresnelIntensity) + 0.45);
    if (!(P > 0.4)) return;
    const int32_t steps = LiquidPrismReflectionSteps(rs.qualityFactor);
    const double spread = AtMost(0.014 * P, 0.9);
    const double wA = AtMost(0.00055 * P, 0.035);
    Rgb wsum{0.0, 0.0, 0.0}, csum{0.0, 0.0, 0.0};
    for (int32_t j = 0; j < steps; ++j) {
        const double fj = static_cast<double>(j) / (steps - 1);
        const Rgb w = HueToRgb(fj);
        const double sj = 2.0 * fj - 1.0;
        const double qx = q0x + sj * spread * qux, qy = q0y + sj * spread * quy;
        Rgb c;
        if (env.world != nullptr) {
            const Vec2d e = Rotated(env.theta, qx, qy);
            const Vec2d uv = EnvDirectionToUv(e.x, e.y, rs.envFlat, EnvMappingSize(rs));
            const double u = Fract(EnvOffsetU(rs, p.x, env.w) + qux * wA * sj + uv.x +
                                   rs.studioPanU + rs.envLayerOffsetX);
            const double v = Fract(uv.y + rs.envLayerOffsetY + rs.studioPanV + quy * wA * sj);
            c = SampleEnvMapBlurred(env.world, env.code, u, v, env.w, env.h, Be, p.x, p.y);
        } else {
            c = SampleStudioBlurred(rs, qx, qy, env.theta, Be, p.x, p.y);
        }
        wsum.r += w.r;
        wsum.g += w.g;
        wsum.b += w.b;
        csum.r += w.r * c.r;
        csum.g += w.g * c.g;
        csum.b += w.b * c.b;
    }
    const double wM = AtMost((0.5 * E + 0.5) * Clamp01(0.085 * P), 0.7);
    ce.r = wM * csum.r / AtLeast(wsum.r, 0.001) + (1.0 - wM) * ce.r;
    ce.g = wM * csum.g / AtLeast(wsum.g, 0.001) + (1.0 - wM) * ce.g;
    ce.b = wM * csum.b / AtLeast(wsum.b, 0.001) + (1.0 - wM) * ce.b;
}

VOREL_HOST_DEVICE void Reflection(const RenderSettings& rs, LiquidPixel& p, const EnvFrame& env,
                                  double F0) {
    const double strength = AtLeast(rs.envReflection, rs.studioRefl);
    if (!(strength > 0.001)) return;
    const Normal3& n = p.normal;
    double W = strength * p.coverage;
    const double wq = LiquidReflectionWeight(n, F0, rs.rimWrap);
    const double Gr = LiquidReflectionGain(rs, n.z, p.gx, p.gy);
    const double Be = (1.0 - wq) * rs.reflectionBlur + wq * rs.fresnelBlur;
    const Vec2d sd = StudioDirection(n);

    Rgb ce{0.0, 0.0, 0.0};
    const bool studioOn = rs.studioRefl > 0.001 && rs.studioOff == 0;
    if (env.world != nullptr) {
        if (env.code != kUnsupportedFormat) {
            const Vec2d e = Rotated(env.theta, n.x, n.y);
            const Vec2d uv = EnvMapUv(rs, env, e.x, e.y, p.x, p.y);
            const double b = Be / 100.0;
            const double Rb = AtLeast(0.14 * std::fmax(env.w, env.h), 12.0) * b * b;
            if (!(b > 0.001) || !(Rb >= 0.5)) {
                ce = SampleBicubicWrapped(env.world, env.code, uv.x, uv.y);
            } else {
                const SampleSourceDesc desc{env.world, env.code, uv.x, uv.y, env.w, env.h, 1};
                ce = DiscBlurSample(0.0, 0.0, Rb, p.x, p.y, &SampleSourceCallback, &desc);
            }
        }
        if (rs.studioRefl > 0.001) {
            const Rgb st = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Be, p.x, p.y);
            ScreenBlend(rs.studioRefl, st.r, st.g, st.b, ce);
        }
        W *= 1.55;
    } else if (studioOn && rs.backgroundWorld != nullptr) {
        ce = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Be, p.x, p.y);
        W *= (1.4 * rs.studioRefl + 0.5) * 1.55;
    } else if (studioOn) {
        ce = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Be, p.x, p.y);
        W *= (1.57 * rs.studioRefl + 0.45) * 1.4;
    } else {
        return;
    }
    InnerReflection(rs, n.x, n.y, n.z, Be, p.x, p.y, ce);
    if (rs.chromaticAberration > 0.5 || rs.prism > 0.01) PrismReflection(rs, p, env, Be, ce);

    // At most 58 % of the refracted colour gives way to the reflection.
    const double s = Clamp01(wq * W * Gr);
    p.colour.r = (1.0 - 0.58 * s) * p.colour.r + s * ce.r;
    p.colour.g = (1.0 - 0.58 * s) * p.colour.g + s * ce.g;
    p.colour.b = (1.0 - 0.58 * s) * p.colour.b + s * ce.b;
}

}  // namespace

VOREL_STAGE double LiquidFresnelF0(double ior) {
    const double r = (1.0 - ior) / (1.0 + ior);
    return r * r;
}

VOREL_STAGE double LiquidReflectionWeight(const Normal3& n, double F0, double rimWrap) {
    const double Fn = F0 + (1.0 - F0) * PowNonNegative(1.0 - n.z, 5.0);
    double wq = 0.95 * SmoothStep01(Fn) + 0.05;
    if (rimWrap > 0.001) {
        const double rr = std::sqrt(Clamp01(n.x * n.x + n.y * n.y));
        const double ww = 0.62 * Clamp01(rimWrap) + 0.06;
        wq = AtLeast(0.85 * Clamp01(rimWrap) * SmoothStep01((rr - (1.0 - ww)) / AtLeast(ww, 1e-4)), wq);
    }
    return wq;
}

VOREL_STAGE double LiquidReflectionGain(const RenderSettings& rs, double nz, int32_t gx,
                                        int32_t gy) {
    const double FI = rs.fresnelIntensity;
    if (!(FI > 1.001)) return AtMost(FI, 1.0);
    double ve = PowNonNegative(1.0 - Clamp01(nz), FresnelWidthExponent(rs.fresnelWidth));
    if (rs.distField != nullptr && rs.fieldWidth > 0) {
        // Near the shape's edge the excess applies in full.
        ve = AtLeast(1.0 - Clamp01(SampleDistanceMap(rs, gx, gy) / 6.0), ve);
    }
    return (FI - 1.0) * ve + 1.0;
}

VOREL_STAGE double LiquidPrismEdgeWeight(double nz, double prism) {
    const double bz = 1.0 - AtLeast(nz, 0.02);
    const double far = PowNonNegative(bz, 1.45);
    return (0.85 * PowNonNegative(bz, 0.3) + 0.15 - far) * Clamp01(prism) + far;
}

VOREL_STAGE int32_t LiquidPrismReflectionSteps(double qualityFactor) {
    return qualityFactor > 0.999 ? 11 : 7;
}

VOREL_STAGE void LiquidReflections(const RenderSettings& rs, LiquidPixel& p) {
    const PF_EffectWorld* ew = rs.envWorld;
    const EnvFrame env{ew, rs.envFormat, ew != nullptr ? static_cast<double>(ew->width) : 1.0,
                       ew != nullptr ? static_cast<double>(ew->height) : 1.0,
                       rs.envRotationDeg * 3.1415926535 / 180.0};
    const double F0 = LiquidFresnelF0(rs.refractionIndex);
    FresnelRim(rs, p, env, F0);
    Reflection(rs, p, env, F0);
}

VOREL_STAGE void LiquidSpecularAndOutline(const RenderSettings& rs, LiquidPixel& p) {
    const Normal3& n = p.normal;
    double occ = 0.0;
    if (rs.dropShadow > 0.001 && rs.specular > 0.001) {
        const double ll = std::sqrt(p.lightSin * p.lightSin + p.lightNegCos * p.lightNegCos +
                                    0.55 * 0.55) + 1e-6;
        const double hx = p.lightSin / ll, hy = p.lightNegCos / ll, hz = 0.55 / ll + 1.0;
        const double hl = std::sqrt(hx * hx + hy * hy + hz * hz) + 1e-6;
        if ((hx * n.x + hy * n.y + hz * n.z) / hl > 0.001) {
            occ = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, p.gx, p.gy, p.shadowR1,
                                  p.shadowR2, p.lightSin, p.lightNegCos, p.shadowDist, p.x, p.y,
                                  rs.qualityFactor, rs.shadowAlpha, rs.shadowAlphaW,
                                  rs.shadowAlphaH, rs.shadowAlphaPad, rs.shadowAlphaSize);
        }
    }
    const double sp = KeyLightSpecular(n.x, n.y, n.z, p.lightSin, p.lightNegCos, rs.specular,
                                       rs.specularBlur / 100.0, rs.dropShadow, occ, rs.innerShadow,
                                       p.coverage, rs.thickness, p.dx, p.dy, p.lensR);
    AddSpecularColor((0.8 * p.coverage + 0.2) * sp, n.x, n.y, n.z, rs.specularColor[0],
                     rs.specularColor[1], rs.specularColor[2], rs.specularColorMode, p.colour);
    ShadeOutlineEdge(rs, p.gx, p.gy, p.x, p.y, n.x, n.y, n.z, p.colour);
}

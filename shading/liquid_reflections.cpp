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
#include "shading/pixel_scale.h"

namespace {

// Format code at which Reflection leaves the environment map unread: the reflection then starts
// from black, and the studio screen, the inner reflection and the 1.55 gain still apply.
constexpr int32_t kUnsupportedFormat = 4;

// The environment layer as both reflection passes see it, filled once per pixel by
// LiquidReflections. A null world means no layer; theta, in radians, still turns the studio
// lookups then.
template <typename T>
struct EnvFrameOf {
    const PF_EffectWorld* world;
    int32_t code;
    T w, h;
    T theta;
};

// Studio direction of a normal: the reflected view ray's image-plane part.
template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> StudioDirection(const Normal3Of<T>& m) {
    // The floor keeps a grazing or backward normal from cancelling or flipping the direction. A
    // normal of (0.6, 0, 0.8) gives (-0.96, 0).
    const T z = AtLeast(m.z, T(0.02));
    return {-T(2) * z * m.x, -T(2) * z * m.y};
}

// Map coordinates of the direction (ex, ey) with the layer's offsets: the
// horizontal offset is in map pixels, the vertical one a small fixed scale.
// A flat map lies over the frame: a supersampled frame's sample reads it at
// the point of the frame it lies at, not n times as far along.
template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> EnvMapUv(const RenderSettingsOf<T>& rs, const EnvFrameOf<T>& env, T ex, T ey,
                                     int32_t x, int32_t y) {
    const Vec2Of<T> uv = EnvDirectionToUv(ex, ey, rs.envFlat, EnvMappingSize(rs));
    // The output origin counts in both mappings, the pixel's own position only in the flat one.
    // Fract wraps the sum, so offsets of any size or sign stay on the map: on a map 1000 wide, an
    // envOffsetX of 250 moves u by a quarter.
    const T xb = rs.outputOriginX + (rs.envFlat == 1 ? FramePoint(rs, T(x)) : T(0));
    const T yb = rs.outputOriginY + (rs.envFlat == 1 ? FramePoint(rs, T(y)) : T(0));
    return {Fract(uv.x + (rs.envOffsetX - rs.cutPad) / env.w + xb / env.w + rs.envLayerOffsetX),
            Fract(uv.y + (rs.envOffsetY - rs.cutPad) * T(0.0006) + yb / env.h + rs.envLayerOffsetY)};
}

template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> Rotated(T theta, T x, T y) {
    const T c = std::cos(theta), s = std::sin(theta);
    return {c * x - s * y, c * y + s * x};
}

// Adds the rim and its sheen to p.colour. The raw slope decides how strong the rim is and where
// the studio is read, while the environment map is read along the shading normal.
template <typename T>
VOREL_HOST_DEVICE void FresnelRim(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p,
                                  const EnvFrameOf<T>& env, T F0) {
    const Normal3Of<T>& sn = p.slope;
    const T a = p.coverage;
    const T FI = rs.fresnelIntensity;
    // Schlick's approximation of the Fresnel reflectance: with F0 = 0.04 and sn.z = 0.5 it gives
    // 0.04 + 0.96 * 0.03125 = 0.07.
    const T Fs = F0 + (T(1) - F0) * PowNonNegative(T(1) - sn.z, T(5));
    auto rimAt = [&](T c) {
        return RimHighlight(sn.x, sn.y, sn.z, c, rs.smoothness, rs.thickness, rs.refractionIndex, FI, p.lightSin,
                            p.lightNegCos, rs.fresnelWidth, rs.rimWrap);
    };
    // Sheen: a warm lift where the rim is strong.
    auto sheenAt = [&](T c, T r) {
        // Apart from the clamped gate the sheen goes with the cube of the coverage, so half
        // coverage keeps an eighth. The gate opens with the rim: at a Fresnel intensity of 1 it is
        // fully open from a rim of 0.4.
        return (std::pow(Fs, T(4)) * AtLeast(rs.envReflection, T(0.1)) * c * T(1.65) * FI +
                Fs * Fs * c * T(0.72) * FI) *
               Clamp01(r / AtLeast(T(0.35) * FI + T(0.05), T(0.05))) * c * c;
    };
    // The rim brightens steeply as the coverage falls, and the full-size
    // layer's outermost pixel is a bright line one of its pixels wide: at a
    // reduced Resolution the rim and sheen are the means over the full-size
    // pixels across the host's pixel, so its edge pixel carries that line.
    const int32_t n = FullPixelsAcross(rs);
    // With one full-size pixel these are the final values; otherwise they start at zero as the
    // sums of the loop below.
    T rim = n == 1 ? rimAt(a) : T(0), sh = n == 1 && rim > T(0.001) ? sheenAt(a, rim) : T(0);
    if (n > 1) {
        T covered = T(0);
        for (int32_t j = 0; j < n; ++j) {
            const T c = FullPixelCoverage(a, n, j);
            const T r = rimAt(c);
            // Weighted by coverage, so an uncovered full-size pixel adds nothing however bright
            // its rim: coverages 1 and 0 with rims 0.2 and 0.9 average to 0.2.
            rim += c * r;
            sh += c * sheenAt(c, r);
            covered += c;
        }
        // Without any covered pixel the quotient would be 0 / 0, so both means become zero and the
        // test below leaves the colour alone.
        rim = covered > T(0) ? rim / covered : T(0);
        sh = covered > T(0) ? sh / covered : T(0);
    }
    // Written as a negation so that a NaN rim leaves here too instead of reaching the colour. The
    // sheen is dropped along with the rim.
    if (!(rim > T(0.001))) return;
    const T Fr = F0 + (T(1) - F0) * PowNonNegative(T(1) - AtLeast(sn.z, T(0.02)), T(5));
    const T wF = SmoothStep01(Fr);
    // The blur slides from the reflection's towards the Fresnel one as the surface turns to
    // grazing.
    const T Bf = (T(1) - wF) * rs.reflectionBlur + wF * rs.fresnelBlur;

    RgbOf<T> cr{T(0), T(0), T(0)};
    const Vec2Of<T> sd = StudioDirection(sn);
    // With a map the studio is screened over it, without one it stands alone with its own gain,
    // and with neither cr stays black, so that only the sheen can still show.
    if (env.world != nullptr) {
        const Vec2Of<T> e = Rotated(env.theta, p.normal.x, p.normal.y);
        const Vec2Of<T> uv = EnvMapUv(rs, env, e.x, e.y, p.x, p.y);
        cr = SampleEnvMapBlurred(env.world, env.code, uv.x, uv.y, env.w, env.h, Bf, p.x, p.y);
        if (rs.studioRefl > T(0.001)) {
            const RgbOf<T> st = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Bf, p.x, p.y);
            ScreenBlend(rs.studioRefl, st.r, st.g, st.b, cr);
        }
    } else if (rs.studioRefl > T(0.001) && rs.studioOff == 0) {
        const RgbOf<T> st = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Bf, p.x, p.y);
        // At a studio reflection of 1 the gain is 2.2 over a background layer and 2.02 without
        // one.
        const T g = rs.backgroundWorld != nullptr ? T(1.65) * rs.studioRefl + T(0.55)
                                                  : T(1.57) * rs.studioRefl + T(0.45);
        cr = {st.r * g, st.g * g, st.b * g};
    }
    // Purely additive: the refracted colour is not reduced here, so channels can pass 1 until the
    // later brightness cap.
    p.colour.r += rim * cr.r;
    p.colour.g += rim * cr.g;
    p.colour.b += rim * cr.b;

    if (sh > T(0.001)) {
        p.colour.r += T(1.15) * sh;
        p.colour.g += T(1.08) * sh;
        p.colour.b += sh;
    }
}

// The rainbow fringe of the reflection, mixed into the reflection colour.
template <typename T>
VOREL_HOST_DEVICE void PrismReflection(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p,
                                       const EnvFrameOf<T>& env, T Be, RgbOf<T>& ce) {
    const Normal3Of<T>& n = p.normal;
    const T z = AtLeast(n.z, T(0.02));
    const T q0x = -T(2) * z * n.x, q0y = -T(2) * z * n.y;
    // The small term keeps the division defined for a normal facing the viewer; the unit direction
    // is then zero and the hues do not spread.
    const T ql = std::hypot(q0x, q0y) + T(1e-6);
    const T qux = q0x / ql, quy = q0y / ql;
    const T E = LiquidPrismEdgeWeight(n.z, rs.prism);
    // Fringe strength. Prism 0.5 without aberration, at full edge weight and a Fresnel intensity
    // of 1, gives 21; an intensity of 0 would keep 45 % of that. At 0.4 or below the fringe is
    // skipped before any sampling.
    const T P = (T(0.42) * rs.chromaticAberration + T(42) * rs.prism) * E *
                (T(0.55) * Clamp01(rs.fresnelIntensity) + T(0.45));
    if (!(P > T(0.4))) return;
    const int32_t steps = LiquidPrismReflectionSteps(rs.qualityFactor);
    // Both spreads grow with P and reach their caps near P = 64, which bounds how far the outer
    // hues can stray.
    const T spread = AtMost(T(0.014) * P, T(0.9));
    const T wA = AtMost(T(0.00055) * P, T(0.035));
    RgbOf<T> wsum{T(0), T(0), T(0)}, csum{T(0), T(0), T(0)};
    for (int32_t j = 0; j < steps; ++j) {
        // Runs from 0 to 1 inclusive, so the step count must stay above one. The odd counts in use
        // put the middle step at sj = 0, the unshifted direction.
        const T fj = static_cast<T>(j) / (steps - 1);
        const RgbOf<T> w = HueToRgb(fj);
        const T sj = T(2) * fj - T(1);
        const T qx = q0x + sj * spread * qux, qy = q0y + sj * spread * quy;
        RgbOf<T> c;
        if (env.world != nullptr) {
            const Vec2Of<T> e = Rotated(env.theta, qx, qy);
            const Vec2Of<T> uv = EnvDirectionToUv(e.x, e.y, rs.envFlat, EnvMappingSize(rs));
            // Each hue is moved twice: through its own bent direction in uv, and directly on the
            // map by up to wA along the unit direction.
            const T u = Fract(EnvOffsetU(rs, T(p.x), env.w) + qux * wA * sj + uv.x + rs.studioPanU +
                              rs.envLayerOffsetX);
            const T v = Fract(uv.y + rs.envLayerOffsetY + rs.studioPanV + quy * wA * sj);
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
    // At full edge weight P = 4 mixes in 0.34 of the fringe; the cap leaves at least 30 % of the
    // plain reflection.
    const T wM = AtMost((T(0.5) * E + T(0.5)) * Clamp01(T(0.085) * P), T(0.7));
    // Dividing each channel by its own hue weight keeps neutral surroundings neutral: if every
    // step reads the same colour, that colour comes back.
    ce.r = wM * csum.r / AtLeast(wsum.r, T(0.001)) + (T(1) - wM) * ce.r;
    ce.g = wM * csum.g / AtLeast(wsum.g, T(0.001)) + (T(1) - wM) * ce.g;
    ce.b = wM * csum.b / AtLeast(wsum.b, T(0.001)) + (T(1) - wM) * ce.b;
}

// Picks a reflection source, adds the inner and prism reflections to it, then lays the result over
// p.colour. Runs after FresnelRim, so the rim light already in the colour is dimmed with it.
template <typename T>
VOREL_HOST_DEVICE void Reflection(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p,
                                  const EnvFrameOf<T>& env, T F0) {
    const T strength = AtLeast(rs.envReflection, rs.studioRefl);
    if (!(strength > T(0.001))) return;
    const Normal3Of<T>& n = p.normal;
    T W = strength * p.coverage;
    // This weight serves twice: as the reflection's share in s below, and to slide the blur
    // towards the Fresnel one.
    const T wq = LiquidReflectionWeight(n, F0, rs.rimWrap);
    const T Gr = LiquidReflectionGain(rs, n.z, p.gx, p.gy);
    const T Be = (T(1) - wq) * rs.reflectionBlur + wq * rs.fresnelBlur;
    const Vec2Of<T> sd = StudioDirection(n);

    RgbOf<T> ce{T(0), T(0), T(0)};
    const bool studioOn = rs.studioRefl > T(0.001) && rs.studioOff == 0;
    if (env.world != nullptr) {
        if (env.code != kUnsupportedFormat) {
            const Vec2Of<T> e = Rotated(env.theta, n.x, n.y);
            const Vec2Of<T> uv = EnvMapUv(rs, env, e.x, e.y, p.x, p.y);
            const T b = Be / T(100);
            // Blur radius in map pixels, growing with the square of the blur: on a 2000 x 1000 map
            // a blur of 50 gives 280 * 0.25 = 70. Below half a pixel a single bicubic read
            // replaces the disc.
            const T Rb = AtLeast(T(0.14) * std::fmax(env.w, env.h), T(12)) * b * b;
            if (!(b > T(0.001)) || !(Rb >= T(0.5))) {
                ce = SampleBicubicWrapped(env.world, env.code, uv.x, uv.y);
            } else {
                const SampleSourceDescOf<T> desc{env.world, env.code, uv.x, uv.y, env.w, env.h, 1};
                ce = DiscBlurSample(T(0), T(0), Rb, p.x, p.y, &SampleSourceCallback, &desc);
            }
        }
        if (rs.studioRefl > T(0.001)) {
            const RgbOf<T> st = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Be, p.x, p.y);
            ScreenBlend(rs.studioRefl, st.r, st.g, st.b, ce);
        }
        // The source gains go into W, not into the colour, so they also raise how much refracted
        // colour gives way, and the clamp of s bounds them.
        W *= T(1.55);
    } else if (studioOn && rs.backgroundWorld != nullptr) {
        ce = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Be, p.x, p.y);
        W *= (T(1.4) * rs.studioRefl + T(0.5)) * T(1.55);
    } else if (studioOn) {
        ce = SampleStudioBlurred(rs, sd.x, sd.y, env.theta, Be, p.x, p.y);
        W *= (T(1.57) * rs.studioRefl + T(0.45)) * T(1.4);
    } else {
        // Without any source the refracted colour must stay as it is; going on would darken it
        // towards a black reflection.
        return;
    }
    InnerReflection(rs, n.x, n.y, n.z, Be, p.x, p.y, ce);
    // Must follow the inner reflection, because the fringe is mixed over the finished reflection
    // colour.
    if (rs.chromaticAberration > T(0.5) || rs.prism > T(0.01)) PrismReflection(rs, p, env, Be, ce);

    // At most 58 % of the refracted colour gives way to the reflection.
    const T s = Clamp01(wq * W * Gr);
    p.colour.r = (T(1) - T(0.58) * s) * p.colour.r + s * ce.r;
    p.colour.g = (T(1) - T(0.58) * s) * p.colour.g + s * ce.g;
    p.colour.b = (T(1) - T(0.58) * s) * p.colour.b + s * ce.b;
}

}  // namespace

// An index of 1.5 gives 0.04; an index of 1 gives 0, no reflection head-on.
template <typename T>
VOREL_HOST_DEVICE T LiquidFresnelF0(T ior) {
    const T r = (T(1) - ior) / (T(1) + ior);
    return r * r;
}

template <typename T>
VOREL_HOST_DEVICE T LiquidReflectionWeight(const Normal3Of<T>& n, T F0, T rimWrap) {
    const T Fn = F0 + (T(1) - F0) * PowNonNegative(T(1) - n.z, T(5));
    T wq = T(0.95) * SmoothStep01(Fn) + T(0.05);
    if (rimWrap > T(0.001)) {
        const T rr = std::sqrt(Clamp01(n.x * n.x + n.y * n.y));
        // Width of the wrapped band, measured on the normal's sideways length rr. A full wrap
        // gives 0.68: the band starts at rr = 0.32 and rises to a share of 0.85 at rr = 1.
        const T ww = T(0.62) * Clamp01(rimWrap) + T(0.06);
        wq =
            AtLeast(T(0.85) * Clamp01(rimWrap) * SmoothStep01((rr - (T(1) - ww)) / AtLeast(ww, T(1e-4))), wq);
    }
    return wq;
}

template <typename T>
VOREL_HOST_DEVICE T LiquidReflectionGain(const RenderSettingsOf<T>& rs, T nz, int32_t gx, int32_t gy) {
    const T FI = rs.fresnelIntensity;
    if (!(FI > T(1.001))) return AtMost(FI, T(1));
    T ve = PowNonNegative(T(1) - Clamp01(nz), FresnelWidthExponent(rs.fresnelWidth));
    if (rs.distField != nullptr && rs.fieldWidth > 0) {
        // Near the shape's edge the excess applies in full.
        ve = AtLeast(T(1) - Clamp01(SampleDistanceMap(rs, gx, gy) / (T(6) * PixelScale(rs))), ve);
    }
    return (FI - T(1)) * ve + T(1);
}

template <typename T>
VOREL_HOST_DEVICE T LiquidPrismEdgeWeight(T nz, T prism) {
    const T bz = T(1) - AtLeast(nz, T(0.02));
    const T far = PowNonNegative(bz, T(1.45));
    // With no prism this is far alone, which vanishes head-on. A full prism replaces it by the
    // flatter curve, which keeps 0.15 even head-on.
    return (T(0.85) * PowNonNegative(bz, T(0.3)) + T(0.15) - far) * Clamp01(prism) + far;
}

template <typename T>
VOREL_HOST_DEVICE int32_t LiquidPrismReflectionSteps(T qualityFactor) {
    return qualityFactor > T(0.999) ? 11 : 7;
}

template <typename T>
VOREL_HOST_DEVICE void LiquidReflections(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    const PF_EffectWorld* ew = rs.envWorld;
    const EnvFrameOf<T> env{ew, rs.envFormat, ew != nullptr ? static_cast<T>(ew->width) : T(1),
                            ew != nullptr ? static_cast<T>(ew->height) : T(1),
                            rs.envRotationDeg * T(3.1415926535) / T(180)};
    // The rim goes first: Reflection scales down whatever colour it finds, so swapping the two
    // calls would leave the rim undimmed.
    const T F0 = LiquidFresnelF0(rs.refractionIndex);
    FresnelRim(rs, p, env, F0);
    Reflection(rs, p, env, F0);
}

template <typename T>
VOREL_HOST_DEVICE void LiquidSpecularAndOutline(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    const Normal3Of<T>& n = p.normal;
    T occ = T(0);
    // Shadow occlusion matters only to a visible highlight, so the costly soft-alpha sampling is
    // skipped unless both the shadow and the specular are on.
    if (rs.dropShadow > T(0.001) && rs.specular > T(0.001)) {
        const T ll =
            std::sqrt(p.lightSin * p.lightSin + p.lightNegCos * p.lightNegCos + T(0.55) * T(0.55)) + T(1e-6);
        // Half vector between the light, raised by 0.55 and normalised, and the viewer at (0, 0,
        // 1), hence the added 1. Where the normal turns away from it, occ stays 0 and nothing is
        // sampled.
        const T hx = p.lightSin / ll, hy = p.lightNegCos / ll, hz = T(0.55) / ll + T(1);
        const T hl = std::sqrt(hx * hx + hy * hy + hz * hz) + T(1e-6);
        if ((hx * n.x + hy * n.y + hz * n.z) / hl > T(0.001)) {
            occ = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, T(p.gx), T(p.gy), p.shadowR1, p.shadowR2,
                                  p.lightSin, p.lightNegCos, p.shadowDist, p.x, p.y, rs.qualityFactor,
                                  rs.shadowAlpha, rs.shadowAlphaW, rs.shadowAlphaH, rs.shadowAlphaPad,
                                  rs.shadowAlphaSize);
        }
    }
    const T sp =
        KeyLightSpecular(n.x, n.y, n.z, p.lightSin, p.lightNegCos, rs.specular, rs.specularBlur / T(100),
                         rs.dropShadow, occ, rs.innerShadow, p.coverage, rs.thickness, p.dx, p.dy, p.lensR);
    // Thin coverage softens the highlight but does not remove it here: half coverage scales it by
    // 0.6, and a fifth remains as coverage nears zero.
    AddSpecularColor((T(0.8) * p.coverage + T(0.2)) * sp, n.x, n.y, n.z, rs.specularColor[0],
                     rs.specularColor[1], rs.specularColor[2], rs.specularColorMode, p.colour);
    ShadeOutlineEdge(rs, p.gx, p.gy, p.x, p.y, n.x, n.y, n.z, p.colour);
}

// The stages of this file in both number types.
#define VOREL_LIQUID_REFLECTIONS_STAGES(T)                                                           \
    template T LiquidFresnelF0<T>(T ior);                                                            \
    template T LiquidReflectionWeight<T>(const Normal3Of<T>& n, T F0, T rimWrap);                    \
    template T LiquidReflectionGain<T>(const RenderSettingsOf<T>& rs, T nz, int32_t gx, int32_t gy); \
    template T LiquidPrismEdgeWeight<T>(T nz, T prism);                                              \
    template int32_t LiquidPrismReflectionSteps<T>(T qualityFactor);                                 \
    template void LiquidReflections<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);          \
    template void LiquidSpecularAndOutline<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);
// The template bodies live in this source file, so other files can link only to the instances made
// here; a new stage needs its own line in the macro.
VOREL_SHADING_NUMBER_TYPES(VOREL_LIQUID_REFLECTIONS_STAGES)

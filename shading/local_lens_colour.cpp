/*
 * Turns the backdrop colour seen through the glass into the finished glass colour, working on one
 * pixel record in two passes. LensColour has to run first: it dims and tints bgR..bgB, writes
 * colR..colB and leaves alphaOut and innerGlow for the second pass. LensReflections takes the
 * Fresnel weight from LensReflectionWeight, mixes the reflected colour in, adds the light terms
 * and writes colR..colB back. The settings are only read, so the pixel record carries the results
 * from pass to pass.
 */
#include "shading/local_lens_colour.h"

#include <cmath>

#include "shading/environment_lookup.h"
#include "shading/field_reads.h"
#include "shading/inner_light_shadow.h"
#include "shading/local_lens_normal.h"
#include "shading/local_lens_refraction.h"
#include "shading/outline_edge.h"
#include "shading/pixel_scale.h"
#include "shading/prism.h"
#include "shading/reflection_lighting.h"
#include "shading/soft_shadow.h"
#include "shading/studio_environment.h"
#include "shading/pixel_scale.h"

namespace {

constexpr double kDegToRad = 3.14159265 / 180.0;

template <typename T>
VOREL_HOST_DEVICE bool StudioReflects(const RenderSettingsOf<T>& rs) {
    return rs.studioOff == 0 && rs.studioRefl > T(0.001);
}

// The Fresnel normal z: Crystal's facet normal where it has one.
template <typename T>
VOREL_HOST_DEVICE T FresnelNz(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p) {
    if (rs.distortMode == 3 && p.crystalNzValid) return AtLeast(p.crystalNz, T(0.02));
    return AtLeast(p.nz, T(0.02));
}

// Map read of the environment world in direction (x, y), shifted in map units.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> EnvMapRead(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T x, T y,
                                      T angle, T gain, T blur, T du, T dv) {
    const T c = std::cos(angle), s = std::sin(angle);
    const Vec2Of<T> uv = EnvDirectionToUv(x * c - y * s, x * s + y * c, rs.envFlat, EnvMappingSize(rs));
    const T w = rs.envWorld->width, h = rs.envWorld->height;
    const T u = Fract(EnvOffsetU(rs, T(p.outX), w) + uv.x + gain * rs.studioPanU + rs.envLayerOffsetX + du);
    const T v = Fract(uv.y + rs.envLayerOffsetY + gain * rs.studioPanV + dv);
    return SampleEnvMapBlurred(rs.envWorld, rs.envFormat, u, v, w, h, blur, p.outX, p.outY);
}

// The inner shadow's multiplier at a pixel of a reduced Resolution over the
// distance field: the mean of the multipliers at the full-size layer's pixel
// centres the pixel covers, as the host's box-averaged full frame shows them.
// Across a stroke a few pixels wide the bevel's normal turns sharply within
// one of the frame's pixels and the shadow is steep in it, so the pixel's one
// normal gives another shade than the full-size pixels under it.
template <typename T>
VOREL_HOST_DEVICE T MeanInnerShadowMultiplier(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p,
                                              int32_t n) {
    const T toFull = T(1) / PixelScale(rs);
    T sum = T(0), covered = T(0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            LocalLensPixelOf<T> q = p;
            LensSurfaceNormalAt(rs, q, p.gx + (i + T(0.5)) / n - T(0.5), p.gy + (j + T(0.5)) / n - T(0.5));
            // Shading white turns the result into the bare multiplier. Only red is read back,
            // which relies on the shadow scaling the three channels alike.
            RgbOf<T> unit{T(1), T(1), T(1)};
            ApplyInnerShadow(rs, q.nz, LensLightFacing(q), unit);
            // d0 in full-size pixels plus a half is a coverage ramp one pixel wide: 0 on the edge
            // gives 0.5, and 0.5 or more inside gives 1.
            const T w = Clamp01(q.d0 * toFull + T(0.5));
            sum += w * unit.r;
            covered += w;
        }
    }
    // With no covered sub-sample the mean would be 0 / 0, so the pixel's own normal decides
    // instead.
    if (covered > T(0)) return sum / covered;
    RgbOf<T> unit{T(1), T(1), T(1)};
    ApplyInnerShadow(rs, p.nz, LensLightFacing(p), unit);
    return unit.r;
}

}  // namespace

// A dot product of the two in-plane parts with no nz term, so a flat spot gives 0 under any light.
// LensReflections uses both signs: the positive part drives the highlight, the negative part the
// sheen on the far side.
template <typename T>
VOREL_HOST_DEVICE T LensLightFacing(const LocalLensPixelOf<T>& p) {
    return p.slopeX * p.lightSin + p.slopeY * p.lightNegCos;
}

template <typename T>
VOREL_HOST_DEVICE void LensColour(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    const T L = LensLightFacing(p);
    const T A = T(0.45) * (T(0.26) * rs.smoothness + T(0.3)) *
                Clamp01(T(1.5) * rs.thickness * Clamp01(p.nz) + T(0.3) * rs.thickness * p.lensR) *
                (T(1) - Clamp01(rs.clarity));
    const T k = T(0.84) + T(0.26) * Clamp01(T(0.5) * L + T(0.5));
    // Blue loses slightly more than red and green, so absorption leans warm: at A = 0.252 blue
    // keeps 0.738 against 0.748, before k.
    RgbOf<T> c{k * (T(1) - A) * p.bgR, k * (T(1) - A) * p.bgG, k * (T(1) - T(1.04) * A) * p.bgB};

    if (rs.glassTint > T(0.001)) {
        // A pixel an edge cuts at a reduced Resolution is tinted as the
        // full-size pixels under it are, weighted by their coverage.
        const T w = rs.glassTint * CoveredPartCoverage(rs, p.coverage);
        // Equal to c * (1 + w * (2 * source - 1)): a source of 0.5 leaves the colour alone, 1
        // brightens it and 0 darkens it, at w = 1 to double and to black.
        c.r = c.r * (T(1) - w) + T(2) * w * c.r * p.source.r;
        c.g = c.g * (T(1) - w) + T(2) * w * c.g * p.source.g;
        c.b = c.b * (T(1) - w) + T(2) * w * c.b * p.source.b;
    }
    // Only stored here; LensReflections adds it after edge darkness, which would otherwise dim it.
    p.innerGlow = InnerLightGlow(rs, L);
    const int32_t across = FullPixelsAcross(rs);
    if (across > 1 && LensFieldUsable(rs) && rs.marble != 0 && rs.innerShadow > T(0.001)) {
        const T m = MeanInnerShadowMultiplier(rs, p, across);
        c = {c.r * m, c.g * m, c.b * m};
    } else {
        ApplyInnerShadow(rs, p.nz, L, c);
    }
    p.alphaOut = EdgeLitAlpha(rs, p.coverage, p.baseNz);
    ApplyInsideCaustics(rs, p.gx, p.gy, p.offX, p.offY, p.nz, L,
                        {p.lightSin, p.lightNegCos, p.shadowDistPx}, c);
    p.colR = c.r;
    p.colG = c.g;
    p.colB = c.b;
}

// Builds the Fresnel factor F first, then the weight from it and the reflection settings. F is
// written out before the early return, so a caller gets it even when the weight is 0; a null
// pointer skips it.
template <typename T>
VOREL_HOST_DEVICE T LensReflectionWeight(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p,
                                         T* fresnel) {
    const T n = FresnelNz(rs, p);
    const T e = T(1) - Clamp01(n);
    const T widthExp = FresnelWidthExponent(rs.fresnelWidth);
    T rim = Clamp01((T(0.45) * Clamp01(rs.thickness) + T(0.55)) * std::pow(e, widthExp));
    // Facing the viewer, at n = 1, the power term is 0 and 0.04 is left; at the floor n = 0.02 it
    // is 0.96 * 0.904 + 0.04 = 0.91, both before the rim part.
    T F = Clamp01(T(0.96) * PowNonNegative(T(1) - n, T(5)) + T(0.04) + T(0.2) * rim);
    const T fi = rs.fresnelIntensity;
    if (rs.rimWrap > T(0.001) && fi > T(0.001)) {
        const T sl = std::sqrt(Clamp01(p.slopeX * p.slopeX + p.slopeY * p.slopeY));
        const T rw = Clamp01(rs.rimWrap);
        // The wrapped band starts at slope 1 - w: a rimWrap of 1 gives w = 0.68, so it rises from
        // slope 0.32 to 1. AtLeast lets it raise F but not lower it.
        const T w = T(0.62) * rw + T(0.06);
        F = AtLeast(F, SmoothStep01((sl - (T(1) - w)) / AtLeast(w, T(0.0001))) * rw * Clamp01(fi));
    }
    // Only the part of the intensity above 1 is laid on the rim, so the distance matters only
    // then: a distance of 3 at PixelScale 1 gives 0.5, 6 or more gives 0. F is already fixed and
    // does not change.
    if (rs.distField != nullptr && rs.fieldWidth > 0 && rs.fieldHeight > 0 && fi > T(1.001))
        rim = AtLeast(rim, T(1) - Clamp01(SampleDistanceMap(rs, p.gx, p.gy) / (T(6) * PixelScale(rs))));
    if (fresnel != nullptr) *fresnel = F;
    if (rs.envWorld == nullptr && !StudioReflects(rs)) return T(0);
    const T m = AtMost(fi, T(1));
    // An intensity of 1.5 splits into m = 1 everywhere and 0.5 times the rim. The two reflection
    // settings act as a floor, so an intensity of 0 does not switch reflections off by itself.
    const T base = AtLeast(m + (fi - m) * rim, AtLeast(Clamp01(rs.envReflection), Clamp01(rs.studioRefl)));
    return Clamp01(T(1.2) * base * (T(0.96) * F + T(0.04)) * (T(1.5) * rs.envReflection + T(0.35)));
}

// Layers its terms in a fixed order on a local colour: reflection, edge darkness, inner glow,
// specular, sheen, outline edge. Edge darkness multiplies, so only what was laid before it is
// dimmed.
template <typename T>
VOREL_HOST_DEVICE void LensReflections(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    RgbOf<T> colour{p.colR, p.colG, p.colB};
    const T L = LensLightFacing(p);
    const T n = FresnelNz(rs, p);
    const T n0 = AtLeast(p.nz, T(0.02));
    // In-plane part of the mirror formula d - 2 (d.n) n for the view direction d = (0, 0, 1). It
    // keeps the plain nz, while a Crystal facet normal acts through n.
    const T rx = -T(2) * n0 * p.slopeX, ry = -T(2) * n0 * p.slopeY;
    const bool hasEnv = rs.envWorld != nullptr;
    const bool studio = StudioReflects(rs);
    // With neither an environment nor the studio the weight is 0: its Fresnel
    // terms are not worked out for nothing.
    T F = T(0);
    T Rw = hasEnv || studio ? LensReflectionWeight(rs, p, &F) : T(0);

    if (Rw > T(0.004)) {
        const T blur = (T(1) - F) * rs.reflectionBlur + F * rs.fresnelBlur;
        // The studio's pan gain is 0 where the glass faces the viewer and grows towards the rim;
        // the environment's is 1 more, so its pan also moves the centre.
        const T gS = T(1.65) * (T(1) - Clamp01(n));
        const T gE = T(1) + gS;
        const T a = rs.envRotationDeg * T(kDegToRad);
        const T sx = gS * rs.studioPanU - p.slopeX, sy = gS * rs.studioPanV - p.slopeY;
        const T share = Clamp01(rs.studioRefl);
        RgbOf<T> refl{T(0), T(0), T(0)};
        if (hasEnv) {
            refl = EnvMapRead(rs, p, rx, ry, a, gE, blur, T(0), T(0));
            if (studio) {
                const RgbOf<T> st = SampleStudioBlurred(rs, sx, sy, a, blur, p.outX, p.outY);
                ScreenBlend(share, st.r, st.g, st.b, refl);
            }
        } else {
            refl = SampleStudioBlurred(rs, sx, sy, a, blur, p.outX, p.outY);
            // Without an environment the studio's own share scales the weight: 0.35 leaves it as
            // it is, and 1 about doubles it (2.02) before the clamp.
            Rw = Clamp01(Rw * (T(1) + (share - T(0.35)) * T(1.5714285714285714)));
        }
        InnerReflection(rs, p.slopeX, p.slopeY, n, blur, p.outX, p.outY, refl);

        if (rs.chromaticAberration > T(0.5) || rs.prism > T(0.01)) {
            const T e = T(1) - Clamp01(n);
            const T e145 = std::pow(e, T(1.45));
            // Prism widens the colour split from the rim inwards: at e = 0.1 the factor is 0.035
            // without prism and 0.58 with prism 1.
            const T pw = e145 + (T(0.85) * std::pow(e, T(0.3)) + T(0.15) - e145) * Clamp01(rs.prism);
            const T P = (T(0.42) * rs.chromaticAberration + T(42) * rs.prism) * pw *
                        (T(0.55) * Clamp01(rs.fresnelIntensity) + T(0.45));
            if (P > T(0.4)) {
                const T uvSpread = AtMost(T(0.00055) * P, T(0.035));
                const T d = AtMost(T(0.014) * P, T(0.9));
                const T rl = std::hypot(rx, ry) + T(1e-6);
                const T tx = rx / rl, ty = ry / rl;
                const int32_t last = rs.qualityFactor > T(0.999) ? 10 : 6;
                T sum[3] = {0, 0, 0}, wsum[3] = {0, 0, 0};
                for (int32_t i = 0; i <= last; ++i) {
                    const T t = static_cast<T>(i) / last;
                    const RgbOf<T> w = HueToRgb(t);
                    const T s = T(2) * t - T(1);
                    const T ox = d * tx * s, oy = d * ty * s;
                    auto studioTap = [&] {
                        return SampleStudioBlurred(rs, sx + ox, sy + oy, a, blur, p.outX, p.outY);
                    };
                    RgbOf<T> c{T(0), T(0), T(0)};
                    if (hasEnv) {
                        c = EnvMapRead(rs, p, rx + ox, ry + oy, a, gE, blur, uvSpread * tx * s,
                                       uvSpread * ty * s);
                        if (studio) {
                            const RgbOf<T> st = studioTap();
                            c = {(T(1) - share) * c.r + share * st.r, (T(1) - share) * c.g + share * st.g,
                                 (T(1) - share) * c.b + share * st.b};
                        }
                    } else {
                        c = studioTap();
                    }
                    // Each tap counts by its hue's share of the channel; dividing by the weight
                    // sums later keeps an evenly coloured surround unchanged.
                    sum[0] += c.r * w.r;
                    sum[1] += c.g * w.g;
                    sum[2] += c.b * w.b;
                    wsum[0] += w.r;
                    wsum[1] += w.g;
                    wsum[2] += w.b;
                }
                const T amt = AtMost(
                    (T(0.5) * pw + T(0.5)) * Clamp01(T(0.085) * P) * (rs.distortMode == 3 ? T(1.1) : T(1)),
                    T(0.7));
                refl.r = (T(1) - amt) * refl.r + amt * sum[0] / AtLeast(wsum[0], T(0.001));
                refl.g = (T(1) - amt) * refl.g + amt * sum[1] / AtLeast(wsum[1], T(0.001));
                refl.b = (T(1) - amt) * refl.b + amt * sum[2] / AtLeast(wsum[2], T(0.001));
            }
        }
        // Rw and keep sum to more than 1, so a reflection brightens as well as covers: Rw = 1
        // keeps 0.45 of the colour, Rw = 0.5 keeps 0.725.
        const T keep = T(0.45) + T(0.55) * (T(1) - Rw);
        colour = {Rw * refl.r + keep * colour.r, Rw * refl.g + keep * colour.g,
                  Rw * refl.b + keep * colour.b};
    }

    if (rs.edgeDarkness > T(0.001)) {
        const T k = T(1) - Clamp01(T(1.4) * rs.edgeDarkness * std::pow(T(1) - Clamp01(p.nz), T(3.5)));
        colour = {colour.r * k, colour.g * k, colour.b * k};
    }
    if (p.innerGlow > T(0)) {
        colour.r += p.innerGlow * rs.innerLightColor[0];
        colour.g += p.innerGlow * rs.innerLightColor[1];
        colour.b += p.innerGlow * rs.innerLightColor[2];
    }

    // Key-light specular, occluded by the drop shadow where the half vector
    // faces the surface.
    T occ = T(0);
    if (rs.dropShadow > T(0.001) && rs.specular > T(0.001)) {
        const T ll = std::sqrt(p.lightSin * p.lightSin + p.lightNegCos * p.lightNegCos + T(0.3025));
        // Half vector of the light, which has 0.55 as its z (0.55 squared is 0.3025), and the view
        // along z, which adds the 1.
        const T hx = p.lightSin / ll, hy = p.lightNegCos / ll, hz = T(0.55) / ll + T(1);
        const T hl = std::sqrt(hx * hx + hy * hy + hz * hz);
        if ((hx * p.slopeX + hy * p.slopeY + hz * p.nz) / (hl + T(1e-6)) > T(0.001)) {
            T r1 = T(0), r2 = T(0);
            LensShadowRadii(rs, p.pxScale, &r1, &r2);
            occ = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, T(p.gx), T(p.gy), r1, r2, p.lightSin,
                                  p.lightNegCos, p.shadowDistPx, p.outX, p.outY, rs.qualityFactor,
                                  rs.shadowAlpha, rs.shadowAlphaW, rs.shadowAlphaH, rs.shadowAlphaPad,
                                  rs.shadowAlphaSize);
        }
    }
    const T K = KeyLightSpecular(p.slopeX, p.slopeY, p.nz, p.lightSin, p.lightNegCos, rs.specular,
                                 rs.specularBlur / T(100), rs.dropShadow, occ, rs.innerShadow, p.alphaOut,
                                 rs.thickness, p.lensDx, p.lensDy, p.lensRmin);
    const T lit = Clamp01(L);
    const T highlight = std::pow(T(1) - Clamp01(p.nz), T(3)) * lit * lit * (rs.specular / T(100)) * T(0.55) *
                            ClarityFloor(rs.thickness) * p.alphaOut +
                        K;
    AddSpecularColor(highlight, p.slopeX, p.slopeY, p.nz, rs.specularColor[0], rs.specularColor[1],
                     rs.specularColor[2], rs.specularColorMode, colour);

    // A bell centred on lensR = 0.8: at 0.9 it gives exp(-0.42) = 0.66, and both sides fall off
    // alike.
    const T z = T(6.5) * (p.lensR - T(0.8));
    const T away = Clamp01(-L);
    const T sheen =
        away * away * std::exp(-z * z) * (T(0.3) * Clamp01(rs.specular / T(200)) + T(0.08)) * p.alphaOut;
    colour = {colour.r + sheen, colour.g + sheen, colour.b + sheen};

    ShadeOutlineEdge(rs, p.gx, p.gy, p.outX, p.outY, p.slopeX, p.slopeY, p.nz, colour);
    p.colR = colour.r;
    p.colG = colour.g;
    p.colB = colour.b;
}

// The stages of this file in both number types.
#define VOREL_LOCAL_LENS_COLOUR_STAGES(T)                                                           \
    template T LensLightFacing<T>(const LocalLensPixelOf<T>& p);                                    \
    template void LensColour<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);             \
    template T LensReflectionWeight<T>(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, \
                                       T* fresnel);                                                 \
    template void LensReflections<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);
// Other files link against the bodies instantiated here, so a new stage has to join the macro's
// list as well as the header.
VOREL_SHADING_NUMBER_TYPES(VOREL_LOCAL_LENS_COLOUR_STAGES)

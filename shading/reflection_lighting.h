// Lighting of a glass pixel once its backdrop colour is known: the clarity
// floor, the edge-light curve, the Fresnel rim, reflections inside the glass and
// at its rim, the key-light specular with shadow occlusion, the colouring of
// that highlight and the screen blend of studio reflections. Results are finite
// for every input; coverage above 1 (16-bit alpha above 32768) is allowed.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

// The rim's exponent for Fresnel Width W: (1 - clamp(W, 0, 1)^0.25) x 5.2 + 0.8.
// W is the same for every pixel of a frame, so each thread keeps the last
// answer instead of taking the power per pixel.
template <typename T>
VOREL_STAGE T FresnelWidthExponent(T W);

// max(0.02, 1 - (1 - clamp(x, 0, 1)) x 0.65): 0.35 at 0, 1 at 1.
template <typename T>
VOREL_HOST_DEVICE inline T ClarityFloor(T x) {
    return AtLeast(T(1) - (T(1) - Clamp01(x)) * T(0.65), T(0.02));
}

// 0..1: rises where coverage a falls and where the normal's z (b) turns away;
// c smoothness, d thickness.
template <typename T>
VOREL_HOST_DEVICE inline T EdgeLightCurve(T a, T b, T c, T d) {
    const T e = SmoothStep01(Clamp01((T(1) - a) / (T(0.1) * d + T(0.14) + T(0.3) * c)));
    const T h = SmoothStep01(PowNonNegative(T(1) - a, AtLeast(T(1.2) - T(0.75) * c, T(0.32))));
    const T o = SmoothStep01(PowNonNegative(T(1) - b, AtLeast(T(2.8) - T(1.1) * c, T(1))));
    return SmoothStep01(Clamp01(T(0.4) * o + T(0.8) * e + (T(0.35) * c + T(0.3)) * h));
}

// Fresnel rim strength; 0 with Fresnel Intensity F at or below 0.001.
template <typename T>
VOREL_HOST_DEVICE inline T RimHighlight(T nx, T ny, T nz, T cov, T s, T t, T ior, T F, T ls, T lc, T W, T R) {
    if (!(F > T(0.001))) return T(0);
    const T B = SmoothFalloff(cov, s, t);
    const T v = SmoothStep01(PowNonNegative(T(1) - cov, AtLeast(T(1) - T(0.7) * s, T(0.3))));

    const T A = MaxOf3(T(0.04), PowNonNegative(T(1) - cov, AtLeast(T(0.55) - T(0.12) * s, T(0.35))),
                       T(1) - T(0.92) * B);
    T z = AtMost(nz, A);
    if (s > T(0.65)) z = AtMost(z, AtLeast(T(1) - (T(0.72) + T(0.22) * s) * B, T(0.04)));

    const T r0 = (T(1) - ior) / (T(1) + ior);
    T f = r0 * r0 + (T(1) - r0 * r0) * PowNonNegative(T(1) - z, T(5));
    f = AtLeast(f, (T(0.28) + T(0.38) * s) * B);
    const T I = SmoothStep01(Clamp01(f));

    const T J = EdgeLightCurve(cov, z, s, t);
    const T L = SmoothStep01(PowNonNegative(T(1) - z, AtLeast(T(2) - T(0.6) * s, T(1.1))));
    const T N = SmoothStep01(Clamp01(T(0.55) * L + T(0.85) * J + T(0.72) * B));

    const T P = SmoothStep01(AtLeast(nx * ls + ny * lc, T(0)) * T(0.95) + T(0.05));
    const T S = T(0.5) + T(0.5) * P;

    const T G = MaxOf3(N, (T(0.55) + T(0.38) * s) * v, (T(0.4) + T(0.35) * s) * B);
    const T Q = PowNonNegative(Clamp01(G), FresnelWidthExponent(W));

    T U = I * Q * cov * F * S * T(2.05);
    const T V = PowNonNegative(T(1) - Clamp01(z), T(9)) * cov * F * T(0.45);

    if (R > T(0.001)) {
        const T X = std::sqrt(Clamp01(nx * nx + ny * ny));
        const T Y = AtMost(R, T(1));
        const T a = T(0.62) * Y + T(0.06);
        const T wrap =
            Y * SmoothStep01(Clamp01((X - (T(1) - a)) / AtLeast(a, T(1e-4)))) * cov * F * S * T(0.55);
        U = AtLeast(U, wrap);
    }
    return FiniteOr((U + V) * (T(0.55) + T(0.45) * Clamp01(t)), T(0));
}

// Adds total internal reflection and the rim reflection of the environment to
// the colour (bright channels take less). Nothing for an index near 1 or a
// flat normal.
template <typename T>
VOREL_STAGE void InnerReflection(const RenderSettingsOf<T>& rs, T nx, T ny, T nz, T blur, int32_t px,
                                 int32_t py, RgbOf<T>& colour);

// Key-light highlight for the light (lx, ly, 0.55) seen from straight ahead,
// sharpened by low Specular Blur (sb, 0..1), occluded by the drop-shadow
// coverage towards the light. dx, dy and the lens radius are taken for the
// kernels' convenience and not read.
template <typename T>
VOREL_HOST_DEVICE inline T KeyLightSpecular(T nx, T ny, T nz, T lx, T ly, T sp, T sb, T ds, T occ, T is, T w,
                                            T t, T /*dx*/, T /*dy*/, T /*lensRadius*/) {
    if (!(sp > T(0.001))) return T(0);
    const T k = std::sqrt(lx * lx + ly * ly + T(0.3025)) + T(1e-6);
    T hx = lx / k, hy = ly / k, hz = T(1) + T(0.55) / k;
    const T hl = std::sqrt(hx * hx + hy * hy + hz * hz) + T(1e-6);
    hx /= hl;
    hy /= hl;
    hz /= hl;
    T c = hx * nx + hy * ny + hz * nz;
    if (!(c > T(0.001))) return T(0);

    const T fl = ClarityFloor(t);
    const T blurTerm = T(1) - Clamp01(sb);
    const T p = (blurTerm * blurTerm * T(320) + T(12)) * (T(0.45) * fl + T(0.55));
    c = std::pow(c, p);

    const T inner = AtLeast(-(nx * lx + ny * ly), T(0)) * is * T(0.65);
    c = c * fl * (T(1) - Clamp01(inner));

    const T K = Clamp01(T(1.15) * ds * occ);
    const T result =
        sp / T(100) * c * w * (T(0.28) + T(0.72) * Clamp01(ds)) * AtLeast(T(1) - K, T(0.35)) * T(3.2);
    return FiniteOr(result, T(0));
}

// Adds the highlight a: white (mode 1 or less), in the specular colour (2) or a
// rainbow hue from the normal's angle tinted by the colour (3 or more).
template <typename T>
VOREL_STAGE void AddSpecularColor(T a, T nx, T ny, T nz, T cr, T cg, T cb, int32_t mode, RgbOf<T>& colour);

// Screen blend of amount x colour into the colour: never darkens a channel (a
// channel already above 1 is left as it is) and never exceeds 1 from 0..1.
template <typename T>
VOREL_HOST_DEVICE inline void ScreenBlend(T a, T r, T g, T b, RgbOf<T>& colour) {
    // Taking the larger of old and blended value keeps the blend from darkening:
    // a channel above 1 (float input) would otherwise be pulled towards 1, and
    // 1 - (1 - c) can round below c.
    auto blend = [a](T c, T v) {
        const T k = Clamp01(a * v);
        if (k == T(0)) return c;  // exactly unchanged: 1 - (1 - c) need not equal c
        const T screened = T(1) - (T(1) - c) * (T(1) - k);
        return screened > c ? screened : c;
    };
    colour.r = blend(colour.r, r);
    colour.g = blend(colour.g, g);
    colour.b = blend(colour.b, b);
}

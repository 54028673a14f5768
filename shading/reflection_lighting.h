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
VOREL_HOST_DEVICE double FresnelWidthExponent(double W);

// max(0.02, 1 - (1 - clamp(x, 0, 1)) x 0.65): 0.35 at 0, 1 at 1.
VOREL_HOST_DEVICE inline double ClarityFloor(double x) {
    return AtLeast(1.0 - (1.0 - Clamp01(x)) * 0.65, 0.02);
}

// 0..1: rises where coverage a falls and where the normal's z (b) turns away;
// c smoothness, d thickness.
VOREL_HOST_DEVICE inline double EdgeLightCurve(double a, double b, double c, double d) {
    const double e = SmoothStep01(Clamp01((1.0 - a) / (0.1 * d + 0.14 + 0.3 * c)));
    const double h = SmoothStep01(PowNonNegative(1.0 - a, AtLeast(1.2 - 0.75 * c, 0.32)));
    const double o = SmoothStep01(PowNonNegative(1.0 - b, AtLeast(2.8 - 1.1 * c, 1.0)));
    return SmoothStep01(Clamp01(0.4 * o + 0.8 * e + (0.35 * c + 0.3) * h));
}

// Fresnel rim strength; 0 with Fresnel Intensity F at or below 0.001.
VOREL_HOST_DEVICE inline double RimHighlight(double nx, double ny, double nz, double cov, double s,
                                             double t, double ior, double F, double ls, double lc,
                                             double W, double R) {
    if (!(F > 0.001)) return 0.0;
    const double B = SmoothFalloff(cov, s, t);
    const double v = SmoothStep01(PowNonNegative(1.0 - cov, AtLeast(1.0 - 0.7 * s, 0.3)));

    const double A = MaxOf3(0.04, PowNonNegative(1.0 - cov, AtLeast(0.55 - 0.12 * s, 0.35)),
                          1.0 - 0.92 * B);
    double z = AtMost(nz, A);
    if (s > 0.65) z = AtMost(z, AtLeast(1.0 - (0.72 + 0.22 * s) * B, 0.04));

    const double r0 = (1.0 - ior) / (1.0 + ior);
    double f = r0 * r0 + (1.0 - r0 * r0) * PowNonNegative(1.0 - z, 5.0);
    f = AtLeast(f, (0.28 + 0.38 * s) * B);
    const double I = SmoothStep01(Clamp01(f));

    const double J = EdgeLightCurve(cov, z, s, t);
    const double L = SmoothStep01(PowNonNegative(1.0 - z, AtLeast(2.0 - 0.6 * s, 1.1)));
    const double N = SmoothStep01(Clamp01(0.55 * L + 0.85 * J + 0.72 * B));

    const double P = SmoothStep01(AtLeast(nx * ls + ny * lc, 0.0) * 0.95 + 0.05);
    const double S = 0.5 + 0.5 * P;

    const double G = MaxOf3(N, (0.55 + 0.38 * s) * v, (0.4 + 0.35 * s) * B);
    const double Q = PowNonNegative(Clamp01(G), FresnelWidthExponent(W));

    double U = I * Q * cov * F * S * 2.05;
    const double V = PowNonNegative(1.0 - Clamp01(z), 9.0) * cov * F * 0.45;

    if (R > 0.001) {
        const double X = std::sqrt(Clamp01(nx * nx + ny * ny));
        const double Y = AtMost(R, 1.0);
        const double a = 0.62 * Y + 0.06;
        const double wrap =
            Y * SmoothStep01(Clamp01((X - (1.0 - a)) / AtLeast(a, 1e-4))) * cov * F * S * 0.55;
        U = AtLeast(U, wrap);
    }
    return FiniteOr((U + V) * (0.55 + 0.45 * Clamp01(t)), 0.0);
}

// Adds total internal reflection and the rim reflection of the environment to
// the colour (bright channels take less). Nothing for an index near 1 or a
// flat normal.
VOREL_HOST_DEVICE void InnerReflection(const RenderSettings& rs, double nx, double ny, double nz,
                                       double blur, int32_t px, int32_t py, Rgb& colour);

// Key-light highlight for the light (lx, ly, 0.55) seen from straight ahead,
// sharpened by low Specular Blur (sb, 0..1), occluded by the drop-shadow
// coverage towards the light. dx, dy and the lens radius are taken for the
// kernels' convenience and not read.
VOREL_HOST_DEVICE inline double KeyLightSpecular(double nx, double ny, double nz, double lx,
                                                 double ly, double sp, double sb, double ds,
                                                 double occ, double is, double w, double t,
                                                 double /*dx*/, double /*dy*/,
                                                 double /*lensRadius*/) {
    if (!(sp > 0.001)) return 0.0;
    const double k = std::sqrt(lx * lx + ly * ly + 0.3025) + 1e-6;
    double hx = lx / k, hy = ly / k, hz = 1.0 + 0.55 / k;
    const double hl = std::sqrt(hx * hx + hy * hy + hz * hz) + 1e-6;
    hx /= hl;
    hy /= hl;
    hz /= hl;
    double c = hx * nx + hy * ny + hz * nz;
    if (!(c > 0.001)) return 0.0;

    const double fl = ClarityFloor(t);
    const double blurTerm = 1.0 - Clamp01(sb);
    const double p = (blurTerm * blurTerm * 320.0 + 12.0) * (0.45 * fl + 0.55);
    c = std::pow(c, p);

    const double inner = AtLeast(-(nx * lx + ny * ly), 0.0) * is * 0.65;
    c = c * fl * (1.0 - Clamp01(inner));

    const double K = Clamp01(1.15 * ds * occ);
    const double result =
        sp / 100.0 * c * w * (0.28 + 0.72 * Clamp01(ds)) * AtLeast(1.0 - K, 0.35) * 3.2;
    return FiniteOr(result, 0.0);
}

// Adds the highlight a: white (mode 1 or less), in the specular colour (2) or a
// rainbow hue from the normal's angle tinted by the colour (3 or more).
VOREL_HOST_DEVICE void AddSpecularColor(double a, double nx, double ny, double nz, double cr,
                                        double cg, double cb, int32_t mode, Rgb& colour);

// Screen blend of amount x colour into the colour: never darkens a channel (a
// channel already above 1 is left as it is) and never exceeds 1 from 0..1.
VOREL_HOST_DEVICE inline void ScreenBlend(double a, double r, double g, double b, Rgb& colour) {
    // Taking the larger of old and blended value keeps the blend from darkening:
    // a channel above 1 (float input) would otherwise be pulled towards 1, and
    // 1 - (1 - c) can round below c.
    auto blend = [a](double c, double v) {
        const double k = Clamp01(a * v);
        if (k == 0.0) return c;  // exactly unchanged: 1 - (1 - c) need not equal c
        const double screened = 1.0 - (1.0 - c) * (1.0 - k);
        return screened > c ? screened : c;
    };
    colour.r = blend(colour.r, r);
    colour.g = blend(colour.g, g);
    colour.b = blend(colour.b, b);
}

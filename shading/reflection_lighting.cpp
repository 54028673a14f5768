/*
 * Adds reflected light to a colour that is already shaded, and supplies the exponent that shapes
 * the Fresnel rim. InnerReflection works out two weights from the normal, one for light reflected
 * inside the glass and one for a ring near the rim, and samples the environment only where a
 * weight is large enough to show. AddDimmed applies both in turn, so the ring is dimmed by what
 * the first reflection added.
 */
#include "shading/reflection_lighting.h"

#include <cmath>
#include <limits>

#include "shading/environment_lookup.h"
#include "shading/prism.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

namespace {

// Adds the environment colour e with weight m; bright channels take less.
template <typename T>
VOREL_HOST_DEVICE void AddDimmed(const RgbOf<T>& e, T m, RgbOf<T>& colour) {
    // A channel at 0 takes the full share, one at 0.5 takes 0.725 of it and one at 1 or above
    // takes 0.45.
    colour.r += e.r * m * AtLeast(T(1) - T(0.55) * Clamp01(colour.r), T(0));
    colour.g += e.g * m * AtLeast(T(1) - T(0.55) * Clamp01(colour.g), T(0));
    colour.b += e.b * m * AtLeast(T(1) - T(0.55) * Clamp01(colour.b), T(0));
}

}  // namespace

// A width of 0 gives 6, 0.0625 gives 3.4 and 1 gives 0.8. RimHighlight raises a value in 0..1 to
// this power, so a larger exponent makes a narrower rim.
template <typename T>
VOREL_HOST_DEVICE T FresnelWidthExponent(T W) {
#if defined(__CUDA_ARCH__)
    return (T(1) - std::pow(Clamp01(W), T(0.25))) * T(5.2) + T(0.8);
#else
    // A processor thread keeps the last width's exponent: a frame asks for one
    // width. NaN never equals the kept width, so it is always worked out afresh.
    thread_local T keptWidth = std::numeric_limits<T>::quiet_NaN();
    thread_local T keptExponent = T(0);
    if (W != keptWidth) {
        keptExponent = (T(1) - std::pow(Clamp01(W), T(0.25))) * T(5.2) + T(0.8);
        keptWidth = W;
    }
    return keptExponent;
#endif
}

template <typename T>
VOREL_HOST_DEVICE void InnerReflection(const RenderSettingsOf<T>& rs, T nx, T ny, T nz, T blur, int32_t px,
                                       int32_t py, RgbOf<T>& colour) {
    const T e = AtLeast(rs.refractionIndex, T(1.001));
    // The strength is 0 at an index of 1.02 and reaches 1 at about 1.475.
    T f = (e - T(1.02)) * T(2.2);
    if (f < T(0)) return;
    f = AtMost(f, T(1));
    if (!(f > T(0.01))) return;

    const T l = std::sqrt(Clamp01(nx * nx + ny * ny));
    const T c = Clamp01(nz);
    const T b = Clamp01(T(1) - c);
    // The length divides the normal below, so a flat normal must leave here.
    if (l < T(1e-4) || !std::isfinite(nx) || !std::isfinite(ny)) return;

    const T ti = std::acos(c);
    const T sinTi = std::sin(ti);
    if (sinTi / e < T(0.999)) {
        // Snell's law: the angle of the ray once it is inside the glass.
        const T tt = std::asin(sinTi / e);
        // The term inside fabs is the rate at which 2 ti - 4 tt changes with ti. Where it nears 0,
        // neighbouring rays leave together and the reflection brightens; the added 0.35 keeps the
        // quotient finite there.
        const T m = f * std::pow(b, T(0.6)) * T(0.32) /
                    (std::fabs(T(2) - T(4) * std::cos(ti) / (AtLeast(std::cos(tt), T(0.001)) * e)) + T(0.35));
        if (m > T(0.008)) {
            // Up to a half turn, 2 ti - 4 tt is the deflection of a ray that enters a sphere,
            // reflects once inside and leaves.
            const T k = std::sin(T(2) * ti - T(4) * tt);
            const RgbOf<T> env = SampleEnvReflection(rs, nx / l * k, ny / l * k, T(0.65) * blur, px, py);
            AddDimmed(env, m, colour);
        }
    }

    // o rises from l = 0.8 to 0.97 and u from 0.972 to 1, so their product below is a ring that
    // fades out again at the very edge.
    const T o = SmoothStep01(Clamp01((l - T(0.8)) / T(0.17)));
    const T u = SmoothStep01(Clamp01((l - T(0.972)) / T(0.028)));
    const T v = (T(1) - u) * o * f * T(0.38);
    if (v > T(0.006)) {
        const RgbOf<T> env = SampleEnvReflection(rs, -nx / l, -ny / l, T(0.3) * blur, px, py);
        AddDimmed(env, v, colour);
    }
}

template <typename T>
VOREL_HOST_DEVICE void AddSpecularColor(T a, T nx, T ny, T nz, T cr, T cg, T cb, int32_t mode,
                                        RgbOf<T>& colour) {
    // The negated comparison rejects NaN along with negative and negligible highlights.
    if (!(a >= T(1e-8)) || !std::isfinite(a)) return;
    if (mode <= 1) {
        colour.r += a;
        colour.g += a;
        colour.b += a;
    } else if (mode == 2) {
        colour.r += a * cr;
        colour.g += a * cg;
        colour.b += a * cb;
    } else {
        // The factor is 1 / (2 pi), making the angle a fraction of a turn; Fract brings negative
        // angles into range, so -0.25 becomes 0.75.
        const T turn = Fract(std::atan2(ny, nx) * T(0.15915494309189535));
        // Tilt moves the hue by up to 0.28, and the clamp holds it at the ramp's end: a turn of
        // 0.9 at nz = 0 gives 1, not a wrapped 0.18.
        const T h = Clamp01(turn + (T(1) - Clamp01(nz)) * T(0.28));
        const RgbOf<T> hue = HueToRgb(h);
        // The 0.18 base leaves some light in channels where the hue is 0.
        colour.r += (T(0.18) + T(0.82) * hue.r) * a * cr;
        colour.g += (T(0.18) + T(0.82) * hue.g) * a * cg;
        colour.b += (T(0.18) + T(0.82) * hue.b) * a * cb;
    }
}

// The stages of this file in both number types.
#define VOREL_REFLECTION_LIGHTING_STAGES(T)                                                               \
    template T FresnelWidthExponent<T>(T W);                                                              \
    template void InnerReflection<T>(const RenderSettingsOf<T>& rs, T nx, T ny, T nz, T blur, int32_t px, \
                                     int32_t py, RgbOf<T>& colour);                                       \
    template void AddSpecularColor<T>(T a, T nx, T ny, T nz, T cr, T cg, T cb, int32_t mode,              \
                                      RgbOf<T> & colour);
VOREL_SHADING_NUMBER_TYPES(VOREL_REFLECTION_LIGHTING_STAGES)

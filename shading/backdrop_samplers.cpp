/*
 * Gives each backdrop sampler one entry point that takes the pixel format as a run-time code. Each
 * one first rejects worlds and coordinates it cannot read, then WithPixelLayout turns the code
 * into a layout type and the matching template does the read. The tests must come first, because
 * the templates receive the world by reference. SampleBox4 alone combines several reads, and hands
 * small radii to SampleBilinearCoverage.
 */
#include "shading/backdrop_samplers.h"

#include "common/pixel_format.h"
#include "shading/edge_addressing.h"
#include "shading/sampler_templates.h"

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleBilinearExtended(const PF_EffectWorld* world, int32_t code, T x, T y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {T(0), T(0), T(0)};
    return WithPixelLayout(code, [&](auto layout) {
        return BilinearExtendedT<decltype(layout)>(*world, x, y);
    });
}

template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> SampleBilinearCoverage(const PF_EffectWorld* world, int32_t code, T x, T y) {
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {T(0), T(0), T(0), T(0)};
    return WithPixelLayout(code, [&](auto layout) {
        return BilinearCoverageT<decltype(layout)>(*world, x, y);
    });
}

template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> SampleBox4(const PF_EffectWorld* world, int32_t code, T x, T y, T r) {
    // A NaN radius also takes this single read; an infinite one passes on and is turned away by
    // the next test.
    if (!(r >= T(0.75))) return SampleBilinearCoverage(world, code, x, y);
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y) || !std::isfinite(r)) {
        return {T(0), T(0), T(0), T(0)};
    }
    return WithPixelLayout(code, [&](auto layout) {
        using L = decltype(layout);
        // Half the radius, so r = 2 puts the taps one pixel from the centre on both axes.
        const T e = T(0.5) * (T(kSampleCoordLimit) < r ? T(kSampleCoordLimit) : r);
        const T offsets[4][2] = {{-e, -e}, {e, -e}, {-e, e}, {e, e}};
        T r_ = T(0), g = T(0), b = T(0), cover = T(0);
        for (const auto& o : offsets) {
            T tx = x + o[0], ty = y + o[1];
            // The offset can carry a tap beyond the limit again, so each tap is brought back. The
            // result can be ignored since x, y and e are finite here.
            SafeSampleCoords(tx, ty);
            const RgbAOf<T> t = BilinearCoverageT<L>(*world, tx, ty);
            if (t.a <= T(1e-9)) continue;
            r_ += t.a * t.r;
            g += t.a * t.g;
            b += t.a * t.b;
            cover += t.a;
        }
        if (cover <= T(1e-9)) return RgbAOf<T>{T(0), T(0), T(0), T(0)};
        // Taps of red 0.8 at coverage 1 and red 0.2 at coverage 0.5, the others empty, give red
        // 0.9 / 1.5 = 0.6 and .a 1.5 / 4 = 0.375.
        return RgbAOf<T>{r_ / cover, g / cover, b / cover, cover / T(4)};
    });
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleBicubicClamped(const PF_EffectWorld* world, int32_t code, T x, T y,
                                                SameNumberT<T>* gradX, SameNumberT<T>* gradY) {
    // Cleared before the tests, so a caller never finds its gradients unset after an early return.
    if (gradX != nullptr) *gradX = T(0);
    if (gradY != nullptr) *gradY = T(0);
    if (!WorldSampleable(world, code) || !SafeSampleCoords(x, y)) return {T(0), T(0), T(0)};
    return WithPixelLayout(code, [&](auto layout) {
        return BicubicClampedT<decltype(layout)>(*world, x, y, gradX, gradY);
    });
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleBicubicWrapped(const PF_EffectWorld* world, int32_t code, T u, T v) {
    // u and v are map coordinates rather than pixels, so they need only be finite and skip the
    // pixel coordinate limit.
    if (!WorldSampleable(world, code) || !std::isfinite(u) || !std::isfinite(v)) {
        return {T(0), T(0), T(0)};
    }
    return WithPixelLayout(code, [&](auto layout) {
        return BicubicWrappedT<decltype(layout)>(*world, u, v);
    });
}

// The stages of this file in both number types.
#define VOREL_BACKDROP_SAMPLERS_STAGES(T)                                                              \
    template RgbOf<T> SampleBilinearExtended<T>(const PF_EffectWorld* world, int32_t code, T x, T y);  \
    template RgbAOf<T> SampleBilinearCoverage<T>(const PF_EffectWorld* world, int32_t code, T x, T y); \
    template RgbAOf<T> SampleBox4<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T r);        \
    template RgbOf<T> SampleBicubicClamped<T>(const PF_EffectWorld* world, int32_t code, T x, T y,     \
                                              SameNumberT<T>* gradX, SameNumberT<T>* gradY);           \
    template RgbOf<T> SampleBicubicWrapped<T>(const PF_EffectWorld* world, int32_t code, T u, T v);
VOREL_SHADING_NUMBER_TYPES(VOREL_BACKDROP_SAMPLERS_STAGES)

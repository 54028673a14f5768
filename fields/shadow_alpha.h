// The pre-blurred glass alpha of the soft drop shadow (also made when only
// caustics are on): a padded coverage plane blurred once with the radius the
// shading would otherwise gather tap by tap.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "shading/pixel_access.h"

// Decides whether a shadow plane is wanted and how wide (PlanShadowAlpha of
// the frame's settings) and builds it.
void PrepareShadowAlpha(RenderSettings* settings, const PF_EffectWorld* glassWorld);

// Clears the five shadow fields, then builds the plane for the blur extent
// (nothing below 12, for format 4 or without pixels).
void BuildShadowAlphaBlur(RenderSettings* settings, const PF_EffectWorld* glassWorld, double extent);

// The plane's value at glass pixel (j, i) before the blur: the coverage at the
// corner point (j + 1/2, i + 1/2), the mean of the 2 x 2 pixels j..j + 1,
// i..i + 1, pixels outside the world and coverage that is NaN or infinite
// counting as 0 (so the blur cannot spread it over the whole plane). The GPU
// fills its plane with the same function, in float (T) where the processor
// sums in double.
template <typename T>
VOREL_HOST_DEVICE inline float ShadowCornerCoverage(const PF_EffectWorld* world, int32_t format, int64_t j,
                                                    int64_t i) {
    T sum = T(0);
    for (int64_t y = i; y <= i + 1; ++y) {
        for (int64_t x = j; x <= j + 1; ++x) {
            if (x < 0 || y < 0 || x >= world->width || y >= world->height) continue;
            const T a = WorldAlphaAt<T>(world, format, static_cast<int32_t>(x), static_cast<int32_t>(y));
            sum += std::isfinite(a) ? a : T(0);
        }
    }
    return static_cast<float>(T(0.25) * sum);
}

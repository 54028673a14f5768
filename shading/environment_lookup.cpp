/*
 * Turns a direction into a colour of the environment. A direction is rotated, converted to map
 * coordinates, shifted by the layer and frame offsets, wrapped with Fract, and then read either
 * once or as a disc of taps; without a readable map the studio functions take over. The disc
 * average knows nothing of maps: it calls a sampler through a function pointer with an opaque
 * context, and the map read supplies both. No state is kept between calls, so the result depends
 * on the settings, the direction and the pixel that turns the disc.
 */
#include "shading/environment_lookup.h"

#include <cmath>

#include "common/pixel_format.h"
#include "shading/backdrop_samplers.h"
#include "shading/pixel_scale.h"
#include "shading/shading_tables_data.h"
#include "shading/studio_environment.h"
#include "shading/table_builders.h"

namespace {

// Tap sets for 16, 28, 44 and 64 taps (table_builders.h).
VOREL_NUMBER_TABLE_DEFINE(DiscBlurTablesOf, kDiscBlurTables, , VOREL_DISC_BLUR_TABLES)

template <typename T>
VOREL_HOST_DEVICE bool EnvMapReadable(const RenderSettingsOf<T>& rs) {
    // Both environment samplers test this before they touch rs.envWorld, whose width and height
    // they read and divide by.
    return WorldSampleable(rs.envWorld, rs.envFormat);
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE T EnvMappingSize(const RenderSettingsOf<T>& rs) {
    // A NaN size fails the comparison and an infinite one fails isfinite, so both end as 1 and
    // cannot reach the divisions in EnvDirectionToUv.
    return rs.envSize > T(0.05) && std::isfinite(rs.envSize) ? rs.envSize : T(1);
}

template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> EnvDirectionToUv(T x, T y, int32_t flat, T s) {
    // The same limits as EnvMappingSize, repeated for callers that pass a size of their own. The
    // negated comparison also catches NaN.
    if (!(s > T(0.05)) || !std::isfinite(s)) s = T(1);
    // The flat result is left unwrapped; the samplers below apply Fract after adding their
    // offsets. Here v grows with y, while in the spherical branch it falls.
    if (flat == 1) return {x * T(0.5) / s + T(0.5), y * T(0.5) / s + T(0.5)};
    // The floor of 0.02 keeps z at 0.14 or more, so directions at or beyond the unit circle still
    // get a definite angle from atan2.
    const T z = std::sqrt(AtLeast(T(1) - x * x - y * y, T(0.02)));
    const T a = std::atan2(x, z);
    // Without the clamp a y slightly beyond 1 would make asin return NaN.
    const T p = std::asin(ClampTo(y, -T(1), T(1)));
    // Half of the size's deviation from 1 counts here: a size of 3 widens the mapping by 2.
    const T sw = (s - T(1)) * T(0.5) + T(1);
    // The factor is 1 / (2 pi), so a full turn spans the map. For x = 0.5, y = 0 and size 1, z is
    // 0.866, a is 0.5236 and u is 0.583.
    const T u = a * T(0.15915494) / sw + T(0.5);
    return {u - std::floor(u), T(0.5) - p * T(0.31830989) / sw};
}

template <typename T>
VOREL_HOST_DEVICE T EnvOffsetU(const RenderSettingsOf<T>& rs, T px, T mapWidth) {
    if (!(mapWidth > T(0))) return T(0);
    // A flat map lies over the frame: a supersampled frame's pixel reads it
    // at the point of the frame it lies at.
    if (rs.envFlat == 1) return (FramePoint(rs, px) + rs.envOffsetX) / mapWidth;
    // Spherical mapping ignores px; the cut padding is taken off so that it does not shift the
    // map.
    return (rs.envOffsetX - rs.cutPad) / mapWidth;
}

template <typename T>
VOREL_HOST_DEVICE int32_t DiscBlurTapCount(T c) {
    // Written as a negation so that a NaN radius gives one tap. The later limits are strict: a
    // radius of exactly 12 already takes 28 taps.
    if (!(c >= T(0.5))) return 1;
    if (c < T(12)) return 16;
    if (c < T(30)) return 28;
    if (c < T(60)) return 44;
    return 64;
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> DiscBlurSample(T cx, T cy, T c, int32_t px, int32_t py, DiscSamplerOf<T> sampler,
                                          const void* context) {
    // Read before the tap count is known because it is needed either way: as the whole result for
    // a tiny radius, or as the first term of the sum.
    const RgbOf<T> centre = sampler(context, cx, cy);
    const int32_t n = DiscBlurTapCount(c);
    if (n == 1) return centre;
    const DiscBlurTablesOf<T>& tables = VOREL_NUMBER_TABLE(kDiscBlurTables, T);
    // The set is found by its count, so the counts in the tables must match those of
    // DiscBlurTapCount; without a match the fourth set is used.
    const DiscTapSetOf<T>* set = &tables.sets[3];
    for (const DiscTapSetOf<T>& s : tables.sets) {
        if (s.count == n) {
            set = &s;
            break;
        }
    }
    // One angle per pixel turns the whole pattern, which trades visible rings for fine noise. It
    // depends on the pixel alone, so a repeated render gives the same picture.
    const T theta = PixelHash01<T>(PixelSeed(px, py)) * T(kTwoPi);
    const T ct = std::cos(theta), st = std::sin(theta);
    RgbOf<T> sum = centre;
    T weights = T(1);
    for (int32_t j = 0; j < n; ++j) {
        const T ox = set->x[j] * ct - set->y[j] * st;
        const T oy = set->y[j] * ct + set->x[j] * st;
        const RgbOf<T> tap = sampler(context, cx + c * ox, cy + c * oy);
        sum.r += tap.r * set->w[j];
        sum.g += tap.g * set->w[j];
        sum.b += tap.b * set->w[j];
        weights += set->w[j];
    }
    // The divisor includes the centre's weight of 1, matching the sum that started from the centre
    // colour.
    return {sum.r / weights, sum.g / weights, sum.b / weights};
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleSourceCallback(const void* context, T x, T y) {
    const SampleSourceDescOf<T>& d = *static_cast<const SampleSourceDescOf<T>*>(context);
    // Sizes below 1 count as 1, which keeps the tiled division finite.
    const T tw = AtLeast(d.tileWidth, T(1)), th = AtLeast(d.tileHeight, T(1));
    if (d.tiled) return SampleBicubicWrapped(d.world, d.code, x / tw + d.offsetU, y / th + d.offsetV);
    return SampleBilinearExtended(d.world, d.code, d.offsetU * tw + x, d.offsetV * th + y);
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleEnvMapBlurred(const PF_EffectWorld* world, int32_t code, T u, T v,
                                               T mapWidth, T mapHeight, T blur, int32_t px, int32_t py) {
    if (!WorldSampleable(world, code)) return {T(0), T(0), T(0)};
    const T b = blur / T(100);
    if (b > T(0.001)) {
        const T side = mapWidth > mapHeight ? mapWidth : mapHeight;
        // The square makes low blur settings gentle. On a 2000 x 1000 map, blur 50 gives 280 *
        // 0.25 = 70 pixels and 64 taps; blur 4 gives 0.45 and falls through to the single read.
        const T r = AtLeast(T(0.14) * side, T(12)) * b * b;
        if (r >= T(0.5)) {
            // The disc is centred on (0, 0) because u and v already sit in the descriptor. It
            // lives on the stack, which suffices as the call below finishes before it goes.
            const SampleSourceDescOf<T> desc{world, code, u, v, mapWidth, mapHeight, 1};
            return DiscBlurSample(T(0), T(0), r, px, py, SampleSourceCallback, &desc);
        }
    }
    return SampleBicubicWrapped(world, code, u, v);
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleEnvReflection(const RenderSettingsOf<T>& rs, T dx, T dy, T blur, int32_t px,
                                               int32_t py) {
    const T angle = rs.envRotationDeg * T(3.1415926535) / T(180);
    if (EnvMapReadable(rs)) {
        const T W = rs.envWorld->width, H = rs.envWorld->height;
        const T c = std::cos(angle), s = std::sin(angle);
        const Vec2Of<T> m =
            EnvDirectionToUv(c * dx - s * dy, s * dx + c * dy, rs.envFlat, EnvMappingSize(rs));
        // The same shift as EnvOffsetU, kept in map pixels until the division by W in the next
        // step.
        const T t = rs.envFlat == 1 ? FramePoint(rs, T(px)) + rs.envOffsetX : rs.envOffsetX - rs.cutPad;
        const T u = Fract(t / W + rs.envLayerOffsetX + m.x);
        const T v = Fract(m.y + rs.envLayerOffsetY);
        return SampleEnvMapBlurred(rs.envWorld, rs.envFormat, u, v, W, H, blur, px, py);
    }
    // The studio has to be on and reflecting here, whereas SampleEnvBackdrop does not look at
    // studioRefl.
    if (rs.studioOff == 0 && rs.studioRefl > T(0.001)) {
        return SampleStudioBlurred(rs, dx, dy, angle, blur, px, py);
    }
    return {T(0), T(0), T(0)};
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleEnvBackdrop(const RenderSettingsOf<T>& rs, T dx, T dy, T angle, int32_t px,
                                             int32_t py) {
    if (EnvMapReadable(rs)) {
        const T W = rs.envWorld->width, H = rs.envWorld->height;
        const T c = std::cos(angle), s = std::sin(angle);
        const Vec2Of<T> m =
            EnvDirectionToUv(c * dx - s * dy, s * dx + c * dy, rs.envFlat, EnvMappingSize(rs));
        const bool flat = rs.envFlat == 1;
        // Placed by the output origin instead of the environment offsets. Flat mapping adds the
        // pixel's point on the frame; spherical mapping takes the origin alone.
        const T u = Fract((static_cast<T>(rs.outputOriginX) + (flat ? FramePoint(rs, T(px)) : T(0))) / W + m.x);
        const T v = Fract((static_cast<T>(rs.outputOriginY) + (flat ? FramePoint(rs, T(py)) : T(0))) / H + m.y);
        return SampleEnvMapBlurred(rs.envWorld, rs.envFormat, u, v, W, H, T(0), px, py);
    }
    if (rs.studioOff == 1) return {T(0), T(0), T(0)};
    return SampleStudio(rs, dx, dy, angle, T(0.1) * rs.studioPanU, T(0.1) * rs.studioPanV, 0);
}

// The stages of this file in both number types.
#define VOREL_ENVIRONMENT_LOOKUP_STAGES(T)                                                                  \
    template T EnvMappingSize<T>(const RenderSettingsOf<T>& rs);                                            \
    template Vec2Of<T> EnvDirectionToUv<T>(T x, T y, int32_t flat, T s);                                    \
    template T EnvOffsetU<T>(const RenderSettingsOf<T>& rs, T px, T mapWidth);                              \
    template int32_t DiscBlurTapCount<T>(T c);                                                              \
    template RgbOf<T> DiscBlurSample<T>(T cx, T cy, T c, int32_t px, int32_t py, DiscSamplerOf<T> sampler,  \
                                        const void* context);                                               \
    template RgbOf<T> SampleSourceCallback<T>(const void* context, T x, T y);                               \
    template RgbOf<T> SampleEnvMapBlurred<T>(const PF_EffectWorld* world, int32_t code, T u, T v,           \
                                             T mapWidth, T mapHeight, T blur, int32_t px, int32_t py);      \
    template RgbOf<T> SampleEnvReflection<T>(const RenderSettingsOf<T>& rs, T dx, T dy, T blur, int32_t px, \
                                             int32_t py);                                                   \
    template RgbOf<T> SampleEnvBackdrop<T>(const RenderSettingsOf<T>& rs, T dx, T dy, T angle, int32_t px,  \
                                           int32_t py);
// The templates are defined in this source file, so other sources can link only to the instances
// made here. A new stage needs its line in the macro above.
VOREL_SHADING_NUMBER_TYPES(VOREL_ENVIRONMENT_LOOKUP_STAGES)

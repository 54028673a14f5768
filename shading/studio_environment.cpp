/*
 * Turns a reflection direction into a grey level from a studio map and grades it into a slightly
 * cool colour. A single read maps the direction to u and v, blends four texels, then applies
 * contrast and brightness. The soft read starts from such a read and adds weighted taps on a
 * spiral around the same direction; the blurred read only works out a combined blur and passes it
 * on. Nothing is kept between calls, so a result depends on the settings, the map and the
 * arguments alone.
 */
#include "shading/studio_environment.h"

#include <cmath>

#include "resources/studio_maps.h"
#include "shading/stage_vectors.h"

namespace {

// Does no bounds check: row and column must already lie inside the map, which the clamps in
// SampleStudioMap see to.
template <typename T>
VOREL_HOST_DEVICE T Texel(const uint8_t* map, int64_t row, int64_t column) {
    return map[row * kStudioMapWidth + column];
}

}  // namespace

#if !VOREL_IN_KERNEL
const uint8_t* StudioMapForType(int32_t studioType) {
    switch (studioType) {
        case 1: return StudioMapClassic;
        case 3: return StudioMapTwoWindows;
        default: return StudioMapBigSoftbox;
    }
}
#endif

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleStudioMap(const RenderSettingsOf<T>& rs, T x, T y, T t, T pu, T pv,
                                           int32_t flat) {
    const uint8_t* map = StudioMapOf(rs);
    if (map == nullptr) return {T(0), T(0), T(0)};
    x = FiniteOr(x, T(0));
    y = FiniteOr(y, T(0));
    t = FiniteOr(t, T(0));
    pu = FiniteOr(pu, T(0));
    pv = FiniteOr(pv, T(0));
    // A size of 0.05 or less, or a non-finite one, reads as 1, so the divisions by g and gs below
    // cannot hit zero.
    const T g = rs.envSize > T(0.05) && std::isfinite(rs.envSize) ? rs.envSize : T(1);
    T u, v;
    if (flat == 1) {
        // The direction is turned by t and halved, so -1..1 spans the map once: with t = 0, g = 1
        // and no pan, x = 0.5 gives u = 0.75 and y = 1 gives v = 0, the first row.
        const T w = (std::sin(t) * x + std::cos(t) * y) * T(0.5);
        u = (std::cos(t) * x - std::sin(t) * y) * T(0.5) / g + T(0.5);
        v = T(0.5) - w / g + pv;
    } else {
        // tanh(r) / r keeps long directions inside the sphere (and is finite for
        // every finite r: tanh saturates at 1).
        const T r = std::hypot(x, y);
        const T k = r > T(1e-5) ? std::tanh(r) / r : T(1);
        const T xs = k * x, ys = k * y;
        const T z = std::sqrt(AtLeast(T(1) - xs * xs - ys * ys, T(0)));
        const T a = std::atan2(xs, z);
        const T p = std::asin(ClampTo(ys, -T(1), T(1))) * T(0.31830989);
        // Size acts more gently here than in the flat mapping: g = 2 divides by 1.35, and the
        // smallest accepted g still leaves gs above 0.66.
        const T gs = (g - T(1)) * T(0.35) + T(1);
        u = a * T(0.15915494) / gs + T(0.5) + t * T(0.15915494);
        v = T(0.5) - p / gs + pv;
    }
    const T variation = FiniteOr(rs.studioVariation, T(0));
    // Horizontally the map wraps, so a variation of 250 shifts the read by a quarter of its width;
    // vertically v is clamped and the end rows repeat.
    const T h = Fract(u + pu + variation * T(0.001)) * (kStudioMapWidth - 1);
    int64_t c0 = static_cast<int64_t>(h);
    if (c0 > kStudioMapWidth - 1) c0 = kStudioMapWidth - 1;
    // The last column blends with column 0, which closes the seam of the wrap.
    const int64_t c1 = c0 + 1 >= kStudioMapWidth ? 0 : c0 + 1;
    const T q = ClampTo(v, T(0), T(1)) * (kStudioMapHeight - 1);
    const int64_t r0 = static_cast<int64_t>(q);
    const int64_t r1 = r0 + 1 < kStudioMapHeight ? r0 + 1 : kStudioMapHeight - 1;
    const T fx = h - static_cast<T>(c0), fy = q - static_cast<T>(r0);
    const T top = Texel<T>(map, r0, c0) + (Texel<T>(map, r0, c1) - Texel<T>(map, r0, c0)) * fx;
    const T bottom = Texel<T>(map, r1, c0) + (Texel<T>(map, r1, c1) - Texel<T>(map, r1, c0)) * fx;
    const T val = (top + (bottom - top) * fy) / T(255);

    const T k = rs.studioContrast > T(0.01) ? rs.studioContrast : T(1);
    // Contrast pivots on mid grey: a value of 0.6 at contrast 2 becomes 0.7 before brightness is
    // added.
    const T Y = Clamp01((val - T(0.5)) * k + T(0.5) + FiniteOr(rs.studioBrightness, T(0)));
    return {T(0.99) * Y, Y, T(1.03) * Y};
}

template <typename T>
VOREL_HOST_DEVICE int32_t StudioSoftTapCount(T qualityFactor) {
    const T q = FiniteOr(qualityFactor, T(0));
    const int32_t floorTaps = q < T(0.34) ? 2 : 3;
    // A quality of 0.8 gives 8, which the cap below High cuts to 6; 1.0 gives 10, doubled to 20 on
    // return. NaN counts as 0 and ends at the floor of 2.
    int32_t k = static_cast<int32_t>(ClampTo(T(10) * q, T(0), T(10)));
    if (k < floorTaps) k = floorTaps;
    if (q < T(0.999) && k > 6) k = 6;
    return q > T(0.999) ? 2 * k : k;
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleStudioSoft(const RenderSettingsOf<T>& rs, T x, T y, T t, T b, int32_t px,
                                            int32_t py) {
    const RgbOf<T> centre = SampleStudio(rs, x, y, t, rs.studioPanU, rs.studioPanV, rs.envFlat);
    const T h = b / T(100);
    // The negated test also catches NaN, so an unusable, negative or very small blur costs one
    // read.
    if (!(h >= T(0)) || AtMost(h, T(1)) <= T(0.02)) return centre;
    const T radiusScale = AtMost(h, T(1)) * T(0.55);
    const int32_t n = StudioSoftTapCount(rs.qualityFactor);
    const T theta = PixelHash01<T>(PixelSeed(px, py)) * T(kTwoPi);
    RgbOf<T> sum = centre;
    T weights = T(1);
    for (int32_t i = 0; i < n; ++i) {
        // The square root of evenly spaced s spreads the taps evenly over the disc's area. With n
        // = 2, s is 0.25 and 0.75, the radii are 0.5 and 0.87 of the full radius, and the weights
        // about 0.56 and 0.18.
        const T s = (i + T(0.5)) / n;
        const T radius = std::sqrt(s) * radiusScale;
        const T angle = i * T(2.39996323) + theta;
        const RgbOf<T> tap = SampleStudio(rs, x + std::cos(angle) * radius, y + std::sin(angle) * radius, t,
                                          rs.studioPanU, rs.studioPanV, rs.envFlat);
        const T w = std::exp(-T(2.3) * s);
        sum.r += tap.r * w;
        sum.g += tap.g * w;
        sum.b += tap.b * w;
        weights += w;
    }
    // Dividing by the summed weights, the centre's 1 included, keeps an evenly lit map at its own
    // brightness.
    return {sum.r / weights, sum.g / weights, sum.b / weights};
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleStudioBlurred(const RenderSettingsOf<T>& rs, T x, T y, T t, T b, int32_t px,
                                               int32_t py) {
    return SampleStudioSoft(rs, x, y, t, AtMost(T(100) * rs.studioBlur + b, T(100)), px, py);
}

// The stages of this file in both number types.
#define VOREL_STUDIO_ENVIRONMENT_STAGES(T)                                                                  \
    template RgbOf<T> SampleStudioMap<T>(const RenderSettingsOf<T>& rs, T x, T y, T t, T pu, T pv,          \
                                         int32_t flat);                                                     \
    template int32_t StudioSoftTapCount<T>(T qualityFactor);                                                \
    template RgbOf<T> SampleStudioSoft<T>(const RenderSettingsOf<T>& rs, T x, T y, T t, T b, int32_t px,    \
                                          int32_t py);                                                      \
    template RgbOf<T> SampleStudioBlurred<T>(const RenderSettingsOf<T>& rs, T x, T y, T t, T b, int32_t px, \
                                             int32_t py);
VOREL_SHADING_NUMBER_TYPES(VOREL_STUDIO_ENVIRONMENT_STAGES)

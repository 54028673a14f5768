#include "shading/studio_environment.h"

#include <cmath>

#include "resources/studio_maps.h"
#include "shading/stage_vectors.h"

namespace {

VOREL_HOST_DEVICE double Texel(const uint8_t* map, int64_t row, int64_t column) {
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

VOREL_STAGE Rgb SampleStudioMap(const RenderSettings& rs, double x, double y, double t, double pu,
                                double pv, int32_t flat) {
    const uint8_t* map = StudioMapOf(rs);
    if (map == nullptr) return {0.0, 0.0, 0.0};
    x = FiniteOr(x, 0.0);
    y = FiniteOr(y, 0.0);
    t = FiniteOr(t, 0.0);
    pu = FiniteOr(pu, 0.0);
    pv = FiniteOr(pv, 0.0);
    const double g = rs.envSize > 0.05 && std::isfinite(rs.envSize) ? rs.envSize : 1.0;
    double u, v;
    if (flat == 1) {
        const double w = (std::sin(t) * x + std::cos(t) * y) * 0.5;
        u = (std::cos(t) * x - std::sin(t) * y) * 0.5 / g + 0.5;
        v = 0.5 - w / g + pv;
    } else {
        // tanh(r) / r keeps long directions inside the sphere (and is finite for
        // every finite r: tanh saturates at 1).
        const double r = std::hypot(x, y);
        const double k = r > 1e-5 ? std::tanh(r) / r : 1.0;
        const double xs = k * x, ys = k * y;
        const double z = std::sqrt(AtLeast(1.0 - xs * xs - ys * ys, 0.0));
        const double a = std::atan2(xs, z);
        const double p = std::asin(ClampTo(ys, -1.0, 1.0)) * 0.31830989;
        const double gs = (g - 1.0) * 0.35 + 1.0;
        u = a * 0.15915494 / gs + 0.5 + t * 0.15915494;
        v = 0.5 - p / gs + pv;
    }
    const double variation = FiniteOr(rs.studioVariation, 0.0);
    const double h = Fract(u + pu + variation * 0.001) * (kStudioMapWidth - 1);
    int64_t c0 = static_cast<int64_t>(h);
    if (c0 > kStudioMapWidth - 1) c0 = kStudioMapWidth - 1;
    const int64_t c1 = c0 + 1 >= kStudioMapWidth ? 0 : c0 + 1;
    const double q = ClampTo(v, 0.0, 1.0) * (kStudioMapHeight - 1);
    const int64_t r0 = static_cast<int64_t>(q);
    const int64_t r1 = r0 + 1 < kStudioMapHeight ? r0 + 1 : kStudioMapHeight - 1;
    const double fx = h - static_cast<double>(c0), fy = q - static_cast<double>(r0);
    const double top = Texel(map, r0, c0) + (Texel(map, r0, c1) - Texel(map, r0, c0)) * fx;
    const double bottom = Texel(map, r1, c0) + (Texel(map, r1, c1) - Texel(map, r1, c0)) * fx;
    const double val = (top + (bottom - top) * fy) / 255.0;

    const double k = rs.studioContrast > 0.01 ? rs.studioContrast : 1.0;
    const double Y = Clamp01((val - 0.5) * k + 0.5 + FiniteOr(rs.studioBrightness, 0.0));
    return {0.99 * Y, Y, 1.03 * Y};
}

VOREL_STAGE int32_t StudioSoftTapCount(double qualityFactor) {
    const double q = FiniteOr(qualityFactor, 0.0);
    const int32_t floorTaps = q < 0.34 ? 2 : 3;
    int32_t k = static_cast<int32_t>(ClampTo(10.0 * q, 0.0, 10.0));
    if (k < floorTaps) k = floorTaps;
    if (q < 0.999 && k > 6) k = 6;
    return q > 0.999 ? 2 * k : k;
}

VOREL_STAGE Rgb SampleStudioSoft(const RenderSettings& rs, double x, double y, double t, double b,
                                 int32_t px, int32_t py) {
    const Rgb centre = SampleStudio(rs, x, y, t, rs.studioPanU, rs.studioPanV, rs.envFlat);
    const double h = b / 100.0;
    if (!(h >= 0.0) || AtMost(h, 1.0) <= 0.02) return centre;
    const double radiusScale = AtMost(h, 1.0) * 0.55;
    const int32_t n = StudioSoftTapCount(rs.qualityFactor);
    const double theta = PixelHash01(PixelSeed(px, py)) * kTwoPi;
    Rgb sum = centre;
    double weights = 1.0;
    for (int32_t i = 0; i < n; ++i) {
        const double s = (i + 0.5) / n;
        const double radius = std::sqrt(s) * radiusScale;
        const double angle = i * 2.39996323 + theta;
        const Rgb tap = SampleStudio(rs, x + std::cos(angle) * radius, y + std::sin(angle) * radius,
                                     t, rs.studioPanU, rs.studioPanV, rs.envFlat);
        const double w = std::exp(-2.3 * s);
        sum.r += tap.r * w;
        sum.g += tap.g * w;
        sum.b += tap.b * w;
        weights += w;
    }
    return {sum.r / weights, sum.g / weights, sum.b / weights};
}

VOREL_STAGE Rgb SampleStudioBlurred(const RenderSettings& rs, double x, double y, double t,
                                    double b, int32_t px, int32_t py) {
    return SampleStudioSoft(rs, x, y, t, AtMost(100.0 * rs.studioBlur + b, 100.0), px, py);
}

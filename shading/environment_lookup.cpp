#include "shading/environment_lookup.h"

#include <cmath>

#include "common/pixel_format.h"
#include "shading/backdrop_samplers.h"
#include "shading/shading_tables_data.h"
#include "shading/studio_environment.h"
#include "shading/table_builders.h"

namespace {

// Tap sets for 16, 28, 44 and 64 taps (table_builders.h).
VOREL_TABLE_DEFINE(DiscBlurTables, kDiscBlurTables, , VOREL_DISC_BLUR_TABLES)

VOREL_HOST_DEVICE bool EnvMapReadable(const RenderSettings& rs) {
    return WorldSampleable(rs.envWorld, rs.envFormat);
}

}  // namespace

VOREL_STAGE double EnvMappingSize(const RenderSettings& rs) {
    return rs.envSize > 0.05 && std::isfinite(rs.envSize) ? rs.envSize : 1.0;
}

VOREL_STAGE Vec2d EnvDirectionToUv(double x, double y, int32_t flat, double s) {
    if (!(s > 0.05) || !std::isfinite(s)) s = 1.0;
    if (flat == 1) return {x * 0.5 / s + 0.5, y * 0.5 / s + 0.5};
    const double z = std::sqrt(AtLeast(1.0 - x * x - y * y, 0.02));
    const double a = std::atan2(x, z);
    const double p = std::asin(ClampTo(y, -1.0, 1.0));
    const double sw = (s - 1.0) * 0.5 + 1.0;
    const double u = a * 0.15915494 / sw + 0.5;
    return {u - std::floor(u), 0.5 - p * 0.31830989 / sw};
}

VOREL_STAGE double EnvOffsetU(const RenderSettings& rs, double px, double mapWidth) {
    if (!(mapWidth > 0.0)) return 0.0;
    if (rs.envFlat == 1) return (px + rs.envOffsetX) / mapWidth;
    return (rs.envOffsetX - rs.cutPad) / mapWidth;
}

VOREL_STAGE int32_t DiscBlurTapCount(double c) {
    if (!(c >= 0.5)) return 1;
    if (c < 12.0) return 16;
    if (c < 30.0) return 28;
    if (c < 60.0) return 44;
    return 64;
}

VOREL_STAGE Rgb DiscBlurSample(double cx, double cy, double c, int32_t px, int32_t py,
                               DiscSampler sampler, const void* context) {
    const Rgb centre = sampler(context, cx, cy);
    const int32_t n = DiscBlurTapCount(c);
    if (n == 1) return centre;
    const DiscBlurTables& tables = VOREL_TABLE(kDiscBlurTables);
    const DiscTapSet* set = &tables.sets[3];
    for (const DiscTapSet& s : tables.sets) {
        if (s.count == n) {
            set = &s;
            break;
        }
    }
    const double theta = PixelHash01(PixelSeed(px, py)) * kTwoPi;
    const double ct = std::cos(theta), st = std::sin(theta);
    Rgb sum = centre;
    double weights = 1.0;
    for (int32_t j = 0; j < n; ++j) {
        const double ox = set->x[j] * ct - set->y[j] * st;
        const double oy = set->y[j] * ct + set->x[j] * st;
        const Rgb tap = sampler(context, cx + c * ox, cy + c * oy);
        sum.r += tap.r * set->w[j];
        sum.g += tap.g * set->w[j];
        sum.b += tap.b * set->w[j];
        weights += set->w[j];
    }
    return {sum.r / weights, sum.g / weights, sum.b / weights};
}

VOREL_STAGE Rgb SampleSourceCallback(const void* context, double x, double y) {
    const SampleSourceDesc& d = *static_cast<const SampleSourceDesc*>(context);
    const double tw = AtLeast(d.tileWidth, 1.0), th = AtLeast(d.tileHeight, 1.0);
    if (d.tiled) return SampleBicubicWrapped(d.world, d.code, x / tw + d.offsetU, y / th + d.offsetV);
    return SampleBilinearExtended(d.world, d.code, d.offsetU * tw + x, d.offsetV * th + y);
}

VOREL_STAGE Rgb SampleEnvMapBlurred(const PF_EffectWorld* world, int32_t code, double u, double v,
                                    double mapWidth, double mapHeight, double blur, int32_t px,
                                    int32_t py) {
    if (!WorldSampleable(world, code)) return {0.0, 0.0, 0.0};
    const double b = blur / 100.0;
    if (b > 0.001) {
        const double side = mapWidth > mapHeight ? mapWidth : mapHeight;
        const double r = AtLeast(0.14 * side, 12.0) * b * b;
        if (r >= 0.5) {
            const SampleSourceDesc desc{world, code, u, v, mapWidth, mapHeight, 1};
            return DiscBlurSample(0.0, 0.0, r, px, py, SampleSourceCallback, &desc);
        }
    }
    return SampleBicubicWrapped(world, code, u, v);
}

VOREL_STAGE Rgb SampleEnvReflection(const RenderSettings& rs, double dx, double dy, double blur,
                                    int32_t px, int32_t py) {
    const double angle = rs.envRotationDeg * 3.1415926535 / 180.0;
    if (EnvMapReadable(rs)) {
        const double W = rs.envWorld->width, H = rs.envWorld->height;
        const double c = std::cos(angle), s = std::sin(angle);
        const Vec2d m = EnvDirectionToUv(c * dx - s * dy, s * dx + c * dy, rs.envFlat,
                                         EnvMappingSize(rs));
        const double t = rs.envFlat == 1 ? px + rs.envOffsetX : rs.envOffsetX - rs.cutPad;
        const double u = Fract(t / W + rs.envLayerOffsetX + m.x);
        const double v = Fract(m.y + rs.envLayerOffsetY);
        return SampleEnvMapBlurred(rs.envWorld, rs.envFormat, u, v, W, H, blur, px, py);
    }
    if (rs.studioOff == 0 && rs.studioRefl > 0.001) {
        return SampleStudioBlurred(rs, dx, dy, angle, blur, px, py);
    }
    return {0.0, 0.0, 0.0};
}

VOREL_STAGE Rgb SampleEnvBackdrop(const RenderSettings& rs, double dx, double dy, double angle,
                                  int32_t px, int32_t py) {
    if (EnvMapReadable(rs)) {
        const double W = rs.envWorld->width, H = rs.envWorld->height;
        const double c = std::cos(angle), s = std::sin(angle);
        const Vec2d m = EnvDirectionToUv(c * dx - s * dy, s * dx + c * dy, rs.envFlat,
                                         EnvMappingSize(rs));
        const bool flat = rs.envFlat == 1;
        const double u = Fract((static_cast<double>(rs.outputOriginX) + (flat ? px : 0)) / W + m.x);
        const double v = Fract((static_cast<double>(rs.outputOriginY) + (flat ? py : 0)) / H + m.y);
        return SampleEnvMapBlurred(rs.envWorld, rs.envFormat, u, v, W, H, 0.0, px, py);
    }
    if (rs.studioOff == 1) return {0.0, 0.0, 0.0};
    return SampleStudio(rs, dx, dy, angle, 0.1 * rs.studioPanU, 0.1 * rs.studioPanV, 0);
}

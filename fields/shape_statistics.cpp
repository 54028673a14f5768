#include "fields/shape_statistics.h"

#include <algorithm>
#include <cmath>

#include "shading/pixel_access.h"

namespace {

double Coverage(const PF_EffectWorld* world, int32_t format, int32_t x, int32_t y) {
    const double a = WorldAlphaAt(world, format, x, y);
    return std::isfinite(a) ? a : 0.0;
}

}  // namespace

ShapeStatistics MeasureShapeStatistics(const PF_EffectWorld* world, int32_t format) {
    ShapeStatistics s{};
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return s;
    const int32_t w = world->width, h = world->height;
    s.minX = w;
    s.maxX = -1;
    s.minY = h;
    s.maxY = -1;
    s.minXf = s.minYf = 1e30;
    s.maxXf = s.maxYf = -1e30;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double a = Coverage(world, format, x, y);
            if (a > 0.05) {
                ++s.counted;
                s.minX = std::min<int64_t>(s.minX, x);
                s.maxX = std::max<int64_t>(s.maxX, x);
                s.minY = std::min<int64_t>(s.minY, y);
                s.maxY = std::max<int64_t>(s.maxY, y);
                s.minXf = std::min(s.minXf, x + 1.0 - a);
                s.maxXf = std::max(s.maxXf, x + a);
                s.minYf = std::min(s.minYf, y + 1.0 - a);
                s.maxYf = std::max(s.maxYf, y + a);
            }
            if (a > 0.0) {
                s.weight += a;
                s.momentX += (x + 0.5) * a;
                s.momentY += (y + 0.5) * a;
            }
        }
    }
    return s;
}

bool RotatedMinHalf(const PF_EffectWorld* world, int32_t format, double rotation, double cx, double cy,
                    double* minHalf) {
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return false;
    const double c = std::cos(rotation), s = std::sin(rotation);
    double minU = 1e30, maxU = -1e30, minV = 1e30, maxV = -1e30;
    for (int32_t y = 0; y < world->height; ++y) {
        for (int32_t x = 0; x < world->width; ++x) {
            const double a = WorldAlphaBilinear(world, format, x + 0.5, y + 0.5);
            if (!(a > 0.05)) continue;
            const double dx = x - cx, dy = y - cy;
            const double u = dx * c + dy * s;
            const double v = dy * c - dx * s;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
    }
    if (!(maxU > minU) || !(maxV > minV)) return false;
    *minHalf = std::min((maxU - minU) / 2.0, (maxV - minV) / 2.0);
    return true;
}

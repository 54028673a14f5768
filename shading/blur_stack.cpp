#include "shading/blur_stack.h"

#include <algorithm>
#include <cmath>

#include "shading/edge_addressing.h"

VOREL_STAGE RgbA SampleBlurLevel(const RenderSettings& rs, int32_t level, double x, double y) {
    const int64_t w = rs.bgPyramidW, h = rs.bgPyramidH;
    if (rs.bgPyramid == nullptr || w <= 0 || h <= 0 || rs.bgPyramidLevels <= 0) return {0, 0, 0, 0};
    if (!SafeSampleCoords(x, y)) return {0, 0, 0, 0};
    const int64_t k = std::clamp<int64_t>(level, 0, rs.bgPyramidLevels - 1);
    const float* plane = rs.bgPyramid + k * w * h * 4;
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const double fi = static_cast<double>(i), fj = static_cast<double>(j);
    const double fx = x - fi, fy = y - fj;
    const double weights[4] = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    for (int t = 0; t < 4; ++t) {
        const int64_t tx = i + (t & 1), ty = j + (t >> 1);
        if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
        const float* p = plane + (ty * w + tx) * 4;
        r += weights[t] * p[0];
        g += weights[t] * p[1];
        b += weights[t] * p[2];
        a += weights[t] * p[3];
    }
    if (a > 1e-6) return {r / a, g / a, b / a, a};
    return {r, g, b, a};
}

VOREL_STAGE BlurStackLevels BlurStackLevelsFor(const RenderSettings& rs, double footprint) {
    const double f = rs.bgPyramidRadius;
    if (rs.bgPyramidLevels >= 2 && footprint > 0.0 && f > 1e-4) {
        const int32_t last = rs.bgPyramidLevels - 1;
        // F finite keeps t finite; an infinite F reads the sharpest level.
        const double t = std::isfinite(f)
                             ? std::clamp(std::log(f / std::max(footprint, 1e-4)) / std::log(4.0), 0.0,
                                          static_cast<double>(last))
                             : static_cast<double>(last);
        const int32_t k = static_cast<int32_t>(t);
        const double frac = t - k;
        return {k, frac, k + 1 < rs.bgPyramidLevels && frac >= 1e-4};
    }
    return {0, 0.0, false};
}

VOREL_STAGE RgbA SampleBlurStackAt(const RenderSettings& rs, const BlurStackLevels& levels,
                                   double x, double y) {
    const RgbA a = SampleBlurLevel(rs, levels.level, x, y);
    if (!levels.between) return a;
    const RgbA b = SampleBlurLevel(rs, levels.level + 1, x, y);
    const double frac = levels.frac;
    return {a.r + (b.r - a.r) * frac, a.g + (b.g - a.g) * frac, a.b + (b.b - a.b) * frac, a.a + (b.a - a.a) * frac};
}

VOREL_STAGE RgbA SampleBlurStack(const RenderSettings& rs, double footprint, double x, double y) {
    return SampleBlurStackAt(rs, BlurStackLevelsFor(rs, footprint), x, y);
}

#include "shading/blur_stack.h"

#include <algorithm>
#include <cmath>

VOREL_STAGE RgbA SampleBlurLevel(const RenderSettings& rs, int32_t level, double x, double y) {
    const BlurStackTap tap = LocateBlurStackTap(rs, x, y);
    if (tap.onPlane == 0u) return {0, 0, 0, 0};
    return ReadBlurStackLevel(rs, BlurStackLevelPlane(rs, level), tap);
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
    return SampleBlurStackTap(rs, levels, LocateBlurStackTap(rs, x, y));
}

VOREL_STAGE RgbA SampleBlurStack(const RenderSettings& rs, double footprint, double x, double y) {
    return SampleBlurStackAt(rs, BlurStackLevelsFor(rs, footprint), x, y);
}

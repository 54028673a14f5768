/*
 * Turns a footprint radius into a pair of blur levels and reads the stack there. SampleBlurStack
 * does both steps for one point; taps that share a footprint call BlurStackLevelsFor once and then
 * SampleBlurStackAt for each point. A point is located once, since its pixel offset and weights
 * hold for every level.
 */
#include "shading/blur_stack.h"

#include <algorithm>
#include <cmath>

template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> SampleBlurLevel(const RenderSettingsOf<T>& rs, int32_t level, T x, T y) {
    const BlurStackTapOf<T> tap = LocateBlurStackTap(rs, x, y);
    if (tap.onPlane == 0u) return {0, 0, 0, 0};
    return ReadBlurStackLevel(rs, BlurStackLevelPlane(rs, level), tap);
}

template <typename T>
VOREL_HOST_DEVICE BlurStackLevelsOf<T> BlurStackLevelsFor(const RenderSettingsOf<T>& rs, T footprint) {
    const T f = rs.bgPyramidRadius;
    if (rs.bgPyramidLevels >= 2 && footprint > T(0) && f > T(1e-4)) {
        // Each level has a quarter of the blur radius of the one before. With F = 16 and three
        // levels the radii are 16, 4 and 1; a footprint of 2 gives t = log4(8) = 1.5, halfway
        // between levels 1 and 2.
        const int32_t last = rs.bgPyramidLevels - 1;
        // F finite keeps t finite; an infinite F reads the sharpest level.
        const T t = std::isfinite(f) ? std::clamp(std::log(f / std::max(footprint, T(1e-4))) / std::log(T(4)),
                                                  T(0), static_cast<T>(last))
                                     : static_cast<T>(last);
        // t is never negative, so the cast rounds down.
        const int32_t k = static_cast<int32_t>(t);
        const T frac = t - k;
        // At the last level frac is 0 and no further level is read.
        return {k, frac, k + 1 < rs.bgPyramidLevels && frac >= T(1e-4)};
    }
    return {0, T(0), false};
}

template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> SampleBlurStackAt(const RenderSettingsOf<T>& rs,
                                              const BlurStackLevelsOf<T>& levels, T x, T y) {
    return SampleBlurStackTap(rs, levels, LocateBlurStackTap(rs, x, y));
}

template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> SampleBlurStack(const RenderSettingsOf<T>& rs, T footprint, T x, T y) {
    return SampleBlurStackAt(rs, BlurStackLevelsFor(rs, footprint), x, y);
}

// The stages of this file in both number types.
#define VOREL_BLUR_STACK_STAGES(T)                                                                   \
    template RgbAOf<T> SampleBlurLevel<T>(const RenderSettingsOf<T>& rs, int32_t level, T x, T y);   \
    template BlurStackLevelsOf<T> BlurStackLevelsFor<T>(const RenderSettingsOf<T>& rs, T footprint); \
    template RgbAOf<T> SampleBlurStackAt<T>(const RenderSettingsOf<T>& rs,                           \
                                            const BlurStackLevelsOf<T>& levels, T x, T y);           \
    template RgbAOf<T> SampleBlurStack<T>(const RenderSettingsOf<T>& rs, T footprint, T x, T y);
VOREL_SHADING_NUMBER_TYPES(VOREL_BLUR_STACK_STAGES)

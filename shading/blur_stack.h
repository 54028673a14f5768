// Reads of the background pre-blur stack that the geometry fields build: level k
// is the background blurred by about bgPyramidRadius / 4^k (level 0 the most
// blurred), four floats per pixel (red, green, blue, alpha), levels one after another.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"

// Bilinear read of one level (clamped to the stack), taps outside the plane
// skipped; colour divided by the blurred alpha, which is returned in .a.
VOREL_HOST_DEVICE RgbA SampleBlurLevel(const RenderSettings& rs, int32_t level, double x, double y);

// Read between the two levels whose blur matches the footprint radius: level
// log4(F / footprint), interpolated linearly between whole levels.
VOREL_HOST_DEVICE RgbA SampleBlurStack(const RenderSettings& rs, double footprint, double x,
                                       double y);

// The level choice of one footprint, for the taps of a pixel that share it:
// worked out once, then each tap reads with SampleBlurStackAt exactly what
// SampleBlurStack would.
struct BlurStackLevels {
    int32_t level;   // the sharper of the two levels read
    double frac;     // weight of the next level
    bool between;    // read the next level too
};
VOREL_HOST_DEVICE BlurStackLevels BlurStackLevelsFor(const RenderSettings& rs, double footprint);
VOREL_HOST_DEVICE RgbA SampleBlurStackAt(const RenderSettings& rs, const BlurStackLevels& levels,
                                         double x, double y);

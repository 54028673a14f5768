// Tap accumulators of the liquid kernels: each tap position (glass pixels) is
// mapped into the background and read there (black where it cannot be read),
// or, without a background world, the environment seen through the glass is
// read instead; the colour is added to the kernel's sums times the tap's
// channel weights.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"

// The environment seen where no background exists, for the direction (dx, dy)
// rotated by angle (radians), seeded by the output pixel.
using EnvBackdropReader = Rgb (*)(const RenderSettings& rs, double dx, double dy, double angle,
                                  int32_t px, int32_t py);

// The context one accumulator call reads, as pointers into the kernel's frame.
struct BackdropTapSums {
    const RenderSettings* settings;
    const double* dispersion;   // 0 or less: no dispersion
    const double* normalX;      // dispersion direction and environment direction
    const double* normalY;
    const int32_t* pixelX;      // output pixel, seeds the environment lookup
    const int32_t* pixelY;
    const double* weightR;      // channel weights of this tap
    const double* weightG;
    const double* weightB;
    double* sumR;               // sums the tap adds to
    double* sumG;
    double* sumB;
    // Reader of the environment backdrop; null reads black.
    EnvBackdropReader envBackdrop;
};

// Plain accumulator: spectral or extended bilinear background reads.
VOREL_HOST_DEVICE void AccumulateBackdropTap(const BackdropTapSums& sums, double x, double y);

// High-quality accumulator: spectral with a bicubic fallback, or clamped bicubic.
VOREL_HOST_DEVICE void AccumulateBackdropTapBicubic(const BackdropTapSums& sums, double x,
                                                    double y);

// The environment that reflections show, and that the glass shows where there
// is no background layer: the Environment Map layer when there is a readable one
// (present, with pixels, a non-empty size and a supported format), else the
// built-in studio. Directions become map coordinates by spherical or flat
// mapping; blurred reads average a golden-angle disc turned per pixel.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

// Environment Size as every mapping uses it: envSize when above 0.05, else 1.
VOREL_HOST_DEVICE double EnvMappingSize(const RenderSettings& rs);

// Map coordinates (u, v) of the direction (x, y); flat (1) or spherical mapping
// widened by the size s (a size not above 0.05 counts as 1). The spherical u is
// wrapped into [0, 1).
VOREL_HOST_DEVICE Vec2d EnvDirectionToUv(double x, double y, int32_t flat, double s);

// Horizontal offset in map units: flat mapping scrolls with the pixel column,
// spherical only by Environment Offset X. 0 for a map width not above 0.
VOREL_HOST_DEVICE double EnvOffsetU(const RenderSettings& rs, double px, double mapWidth);

// A reader of one colour at (x, y) for DiscBlurSample.
using DiscSampler = Rgb (*)(const void* context, double x, double y);

// Golden-angle disc average of the sampler around (cx, cy) with radius c: 16,
// 28, 44 or 64 taps by radius, the pattern turned by a hash of the pixel (px,
// py), the centre weighing 1. A radius below 0.5 returns the centre read.
VOREL_HOST_DEVICE Rgb DiscBlurSample(double cx, double cy, double c, int32_t px, int32_t py,
                                     DiscSampler sampler, const void* context);

// The tap count DiscBlurSample uses for a radius (1 below 0.5: the centre alone).
VOREL_HOST_DEVICE int32_t DiscBlurTapCount(double c);

// One map read for DiscBlurSample: disc offsets in map pixels around the map
// coordinates (offsetU, offsetV).
struct SampleSourceDesc {
    const PF_EffectWorld* world;
    int32_t code;
    double offsetU, offsetV;       // map coordinates of the disc centre, 0..1
    double tileWidth, tileHeight;  // map size in pixels
    uint8_t tiled;                 // 1: the map repeats (every user sets it)
};

// Tiled: wrapped bicubic at (x / tile width + offset u, y / tile height + offset
// v). Untiled: extended bilinear at the same point in map pixels.
VOREL_HOST_DEVICE Rgb SampleSourceCallback(const void* desc, double x, double y);

// Environment map at (u, v) blurred by blur (0..100): disc radius max(0.14
// max(W, H), 12) (blur / 100)^2 map pixels, one wrapped bicubic read below 0.5.
// Black without a readable world.
VOREL_HOST_DEVICE Rgb SampleEnvMapBlurred(const PF_EffectWorld* world, int32_t code, double u,
                                          double v, double mapWidth, double mapHeight, double blur,
                                          int32_t px, int32_t py);

// The reflected environment in the direction (dx, dy): the map turned by the
// Environment Rotation, else the studio when it is on and reflects, else black.
VOREL_HOST_DEVICE Rgb SampleEnvReflection(const RenderSettings& rs, double dx, double dy,
                                          double blur, int32_t px, int32_t py);

// The environment seen through the glass where no background exists: the map
// unblurred, black with the studio off, else the studio (spherical, a tenth of
// the pan). Its signature is that of the tap accumulators' EnvBackdropReader.
VOREL_HOST_DEVICE Rgb SampleEnvBackdrop(const RenderSettings& rs, double dx, double dy,
                                        double angle, int32_t px, int32_t py);

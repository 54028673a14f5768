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
template <typename T>
VOREL_STAGE T EnvMappingSize(const RenderSettingsOf<T>& rs);

// Map coordinates (u, v) of the direction (x, y); flat (1) or spherical mapping
// widened by the size s (a size not above 0.05 counts as 1). The spherical u is
// wrapped into [0, 1).
template <typename T>
VOREL_STAGE Vec2Of<T> EnvDirectionToUv(T x, T y, int32_t flat, T s);

// Horizontal offset in map units: flat mapping scrolls with the pixel column,
// spherical only by Environment Offset X. 0 for a map width not above 0.
template <typename T>
VOREL_STAGE T EnvOffsetU(const RenderSettingsOf<T>& rs, T px, T mapWidth);

// A reader of one colour at (x, y) for DiscBlurSample.
template <typename T>
using DiscSamplerOf = RgbOf<T> (*)(const void* context, T x, T y);
using DiscSampler = DiscSamplerOf<double>;

// Golden-angle disc average of the sampler around (cx, cy) with radius c: 16,
// 28, 44 or 64 taps by radius, the pattern turned by a hash of the pixel (px,
// py), the centre weighing 1. A radius below 0.5 returns the centre read.
template <typename T>
VOREL_STAGE RgbOf<T> DiscBlurSample(T cx, T cy, T c, int32_t px, int32_t py, DiscSamplerOf<T> sampler,
                                    const void* context);

// The tap count DiscBlurSample uses for a radius (1 below 0.5: the centre alone).
template <typename T>
VOREL_STAGE int32_t DiscBlurTapCount(T c);

// One map read for DiscBlurSample: disc offsets in map pixels around the map
// coordinates (offsetU, offsetV).
template <typename T>
struct SampleSourceDescOf {
    const PF_EffectWorld* world;
    int32_t code;
    T offsetU, offsetV;            // map coordinates of the disc centre, 0..1
    T tileWidth, tileHeight;       // map size in pixels
    uint8_t tiled;                 // 1: the map repeats (every user sets it)
};
using SampleSourceDesc = SampleSourceDescOf<double>;

// Tiled: wrapped bicubic at (x / tile width + offset u, y / tile height + offset
// v). Untiled: extended bilinear at the same point in map pixels.
template <typename T>
VOREL_STAGE RgbOf<T> SampleSourceCallback(const void* desc, T x, T y);

// Environment map at (u, v) blurred by blur (0..100): disc radius max(0.14
// max(W, H), 12) (blur / 100)^2 map pixels, one wrapped bicubic read below 0.5.
// Black without a readable world.
template <typename T>
VOREL_STAGE RgbOf<T> SampleEnvMapBlurred(const PF_EffectWorld* world, int32_t code, T u, T v, T mapWidth,
                                         T mapHeight, T blur, int32_t px, int32_t py);

// The reflected environment in the direction (dx, dy): the map turned by the
// Environment Rotation, else the studio when it is on and reflects, else black.
template <typename T>
VOREL_STAGE RgbOf<T> SampleEnvReflection(const RenderSettingsOf<T>& rs, T dx, T dy, T blur, int32_t px,
                                         int32_t py);

// The environment seen through the glass where no background exists: the map
// unblurred, black with the studio off, else the studio (spherical, a tenth of
// the pan), as the tap accumulators read it.
template <typename T>
VOREL_STAGE RgbOf<T> SampleEnvBackdrop(const RenderSettingsOf<T>& rs, T dx, T dy, T angle, int32_t px,
                                       int32_t py);

// The built-in studio the glass reflects when no Environment Map layer is
// given: one of three grey light maps picked by Studio Light, read from a
// reflection direction with spherical or flat mapping, rotation, pan, variation,
// contrast and brightness, and a soft (blurred) read whose golden-angle taps
// turn per pixel and follow the render quality.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"

// The map of a Studio Light value: 1 Classic, 3 Two Windows, any other value
// (Off included) Big Softbox. One fixed address per map for the whole process,
// so GPU upload caches may key on it.
const uint8_t* StudioMapForType(int32_t studioType);

// The map the settings read: the one they carry (a GPU launch hands its own
// copy), else on the processor road the built-in map of Studio Light. Null
// only in a kernel launched without a map, whose studio then reads black.
template <typename T>
VOREL_HOST_DEVICE inline const uint8_t* StudioMapOf(const RenderSettingsOf<T>& rs) {
    if (rs.studioMap != nullptr) return rs.studioMap;
#if VOREL_IN_KERNEL
    return nullptr;
#else
    return StudioMapForType(rs.studioLight);
#endif
}

// The graded studio colour for the direction (x, y) turned by angle t (radians),
// pan (pu, pv), flat (1) or spherical mapping. Slightly cool white; each channel
// in 0..1.03. Non-finite inputs read as the direction (0, 0) without pan.
template <typename T>
VOREL_STAGE RgbOf<T> SampleStudioMap(const RenderSettingsOf<T>& rs, T x, T y, T t, T pu, T pv, int32_t flat);

// The same read (the studio lookup every stage calls).
template <typename T>
VOREL_HOST_DEVICE inline RgbOf<T> SampleStudio(const RenderSettingsOf<T>& rs, T x, T y, T t, T pu, T pv,
                                               int32_t flat) {
    return SampleStudioMap(rs, x, y, t, pu, pv, flat);
}

// Number of golden-angle taps of a soft studio read at a quality factor: 2 at
// Draft, 6 at Normal, 20 at High.
template <typename T>
VOREL_STAGE int32_t StudioSoftTapCount(T qualityFactor);

// Soft studio read with blur b (0..100) around the direction, seeded by the
// output pixel (px, py); pan and mapping from the settings.
template <typename T>
VOREL_STAGE RgbOf<T> SampleStudioSoft(const RenderSettingsOf<T>& rs, T x, T y, T t, T b, int32_t px,
                                      int32_t py);

// SampleStudioSoft with the hidden Studio Blur added: min(100, 100 studioBlur + b).
template <typename T>
VOREL_STAGE RgbOf<T> SampleStudioBlurred(const RenderSettingsOf<T>& rs, T x, T y, T t, T b, int32_t px,
                                         int32_t py);

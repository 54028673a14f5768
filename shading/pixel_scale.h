// Lengths at the frame's pixel scale (PixelScale: how many of the frame's
// pixels span one glass pixel at full layer resolution, below 1 at a reduced
// resolution, n on a frame supersampled n times). Every length a stage
// measures in pixels (ring reaches, radius floors, steps, smoothing) is a
// length at full resolution taken to the frame's pixels by it, so a frame at
// another pixel scale is the same picture sampled coarser or finer. At scale
// 1 each helper returns its input unchanged, to the bit.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/stage_vectors.h"

// A length in the frame's pixels, as a step in the background's coordinates.
template <typename T>
VOREL_HOST_DEVICE inline T InLayerPixels(const RenderSettingsOf<T>& rs, T length) {
    return length * rs.layerPixelScale;
}

// A whole count of full-resolution pixels in the frame's pixels, at least 1.
template <typename T>
VOREL_HOST_DEVICE inline int32_t ScaledCount(T scale, int32_t count) {
    if (scale == T(1)) return count;
    const int32_t n = TruncHeld(scale * static_cast<T>(count), 1, 1000000);
    return n > 1 ? n : 1;
}

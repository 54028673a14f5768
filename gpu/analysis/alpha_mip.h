// The alpha pyramid of the glass on the device, read by the main render and,
// at level 0, by the gradient normals: float levels one after another, each
// next level half the last (at least 1) per side.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// The levels of a w x h pyramid and their total number of values. Levels are
// formed while the last is at least 2 x 2; a 1 x 1 level is always kept and
// ends the pyramid, any other counts only up to 8 levels. So at most 8 levels,
// or 9 when the ninth is 1 x 1; a side of 1 gives 1 level.
int32_t AlphaMipLevelCount(int32_t w, int32_t h, uint64_t* totalValues);

// Builds the pyramid of the glass's alpha (w x h, pitch in pixels) into the
// state's buffer, made at exactly its size, and waits for the stream. 1 with
// the pyramid valid, else 0.
int32_t BuildAlphaMip(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch);

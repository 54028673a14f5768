// The coverage slope of every glass pixel on the device (the local lens's
// ring slope, scaled to the frame), read by the main render as its gradient
// normals: w x h pairs of floats.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// glass: float4 w x h, pitch in pixels; alphaPlane: a w x h coverage plane for
// the ring taps, or 0 to read the glass. isLiquid, thickness, smoothness and
// quality: the render settings; cutSides: the frame's cut sides (1 left, 2
// right, 4 top, 8 bottom); ratio: the frame's scale (0.001 or less counts as
// 1). 1 with the state's plane valid, else 0.
int32_t LaunchGradNormals(GpuDeviceState* state, CUstream stream, uint64_t glass, uint64_t alphaPlane, int32_t w,
                          int32_t h, int32_t pitch, int32_t isLiquid, float thickness, float smoothness,
                          float quality, int32_t cutSides, float ratio);

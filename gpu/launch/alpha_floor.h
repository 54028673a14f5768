// The floored copy of the glass: alpha above the shape analysis's threshold
// stretched back to 0..1, colour scaled with it, so a soft-edged glass keeps
// a crisp body.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// Writes the floored copy of glass (width x height, pitch in pixels) into the
// state's flooredGlass and its address into *out: 1, or 0 when a kernel,
// buffer or launch is missing.
int32_t LaunchAlphaFloor(GpuDeviceState* state, CUstream stream, CUdeviceptr glass, int32_t width,
                         int32_t height, int32_t pitch, float threshold, CUdeviceptr* out);

// The caustics plane on the device: the dome's interior as a padded rising
// mask, blurred three times and normalised, kept while its inputs stay.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// 1 when the state's caustics hold a valid plane for a dome of width x height
// with this inflate and caustics size at this pixel scale (built now or kept
// from before).
int32_t BuildCaustics(GpuDeviceState* state, CUstream stream, int32_t width, int32_t height, float inflate,
                      float causticsSize, float pixelScale);

// The lens grid: for nodes every few field pixels, the centre and radius of
// the local lens that holds the node, so the main kernel can centre its lens
// without climbing the field per pixel.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

constexpr int32_t kLensGridCell = 6;

// Builds the grid over a dome of width x height into lensGridBuffer: 1 with
// its columns and rows in *cols and *rows, 0 when no grid could be made.
int32_t LaunchLensGrid(GpuDeviceState* state, CUstream stream, CUdeviceptr dome, int32_t width, int32_t height,
                       CUdeviceptr glass, int32_t glassW, int32_t glassH, int32_t glassPitch, int32_t* cols,
                       int32_t* rows);

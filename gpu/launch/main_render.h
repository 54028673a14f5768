// The launch of one GPU frame of the glass: the per-frame planes the main
// kernel reads (floored glass, background pre-blur, caustics, lens grid,
// shadow plane), then the main kernel over the output.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"
#include "gpu/gpu_render_args.h"

// Renders the frame described by args on the stream (0 on Direct3D 12) and
// waits for it: 1, or 0 with the stage and driver code for GetCudaError. A
// driver code that means the context is gone resets the state, so the next
// frame loads the module and allocates everything anew.
int32_t LaunchMainRender(GpuDeviceState* state, CUstream stream, const GpuRenderArgs* args);

// The local-depth plane is not built in this build: after its checks it
// clears localDepthValid and returns 0.
int32_t LaunchLocalDepth(GpuDeviceState* state, CUstream stream, int32_t width, int32_t height, float softness,
                         int32_t force);

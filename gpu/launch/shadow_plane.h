// The shadow plane: the drop-shadow term of every output pixel drawn once by
// its own kernel, so the main kernel reads it instead of gathering it. Drawn
// only when two frames in a row bring the same shadow inputs, and kept while
// they stay.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"
#include "gpu/gpu_render_args.h"

// The largest plane drawn: 96 MiB.
constexpr uint64_t kShadowPlaneCapBytes = 100663296;

// What the plane is drawn from beside the parameter record: the shadow alpha
// (in the kernel's coverage slot), the dome and the lens grid.
struct ShadowPlaneInputs {
    CUdeviceptr shadowAlpha;
    int32_t shadowAlphaW, shadowAlphaH, shadowAlphaPad;
    CUdeviceptr dome;
    float inflate;  // the dome's, 1 without one
    CUdeviceptr lensGrid;
    int32_t lensCols, lensRows;
    float lensCell;
};

// 1 when shadowPlane holds the plane of this frame (drawn now or kept).
int32_t LaunchShadowPlane(GpuDeviceState* state, CUstream stream, const GpuRenderArgs* args,
                          const ShadowPlaneInputs& inputs);

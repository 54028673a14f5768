// The background pre-blur: three float4 levels of the background, each a
// three-box approximation of a Gaussian a quarter as wide as the one before,
// which the main kernel mixes for frost and roughness instead of gathering
// wide discs per pixel. An unchanged background (by a signature of its rows
// computed on the device), size, mode and sigma keeps the levels as they are.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"
#include "gpu/gpu_render_args.h"

// Backgrounds above this many pixels get no pre-blur.
constexpr uint64_t kPreblurMaxPixels = 67108864;

// The widest blur the frame's frost, roughness and thickness ask for, in
// background pixels, and the sigma of its level 0.
double PreblurBudget(const GpuRenderArgs& args);
float PreblurSigma(const GpuRenderArgs& args, double budget);
// True when the frame asks for a pre-blur at all (before any device work).
bool PreblurWanted(const GpuRenderArgs& args, double budget);

struct PreblurLevels {
    CUdeviceptr levels;  // 0: none
    float budget;        // 0 without levels
};

// The levels for this frame: blurred now, kept from the last frame, or none.
PreblurLevels PreblurBackground(GpuDeviceState* state, CUstream stream, const GpuRenderArgs& args);

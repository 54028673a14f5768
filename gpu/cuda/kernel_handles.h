// Looks up the kernel handles a group of launchers needs in the state's
// module. A handle already taken is kept.
#pragma once

#include <cstdint>

#include "gpu/device_state.h"

// 1 when every required distance-transform and caustics kernel has a handle;
// optional kernels that the module lacks keep a null handle.
int32_t ResolveEdtKernels(GpuDeviceState* state);
// 1 when the padded field pipeline's four required kernels have a handle; the
// lookup stops at the first one missing. Its optional kernels (on-device
// veto, sub-pixel edge, supersampled crop) keep a null handle
// when the module lacks them.
int32_t ResolveEdtPipelineKernels(GpuDeviceState* state);
// 1 when both supersampling kernels have a handle.
int32_t ResolveSuperSampleKernels(GpuDeviceState* state);
// 1 when *handle names the kernel, looked up in the state's module when it
// is null; a failed look-up leaves it null.
int32_t ResolveKernel(GpuDeviceState* state, const char* name, uint64_t* handle);
// Looks up the thin-feature kernels that have no handle yet; each one missing
// keeps a null handle (the stage decides which it cannot do without).
void ResolveThinKernels(GpuDeviceState* state);

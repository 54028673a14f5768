// Looking a kernel up into its slot of the device state and launching it on a
// stream through the driver table, for the launchers of the small stages.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// 1 when the slot holds the kernel: taken from the state's module on first
// use. A failed lookup clears the slot and returns 0.
int32_t ResolveKernel(GpuDeviceState* state, const char* name, uint64_t GpuKernelHandles::*slot);

// Launches kernel over count threads in blocks of `block` (at least one
// block); 1 on success, 0 without cuLaunchKernel, with too many blocks, or
// when the launch fails.
int32_t LaunchKernel1D(uint64_t kernel, CUstream stream, uint64_t count, uint32_t block, void** params);

// Launches kernel over a width x height grid of pixels in 16 x 16 blocks (at
// least one block each way).
int32_t LaunchKernel2D(uint64_t kernel, CUstream stream, int64_t width, int64_t height, void** params);

// Waits for the stream, counted in the synchronisation count; 1 on success.
int32_t SyncStreamCounted(CUstream stream);

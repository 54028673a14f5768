/*
 * Launches the kernel that writes a floored copy of the glass into a buffer the device state owns
 * and reuses from call to call. Failures return 0 before *out is touched, so the caller's address
 * changes only on success.
 */
#include "gpu/launch/alpha_floor.h"

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"

int32_t LaunchAlphaFloor(GpuDeviceState* s, CUstream stream, CUdeviceptr glass, int32_t width, int32_t height,
                         int32_t pitch, float threshold, CUdeviceptr* out) {
    if (s == nullptr || glass == 0 || out == nullptr || width <= 0 || height <= 0 || pitch < width ||
        g_cudaTable.cuMemAlloc == nullptr || g_cudaTable.cuLaunchKernel == nullptr)
        return 0;
    if (ResolveKernel(s, "VorelAlphaFloorCUDA", &s->kernels.alphaFloorKernel) == 0) return 0;
    // Pitch counts pixels and a float4 pixel takes 16 bytes, so row padding is included here,
    // while the launch below covers width times height only.
    const uint64_t bytes = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height) * 16u;
    if (EnsureDeviceBuffer(&s->flooredGlass, &s->flooredGlassBytes, bytes) == 0) return 0;
    CUdeviceptr dst = s->flooredGlass;
    void* params[] = {&glass, &dst, &width, &height, &pitch, &threshold};
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (LaunchKernel(s->kernels.alphaFloorKernel, Blocks1D(pixels, 256), stream, params) != CUDA_SUCCESS) return 0;
    *out = s->flooredGlass;
    return 1;
}

/*
 * Sizes the lens grid for a dome, makes room for it and queues the kernel that fills it, without
 * waiting for the stream.
 */
#include "gpu/launch/lens_grid.h"

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"

int32_t LaunchLensGrid(GpuDeviceState* s, CUstream stream, CUdeviceptr dome, int32_t width, int32_t height,
                       CUdeviceptr glass, int32_t glassW, int32_t glassH, int32_t glassPitch, int32_t* cols,
                       int32_t* rows) {
    if (s == nullptr || dome == 0 || width <= 1 || height <= 1) return 0;
    ResolveKernel(s, "VorelLensGridCUDA", &s->kernels.lensGridKernel);
    // Width 100 gives 100 / 6 + 2 = 18 columns; six pixels apart they span 17 * 6 = 102, so the
    // grid reaches past the last pixel.
    int32_t c = width / kLensGridCell + 2, r = height / kLensGridCell + 2;
    const uint64_t nodes = static_cast<uint64_t>(c) * static_cast<uint64_t>(r);
    if (EnsureDeviceBuffer(&s->lensGridBuffer, &s->lensGridBytes, nodes * 16u) == 0) return 0;
    if (s->kernels.lensGridKernel == 0 || c <= 1 || r <= 1) return 0;
    CUdeviceptr grid = s->lensGridBuffer;
    float cell = static_cast<float>(kLensGridCell);
    void* params[] = {&dome, &width, &height, &glass, &glassW, &glassH, &glassPitch, &grid, &c, &r, &cell};
    // The caller's counts are written only once the launch is accepted; a 0 return leaves them
    // untouched.
    if (LaunchKernel(s->kernels.lensGridKernel, Blocks1D(nodes, 256), stream, params) != CUDA_SUCCESS) return 0;
    *cols = c;
    *rows = r;
    return 1;
}

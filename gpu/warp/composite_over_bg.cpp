/*
 * Validates both images, then launches one kernel that blends the background into the output in
 * place.
 */
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/warp/image_stages.h"

int32_t LaunchCompositeOverBg(GpuDeviceState* s, CUstream stream, uint64_t out, int32_t outPitch, int32_t outW,
                              int32_t outH, uint64_t bg, int32_t bgPitch, int32_t bgW, int32_t bgH, int32_t offX,
                              int32_t offY) {
    // The offsets go unchecked, since the background need not cover the output; a pitch below its
    // width is refused because rows would overlap.
    if (s == nullptr || out == 0 || bg == 0 || outW <= 0 || outH <= 0 || bgW <= 0 || bgH <= 0 || outPitch < outW ||
        bgPitch < bgW || g_cudaTable.cuLaunchKernel == nullptr)
        return 0;
    if (EnsureModule(s) == 0 ||
        ResolveKernel(s, "VorelCompositeOverBgCUDA", &s->kernels.compositeKernel) == 0)
        return 0;
    void* params[] = {&out, &outPitch, &outW, &outH, &bg, &bgPitch, &bgW, &bgH, &offX, &offY};
    // Widened before multiplying, as 70000 x 70000 pixels would overflow 32 bits.
    const uint64_t pixels = static_cast<uint64_t>(outW) * static_cast<uint64_t>(outH);
    return LaunchKernel(s->kernels.compositeKernel, Blocks1D(pixels, 256), stream, params) == CUDA_SUCCESS ? 1 : 0;
}

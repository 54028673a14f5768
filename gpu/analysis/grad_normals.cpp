/*
 * Starts the kernel that writes a pair of floats for every glass pixel into the state's gradient
 * plane. The arguments are checked first, then the module, the kernel and the buffer are made
 * ready in that order, and the launch goes onto the caller's stream without a wait here. The
 * plane's size and its valid flag are set only after the launch has been accepted.
 */
#include "gpu/analysis/grad_normals.h"

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"

int32_t LaunchGradNormals(GpuDeviceState* s, CUstream stream, uint64_t glass, uint64_t alphaPlane, int32_t w,
                          int32_t h, int32_t pitch, int32_t isLiquid, float thickness, float smoothness,
                          float quality, int32_t cutSides, float ratio) {
    if (s == nullptr || glass == 0 || w <= 0 || h <= 0 || pitch < w || g_cudaTable.cuLaunchKernel == nullptr ||
        g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    if (EnsureModule(s) == 0) return 0;
    if (ResolveKernel(s, "VorelGradNormalCUDA", &s->kernels.gradNormalKernel) == 0) {
        s->kernels.gradTangSmoothKernel = 0;
        return 0;
    }
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (EnsureDeviceBuffer(&s->gradNormals, &s->gradNormalsBytes, 8u * pixels) == 0) {
        s->gradValid = 0;
        return 0;
    }
    // The negated test sends NaN to 1 as well, which ratio <= 0.001f would let through.
    if (!(ratio > 0.001f)) ratio = 1.0f;
    uint64_t plane = s->gradNormals;
    void* params[] = {&glass, &alphaPlane, &plane,      &w,    &h,        &pitch,
                      &isLiquid, &thickness, &smoothness, &quality, &cutSides, &ratio};
    if (LaunchKernel(s->kernels.gradNormalKernel, Blocks1D(pixels, 256), stream, params) != CUDA_SUCCESS) {
        s->gradValid = 0;
        return 0;
    }
    // The tangential smoothing pass stays off: the slopes go to the render as
    // the ring gives them.
    s->gradW = w;
    s->gradH = h;
    s->gradValid = 1;
    return 1;
}

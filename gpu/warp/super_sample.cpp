#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/warp/image_stages.h"

namespace {

constexpr int64_t kMaxSuperSamplePixels = 2000000000;

// The estimate of the supersampled frame (30 bytes per glass pixel for the
// upsampled glass and what the field stages make of it, 16 per target pixel)
// within 70 % of the memory that is free or already held by the two buffers.
// Without an answer from the driver the frame is let through.
bool FitsDeviceMemory(const GpuDeviceState* s, uint64_t glassPixels, uint64_t targetPixels) {
    size_t free_bytes = 0, total_bytes = 0;
    if (g_cudaTable.cuMemGetInfo == nullptr || g_cudaTable.cuMemGetInfo(&free_bytes, &total_bytes) != CUDA_SUCCESS)
        return true;
    const uint64_t estimate = 30u * glassPixels + 16u * targetPixels;
    const uint64_t budget = static_cast<uint64_t>(free_bytes) + s->ssBufferABytes + s->ssBufferBBytes;
    // estimate <= 0.7 budget, in whole numbers: both sides stay far below 2^63.
    return 10u * estimate <= 7u * budget;
}

}  // namespace

int32_t LaunchSuperSampleUp(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                            int32_t outW, int32_t outH, int32_t f, uint64_t* upsampledGlass, int32_t* upsampledPitch,
                            uint64_t* target, int32_t* targetPitch) {
    if (s == nullptr || f < 2 || glass == 0 || w <= 0 || h <= 0 || pitch < w || outW <= 0 || outH <= 0 ||
        upsampledGlass == nullptr || upsampledPitch == nullptr || target == nullptr || targetPitch == nullptr)
        return 0;
    if (EnsureModule(s) == 0 || ResolveSuperSampleKernels(s) == 0 || g_cudaTable.cuLaunchKernel == nullptr ||
        g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    const int64_t upW = int64_t{w} * f, upH = int64_t{h} * f, targetW = int64_t{outW} * f, targetH = int64_t{outH} * f;
    // Each side is at most the product, so both fit a pitch once these pass.
    if (upW >= kMaxSuperSamplePixels || targetW >= kMaxSuperSamplePixels) return 0;
    const int64_t n1 = upW * upH, n2 = targetW * targetH;
    if (n1 >= kMaxSuperSamplePixels || n2 >= kMaxSuperSamplePixels) return 0;
    // A refused frame renders without supersampling: what the buffers held
    // goes back at once.
    if (!FitsDeviceMemory(s, static_cast<uint64_t>(n1), static_cast<uint64_t>(n2))) {
        FreeSuperSampleBuffers(s);
        return 0;
    }
    if (EnsureDeviceBuffer(&s->ssBufferA, &s->ssBufferABytes, 16u * static_cast<uint64_t>(n1)) == 0 ||
        EnsureDeviceBuffer(&s->ssBufferB, &s->ssBufferBBytes, 16u * static_cast<uint64_t>(n2)) == 0) {
        FreeSuperSampleBuffers(s);
        return 0;
    }
    uint64_t dst = s->ssBufferA;
    int32_t sw = w, sh = h, sp = pitch, dw = static_cast<int32_t>(upW), dh = static_cast<int32_t>(upH), dp = dw, n = f;
    void* params[] = {&glass, &dst, &sw, &sh, &sp, &dw, &dh, &dp, &n};
    if (LaunchKernel(s->kernels.ssUpsampleKernel, Tiles16(dw, dh), stream, params) != CUDA_SUCCESS) {
        FreeSuperSampleBuffers(s);
        return 0;
    }
    *upsampledGlass = s->ssBufferA;
    *upsampledPitch = dw;
    *target = s->ssBufferB;
    *targetPitch = static_cast<int32_t>(targetW);
    return 1;
}

int32_t LaunchSuperSampleDown(GpuDeviceState* s, CUstream stream, uint64_t dst, int32_t dw, int32_t dh, int32_t sw,
                              int32_t sh, int32_t spitch, int32_t dpitch, int32_t f) {
    if (s == nullptr || s->ssBufferB == 0 || dst == 0 || f < 2 || dw <= 0 || dh <= 0 || dpitch < dw || sw <= 0 ||
        sh <= 0 || spitch < sw)
        return 0;
    // The source is the render target: it must lie inside the buffer.
    if ((static_cast<uint64_t>(sh) - 1u) * static_cast<uint64_t>(spitch) + static_cast<uint64_t>(sw) >
        s->ssBufferBBytes / 16u)
        return 0;
    if (EnsureModule(s) == 0 || ResolveSuperSampleKernels(s) == 0) return 0;
    uint64_t src = s->ssBufferB;
    int32_t n = f;
    void* params[] = {&src, &dst, &sw, &sh, &spitch, &dw, &dh, &dpitch, &n};
    if (LaunchKernel(s->kernels.ssDownsampleKernel, Tiles16(dw, dh), stream, params) != CUDA_SUCCESS) return 0;
    return SyncCounted(stream);
}

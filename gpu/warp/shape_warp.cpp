/*
 * Both launchers pass through WarpInto and differ only in the kernel they name and the state
 * buffer they fill, so a glass result and a bump result can exist side by side. The buffers stay
 * with the device state: the next call of the same launcher overwrites or releases its buffer, so
 * the address handed out must be used before then.
 */
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/warp/image_stages.h"

namespace {

// The one warp routine: the kernel named with its handle; target and bytes
// name the buffer it writes.
int32_t WarpInto(GpuDeviceState* s, CUstream stream, uint64_t src, int32_t sw, int32_t sh, int32_t spitch, int32_t dw,
                 int32_t dh, const float m[6], uint64_t* out, const char* kernel, uint64_t* handle, uint64_t* target,
                 uint64_t* bytes) {
    if (s == nullptr || src == 0 || out == nullptr || sw <= 0 || sh <= 0 || spitch < sw || dw <= 0 || dh <= 0 ||
        g_cudaTable.cuLaunchKernel == nullptr || g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    if (EnsureModule(s) == 0 || ResolveKernel(s, kernel, handle) == 0) return 0;
    // Sixteen bytes per float4 pixel: 1920 x 1080 needs 33,177,600.
    const uint64_t need = static_cast<uint64_t>(dw) * static_cast<uint64_t>(dh) * 16u;
    // Any change of size, a smaller one too, replaces the buffer. The old one is released first,
    // so the two never take up device memory together.
    if (*target == 0 || *bytes != need) {
        ReleaseDeviceBuffer(target, bytes);
        if (EnsureDeviceBuffer(target, bytes, need) == 0) return 0;
    }
    uint64_t dst = *target;
    int32_t dp = dw;
    // The matrix is const and the parameter array is not, hence the copies.
    float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    void* params[] = {&src, &sw, &sh, &spitch, &dst, &dw, &dh, &dp, &a, &b, &c, &d, &e, &f};
    const uint64_t pixels = static_cast<uint64_t>(dw) * static_cast<uint64_t>(dh);
    // The caller's pointer is written only once the launch is accepted, so a failure leaves it as
    // it was.
    if (LaunchKernel(*handle, Blocks1D(pixels, 256), stream, params) != CUDA_SUCCESS) return 0;
    *out = dst;
    return 1;
}

}  // namespace

int32_t LaunchShapeWarp(GpuDeviceState* s, CUstream stream, uint64_t src, int32_t sw, int32_t sh, int32_t spitch,
                        int32_t dw, int32_t dh, float m0, float m1, float m2, float m3, float m4, float m5,
                        uint64_t* out) {
    // Needed here although WarpInto tests s as well, because the call below already forms
    // addresses of members through it.
    if (s == nullptr) return 0;
    const float m[6] = {m0, m1, m2, m3, m4, m5};
    return WarpInto(s, stream, src, sw, sh, spitch, dw, dh, m, out, "VorelBumpWarpCUDA", &s->kernels.bumpWarpKernel,
                    &s->shapeWarpBuffer, &s->shapeWarpBytes);
}

int32_t LaunchShapeWarpAlt(GpuDeviceState* s, CUstream stream, uint64_t src, int32_t sw, int32_t sh, int32_t spitch,
                           int32_t dw, int32_t dh, float m0, float m1, float m2, float m3, float m4, float m5,
                           uint64_t* out) {
    if (s == nullptr) return 0;
    const float m[6] = {m0, m1, m2, m3, m4, m5};
    return WarpInto(s, stream, src, sw, sh, spitch, dw, dh, m, out, "VorelShapeWarpCUDA", &s->kernels.shapeWarpKernel,
                    &s->selfWarpBuffer, &s->selfWarpBytes);
}

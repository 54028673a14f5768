/*
 * Makes the blurred shadow alpha of the glass on the device and keeps it under a hash of what it
 * was built from. BuildShadowAlpha returns early while the key matches; otherwise it fills a
 * padded plane from the glass image and runs three rounds of the blur kernels that the caustics
 * use too. The key and size are stored once the launches are queued, and a rebuild marks the
 * shadow plane stale.
 */
#include "gpu/launch/shadow_alpha.h"

#include <bit>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/launch/launch_shape.h"

namespace {

constexpr int kBlurRounds = 3;

// What the plane depends on: the field it was made with (a new field is a new
// shape), the shape's alpha sum and centroid as the field stage last saw them,
// the glass size and the plan.
uint64_t KeyOf(const GpuDeviceState& s, int32_t w, int32_t h, int32_t pitch, const ShadowAlphaPlan& plan) {
    const GpuRenderCache& c = s.renderCache;
    uint64_t k = FnvStep(kFnvOffsetBasis64, s.fieldGeneration);
    // The exact bits are hashed, not a rounded value, so even the smallest change in the sum,
    // centroid or extent enters the key; 0.0 and -0.0 count as different.
    for (double v : {c.shapeSum, c.shapeCentroidX, c.shapeCentroidY, plan.extent})
        k = FnvStep(k, std::bit_cast<uint64_t>(v));
    // Going through uint32_t keeps a negative value from being sign-extended: -1 is hashed as
    // 0xffffffff.
    for (int32_t v : {w, h, pitch, plan.radius, plan.pad}) k = FnvStep(k, static_cast<uint32_t>(v));
    return k;
}

bool Ready(const GpuDeviceState* s) {
    const GpuKernelHandles& k = s->kernels;
    return k.shadowAlphaKernel != 0 && k.causBlurHKernel != 0 && k.causBlurVKernel != 0;
}

}  // namespace

int32_t BuildShadowAlpha(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                         const ShadowAlphaPlan& plan) {
    if (s == nullptr) return 0;
    const uint64_t key = KeyOf(*s, w, h, pitch, plan);
    if (s->shadowAlphaValid != 0 && s->shadowAlpha != 0 && key == s->shadowAlphaKey) return 1;
    // The old plane may be overwritten from here on, so a failure on the way must not leave it
    // matching its old key.
    s->shadowAlphaValid = 0;
    if (!plan.build || glass == 0 || w <= 0 || h <= 0 || pitch < w || EnsureModule(s) == 0 ||
        g_cudaTable.cuLaunchKernel == nullptr || g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    ResolveEdtKernels(s);
    ResolveKernel(s, "VorelShadowAlphaCUDA", &s->kernels.shadowAlphaKernel);
    if (!Ready(s)) return 0;
    // The plane's element count must stay a kernel's int.
    const int64_t W64 = int64_t{w} + 2 * int64_t{plan.pad}, H64 = int64_t{h} + 2 * int64_t{plan.pad};
    // The product is taken in 64 bits: 46000 x 46000 with a pad of 200 is 46400 x 46400 =
    // 2152960000 elements, above 2147483647, and is refused.
    if (W64 * H64 > INT32_MAX) return 0;
    int32_t W = static_cast<int32_t>(W64), H = static_cast<int32_t>(H64);
    const uint64_t count = static_cast<uint64_t>(W64 * H64);
    if (EnsurePlaneAndScratch(&s->shadowAlpha, &s->shadowAlphaTemp, &s->shadowAlphaBytes, count * 4u) == 0) return 0;
    CUdeviceptr image = glass, plane = s->shadowAlpha, temp = s->shadowAlphaTemp;
    int32_t gw = w, gh = h, gp = pitch, pad = plan.pad;
    void* fill[] = {&image, &gw, &gh, &gp, &plane, &W, &H, &pad};
    if (LaunchKernel(s->kernels.shadowAlphaKernel, Blocks1D(count, 256), stream, fill) != CUDA_SUCCESS) return 0;
    float radius = static_cast<float>(plan.radius);
    void* across[] = {&plane, &temp, &W, &H, &radius};
    void* down[] = {&temp, &plane, &W, &H, &radius};
    // Every round ends with its result back in plane, the buffer that shadowAlpha names; temp
    // holds only the half-done pass.
    for (int round = 0; round < kBlurRounds; ++round) {
        if (LaunchKernel(s->kernels.causBlurHKernel, Blocks1D(static_cast<uint64_t>(H), 64), stream, across) !=
                CUDA_SUCCESS ||
            LaunchKernel(s->kernels.causBlurVKernel, Blocks1D(static_cast<uint64_t>(W), 64), stream, down) !=
                CUDA_SUCCESS)
            return 0;
    }
    s->shadowAlphaKey = key;
    s->shadowAlphaW = W;
    s->shadowAlphaH = H;
    s->shadowAlphaPad = plan.pad;
    s->shadowAlphaValid = 1;
    // The drop shadow drawn ahead came from the plane it replaces.
    s->shadowValid = 0;
    return 1;
}

/*
 * Builds the caustics plane from the dome field in fieldBuffer and keeps it in the device state.
 * BuildCaustics first compares its raw arguments with those stored beside the last plane and
 * reuses that plane on a match. Otherwise Run queues the fill, three blur rounds, a reduction into
 * the analysis record and the normalising launch, in that order on one stream. The inputs and the
 * padded size are stored only after the whole chain is queued, and a padded size of zero marks a
 * plane that cannot be reused.
 */
#include "gpu/launch/caustics_plane.h"

#include <cmath>

#include "fields/caustics_field.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/launch/launch_shape.h"

namespace {

bool Ready(const GpuDeviceState* s) {
    const GpuKernelHandles& k = s->kernels;
    return k.causInitKernel != 0 && k.causBlurHKernel != 0 && k.causBlurVKernel != 0 && k.causNormKernel != 0 &&
           k.edtMaxKernel != 0;
}

// Relies on the caller having bounded the padded size, since W, H and the element count must fit
// 32 bits here. True means that the launches were queued, not that they have finished.
bool Run(GpuDeviceState* s, CUstream stream, int32_t w, int32_t h, const CausticsPlaneShape& shape) {
    const CudaDriverTable& t = g_cudaTable;
    const int32_t pad = shape.pad;
    int32_t W = w + 2 * pad, H = h + 2 * pad;
    const uint64_t count = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
    if (EnsurePlaneAndScratch(&s->caustics, &s->causticsTemp, &s->causticsBytes, count * 4u) == 0) return false;
    CUdeviceptr field = s->fieldBuffer, plane = s->caustics, temp = s->causticsTemp;
    float base = static_cast<float>(shape.inflate), exponent = static_cast<float>(shape.exponent);
    float radius = static_cast<float>(shape.radius);
    int32_t padValue = pad;
    void* init[] = {&field, &w, &h, &plane, &W, &H, &padValue, &base, &exponent};
    if (LaunchKernel(s->kernels.causInitKernel, Blocks1D(count, 256), stream, init) != CUDA_SUCCESS) return false;
    void* across[] = {&plane, &temp, &W, &H, &radius};
    void* down[] = {&temp, &plane, &W, &H, &radius};
    // Each round goes from plane to temp and back into plane, so the result ends in plane, where
    // the reduction expects it.
    for (int round = 0; round < 3; ++round) {
        if (LaunchKernel(s->kernels.causBlurHKernel, Blocks1D(static_cast<uint64_t>(H), 64), stream, across) !=
                CUDA_SUCCESS ||
            LaunchKernel(s->kernels.causBlurVKernel, Blocks1D(static_cast<uint64_t>(W), 64), stream, down) !=
                CUDA_SUCCESS)
            return false;
    }
    if (EnsureAnalysisRecord(s) == 0) return false;
    const uint8_t zeros[16] = {};
    // Cleared ahead of the reduction so that what an earlier use left in the record does not carry
    // into this one.
    if (t.cuMemcpyHtoD(s->analysisBuffer, zeros, sizeof zeros) != CUDA_SUCCESS) return false;
    CUdeviceptr record = s->analysisBuffer;
    int32_t n = static_cast<int32_t>(count);
    // One block of 256 threads per 2048 elements, rounded up and held between 1 and 4096: 100000
    // elements are 48 full shares and a rest of 1696, so 49 blocks. The cap takes over above
    // 8388608 elements.
    uint64_t reduceBlocks = count / 2048 + (count % 2048 != 0 ? 1 : 0);
    reduceBlocks = reduceBlocks < 1 ? 1 : (reduceBlocks > 4096 ? 4096 : reduceBlocks);
    void* reduce[] = {&plane, &n, &record};
    if (LaunchKernel(s->kernels.edtMaxKernel, LaunchShape{{static_cast<uint32_t>(reduceBlocks), 1, 1}, {256, 1, 1}},
                     stream, reduce) != CUDA_SUCCESS)
        return false;
    return LaunchKernel(s->kernels.causNormKernel, Blocks1D(count, 256), stream, reduce) == CUDA_SUCCESS;
}

}  // namespace

int32_t BuildCaustics(GpuDeviceState* s, CUstream stream, int32_t w, int32_t h, float inflate, float size,
                      float pixelScale) {
    if (s == nullptr) return 0;
    // A return before the rebuild leaves the plane invalid for this frame, yet its stored inputs
    // can still match on a later call.
    s->causticsValid = 0;
    const CudaDriverTable& t = g_cudaTable;
    if (EnsureModule(s) == 0 || s->fieldBuffer == 0 || w <= 0 || h <= 0 || t.cuLaunchKernel == nullptr ||
        t.cuMemAlloc == nullptr || t.cuMemcpyHtoD == nullptr)
        return 0;
    ResolveEdtKernels(s);
    if (!Ready(s)) return 0;
    // The floats must match exactly. A NaN size or inflate equals nothing, itself included, and so
    // leads to a new build.
    if (s->caustics != 0 && s->causticsPadW > 0 && s->causticsPadH > 0 && w == s->causticsW && h == s->causticsH &&
        inflate == s->causticsInflate && size == s->causticsSize && pixelScale == s->causticsScale) {
        s->causticsValid = 1;
        return 1;
    }
    // The processor's caustics take their numbers from the same definition.
    const CausticsPlaneShape shape = CausticsPlaneShapeFor(std::isnan(size) ? 0.1 : size,
                                                           std::isfinite(inflate) ? inflate : 4.0, pixelScale);
    // The padded plane's element count must stay a kernel's int.
    if (static_cast<int64_t>(w) + 2 * shape.pad > INT32_MAX || static_cast<int64_t>(h) + 2 * shape.pad > INT32_MAX ||
        (static_cast<int64_t>(w) + 2 * shape.pad) * (static_cast<int64_t>(h) + 2 * shape.pad) > INT32_MAX)
        return 0;
    // The plane is about to be overwritten: a failure on the way must not
    // leave it passing for the inputs it held before.
    s->causticsPadW = s->causticsPadH = 0;
    if (!Run(s, stream, w, h, shape)) return 0;
    s->causticsPadW = w + 2 * shape.pad;
    s->causticsPadH = h + 2 * shape.pad;
    s->causticsPad = shape.pad;
    s->causticsW = w;
    s->causticsH = h;
    // Stored as passed in, not as substituted for the shape, because the comparison at the top
    // sees the raw arguments.
    s->causticsInflate = inflate;
    s->causticsSize = size;
    s->causticsScale = pixelScale;
    s->causticsValid = 1;
    return 1;
}

/*
 * Shifts the field plane, and on request a two-channel normals plane, by dx and dy on the GPU.
 * LaunchShiftMap checks the sizes and the source buffer, ShiftPlane launches the kernel into a
 * scratch buffer, and a swap then makes that scratch buffer the current one without a copy back.
 * The field goes first; the returned bits tell which planes were shifted, 0 meaning none.
 */
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/warp/image_stages.h"

namespace {

template <typename T>
void Swap(T* a, T* b) {
    const T t = *a;
    *a = *b;
    *b = t;
}

// Shifts the ch-channel plane at from into to (made dstW x dstH x ch floats
// under the keep rule); 1 when the shifted plane is in to.
int32_t ShiftPlane(GpuDeviceState* s, CUstream stream, uint64_t from, uint64_t* to, uint64_t* toBytes, int32_t srcW,
                   int32_t srcH, int32_t dstW, int32_t dstH, int32_t dx, int32_t dy, int32_t ch) {
    const uint64_t pixels = static_cast<uint64_t>(dstW) * static_cast<uint64_t>(dstH);
    if (EnsureDeviceBuffer(to, toBytes, pixels * 4u * static_cast<uint64_t>(ch)) == 0) return 0;
    uint64_t dst = *to;
    void* params[] = {&from, &dst, &srcW, &srcH, &dstW, &dstH, &dx, &dy, &ch};
    return LaunchKernel(s->kernels.shiftMapKernel, Blocks1D(pixels, 256), stream, params) == CUDA_SUCCESS ? 1 : 0;
}

}  // namespace

int32_t LaunchShiftMap(GpuDeviceState* s, CUstream stream, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                       int32_t dx, int32_t dy, int32_t withNormals) {
    if (s == nullptr) return 0;
    // Both marks change before the remaining checks, so a call refused below still starts a new
    // generation and clears localDepthValid.
    ++s->fieldGeneration;
    s->localDepthValid = 0;
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || g_cudaTable.cuLaunchKernel == nullptr ||
        g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    if (EnsureModule(s) == 0 || s->fieldBuffer == 0 ||
        ResolveKernel(s, "VorelShiftMapCUDA", &s->kernels.shiftMapKernel) == 0)
        return 0;
    // The kernel reads the whole source plane.
    const uint64_t source = static_cast<uint64_t>(srcW) * static_cast<uint64_t>(srcH) * 4u;
    if (s->fieldBytes < source) return 0;
    if (ShiftPlane(s, stream, s->fieldBuffer, &s->edtScratch, &s->edtScratchBytes, srcW, srcH, dstW, dstH, dx, dy,
                   1) == 0)
        return 0;
    // Address and size trade places together, and only after a successful launch; a size left
    // behind would describe the other buffer in later capacity checks.
    Swap(&s->fieldBuffer, &s->edtScratch);
    Swap(&s->fieldBytes, &s->edtScratchBytes);
    // Normals take two floats per pixel, twice source: a 100 x 50 plane needs 20000 bytes of field
    // and 40000 of normals. Failing here still reports the field, which is already swapped.
    if (withNormals == 0 || s->gradNormals == 0 || s->gradNormalsBytes < 2u * source) return kShiftMapField;
    if (ShiftPlane(s, stream, s->gradNormals, &s->shiftScratch, &s->shiftScratchBytes, srcW, srcH, dstW, dstH, dx, dy,
                   2) == 0)
        return kShiftMapField;
    Swap(&s->gradNormals, &s->shiftScratch);
    Swap(&s->gradNormalsBytes, &s->shiftScratchBytes);
    return kShiftMapField | kShiftMapNormals;
}

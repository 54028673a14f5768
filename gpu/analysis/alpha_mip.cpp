/*
 * Builds a pyramid of successively halved alpha planes in one device buffer, the levels packed
 * back to back. The level count and total size are worked out first and fix the allocation; one
 * kernel then fills level 0 from the glass and another derives each further level from the one
 * before. The result is marked valid only once all launches and the final sync have succeeded.
 */
#include "gpu/analysis/alpha_mip.h"

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"

namespace {

constexpr int32_t kMaxLevelsBeforeLast = 8;

int32_t Half(int32_t n) { return n / 2 > 1 ? n / 2 : 1; }

}  // namespace

int32_t AlphaMipLevelCount(int32_t w, int32_t h, uint64_t* totalValues) {
    if (w <= 0 || h <= 0) {
        if (totalValues != nullptr) *totalValues = 0;
        return 0;
    }
    int32_t levels = 1;
    uint64_t total = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // Stops as soon as one side reaches 1, even if the other is longer: 5 x 3 is followed by 2 x 1
    // and nothing more, 17 values in two levels.
    while (w >= 2 && h >= 2) {
        w = Half(w);
        h = Half(h);
        const bool last = w == 1 && h == 1;
        // Past eight levels only a closing 1 x 1 is accepted: 256 x 256 gets nine levels, while
        // 512 x 512 stops at eight with 4 x 4.
        if (!last && levels >= kMaxLevelsBeforeLast) break;
        ++levels;
        total += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        if (last) break;
    }
    if (totalValues != nullptr) *totalValues = total;
    return levels;
}

int32_t BuildAlphaMip(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch) {
    if (s == nullptr || glass == 0 || w <= 0 || h <= 0 || pitch < w || g_cudaTable.cuLaunchKernel == nullptr ||
        g_cudaTable.cuMemAlloc == nullptr)
        return 0;
    if (EnsureModule(s) == 0) return 0;
    if (ResolveKernel(s, "VorelAlphaMipInitCUDA", &s->kernels.alphaMipInitKernel) == 0 ||
        ResolveKernel(s, "VorelAlphaMipDownCUDA", &s->kernels.alphaMipDownKernel) == 0)
        return 0;
    uint64_t total = 0;
    const int32_t levels = AlphaMipLevelCount(w, h, &total);
    // The buffer is reused only on an exact size match, at 4 bytes per value. Validity is dropped
    // before reallocating, so a failed allocation cannot leave an old pyramid marked usable.
    if (s->alphaMip == 0 || s->alphaMipBytes != 4u * total) {
        ReleaseDeviceBuffer(&s->alphaMip, &s->alphaMipBytes);
        s->alphaMipValid = 0;
        if (EnsureDeviceBuffer(&s->alphaMip, &s->alphaMipBytes, 4u * total) == 0) return 0;
    }
    uint64_t level = s->alphaMip;
    void* init[] = {&glass, &level, &w, &h, &pitch};
    bool launched = LaunchKernel(s->kernels.alphaMipInitKernel,
                                 Blocks1D(static_cast<uint64_t>(w) * static_cast<uint64_t>(h), 256), stream,
                                 init) == CUDA_SUCCESS;
    int32_t built = 1, sw = w, sh = h;
    while (launched && built < levels) {
        int32_t dw = Half(sw), dh = Half(sh);
        // The next level starts right after the current one: for 8 x 4, level 1 begins at byte 128
        // and level 2 at 160. The halving must match AlphaMipLevelCount, or the writes would
        // overrun the buffer.
        uint64_t from = level, to = level + 4u * static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh);
        void* down[] = {&from, &to, &sw, &sh, &dw, &dh};
        launched = LaunchKernel(s->kernels.alphaMipDownKernel,
                                Blocks1D(static_cast<uint64_t>(dw) * static_cast<uint64_t>(dh), 256), stream,
                                down) == CUDA_SUCCESS;
        level = to;
        sw = dw;
        sh = dh;
        ++built;
    }
    if (!launched || SyncCounted(stream) == 0) {
        s->alphaMipValid = 0;
        return 0;
    }
    s->alphaMipW = w;
    s->alphaMipH = h;
    s->alphaMipLevels = built;
    s->alphaMipValid = 1;
    return 1;
}

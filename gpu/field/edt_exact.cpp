/*
 * Runs an exact distance transform over a seeded plane on the GPU, first down the columns and then
 * along the rows. RunEdtExactTransform tries the global-memory passes first, where threads work in
 * slots of a scratch buffer and a band pass may replace the plain row pass if the caller gives a
 * second plane. If they fail it seeds a touched plane again, then takes the shared-memory kernels
 * or, for lines too long for those, a single 256-thread block. RunEdtBlockTransform is a separate
 * route through an intermediate column plane. The routes share the scratch buffers in
 * GpuDeviceState and return 0 on failure.
 */
#include "gpu/field/edt_exact.h"

#include <algorithm>
#include <cstring>

#include "fields/edt_rules.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/field/edt_launch.h"

namespace {

const CudaDriverTable& T() { return g_cudaTable; }

constexpr uint32_t kLineThreads = 64;
constexpr uint32_t kFallbackThreads = 256;
constexpr uint64_t kEdtBandBudgetMinBytes = kEdtGMemLimitBytes;
constexpr uint64_t kBandInfoBytes = 32;
constexpr int32_t kBandTries = 5;

// Band information record (8 words): 0 column maximum, 1 unreached column,
// 2 band radius of the run (-1: the full row pass ran), 4 and 5 the width and
// height of that run (i32), so the veto charges the radius to the size it
// was measured on.
constexpr uint64_t kInfoRadiusOffset = 8;
constexpr uint64_t kInfoSizeOffset = 16;

uint32_t LinesBlocks(int32_t lines) { return BlocksFor(static_cast<uint64_t>(std::max(lines, 1)), kLineThreads); }

// Lowers blocks while more than one and their slots exceed the limit.
uint32_t FitBlocks(uint32_t blocks, uint64_t stride) {
    while (blocks > 1 && uint64_t{blocks} * kLineThreads * stride > kEdtGMemLimitBytes) --blocks;
    // One block is the floor even when its 64 slots exceed the limit, so callers compare the
    // resulting need with the limit again.
    return blocks;
}

// The global-memory slots: kept under the keep rule; a failed allocation
// drops the slots and the band windows and tries once more.
bool EnsureSlots(GpuDeviceState* s, uint64_t need) {
    if (EnsureDeviceBuffer(&s->edtGMemScratch, &s->edtGMemBytes, need)) return true;
    TrimEdtScratch(s);
    return EnsureDeviceBuffer(&s->edtGMemScratch, &s->edtGMemBytes, need) != 0;
}

uint64_t BandBudget() {
    size_t freeBytes = 0, total = 0;
    if (T().cuMemGetInfo == nullptr || T().cuMemGetInfo(&freeBytes, &total) != CUDA_SUCCESS || freeBytes == 0)
        return kEdtBandBudgetMinBytes;
    // Takes a fifth of what is free: 1 GiB gives about 205 MiB before clamping. Without a usable
    // figure the lower bound is returned above.
    return std::clamp<uint64_t>(freeBytes / 5, kEdtBandBudgetMinBytes, kEdtBandBudgetMaxBytes);
}

bool BandKernelsPresent(const GpuKernelHandles& k) {
    return k.edtRowsBandKernel != 0 && k.edtRowsFullKernel != 0 && k.edtMaxInfKernel != 0 &&
           k.edtBandRadiusKernel != 0 && k.edtZeroKernel != 0;
}

// The band veto: a band run whose radius word came out negative (the full
// row pass had to run) marks its own size as not worth the band pass; that
// size keeps the plain row pass from then on. True when (W, H) is so marked.
bool BandVetoed(GpuDeviceState* s, int32_t W, int32_t H) {
    // The read-back blocks the host, so it is skipped for a size already marked. It looks at the
    // record an earlier band run left, since the caller asks before launching a new one.
    if (s->edtBandInfo != 0 && s->edtBandBuffer != 0 && (W != s->edtBandKeyA || H != s->edtBandKeyB) &&
        T().cuMemcpyDtoH != nullptr) {
        int32_t words[8] = {};
        if (T().cuMemcpyDtoH(words, s->edtBandInfo, kBandInfoBytes) == CUDA_SUCCESS) {
            float radius;
            static_assert(sizeof radius == sizeof words[0]);
            std::memcpy(&radius, &words[kInfoRadiusOffset / 4], sizeof radius);
            if (radius < 0.0f) {
                // One size is remembered: marking another replaces it. Releasing the band buffer
                // returns its memory and, through the test above, stops further read-backs until a
                // band run allocates it again.
                s->edtBandKeyA = words[kInfoSizeOffset / 4];
                s->edtBandKeyB = words[kInfoSizeOffset / 4 + 1];
                ReleaseDeviceBuffer(&s->edtBandBuffer, &s->edtBandBytes);
            }
        }
    }
    return W == s->edtBandKeyA && H == s->edtBandKeyB;
}

// The band pass after the column pass; true when it wrote the rows into out
// and they were copied back. *ran tells whether it got as far as launching.
int32_t RunBandPass(GpuDeviceState* s, CUstream stream, uint64_t plane, int32_t W, int32_t H, uint64_t out, int32_t n,
                    uint32_t nRB, uint64_t rowStride, bool* ran) {
    *ran = false;
    // A return before *ran is set leaves the plane as the column pass made it, so the caller may
    // still run the plain row pass.
    const EdtBandLayout layout = FindEdtBandLayout(W, H, n, BandBudget());
    if (!layout.found) return 0;
    if (!EnsureDeviceBuffer(&s->edtBandBuffer, &s->edtBandBytes, layout.bytes)) return 0;
    if (s->edtBandInfo == 0) {
        CUdeviceptr info = 0;
        if (T().cuMemAlloc == nullptr || T().cuMemAlloc(&info, kBandInfoBytes) != CUDA_SUCCESS) return 0;
        s->edtBandInfo = info;
    }
    if (T().cuMemcpyHtoD == nullptr) return 0;
    *ran = true;
    const GpuKernelHandles& k = s->kernels;
    // The radius stays on the device: it is word 2 of the record, and the later kernels get its
    // address, so the host queues them without waiting to read it. The order matters, as the
    // maximum feeds the radius and the radius feeds both row kernels.
    CUdeviceptr info = s->edtBandInfo, radius = s->edtBandInfo + kInfoRadiusOffset;
    CUdeviceptr p = plane, o = out, band = s->edtBandBuffer, slots = s->edtGMemScratch;
    int32_t four = 4, count = W * H, g = layout.g, e = layout.e, Y = layout.Y, win = layout.win;
    int32_t w = W, h = H, stride = static_cast<int32_t>(rowStride / 4);
    const int32_t size[2] = {W, H};
    if (!LaunchEdtKernel(k.edtZeroKernel, 1, 32, stream, {&info, &four})) return 0;
    if (T().cuMemcpyHtoD(s->edtBandInfo + kInfoSizeOffset, size, sizeof size) != CUDA_SUCCESS) return 0;
    if (!LaunchEdtKernel(k.edtMaxInfKernel, ReduceBlocks(static_cast<uint64_t>(count), 4096), 256, stream,
                         {&p, &count, &info}))
        return 0;
    if (!LaunchEdtKernel(k.edtBandRadiusKernel, 1, 1, stream, {&info, &radius, &g})) return 0;
    if (!LaunchEdtKernel(k.edtRowsBandKernel, static_cast<uint32_t>(layout.Z), kLineThreads, stream,
                         {&p, &o, &band, &w, &h, &e, &Y, &win, &radius}))
        return 0;
    // Launched whatever the radius turned out to be, because the host does not know it yet; -1 in
    // the record is the sign that this pass did the rows.
    if (!LaunchEdtKernel(k.edtRowsFullKernel, nRB, kLineThreads, stream, {&p, &o, &slots, &w, &h, &stride, &radius}))
        return 0;
    return CopyPlaneOnStream(plane, out, static_cast<uint64_t>(count) * 4, stream);
}

// The slots of the 256-thread fallback.
uint64_t FallbackSlots(GpuDeviceState* s, uint64_t need, EdtFallbackScratch policy) {
    // An exact-size buffer is reused on equal size and otherwise released before a new one is
    // asked for. The other policy takes a buffer that is big enough, edtScratch before
    // edtGMemScratch, and allocates when neither is.
    if (policy == EdtFallbackScratch::kExactSize) {
        if (s->edtGMemScratch != 0 && s->edtGMemBytes == need) return s->edtGMemScratch;
        ReleaseDeviceBuffer(&s->edtGMemScratch, &s->edtGMemBytes);
        return EnsureDeviceBuffer(&s->edtGMemScratch, &s->edtGMemBytes, need) ? s->edtGMemScratch : 0;
    }
    if (s->edtScratch != 0 && s->edtScratchBytes >= need) return s->edtScratch;
    if (s->edtGMemScratch != 0 && s->edtGMemBytes >= need) return s->edtGMemScratch;
    ReleaseDeviceBuffer(&s->edtGMemScratch, &s->edtGMemBytes);
    return EnsureSlots(s, need) ? s->edtGMemScratch : 0;
}

// Dynamic shared memory of a line of n samples: values, results, boundaries
// and positions.
uint64_t SharedBytes(int32_t n) { return (uint64_t{5} * static_cast<uint64_t>(n) + 1) * 4; }

// A column has H samples and a row W, so both lengths must fit: a line of 1000 needs 5001 words,
// 20,004 bytes.
bool SharedPassesFit(int32_t W, int32_t H) {
    return SharedBytes(H) <= kEdtSharedLimitBytes && SharedBytes(W) <= kEdtSharedLimitBytes;
}

}  // namespace

uint64_t EdtSlotBytes(int64_t n) {
    if (n <= 0) return 0;
    // Five words a sample and one more, rounded up to 16 bytes: n = 10 gives 51 words, 204 bytes,
    // and a slot of 208.
    const uint64_t bytes = (static_cast<uint64_t>(n) * 5 + 1) * 4;
    return (bytes + 15) & ~uint64_t{15};
}

// Splits the rows into bands of e columns and sizes a window of Y = e + 2g columns for each, g
// being the margin on either side. When the windows cost more than the budget, e doubles, which
// cuts the number of bands; found stays false when no try fits.
EdtBandLayout FindEdtBandLayout(int32_t W, int32_t H, int32_t n, uint64_t budget) {
    EdtBandLayout layout{};
    const int64_t limit = std::clamp<int64_t>(int64_t{128} * std::max(n, 1), 16, 4096);
    int64_t e = kEdtBandColumns;
    for (int32_t attempt = 0; attempt < kBandTries; ++attempt, e *= 2) {
        if (e >= W) return layout;
        // Keeps e + 2g within a third of W. The difference is signed, so it goes negative once e
        // passes W / 3, and the test below ends the search.
        const int64_t g = std::min<int64_t>((static_cast<uint32_t>(W) / 3u - e) / 2, limit);
        if (g < 16) return layout;
        const int64_t Y = std::min<int64_t>(e + 2 * g, W);
        const int64_t nb = (W + e - 1) / e;
        if (nb < 2) return layout;
        const uint64_t Z = (static_cast<uint64_t>(nb) * static_cast<uint64_t>(H) + kLineThreads - 1) / kLineThreads;
        const uint64_t bytes = Z * kLineThreads * static_cast<uint64_t>(2 * Y + 1) * 4;
        // Worked sizes for W 1920, H 1080 and n 2: with e = 64, g is 256, Y 576, nb 30 and Z 507,
        // which makes 149,650,176 bytes. With e = 128, g is again 256, Y 640, nb 15 and Z 254,
        // which makes 83,295,744 bytes.
        if (bytes <= budget) {
            layout = EdtBandLayout{true,
                                   static_cast<int32_t>(e),
                                   static_cast<int32_t>(g),
                                   static_cast<int32_t>(Y),
                                   static_cast<int32_t>(2 * Y + 1),
                                   static_cast<int32_t>(nb),
                                   Z,
                                   bytes};
            return layout;
        }
    }
    return layout;
}

int32_t RunEdtGlobalMemory(GpuDeviceState* s, CUstream stream, uint64_t plane, int32_t W, int32_t H, int32_t maxSide,
                           uint64_t out, int32_t n, bool* touched) {
    if (touched != nullptr) *touched = false;
    if (s == nullptr || plane == 0 || W <= 0 || H <= 0 || maxSide <= 0) return 0;
    const GpuKernelHandles& k = s->kernels;
    if (k.edtColsGMemKernel == 0 || k.edtRowsGMemKernel == 0) return 0;
    const uint64_t colStride = EdtSlotBytes(H), rowStride = EdtSlotBytes(W);
    if (colStride == 0 || rowStride == 0) return 0;
    const uint32_t nCB = FitBlocks(LinesBlocks(W), colStride);
    const uint32_t nRB = FitBlocks(LinesBlocks(H), rowStride);
    // The passes run one after the other over the same slots, so the larger of the two needs is
    // enough.
    const uint64_t need = std::max(uint64_t{nCB} * kLineThreads * colStride, uint64_t{nRB} * kLineThreads * rowStride);
    if (need > kEdtGMemLimitBytes) return 0;
    if (!EnsureSlots(s, need)) return 0;

    CUdeviceptr p = plane, slots = s->edtGMemScratch;
    int32_t w = W, h = H, colWords = static_cast<int32_t>(colStride / 4), rowWords = static_cast<int32_t>(rowStride / 4);
    // Set before the launch, so even a refused launch counts as a changed plane and the caller
    // seeds again.
    if (touched != nullptr) *touched = true;
    if (!LaunchEdtKernel(k.edtColsGMemKernel, nCB, kLineThreads, stream, {&p, &slots, &w, &h, &colWords})) return 0;

    if (out != 0 && BandKernelsPresent(k) && !BandVetoed(s, W, H)) {
        bool ran = false;
        const int32_t done = RunBandPass(s, stream, plane, W, H, out, n, nRB, rowStride, &ran);
        // A band pass that failed midway is not followed by the plain row pass; the 0 sends
        // RunEdtExactTransform to seed again and take another method.
        if (ran) return done;
    }
    return LaunchEdtKernel(k.edtRowsGMemKernel, nRB, kLineThreads, stream, {&p, &slots, &w, &h, &rowWords});
}

int32_t RunEdtExactTransform(GpuDeviceState* s, CUstream stream, uint64_t plane, int32_t W, int32_t H, uint64_t out,
                             int32_t n, const EdtSeedLaunch& seed, EdtFallbackScratch fallback) {
    if (s == nullptr || plane == 0 || W <= 0 || H <= 0) return 0;
    bool touched = false;
    if (RunEdtGlobalMemory(s, stream, plane, W, H, std::max(W, H), out, n, &touched)) return 1;
    // The squared passes do not undo: a column-transformed plane handed to
    // the next method would come out too small.
    if (touched && !LaunchEdtSeed(seed, stream)) return 0;

    if (SharedPassesFit(W, H)) return RunEdtSharedPasses(s, stream, plane, W, H);
    return RunEdtFallbackPasses(s, stream, plane, W, H, fallback);
}

int32_t RunEdtSharedPasses(GpuDeviceState* s, CUstream stream, uint64_t plane, int32_t W, int32_t H) {
    // The Direct3D 12 launch entry ignores the shared-byte count these kernels depend on, so that
    // backend is turned away.
    if (s == nullptr || plane == 0 || W <= 0 || H <= 0 || !SharedPassesFit(W, H) || IsDxBackend()) return 0;
    CUdeviceptr p = plane;
    int32_t w = W, h = H;
    return LaunchEdtKernel(s->kernels.edtColsKernel, static_cast<uint32_t>(W), 1, stream, {&p, &w, &h},
                           static_cast<uint32_t>(SharedBytes(H))) &&
                   LaunchEdtKernel(s->kernels.edtRowsKernel, static_cast<uint32_t>(H), 1, stream, {&p, &w, &h},
                                   static_cast<uint32_t>(SharedBytes(W)))
               ? 1
               : 0;
}

int32_t RunEdtFallbackPasses(GpuDeviceState* s, CUstream stream, uint64_t plane, int32_t W, int32_t H,
                             EdtFallbackScratch fallback) {
    if (s == nullptr || plane == 0 || W <= 0 || H <= 0) return 0;
    // The longer side sizes the slot so that one buffer serves both passes: 1920 by 1080 gives
    // 38,416 bytes a slot and 9,834,496 for 256 threads.
    const uint64_t stride = EdtSlotBytes(std::max(W, H));
    const uint64_t slots = FallbackSlots(s, stride * kFallbackThreads, fallback);
    if (slots == 0) return 0;
    CUdeviceptr p = plane, scratch = slots;
    int32_t w = W, h = H, words = static_cast<int32_t>(stride / 4);
    return LaunchEdtKernel(s->kernels.edtColsGMemKernel, 1, kFallbackThreads, stream, {&p, &scratch, &w, &h, &words}) &&
                   LaunchEdtKernel(s->kernels.edtRowsGMemKernel, 1, kFallbackThreads, stream,
                                   {&p, &scratch, &w, &h, &words})
               ? 1
               : 0;
}

int32_t RunEdtBlockTransform(GpuDeviceState* s, CUstream stream, uint64_t plane, int32_t W, int32_t H, uint64_t cols,
                             int32_t m, int32_t phaseX, int32_t phaseY) {
    // Both phases must lie above -m and at most at 0: with m = 4 that is -3 to 0.
    if (s == nullptr || plane == 0 || cols == 0 || W <= 0 || H <= 0 || m < 1 || phaseX > 0 || phaseY > 0 ||
        phaseX <= -m || phaseY <= -m)
        return 0;
    if (!ResolveKernel(s, "VorelEdtBlockColsCUDA", &s->kernels.edtBlockColsKernel) ||
        !ResolveKernel(s, "VorelEdtBlockRowsCUDA", &s->kernels.edtBlockRowsKernel))
        return 0;
    const int32_t pw = EdtPixelsAlong(W, m, phaseX), ph = EdtPixelsAlong(H, m, phaseY);
    // One slot serves both passes: a column's seeds, positions and
    // boundaries, or a row's positions and boundaries.
    const uint64_t stride = (uint64_t{3} * static_cast<uint64_t>(std::max(pw, ph)) + 4) / 4 * 16;
    // The stride is three words a sample and one more, rounded up to 4 words: 480 samples need
    // 1441 words and get 1444, or 5776 bytes. Column blocks follow the reduced width pw, row
    // blocks the full height H.
    const uint32_t colBlocks = FitBlocks(LinesBlocks(pw), stride), rowBlocks = FitBlocks(LinesBlocks(H), stride);
    const uint64_t need = uint64_t{std::max(colBlocks, rowBlocks)} * kLineThreads * stride;
    if (need > kEdtGMemLimitBytes || !EnsureSlots(s, need)) return 0;
    CUdeviceptr p = plane, c = cols, slots = s->edtGMemScratch;
    int32_t w = W, h = H, factor = m, px = phaseX, py = phaseY, words = static_cast<int32_t>(stride / 4);
    // The two planes swap places between the launches: cols carries the column result to the row
    // pass, which puts its own into plane.
    return LaunchEdtKernel(s->kernels.edtBlockColsKernel, colBlocks, kLineThreads, stream,
                           {&p, &c, &slots, &w, &h, &factor, &px, &py, &words}) &&
                   LaunchEdtKernel(s->kernels.edtBlockRowsKernel, rowBlocks, kLineThreads, stream,
                                   {&c, &p, &slots, &w, &h, &factor, &px, &words})
               ? 1
               : 0;
}

// Queues the caller's seed kernel on the same stream, ahead of the passes that follow. The const
// is cast away because the driver's signature takes a plain pointer array.
bool LaunchEdtSeed(const EdtSeedLaunch& seed, CUstream stream) {
    if (seed.kernel == 0 || T().cuLaunchKernel == nullptr) return false;
    return T().cuLaunchKernel(reinterpret_cast<CUfunction>(seed.kernel), seed.blocks, 1, 1, 256, 1, 1, 0, stream,
                              const_cast<void**>(seed.params), nullptr) == CUDA_SUCCESS;
}

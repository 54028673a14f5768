#include "gpu/field/thin_field_gpu.h"

#include <atomic>
#include <cmath>

#include "fields/field_params.h"
#include "fields/thin_pixel.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/host_log.h"
#include "shell/diagnostics.h"

namespace {

constexpr int kPlanes = 8;           // P0 .. P3 the levels, P4 .. P7 masks, heights and radii
constexpr int kMaxLevels = 4;
constexpr int32_t kWalkSteps = 12;
constexpr float kRidgeFactor = 0.5f;  // target radius per walked height
constexpr float kWalkRise = 0.1f;     // the rise that keeps a walk going, and the share of the height
constexpr float kWalkDecay = 0.8f;    // a further step takes
constexpr int kLogLines = 20;         // "ThinField" lines per process
constexpr uint64_t kThinCountOffset = 48;  // word 12 of the veto scratch
constexpr uint32_t kLineBlock = 64;
constexpr uint32_t kPixelBlock = 256;

std::atomic<int> g_thinLogLines{0};

uint32_t Blocks(int64_t threads, uint32_t block) {
    const int64_t b = (threads + block - 1) / block;
    return b > 1 ? static_cast<uint32_t>(b) : 1u;
}

// The launches of one run: each is made only while ok is 1, and a failed one
// clears it.
struct ThinRun {
    CUstream stream;
    int32_t w, h;
    int64_t count;
    bool ok;

    void Launch(uint64_t kernel, uint32_t grid, uint32_t block, void** params) {
        if (!ok) return;
        ok = g_cudaTable.cuLaunchKernel(reinterpret_cast<CUfunction>(kernel), grid, 1, 1, block, 1, 1, 0, stream,
                                        params, nullptr) == CUDA_SUCCESS;
    }
    void Rows(uint64_t kernel, void** params) { Launch(kernel, Blocks(h, kLineBlock), kLineBlock, params); }
    void Columns(uint64_t kernel, void** params) { Launch(kernel, Blocks(w, kLineBlock), kLineBlock, params); }
    void Pixels(uint64_t kernel, void** params) { Launch(kernel, Blocks(count, kPixelBlock), kPixelBlock, params); }

    // A row pass src -> mid, then a column pass mid -> dst, with one radius.
    template <typename Radius>
    void Separable(uint64_t rows, uint64_t columns, uint64_t src, uint64_t mid, uint64_t dst, Radius r) {
        void* across[] = {&src, &mid, &w, &h, &r};
        Rows(rows, across);
        void* down[] = {&mid, &dst, &w, &h, &r};
        Columns(columns, down);
    }
    // The processor's smoothing: the separable pass run kFieldBlurRounds
    // times, the later rounds from dst through mid back into dst.
    void Smooth(uint64_t rows, uint64_t columns, uint64_t src, uint64_t mid, uint64_t dst, float r) {
        Separable(rows, columns, src, mid, dst, r);
        for (int32_t round = 1; round < kFieldBlurRounds; ++round) Separable(rows, columns, dst, mid, dst, r);
    }
    void Combine(uint64_t kernel, uint64_t a, uint64_t b, uint64_t out, int32_t mode) {
        int32_t n = static_cast<int32_t>(count);
        void* params[] = {&a, &b, &out, &n, &mode};
        Pixels(kernel, params);
    }
};

bool Required(const GpuKernelHandles& k) {
    return k.thinWalkTKernel != 0 && k.rtKernel != 0 && k.rtCombineKernel != 0 && k.multiBlendKernel != 0 &&
           k.maxFiltHKernel != 0 && k.maxFiltVKernel != 0 && k.maskComboKernel != 0 && k.edtBlurHKernel != 0 &&
           k.edtBlurVKernel != 0;
}

// The count of inside pixels whose target radius is below the dome's, in word
// 12 of the veto scratch. -1 when it could not be taken or read.
float ThinCount(GpuDeviceState* s, ThinRun& run, uint64_t sharp, uint64_t heights, float br) {
    const CudaDriverTable& t = g_cudaTable;
    if (t.cuMemsetD8 == nullptr || t.cuMemcpyDtoH == nullptr || t.cuStreamSynchronize == nullptr) return -1.0f;
    uint64_t counter = s->edtVetoScratch + kThinCountOffset;
    if (t.cuMemsetD8(counter, 0, 4) != CUDA_SUCCESS) return -1.0f;
    int32_t n = static_cast<int32_t>(run.count);
    float k = kRidgeFactor;
    void* params[] = {&sharp, &heights, &counter, &n, &k, &br};
    run.Pixels(s->kernels.thinCountKernel, params);
    if (!run.ok) return -1.0f;
    float value = -1.0f;
    if (t.cuStreamSynchronize(run.stream) != CUDA_SUCCESS || t.cuMemcpyDtoH(&value, counter, 4) != CUDA_SUCCESS)
        return -1.0f;
    return value;
}

}  // namespace

void RunThinFieldStage(GpuDeviceState* s, CUstream stream, int32_t w, int32_t h, double unit, float br,
                       bool old_mask) {
    if (s == nullptr || w <= 0 || h <= 0 || s->edtLowQuality != 0) return;
    const double ss = unit > 1e-4 ? unit : 1.0;
    if (!(br >= 6.0 * ss)) return;
    const int64_t count = static_cast<int64_t>(w) * h;
    const uint64_t planeBytes = static_cast<uint64_t>(count) * sizeof(float);
    if (count > INT32_MAX || s->fieldCopy == 0 || s->fieldCopyBytes < planeBytes || s->fieldBuffer == 0) return;
    if (g_cudaTable.cuLaunchKernel == nullptr || g_cudaTable.cuMemAlloc == nullptr) return;
    ResolveThinKernels(s);
    const GpuKernelHandles& k = s->kernels;
    if (!Required(k)) return;
    if (EnsureDeviceBuffer(&s->thinPlanes, &s->thinPlanesBytes, kPlanes * planeBytes) == 0) return;

    uint64_t P[kPlanes];
    for (int j = 0; j < kPlanes; ++j) P[j] = s->thinPlanes + static_cast<uint64_t>(j) * planeBytes;
    uint64_t K = s->fieldCopy;
    uint64_t D = s->fieldBuffer;
    ThinRun run{stream, w, h, count, true};
    int32_t N = static_cast<int32_t>(count);

    // Groove mask: outside pixels that a closing of radius rA fills (grooves
    // and gaps), then the inside pixels within rB of one (P5).
    const int32_t rA = ThinBoxRadius(10.0, ss);
    const int32_t rB = ThinBoxRadius(6.0, ss);
    const bool binary = k.dilateBinHKernel != 0 && k.dilateBinVKernel != 0 && !old_mask;
    const uint64_t dilateRows = binary ? k.dilateBinHKernel : k.maxFiltHKernel;
    const uint64_t dilateColumns = binary ? k.dilateBinVKernel : k.maxFiltVKernel;
    run.Separable(dilateRows, dilateColumns, K, P[6], P[4], rA);
    run.Combine(k.maskComboKernel, K, P[4], P[6], 0);  // the far outside
    if (k.maskOpenBorderKernel != 0 && !old_mask) {
        void* params[] = {&K, &P[6], &w, &h};
        run.Launch(k.maskOpenBorderKernel, Blocks(2 * (static_cast<int64_t>(w) + h), kPixelBlock), kPixelBlock,
                   params);
    }
    run.Separable(dilateRows, dilateColumns, P[6], P[4], P[6], rA);
    run.Combine(k.maskComboKernel, K, P[6], P[4], 0);  // the grooves
    run.Separable(dilateRows, dilateColumns, P[4], P[6], P[4], rB);
    run.Combine(k.maskComboKernel, K, P[4], P[5], 1);  // inside beside a groove

    // Walked heights into P4. The rise that keeps a walk going is a length
    // too: at another scale the walk that takes it as a parameter runs.
    float s0 = static_cast<float>(2.0 * ss);
    int32_t steps = kWalkSteps;
    if (ss != 1.0 && k.thinWalkKernel != 0) {
        float rise = kWalkRise * static_cast<float>(ss);
        float decay = kWalkDecay;
        void* params[] = {&K, &P[4], &w, &h, &s0, &steps, &rise, &decay};
        run.Pixels(k.thinWalkKernel, params);
    } else {
        void* params[] = {&K, &P[4], &w, &h, &s0, &steps};
        run.Pixels(k.thinWalkTKernel, params);
    }

    // Nothing thin: the dome stays.
    if (run.ok && k.thinCountKernel != 0 && s->edtVetoScratch != 0 && !old_mask) {
        const float thin = ThinCount(s, run, K, P[4], br);
        if (thin == 0.0f) {
            if (EdtProfilingOn() != 0) EdtProfLine("THINSKIP 細い所が無いので多段の場を飛ばす");
            run.ok = false;
        }
    }

    // Target radius (P7), spread to the outside near the shape (P6), smoothed (P7).
    float kk = kRidgeFactor;
    float rMin = static_cast<float>(2.5 * ss);
    {
        void* params[] = {&K, &P[4], &P[5], &P[7], &N, &kk, &rMin, &br};
        run.Pixels(k.rtKernel, params);
    }
    run.Separable(k.maxFiltHKernel, k.maxFiltVKernel, P[7], P[6], P[4], ThinBoxRadius(4.0, ss));
    {
        void* params[] = {&K, &P[7], &P[4], &P[6], &N, &br};
        run.Pixels(k.rtCombineKernel, params);
    }
    run.Smooth(k.edtBlurHKernel, k.edtBlurVKernel, P[6], P[4], P[7], static_cast<float>(BoxRadiusAt(3.0, ss)));

    // The levels below the dome's radius: the sharp field smoothed as the
    // dome is, each with its own radius.
    float L[kMaxLevels];
    const double levelRadii[kMaxLevels] = {2.5, 6.0, 12.0, 24.0};
    int32_t levels = 0;
    for (int j = 0; j < kMaxLevels; ++j) L[j] = static_cast<float>(levelRadii[j] * ss);
    for (int j = 0; j < kMaxLevels && L[j] < 0.98 * br; ++j) {
        // Counted even when ok is 0 and the launches are skipped: the log
        // line reports the levels the radius asked for.
        run.Smooth(k.edtBlurHKernel, k.edtBlurVKernel, K, P[6], P[j], static_cast<float>(BoxRadiusAt(levelRadii[j], ss)));
        ++levels;
    }
    if (run.ok && levels > 0) {
        void* params[] = {&D, &P[0], &P[1], &P[2], &P[3], &levels, &L[0], &L[1], &L[2], &L[3], &br, &P[7], &N};
        run.Pixels(k.multiBlendKernel, params);
    }

    // Counted only while lines are left, so the count never wraps.
    if (g_thinLogLines.load() < kLogLines && g_thinLogLines.fetch_add(1) < kLogLines) {
        HostLog("ThinField br=%.1f k=%.2f rMin=%.1f nLev=%d groove=%d ok=%d gw=%d gh=%d scale=%g", br, kRidgeFactor,
                rMin, levels, 1, run.ok ? 1 : 0, w, h, ss);
    }
}

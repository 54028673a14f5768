#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "fields/edt_rules.h"
#include "fields/field_params.h"
#include "fields/smoothing_radius.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/field/edt_dump.h"
#include "gpu/field/edt_exact.h"
#include "gpu/field/edt_field.h"
#include "gpu/field/edt_launch.h"
#include "gpu/field/thin_field_gpu.h"
#include "gpu/kernels/analysis_record.h"
#include "shell/diagnostics.h"

namespace {

const CudaDriverTable& T() { return g_cudaTable; }

constexpr int32_t kDefaultSupersample = 3;
constexpr int32_t kMaxSupersample = 4;
constexpr int64_t kMaxPlaneSide = 16384;
constexpr double kMaxPlaneSamples = 8e7;
constexpr uint64_t kVetoBytes = 64;
constexpr uint64_t kHistBins = 256;
constexpr float kSubpixelPull = 0.5f;
constexpr uint32_t kPixelThreads = 256;
constexpr uint32_t kLineThreads = 64;

// Veto record words (f32): 0..3 border counts, 4 the decided sides, 5 the
// padded field's maximum before finalising, 8..11 inner-line counts.
constexpr uint64_t kVetoMaxOffset = 20;

bool Preconditions(GpuDeviceState* s, uint64_t glass, int32_t w, int32_t h, int32_t pitch, const float* maxDOut) {
    if (s == nullptr || EnsureModule(s) == 0) return false;
    if (glass == 0 || w <= 0 || h <= 0 || pitch < w || maxDOut == nullptr) return false;
    if (T().cuLaunchKernel == nullptr || T().cuMemcpyHtoD == nullptr || T().cuMemcpyDtoH == nullptr) return false;
    return ResolveEdtKernels(s) != 0 && EnsureEdtScratchBuffers(s, w, h) != 0;
}

// Every field build starts a new generation and drops the caches made from
// the last field.
void StartFieldBuild(GpuDeviceState* s) {
    ++s->fieldGeneration;
    s->causticsValid = 0;
    s->causticsW = 0;
    s->causticsH = 0;
    s->localDepthValid = 0;
    s->shadowValid = 0;
}

// The first bytes of the shape analysis record serve the maximum reductions
// and the processor-side border count once the record has been read back.
uint64_t ReductionScratch(GpuDeviceState* s) {
    if (s->analysisBuffer == 0) EnsureDeviceBuffer(&s->analysisBuffer, &s->analysisBytes, kAnalysisRecordBytes);
    return s->analysisBuffer;
}

// Sub-pixel seeding and its edge step: off in low quality and without their
// kernels.
bool SubpixelKernels(const GpuDeviceState* s) {
    return s->edtLowQuality == 0 && s->kernels.edtInitPadSubpxKernel != 0 && s->kernels.edtSubpxKernel != 0;
}

// Edges refined below a pixel for a transform built at factor n: decided at
// the factor the transform is actually built at, as the processor decides.
bool SubpixelMode(const GpuDeviceState* s, int32_t n) {
    return SubpixelKernels(s) && SubpixelEdgesAt(static_cast<double>(n) * s->edtEdgeHalf, s->edtLayerScale);
}

// Pixels of the frame per length of the processor's field build, which
// measures its lengths in samples of its transform: the frame's pixel scale
// over the factor the processor supersamples that transform by (this
// transform's factor n when the frame names none).
double FieldLengthUnit(const GpuDeviceState* s, int32_t n) {
    const double scale = s->edtPixelScale > 1e-4 ? s->edtPixelScale : 1.0;
    const int32_t factor = s->edtReferenceFactor > 0 ? s->edtReferenceFactor : n;
    return scale / static_cast<double>(factor > 1 ? factor : 1);
}

// How many times the frame supersamples the glass (its pixel scale over the
// layer's), at least 1: each glass pixel is then a block of that many
// samples square.
int32_t FrameSupersampling(const GpuDeviceState* s) {
    const double layer = s->edtLayerScale > 1e-4 ? s->edtLayerScale : 1.0;
    const double n = std::floor((s->edtPixelScale > 1e-4 ? s->edtPixelScale : layer) / layer + 0.5);
    return n > 1.0 && n < 64.0 ? static_cast<int32_t>(n) : 1;
}

// Whether this transform and the processor's both seed whole glass pixels:
// neither built finer than its glass (a small shape at High is supersampled
// by the processor, whose seeds then lie on its blended coverage).
bool SeedsWholePixels(const GpuDeviceState* s, int32_t n) { return n <= 1 && s->edtReferenceFactor <= 1; }

// A small shape at High on a supersampled frame: the processor builds its
// field from the layer's coverage blended between pixels, finer than the
// layer; this plane, at the frame's samples, is seeded from that blend at
// each sample's point, so its edge lies where the processor's does.
bool BlendsLayerCoverage(const GpuDeviceState* s, int32_t n, bool subpixel) {
    return !subpixel && n <= 1 && s->edtReferenceFactor > 1 && FrameSupersampling(s) > 1 && SubpixelKernels(s);
}

// On glass supersampled m times each pixel is a block of m x m samples, and
// a plane seeded from whole pixels seeds whole blocks: its transform measures
// from the blocks' middles, where the processor seeds the same pixels, so
// that every sample reads the processor's field at its own point. m, or 1
// when the plane is not so seeded.
int32_t SeededBlock(const GpuDeviceState* s, int32_t n) { return SeedsWholePixels(s, n) ? FrameSupersampling(s) : 1; }

// Where the first block of a line begins when the glass, whose first sample
// begins a block, lies pad samples in: at or before the line's start.
int32_t BlockPhase(int32_t pad, int32_t m) { return -((m - pad % m) % m); }

// The sub-pixel pull is a share of a glass pixel: m samples on glass
// supersampled m times.
float PullSpan(const GpuDeviceState* s, int32_t n) {
    return SeedsWholePixels(s, n) ? static_cast<float>(FrameSupersampling(s)) : 1.0f;
}

// Two rounds of the fractional box blur of radius r: rows of a into b, then
// columns of b back into a.
bool BlurRounds(const GpuDeviceState* s, CUstream stream, uint64_t a, uint64_t b, int32_t W, int32_t H, float r) {
    CUdeviceptr pa = a, pb = b;
    int32_t w = W, h = H;
    float radius = r;
    for (int32_t round = 0; round < kFieldBlurRounds; ++round) {
        if (!LaunchEdtKernel(s->kernels.edtBlurHKernel, BlocksFor(static_cast<uint64_t>(H), kLineThreads), kLineThreads,
                             stream, {&pa, &pb, &w, &h, &radius}) ||
            !LaunchEdtKernel(s->kernels.edtBlurVKernel, BlocksFor(static_cast<uint64_t>(W), kLineThreads), kLineThreads,
                             stream, {&pb, &pa, &w, &h, &radius}))
            return false;
    }
    return true;
}

// The 90th percentile of the reached values of plane (n samples) whose
// maximum is m, from the device histogram; m itself when nothing is counted.
// unit: samples of the plane per pixel of the full-size layer, which the
// histogram's floor is measured in.
bool Percentile90(GpuDeviceState* s, CUstream stream, uint64_t plane, uint64_t n, float m, double unit,
                  double* p90) {
    *p90 = m;
    if (!(m > 1e-4f)) return true;
    if (s->edtHistBuffer == 0) {
        CUdeviceptr hist = 0;
        if (T().cuMemAlloc == nullptr || T().cuMemAlloc(&hist, kHistBins * 4) != CUDA_SUCCESS) return false;
        s->edtHistBuffer = hist;
    }
    const uint32_t zeros[kHistBins] = {};
    if (T().cuMemcpyHtoD(s->edtHistBuffer, zeros, sizeof zeros) != CUDA_SUCCESS) return false;
    CUdeviceptr p = plane, hist = s->edtHistBuffer;
    int32_t count = static_cast<int32_t>(n);
    float scale = EdtHistogramScale(m);
    float floor = EdtHistogramFloor(unit);
    if (!LaunchEdtKernel(s->kernels.edtHistKernel, ReduceBlocks(n, 1024), kPixelThreads, stream,
                         {&p, &count, &scale, &hist, &floor}) ||
        CountedStreamSynchronize(stream) != CUDA_SUCCESS)
        return false;
    uint32_t bins[kHistBins];
    if (T().cuMemcpyDtoH(bins, s->edtHistBuffer, sizeof bins) != CUDA_SUCCESS) return false;
    int64_t wide[kHistBins];
    int64_t total = 0;
    for (uint64_t b = 0; b < kHistBins; ++b) total += wide[b] = bins[b];
    if (total > 0) *p90 = Percentile90FromBins(wide, total, m);
    return true;
}

// Cut sides from the four border counts (processor rule: outer counts only).
uint32_t CutFromCounts(const float counts[4], int32_t w, int32_t h, int32_t forbid) {
    const int64_t border[4] = {static_cast<int64_t>(counts[0]), static_cast<int64_t>(counts[1]),
                               static_cast<int64_t>(counts[2]), static_cast<int64_t>(counts[3])};
    return static_cast<uint32_t>(EdtSidesFromCounts(border, nullptr, w / 50 + 1, h / 50 + 1) & ~forbid & 15);
}

// The on-device veto: its kernels and its 64-byte record.
bool DeviceVetoAvailable(GpuDeviceState* s) {
    const GpuKernelHandles& k = s->kernels;
    if (k.edtZeroKernel == 0 || k.edtDecideKernel == 0 || k.edtInitPadDKernel == 0 || k.edtFinalizeDKernel == 0)
        return false;
    if (s->edtVetoScratch == 0) {
        CUdeviceptr veto = 0;
        if (T().cuMemAlloc(&veto, kVetoBytes) != CUDA_SUCCESS) return false;
        s->edtVetoScratch = veto;
    }
    return true;
}

}  // namespace

EdtPaddedPlane PlanEdtPaddedPlane(int64_t w, int64_t h, int64_t pad, int32_t wanted) {
    int32_t n = std::clamp(wanted > 0 ? wanted : kDefaultSupersample, 1, kMaxSupersample);
    const int64_t bw = w + 2 * pad, bh = h + 2 * pad;
    auto tooLarge = [&](int64_t f) {
        const double samples = std::ceil(static_cast<double>(bw) * static_cast<double>(bh) / 1048576.0) * 1048576.0;
        const int64_t side = (std::max(w, h) + 2 * pad + 255) / 256 * 256;
        return samples * static_cast<double>(f * f) >= kMaxPlaneSamples || side * f > kMaxPlaneSide;
    };
    while (n > 1 && tooLarge(n)) --n;
    const int64_t PW = n * bw, PH = n * bh;
    const bool fits = std::max(PW, PH) <= kMaxPlaneSide && static_cast<double>(PW) * static_cast<double>(PH) < kMaxPlaneSamples;
    return EdtPaddedPlane{n, PW, PH, fits};
}

namespace {

// One build of the padded pipeline: what it works on, and what each phase
// leaves for the next. The kernels' parameter lists point into it, so it
// stays where it was made.
struct PaddedBuild {
    GpuDeviceState* s;
    CUstream stream;
    float blurRadius;
    // The glass and its plane, supersampled n times with the margin.
    CUdeviceptr g, A, B;
    int32_t gw, gh, gp, gpad, gn, PW, PH;
    uint64_t N;
    uint32_t planeBlocks;
    bool subpixel;
    int32_t dump;
    uint64_t scratch;
    bool profiling;
    double t0;
    // The sides the shape runs across: decided on the device (its veto
    // record), or counted and decided here.
    bool deviceVeto;
    CUdeviceptr veto, vetoOrNull;
    uint32_t cut;
    int32_t cutArg, mask;
    // The seed kernels' parameters and the launch the plane was seeded by.
    int32_t noBlend, blockSide, blend;
    EdtSeedLaunch seed;
    void* subpxSeed[10];
    void* blendSeed[10];
    void* vetoSeed[7];
    void* cutSeed[7];
    // The plane's samples, as the kernels take the count.
    int32_t count;
    // Samples of the plane per pixel of the full-size layer, and the dome's
    // radius in samples of the plane.
    double perSample;
    float br;
};

// The supersampling factor and the plane, lowered to what the memory
// allows; then the edges, decided at that factor. Seeding from coverage alone
// knows no factor, so without the sub-pixel step the plane is not
// supersampled. The padded planes follow; a new field starts a new
// generation.
bool PlanPlane(PaddedBuild* b, int32_t w, int32_t h, int32_t pad) {
    GpuDeviceState* s = b->s;
    const int32_t wanted = SubpixelKernels(s) && s->kernels.edtCropSsKernel != 0 ? s->edtSsFactor : 1;
    EdtPaddedPlane plan = PlanEdtPaddedPlane(w, h, pad, wanted);
    b->subpixel = SubpixelMode(s, plan.n);
    if (!b->subpixel && plan.n > 1) plan = PlanEdtPaddedPlane(w, h, pad, 1);
    b->dump = EdtDumpInput(b->g, w, h, b->gp, b->blurRadius, pad, plan.n);
    if (!plan.fits) return false;
    b->gn = plan.n, b->PW = static_cast<int32_t>(plan.PW), b->PH = static_cast<int32_t>(plan.PH);
    b->N = static_cast<uint64_t>(b->PW) * static_cast<uint64_t>(b->PH);
    b->planeBlocks = BlocksFor(b->N, kPixelThreads);
    b->count = static_cast<int32_t>(b->N);
    if (!EnsureDeviceBuffer(&s->edtPadA, &s->edtPadABytes, b->N * 4) ||
        !EnsureDeviceBuffer(&s->edtPadB, &s->edtPadBBytes, b->N * 4))
        return false;
    StartFieldBuild(s);
    b->A = s->edtPadA, b->B = s->edtPadB;
    b->scratch = ReductionScratch(s);
    b->profiling = EdtProfilingOn() != 0;
    b->t0 = b->profiling ? EdtClockMs() : 0.0;
    return b->scratch != 0;
}

// Which sides the shape runs across: on the device into the veto record, or
// from the border counts read back.
bool DecideCutSides(PaddedBuild* b, uint32_t* cutOut) {
    GpuDeviceState* s = b->s;
    const GpuKernelHandles& k = s->kernels;
    const int32_t tW = b->gw / 50 + 1, tH = b->gh / 50 + 1;
    b->deviceVeto = DeviceVetoAvailable(s);
    b->veto = s->edtVetoScratch;
    b->mask = s->edtCutMask;
    const uint32_t borderBlocks =
        BlocksFor(2 * (static_cast<uint64_t>(b->gw) + static_cast<uint64_t>(b->gh)), kPixelThreads);
    if (b->deviceVeto) {
        int32_t words = 16, top = GpuOldMaskSwitch() ? -tW : tW, side = tH;
        return LaunchEdtKernel(k.edtZeroKernel, 1, 32, b->stream, {&b->veto, &words}) &&
               LaunchEdtKernel(k.edtBorderCountKernel, borderBlocks, kPixelThreads, b->stream,
                               {&b->g, &b->gw, &b->gh, &b->gp, &b->veto}) &&
               LaunchEdtKernel(k.edtDecideKernel, 1, 1, b->stream, {&b->veto, &top, &side, &b->mask});
    }
    const float zeros[4] = {};
    CUdeviceptr counters = b->scratch;
    if (T().cuMemcpyHtoD(b->scratch, zeros, sizeof zeros) != CUDA_SUCCESS ||
        !LaunchEdtKernel(k.edtBorderCountKernel, borderBlocks, kPixelThreads, b->stream,
                         {&b->g, &b->gw, &b->gh, &b->gp, &counters}))
        return false;
    const double tLaunch = b->profiling ? EdtClockMs() : 0.0;
    if (CountedStreamSynchronize(b->stream) != CUDA_SUCCESS) return false;
    const double tSync = b->profiling ? EdtClockMs() : 0.0;
    float counts[4];
    if (T().cuMemcpyDtoH(counts, b->scratch, sizeof counts) != CUDA_SUCCESS) return false;
    b->cut = CutFromCounts(counts, b->gw, b->gh, s->edtCutMask);
    if (cutOut != nullptr) *cutOut = b->cut;
    if (b->profiling) {
        char line[160];
        std::snprintf(line, sizeof line, "EDTSYNC border=%.2f sync=%.2f read=%.2f (buf %dx%d pad=%d)",
                      tLaunch - b->t0, tSync - tLaunch, EdtClockMs() - tSync, b->gw, b->gh, b->gpad);
        EdtProfLine(line);
    }
    return true;
}

// The seeds of the padded plane: refined below a pixel, blended between the
// layer's pixels, or from coverage with the device's or the counted sides.
bool SeedPlane(PaddedBuild* b) {
    const GpuKernelHandles& k = b->s->kernels;
    b->vetoOrNull = b->deviceVeto ? b->veto : 0;
    b->cutArg = static_cast<int32_t>(b->cut);
    b->noBlend = 0, b->blockSide = FrameSupersampling(b->s), b->blend = 1;
    void* subpx[] = {&b->g, &b->A, &b->gw, &b->gh, &b->gp, &b->gpad, &b->cutArg, &b->vetoOrNull, &b->gn, &b->noBlend};
    void* blend[] = {&b->g, &b->A, &b->gw, &b->gh, &b->gp, &b->gpad, &b->cutArg, &b->vetoOrNull, &b->blockSide,
                     &b->blend};
    void* veto[] = {&b->g, &b->A, &b->gw, &b->gh, &b->gp, &b->gpad, &b->veto};
    void* cut[] = {&b->g, &b->A, &b->gw, &b->gh, &b->gp, &b->gpad, &b->cutArg};
    std::copy(std::begin(subpx), std::end(subpx), b->subpxSeed);
    std::copy(std::begin(blend), std::end(blend), b->blendSeed);
    std::copy(std::begin(veto), std::end(veto), b->vetoSeed);
    std::copy(std::begin(cut), std::end(cut), b->cutSeed);
    if (b->subpixel) {
        b->seed = EdtSeedLaunch{k.edtInitPadSubpxKernel, b->planeBlocks, b->subpxSeed, 10};
    } else if (BlendsLayerCoverage(b->s, b->gn, b->subpixel)) {
        b->seed = EdtSeedLaunch{k.edtInitPadSubpxKernel, b->planeBlocks, b->blendSeed, 10};
    } else if (b->deviceVeto) {
        b->seed = EdtSeedLaunch{k.edtInitPadDKernel, b->planeBlocks, b->vetoSeed, 7};
    } else {
        b->seed = EdtSeedLaunch{k.edtInitPadKernel, b->planeBlocks, b->cutSeed, 7};
    }
    return LaunchEdtSeed(b->seed, b->stream);
}

// The exact squared transform of the seeded plane: from the blocks' middles
// on glass seeded in blocks of samples.
bool TransformPlane(PaddedBuild* b, const EdtSeedLaunch& seed) {
    const int32_t m = SeededBlock(b->s, b->gn);
    if (m > 1) {
        const int32_t phase = BlockPhase(b->gpad, m);
        return RunEdtBlockTransform(b->s, b->stream, b->A, b->PW, b->PH, b->B, m, phase, phase) != 0;
    }
    return RunEdtExactTransform(b->s, b->stream, b->A, b->PW, b->PH, b->B, b->gn, seed,
                                EdtFallbackScratch::kExactSize) != 0;
}

// Square root and border caps; a plane that reached nothing keeps every
// border as an edge.
bool FinalizePlane(PaddedBuild* b) {
    const GpuKernelHandles& k = b->s->kernels;
    if (b->deviceVeto) {
        CUdeviceptr word5 = b->s->edtVetoScratch + kVetoMaxOffset;
        int32_t one = 1;
        return LaunchEdtKernel(k.edtZeroKernel, 1, 1, b->stream, {&word5, &one}) &&
               LaunchEdtKernel(k.edtMaxKernel, ReduceBlocks(b->N, 4096), kPixelThreads, b->stream,
                               {&b->A, &b->count, &word5}) &&
               LaunchEdtKernel(k.edtFinalizeDKernel, b->planeBlocks, kPixelThreads, b->stream,
                               {&b->A, &b->PW, &b->PH, &b->veto});
    }
    float reached = 0.0f;
    if (!ReduceFieldMax(k.edtMaxKernel, b->A, b->N, b->scratch, b->stream, &reached)) return false;
    int32_t finalSides = reached > 0.0f ? static_cast<int32_t>(b->cut) : 0;
    return LaunchEdtKernel(k.edtFinalizeKernel, b->planeBlocks, kPixelThreads, b->stream,
                           {&b->A, &b->PW, &b->PH, &finalSides});
}

// The sub-pixel edge: A pulled back into B, then copied to A.
bool RefinePlane(PaddedBuild* b) {
    float span = PullSpan(b->s, b->gn), pull = kSubpixelPull * span;
    return LaunchEdtKernel(b->s->kernels.edtSubpxKernel, b->planeBlocks, kPixelThreads, b->stream,
                           {&b->A, &b->B, &b->g, &b->gw, &b->gh, &b->gp, &b->gpad, &b->cutArg, &b->vetoOrNull,
                            &b->gn, &pull, &span}) &&
           CopyPlaneOnStream(b->A, b->B, b->N * 4, b->stream);
}

// A reduced frame seeding from coverage keeps the seeding's offset at its
// full-size length, as the processor does: the seeded plane waits in the
// field-sized scratch (which this pipeline does not otherwise use) while the
// same plane is built refined, then is taken a share of the way from it.
bool BlendCoverageSeeding(PaddedBuild* b) {
    GpuDeviceState* s = b->s;
    float share = static_cast<float>(CoverageSeedShare(s->edtLayerScale));
    if (b->subpixel || !(share < 1.0f) || !SubpixelKernels(s) ||
        !ResolveKernel(s, "VorelEdtSeedBlendCUDA", &s->kernels.edtSeedBlendKernel) ||
        !EnsureDeviceBuffer(&s->edtScratch, &s->edtScratchBytes, b->N * 4))
        return true;
    CUdeviceptr C = s->edtScratch;
    const EdtSeedLaunch refinedSeed{s->kernels.edtInitPadSubpxKernel, b->planeBlocks, b->subpxSeed, 10};
    return CopyPlaneOnStream(C, b->A, b->N * 4, b->stream) && LaunchEdtSeed(refinedSeed, b->stream) &&
           TransformPlane(b, refinedSeed) && FinalizePlane(b) && RefinePlane(b) &&
           LaunchEdtKernel(s->kernels.edtSeedBlendKernel, b->planeBlocks, kPixelThreads, b->stream,
                           {&b->A, &b->B, &C, &share, &b->count});
}

// The dome's radius, capped by a fifth of the 90th percentile; the
// histogram's and the cap's floors are the processor's, in samples of this
// plane.
bool CapDomeRadius(PaddedBuild* b) {
    GpuDeviceState* s = b->s;
    b->br = static_cast<float>(b->gn) * b->blurRadius;
    if (!(b->br > 0.0f)) b->br = 0.0f;
    b->perSample = FieldLengthUnit(s, b->gn) * b->gn;
    float M = 0.0f;
    double p90 = 0.0;
    if (!ReduceFieldMax(s->kernels.edtMaxKernel, b->A, b->N, b->scratch, b->stream, &M) ||
        !Percentile90(s, b->stream, b->A, b->N, M, b->perSample, &p90))
        return false;
    b->br = std::min(b->br, static_cast<float>(SmoothingRadiusCap(p90, b->perSample)));
    return true;
}

// The plane cropped back to the glass at image resolution into the field
// buffer.
bool CropToField(PaddedBuild* b) {
    CUdeviceptr field = b->s->fieldBuffer;
    return LaunchEdtKernel(b->s->kernels.edtCropSsKernel,
                           BlocksFor(static_cast<uint64_t>(b->gw) * b->gh, kPixelThreads), kPixelThreads, b->stream,
                           {&b->A, &field, &b->gw, &b->gh, &b->gpad, &b->gn});
}

// The sharp field, kept for the thin features and the main render, then the
// dome, its window spanning the processor's on the glass.
bool SmoothDome(PaddedBuild* b) {
    GpuDeviceState* s = b->s;
    if (CropToField(b)) CopyGlassBuffer(s, s->fieldBuffer, b->gw, b->gh);
    const float domeRadius = static_cast<float>(BoxRadiusForScaledLength(b->br, b->perSample));
    return BlurRounds(s, b->stream, b->A, b->B, b->PW, b->PH, domeRadius) && CropToField(b);
}

}  // namespace

int32_t RunEdtPipeline(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                       float blurRadius, int32_t pad, float* maxDOut, uint32_t* cutOut) {
    if (pad <= 0 || !Preconditions(s, glass, w, h, pitch, maxDOut) || T().cuMemAlloc == nullptr ||
        ResolveEdtPipelineKernels(s) == 0)
        return 0;
    PaddedBuild b{};
    b.s = s, b.stream = stream, b.blurRadius = blurRadius;
    b.g = glass, b.gw = w, b.gh = h, b.gp = pitch, b.gpad = pad;
    if (!PlanPlane(&b, w, h, pad) || !DecideCutSides(&b, cutOut) || !SeedPlane(&b) || !TransformPlane(&b, b.seed))
        return 0;
    if (!FinalizePlane(&b) || (b.subpixel && !RefinePlane(&b)) || !BlendCoverageSeeding(&b) || !CapDomeRadius(&b) ||
        !SmoothDome(&b))
        return 0;

    // The dome's maximum, then the thin features, which never fail the field.
    if (!ReduceFieldMax(s->kernels.edtMaxKernel, s->fieldBuffer, static_cast<uint64_t>(w) * h, b.scratch, stream,
                        maxDOut))
        return 0;
    RunThinFieldStage(s, stream, w, h, FieldLengthUnit(s, b.gn), b.br / static_cast<float>(b.gn),
                      GpuOldMaskSwitch() != 0);

    // With the on-device veto the reported sides follow the outer counts.
    if (b.deviceVeto && cutOut != nullptr) {
        float words[8];
        if (T().cuMemcpyDtoH(words, s->edtVetoScratch, sizeof words) == CUDA_SUCCESS) {
            b.cut = CutFromCounts(words, w, h, s->edtCutMask);
            *cutOut = b.cut;
        }
    }
    EdtDumpOutput(b.dump, s->fieldBuffer, w, h, *maxDOut, cutOut != nullptr ? *cutOut : b.cut);
    return 1;
}

int32_t RunEdtNoPad(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                    float blurRadius, float* maxDOut) {
    if (!Preconditions(s, glass, w, h, pitch, maxDOut)) return 0;
    StartFieldBuild(s);
    if (std::max(w, h) > kMaxPlaneSide) return 0;
    const GpuKernelHandles& k = s->kernels;
    const uint64_t N = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint64_t scratch = ReductionScratch(s);
    if (scratch == 0) return 0;

    CUdeviceptr g = glass, field = s->fieldBuffer, other = s->edtScratch, none = 0;
    int32_t gw = w, gh = h, gp = pitch, zero = 0, one = 1;
    const bool subpixel = SubpixelMode(s, 1);
    const int32_t block = SeededBlock(s, 1);
    void* subpxSeed[] = {&g, &field, &gw, &gh, &gp, &zero, &zero, &none, &one, &zero};
    void* plainSeed[] = {&g, &field, &gw, &gh, &gp};
    const uint32_t blocks = BlocksFor(N, kPixelThreads);
    const EdtSeedLaunch seed = subpixel ? EdtSeedLaunch{k.edtInitPadSubpxKernel, blocks, subpxSeed, 10}
                                        : EdtSeedLaunch{k.edtInitKernel, blocks, plainSeed, 5};
    // On glass seeded in blocks of samples, from the blocks' middles.
    const bool transformed =
        LaunchEdtSeed(seed, stream) &&
        (block > 1 ? RunEdtBlockTransform(s, stream, s->fieldBuffer, w, h, s->edtScratch, block, 0, 0) != 0
                   : RunEdtExactTransform(s, stream, s->fieldBuffer, w, h, s->edtScratch, 1, seed,
                                          EdtFallbackScratch::kFieldOrGrow) != 0);
    if (!transformed ||
        !LaunchEdtKernel(k.edtFinalizeKernel, blocks, kPixelThreads, stream, {&field, &gw, &gh, &zero}))
        return 0;
    if (subpixel && s->edtScratchBytes >= N * 4) {
        float span = PullSpan(s, 1), pull = kSubpixelPull * span;
        if (!LaunchEdtKernel(k.edtSubpxKernel, blocks, kPixelThreads, stream,
                             {&field, &other, &g, &gw, &gh, &gp, &zero, &zero, &none, &one, &pull, &span}) ||
            !CopyPlaneOnStream(field, other, N * 4, stream))
            return 0;
    }
    float br = blurRadius > 0.0f ? blurRadius : 0.0f;
    float M = 0.0f;
    if (!ReduceFieldMax(k.edtMaxKernel, field, N, scratch, stream, &M)) return 0;
    br = std::min(br, static_cast<float>(SmoothingRadiusCap(M, FieldLengthUnit(s, 1))));
    CopyGlassBuffer(s, s->fieldBuffer, w, h);
    if (!BlurRounds(s, stream, field, other, w, h, br)) return 0;
    return ReduceFieldMax(k.edtMaxKernel, field, N, scratch, stream, maxDOut);
}

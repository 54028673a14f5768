#include <algorithm>
#include <cmath>
#include <cstdio>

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

// On glass supersampled m times each pixel is m x m samples: seeded by its
// samples, an edge lies on the block's nearest sample, (m - 1) / 2 samples
// nearer than the pixel's middle where the processor's seeds lie. Every
// distance reached takes that back.
float BlockLift(const GpuDeviceState* s, int32_t n) {
    return SeedsWholePixels(s, n) ? 0.5f * static_cast<float>(FrameSupersampling(s) - 1) : 0.0f;
}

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

int32_t RunEdtPipeline(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                       float blurRadius, int32_t pad, float* maxDOut, uint32_t* cutOut) {
    // Preconditions and kernels.
    if (pad <= 0 || !Preconditions(s, glass, w, h, pitch, maxDOut) || T().cuMemAlloc == nullptr) return 0;
    if (ResolveEdtPipelineKernels(s) == 0) return 0;
    const GpuKernelHandles& k = s->kernels;

    // The supersampling factor and the plane, lowered to what the memory
    // allows; then the edges, decided at that factor. Seeding from coverage
    // alone knows no factor, so without the sub-pixel step the plane is not
    // supersampled.
    const int32_t wanted = SubpixelKernels(s) && k.edtCropSsKernel != 0 ? s->edtSsFactor : 1;
    EdtPaddedPlane plan = PlanEdtPaddedPlane(w, h, pad, wanted);
    const bool subpixel = SubpixelMode(s, plan.n);
    if (!subpixel && plan.n > 1) plan = PlanEdtPaddedPlane(w, h, pad, 1);
    const int32_t dump = EdtDumpInput(glass, w, h, pitch, blurRadius, pad, plan.n);
    if (!plan.fits) return 0;
    const int32_t n = plan.n, PW = static_cast<int32_t>(plan.PW), PH = static_cast<int32_t>(plan.PH);
    const uint64_t N = static_cast<uint64_t>(PW) * static_cast<uint64_t>(PH);

    // The padded planes; a new field starts a new generation.
    if (!EnsureDeviceBuffer(&s->edtPadA, &s->edtPadABytes, N * 4) ||
        !EnsureDeviceBuffer(&s->edtPadB, &s->edtPadBBytes, N * 4))
        return 0;
    StartFieldBuild(s);
    const uint64_t scratch = ReductionScratch(s);
    if (scratch == 0) return 0;
    const bool profiling = EdtProfilingOn() != 0;
    const double t0 = profiling ? EdtClockMs() : 0.0;

    // Which sides the shape runs across.
    const int32_t tW = w / 50 + 1, tH = h / 50 + 1;
    const bool deviceVeto = DeviceVetoAvailable(s);
    CUdeviceptr g = glass, veto = s->edtVetoScratch, A = s->edtPadA, B = s->edtPadB;
    int32_t gw = w, gh = h, gp = pitch, gpad = pad, gn = n, mask = s->edtCutMask;
    uint32_t cut = 0;
    const uint32_t borderBlocks = BlocksFor(2 * (static_cast<uint64_t>(w) + static_cast<uint64_t>(h)), kPixelThreads);
    if (deviceVeto) {
        int32_t words = 16, top = GpuOldMaskSwitch() ? -tW : tW, side = tH;
        if (!LaunchEdtKernel(k.edtZeroKernel, 1, 32, stream, {&veto, &words}) ||
            !LaunchEdtKernel(k.edtBorderCountKernel, borderBlocks, kPixelThreads, stream, {&g, &gw, &gh, &gp, &veto}) ||
            !LaunchEdtKernel(k.edtDecideKernel, 1, 1, stream, {&veto, &top, &side, &mask}))
            return 0;
    } else {
        const float zeros[4] = {};
        CUdeviceptr counters = scratch;
        if (T().cuMemcpyHtoD(scratch, zeros, sizeof zeros) != CUDA_SUCCESS ||
            !LaunchEdtKernel(k.edtBorderCountKernel, borderBlocks, kPixelThreads, stream, {&g, &gw, &gh, &gp, &counters}))
            return 0;
        const double tLaunch = profiling ? EdtClockMs() : 0.0;
        if (CountedStreamSynchronize(stream) != CUDA_SUCCESS) return 0;
        const double tSync = profiling ? EdtClockMs() : 0.0;
        float counts[4];
        if (T().cuMemcpyDtoH(counts, scratch, sizeof counts) != CUDA_SUCCESS) return 0;
        cut = CutFromCounts(counts, w, h, s->edtCutMask);
        if (cutOut != nullptr) *cutOut = cut;
        if (profiling) {
            char line[160];
            std::snprintf(line, sizeof line, "EDTSYNC border=%.2f sync=%.2f read=%.2f (buf %dx%d pad=%d)", tLaunch - t0,
                          tSync - tLaunch, EdtClockMs() - tSync, w, h, pad);
            EdtProfLine(line);
        }
    }

    // Seeds of the padded plane.
    CUdeviceptr vetoOrNull = deviceVeto ? veto : 0;
    int32_t cutArg = static_cast<int32_t>(cut);
    int32_t noBlend = 0, blockSide = FrameSupersampling(s), blend = 1;
    void* subpxSeed[] = {&g, &A, &gw, &gh, &gp, &gpad, &cutArg, &vetoOrNull, &gn, &noBlend};
    void* blendSeed[] = {&g, &A, &gw, &gh, &gp, &gpad, &cutArg, &vetoOrNull, &blockSide, &blend};
    void* vetoSeed[] = {&g, &A, &gw, &gh, &gp, &gpad, &veto};
    void* cutSeed[] = {&g, &A, &gw, &gh, &gp, &gpad, &cutArg};
    const uint32_t planeBlocks = BlocksFor(N, kPixelThreads);
    EdtSeedLaunch seed{};
    if (subpixel) {
        seed = EdtSeedLaunch{k.edtInitPadSubpxKernel, planeBlocks, subpxSeed, 10};
    } else if (BlendsLayerCoverage(s, n, subpixel)) {
        seed = EdtSeedLaunch{k.edtInitPadSubpxKernel, planeBlocks, blendSeed, 10};
    } else if (deviceVeto) {
        seed = EdtSeedLaunch{k.edtInitPadDKernel, planeBlocks, vetoSeed, 7};
    } else {
        seed = EdtSeedLaunch{k.edtInitPadKernel, planeBlocks, cutSeed, 7};
    }
    if (!LaunchEdtSeed(seed, stream)) return 0;

    // The exact squared transform.
    if (!RunEdtExactTransform(s, stream, s->edtPadA, PW, PH, s->edtPadB, n, seed, EdtFallbackScratch::kExactSize))
        return 0;

    // Square root and border caps; a plane that reached nothing keeps
    // every border as an edge.
    int32_t pw = PW, ph = PH, count = static_cast<int32_t>(N);
    float lift = BlockLift(s, n);
    auto finalize = [&]() -> bool {
        if (deviceVeto) {
            CUdeviceptr word5 = s->edtVetoScratch + kVetoMaxOffset;
            int32_t one = 1;
            return LaunchEdtKernel(k.edtZeroKernel, 1, 1, stream, {&word5, &one}) &&
                   LaunchEdtKernel(k.edtMaxKernel, ReduceBlocks(N, 4096), kPixelThreads, stream, {&A, &count, &word5}) &&
                   LaunchEdtKernel(k.edtFinalizeDKernel, planeBlocks, kPixelThreads, stream, {&A, &pw, &ph, &veto, &lift});
        }
        float reached = 0.0f;
        if (!ReduceFieldMax(k.edtMaxKernel, A, N, scratch, stream, &reached)) return false;
        int32_t finalSides = reached > 0.0f ? static_cast<int32_t>(cut) : 0;
        return LaunchEdtKernel(k.edtFinalizeKernel, planeBlocks, kPixelThreads, stream,
                               {&A, &pw, &ph, &finalSides, &lift});
    };
    // The sub-pixel edge: A pulled back into B, then copied to A.
    auto refine = [&]() -> bool {
        float span = PullSpan(s, n), pull = kSubpixelPull * span;
        return LaunchEdtKernel(k.edtSubpxKernel, planeBlocks, kPixelThreads, stream,
                               {&A, &B, &g, &gw, &gh, &gp, &gpad, &cutArg, &vetoOrNull, &gn, &pull, &span}) &&
               CopyPlaneOnStream(A, B, N * 4, stream);
    };
    if (!finalize() || (subpixel && !refine())) return 0;

    // A reduced frame seeding from coverage keeps the seeding's offset at
    // its full-size length, as the processor does: the seeded plane waits in
    // the field-sized scratch (which this pipeline does not otherwise use)
    // while the same plane is built refined, then is taken a share of the
    // way from it.
    float share = static_cast<float>(CoverageSeedShare(s->edtLayerScale));
    if (!subpixel && share < 1.0f && SubpixelKernels(s) &&
        ResolveKernel(s, "VorelEdtSeedBlendCUDA", &s->kernels.edtSeedBlendKernel) &&
        EnsureDeviceBuffer(&s->edtScratch, &s->edtScratchBytes, N * 4)) {
        CUdeviceptr C = s->edtScratch;
        const EdtSeedLaunch refinedSeed{k.edtInitPadSubpxKernel, planeBlocks, subpxSeed, 10};
        if (!CopyPlaneOnStream(C, A, N * 4, stream) ||
            !LaunchEdtSeed(refinedSeed, stream) ||
            !RunEdtExactTransform(s, stream, s->edtPadA, PW, PH, s->edtPadB, n, refinedSeed,
                                  EdtFallbackScratch::kExactSize) ||
            !finalize() || !refine() ||
            !LaunchEdtKernel(k.edtSeedBlendKernel, planeBlocks, kPixelThreads, stream, {&A, &B, &C, &share, &count}))
            return 0;
    }

    // Dome radius, capped by a fifth of the 90th percentile.
    float br = static_cast<float>(n) * blurRadius;
    if (!(br > 0.0f)) br = 0.0f;
    float M = 0.0f;
    double p90 = 0.0;
    // The histogram's and the cap's floors are the processor's, in samples
    // of this plane.
    const double unit = FieldLengthUnit(s, n);
    if (!ReduceFieldMax(k.edtMaxKernel, A, N, scratch, stream, &M) ||
        !Percentile90(s, stream, A, N, M, unit * n, &p90))
        return 0;
    br = std::min(br, static_cast<float>(SmoothingRadiusCap(p90, unit * n)));

    // The sharp field at image resolution, kept for the thin features and
    // the main render.
    CUdeviceptr field = s->fieldBuffer;
    if (LaunchEdtKernel(k.edtCropSsKernel, BlocksFor(static_cast<uint64_t>(w) * h, kPixelThreads), kPixelThreads,
                        stream, {&A, &field, &gw, &gh, &gpad, &gn}))
        CopyGlassBuffer(s, s->fieldBuffer, w, h);

    // The dome, its window spanning the processor's on the glass.
    const double perSample = unit * n;
    const float domeRadius = static_cast<float>(BoxRadiusForScaledLength(br, perSample));
    if (!BlurRounds(s, stream, A, B, PW, PH, domeRadius) ||
        !LaunchEdtKernel(k.edtCropSsKernel, BlocksFor(static_cast<uint64_t>(w) * h, kPixelThreads), kPixelThreads,
                         stream, {&A, &field, &gw, &gh, &gpad, &gn}))
        return 0;

    // The dome's maximum, then the thin features, which never fail the field.
    if (!ReduceFieldMax(k.edtMaxKernel, s->fieldBuffer, static_cast<uint64_t>(w) * h, scratch, stream, maxDOut))
        return 0;
    RunThinFieldStage(s, stream, w, h, unit, br / static_cast<float>(n), GpuOldMaskSwitch() != 0);

    // With the on-device veto the reported sides follow the outer counts.
    if (deviceVeto && cutOut != nullptr) {
        float words[8];
        if (T().cuMemcpyDtoH(words, s->edtVetoScratch, sizeof words) == CUDA_SUCCESS) {
            cut = CutFromCounts(words, w, h, s->edtCutMask);
            *cutOut = cut;
        }
    }
    EdtDumpOutput(dump, s->fieldBuffer, w, h, *maxDOut, cutOut != nullptr ? *cutOut : cut);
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
    float lift = BlockLift(s, 1);
    void* subpxSeed[] = {&g, &field, &gw, &gh, &gp, &zero, &zero, &none, &one, &zero};
    void* plainSeed[] = {&g, &field, &gw, &gh, &gp};
    const uint32_t blocks = BlocksFor(N, kPixelThreads);
    const EdtSeedLaunch seed = subpixel ? EdtSeedLaunch{k.edtInitPadSubpxKernel, blocks, subpxSeed, 10}
                                        : EdtSeedLaunch{k.edtInitKernel, blocks, plainSeed, 5};
    if (!LaunchEdtSeed(seed, stream) ||
        !RunEdtExactTransform(s, stream, s->fieldBuffer, w, h, s->edtScratch, 1, seed,
                              EdtFallbackScratch::kFieldOrGrow) ||
        !LaunchEdtKernel(k.edtFinalizeKernel, blocks, kPixelThreads, stream, {&field, &gw, &gh, &zero, &lift}))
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

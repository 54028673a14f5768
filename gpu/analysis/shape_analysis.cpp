#include "gpu/analysis/shape_analysis.h"

#include <cmath>
#include <cstring>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/host_log.h"
#include "gpu/kernels/analysis_record.h"

namespace {

constexpr uint32_t kAnalysisThreads = 256;
constexpr uint64_t kAnalysisMaxBlocks = 4096;
constexpr float kDefaultAlphaThreshold = 0.5f;

const CudaDriverTable& T() { return g_cudaTable; }

// The record's reset: from the pinned template in one copy on the stream when
// there is one, else the header and then the zeros in two plain copies.
bool ResetRecord(uint64_t record, CUstream stream) {
    if (const void* pinned = AnalysisResetTemplate(); pinned != nullptr)
        return T().cuMemcpyHtoDAsync(record, pinned, kAnalysisRecordBytes, stream) == CUDA_SUCCESS;
    uint8_t header[kAnalysisHeaderBytes] = {};
    int32_t extents[8];
    for (int k = 0; k < 8; ++k) extents[k] = AnalysisExtentReset(k);
    std::memcpy(header + 4 * kAnalysisExtentWord, extents, sizeof extents);
    static const uint8_t kZeros[kAnalysisRecordBytes - kAnalysisHeaderBytes] = {};
    return T().cuMemcpyHtoD(record, header, sizeof header) == CUDA_SUCCESS &&
           T().cuMemcpyHtoD(record + kAnalysisHeaderBytes, kZeros, sizeof kZeros) == CUDA_SUCCESS;
}

void FillSummary(const uint8_t* header, AnalysisSummary* out) {
    float sums[4];
    int32_t extents[8];
    std::memcpy(sums, header, sizeof sums);
    std::memcpy(extents, header + 4 * kAnalysisExtentWord, sizeof extents);
    *out = AnalysisSummary{};
    out->coverageAll = sums[0];
    out->coverage = sums[1];
    out->momentX = sums[2];
    out->momentY = sums[3];
    if (extents[0] <= extents[1] && extents[2] <= extents[3]) {
        out->uMin = extents[0] / 16.0f;
        out->uMax = extents[1] / 16.0f;
        out->vMin = extents[2] / 16.0f;
        out->vMax = extents[3] / 16.0f;
    }
    if (extents[4] <= extents[5] && extents[6] <= extents[7]) {
        out->xMin = extents[4] / 64.0f;
        out->xMax = extents[5] / 64.0f;
        out->yMin = extents[6] / 64.0f;
        out->yMax = extents[7] / 64.0f;
    }
}

}  // namespace

AlphaThresholdChoice ChooseAlphaThreshold(const float histogram[16]) {
    AlphaThresholdChoice c{};
    c.threshold = kDefaultAlphaThreshold;
    double h[kAnalysisHistogramBins];
    for (int i = 0; i < kAnalysisHistogramBins; ++i) {
        // Counts from the device; anything that is not a count counts as none.
        h[i] = std::isfinite(histogram[i]) && histogram[i] > 0.0f ? histogram[i] : 0.0;
        c.total += h[i];
        if (i >= 8 && i <= 14) c.mid += h[i];
    }
    if (c.total <= 100.0 || c.mid <= 0.25 * c.total) return c;
    double S = 0.0;
    for (int i = 0; i < kAnalysisHistogramBins; ++i) S += (i + 0.5) * h[i];
    double best = -1.0, w0 = 0.0, m0 = 0.0;
    int split = -1;
    for (int k = 0; k < kAnalysisHistogramBins - 1; ++k) {
        w0 += h[k];
        m0 += (k + 0.5) * h[k];
        const double w1 = c.total - w0;
        if (!(w0 > 0.0 && w1 > 0.0)) continue;
        const double d = m0 / w0 - (S - m0) / w1;
        const double var = w0 * w1 * d * d;
        if (var > best) {
            best = var;
            split = k;
        }
    }
    if (split < 0) return c;
    double wB = 0.0, sumB = 0.0;
    for (int i = 0; i <= split; ++i) {
        wB += h[i];
        sumB += (i + 0.5) * h[i];
    }
    c.applied = true;
    c.lowerWeight = wB;
    c.lowerMean = wB > 0.0 ? sumB / wB * 0.0625 : 0.0;
    c.otsu = (split + 1) * 0.0625;
    const bool high = c.otsu >= 0.55;
    const bool dark = c.lowerMean >= 0.35 && wB >= 0.25 * c.total;
    if (high || dark) {
        const double t = dark ? (c.lowerMean + 0.08 > c.otsu ? c.lowerMean + 0.08 : c.otsu) : c.otsu;
        c.threshold = static_cast<float>(t < 0.5 ? 0.5 : (t > 0.9 ? 0.9 : t));
    }
    return c;
}

int32_t LaunchAnalyze(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                      AnalysisSummary* summary, int32_t defer, float theta, float cx, float cy, int32_t bx0,
                      int32_t by0, int32_t bx1, int32_t by1) {
    if (s == nullptr || glass == 0 || w <= 0 || h <= 0 || pitch < w || T().cuMemcpyHtoD == nullptr ||
        (defer == 0 && (summary == nullptr || T().cuMemcpyDtoH == nullptr)))
        return 0;
    if (EnsureModule(s) == 0 || ResolveKernel(s, "VorelAnalyzeCUDA", &s->kernels.analyzeKernel) == 0)
        return 0;
    // Always the whole record: the main launch's caustics share this buffer.
    if (EnsureAnalysisRecord(s) == 0) return 0;
    if (!ResetRecord(s->analysisBuffer, stream)) return 0;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    uint64_t blocks = pixels / 2048u + (pixels % 2048u != 0 ? 1 : 0);
    if (blocks > kAnalysisMaxBlocks) blocks = kAnalysisMaxBlocks;
    uint64_t record = s->analysisBuffer;
    float cosA = std::cos(theta), sinA = std::sin(theta);
    void* params[] = {&glass, &w, &h, &pitch, &record, &cosA, &sinA, &cx, &cy, &bx0, &by0, &bx1, &by1};
    // blocks x 256 threads, each walking every (blocks x 256)-th pixel.
    const LaunchShape shape = Blocks1D(blocks * kAnalysisThreads, kAnalysisThreads);
    if (LaunchKernel(s->kernels.analyzeKernel, shape, stream, params) != CUDA_SUCCESS) return 0;
    if (defer != 0) return 1;
    return ReadAnalysisAndOtsu(s, stream, summary);
}

int32_t ReadAnalysisAndOtsu(GpuDeviceState* s, CUstream stream, AnalysisSummary* summary) {
    if (s == nullptr || s->analysisBuffer == 0 || summary == nullptr || T().cuMemcpyDtoH == nullptr) return 0;
    uint8_t header[kAnalysisHeaderBytes];
    if (SyncCounted(stream) == 0 || T().cuMemcpyDtoH(header, s->analysisBuffer, sizeof header) != CUDA_SUCCESS)
        return 0;
    FillSummary(header, summary);
    s->alphaThreshold = kDefaultAlphaThreshold;
    float histogram[kAnalysisHistogramBins];
    if (s->analysisBytes < kAnalysisRecordBytes ||
        T().cuMemcpyDtoH(histogram, s->analysisBuffer + 4u * kAnalysisHistogramWord, sizeof histogram) !=
            CUDA_SUCCESS)
        return 1;
    const AlphaThresholdChoice c = ChooseAlphaThreshold(histogram);
    if (!c.applied) return 1;
    s->alphaThreshold = c.threshold;
    HostLog("AlphaHist total=%.0f mid=%.0f otsu=%.3f mB=%.3f wB=%.2f -> thr=%.3f", c.total, c.mid, c.otsu,
            c.lowerMean, c.lowerWeight / c.total, static_cast<double>(c.threshold));
    return 1;
}

int32_t ReadAnalysisExtra(GpuDeviceState* s, float* cells) {
    constexpr uint64_t kCellsEnd = 4u * (kAnalysisCellWord + 64);
    if (s == nullptr || cells == nullptr || s->analysisBuffer == 0 || s->analysisBytes < kCellsEnd ||
        T().cuMemcpyDtoH == nullptr)
        return 0;
    return T().cuMemcpyDtoH(cells, s->analysisBuffer + 4u * kAnalysisCellWord, 64 * sizeof(float)) == CUDA_SUCCESS
               ? 1
               : 0;
}

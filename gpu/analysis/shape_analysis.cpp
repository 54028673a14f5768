/*
 * Measures the glass with one kernel that reduces it into a record on the device, and turns the
 * record's header into a summary for the host. A measurement resets the record, queues the kernel
 * and then either reads the header at once or, when deferred, leaves that to a later ReadAnalysis.
 * The cell sums are fetched apart, with no wait of their own, so that read belongs after
 * ReadAnalysis. The record lives in the state and is overwritten by the next measurement.
 */
#include "gpu/analysis/shape_analysis.h"

#include <cmath>
#include <cstring>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/launch/launch_shape.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/kernels/analysis_record.h"

namespace {

constexpr uint32_t kAnalysisThreads = 256;
constexpr uint64_t kAnalysisMaxBlocks = 4096;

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
    // A lower bound above its upper one means that no pixel was counted, so the four values keep
    // the zeros set above. The stored integers are sixteenths of a pixel: 40 becomes 2.5.
    if (extents[0] <= extents[1] && extents[2] <= extents[3]) {
        out->uMin = extents[0] / 16.0f;
        out->uMax = extents[1] / 16.0f;
        out->vMin = extents[2] / 16.0f;
        out->vMax = extents[3] / 16.0f;
    }
    // The box along the axes has a unit of its own, 1 / kAnalysisBoxSteps, and is tested apart
    // from the turned one.
    if (extents[4] <= extents[5] && extents[6] <= extents[7]) {
        const float step = 1.0f / static_cast<float>(kAnalysisBoxSteps);
        out->xMin = static_cast<float>(extents[4]) * step;
        out->xMax = static_cast<float>(extents[5]) * step;
        out->yMin = static_cast<float>(extents[6]) * step;
        out->yMax = static_cast<float>(extents[7]) * step;
    }
}

}  // namespace

int32_t LaunchAnalyze(GpuDeviceState* s, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                      AnalysisSummary* summary, int32_t defer, float theta, float cx, float cy, int32_t bx0,
                      int32_t by0, int32_t bx1, int32_t by1) {
    // A deferred call needs neither a summary nor the copy back to the host, so only defer 0
    // demands them.
    if (s == nullptr || glass == 0 || w <= 0 || h <= 0 || pitch < w || T().cuMemcpyHtoD == nullptr ||
        (defer == 0 && (summary == nullptr || T().cuMemcpyDtoH == nullptr)))
        return 0;
    if (EnsureModule(s) == 0 || ResolveKernel(s, "VorelAnalyzeCUDA", &s->kernels.analyzeKernel) == 0)
        return 0;
    // Always the whole record: the main launch's caustics share this buffer.
    if (EnsureAnalysisRecord(s) == 0) return 0;
    if (!ResetRecord(s->analysisBuffer, stream)) return 0;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // One block per 2048 pixels, rounded up, which gives each of its 256 threads about 8 pixels.
    // 1920 x 1080 is 2,073,600 pixels, so 1013 blocks; above 8,388,608 pixels the count stays at
    // 4096 and each thread walks more.
    uint64_t blocks = pixels / 2048u + (pixels % 2048u != 0 ? 1 : 0);
    if (blocks > kAnalysisMaxBlocks) blocks = kAnalysisMaxBlocks;
    uint64_t record = s->analysisBuffer;
    float cosA = std::cos(theta), sinA = std::sin(theta);
    void* params[] = {&glass, &w, &h, &pitch, &record, &cosA, &sinA, &cx, &cy, &bx0, &by0, &bx1, &by1};
    // blocks x 256 threads, each walking every (blocks x 256)-th pixel.
    const LaunchShape shape = Blocks1D(blocks * kAnalysisThreads, kAnalysisThreads);
    if (LaunchKernel(s->kernels.analyzeKernel, shape, stream, params) != CUDA_SUCCESS) return 0;
    if (defer != 0) return 1;
    return ReadAnalysis(s, stream, summary);
}

int32_t ReadAnalysis(GpuDeviceState* s, CUstream stream, AnalysisSummary* summary) {
    if (s == nullptr || s->analysisBuffer == 0 || summary == nullptr || T().cuMemcpyDtoH == nullptr) return 0;
    uint8_t header[kAnalysisHeaderBytes];
    // The wait must come before the copy, or the header could be read while the kernel is still
    // writing to it.
    if (SyncCounted(stream) == 0 || T().cuMemcpyDtoH(header, s->analysisBuffer, sizeof header) != CUDA_SUCCESS)
        return 0;
    FillSummary(header, summary);
    return 1;
}

int32_t ReadAnalysisExtra(GpuDeviceState* s, float* cells) {
    // Byte offset just past the 64 four-byte cells; a shorter buffer is refused rather than read
    // past its end.
    constexpr uint64_t kCellsEnd = 4u * (kAnalysisCellWord + 64);
    if (s == nullptr || cells == nullptr || s->analysisBuffer == 0 || s->analysisBytes < kCellsEnd ||
        T().cuMemcpyDtoH == nullptr)
        return 0;
    return T().cuMemcpyDtoH(cells, s->analysisBuffer + 4u * kAnalysisCellWord, 64 * sizeof(float)) == CUDA_SUCCESS
               ? 1
               : 0;
}

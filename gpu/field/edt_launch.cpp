/*
 * Sizes and launches one-dimensional kernel grids on the caller's stream and reduces driver
 * results to 1 or 0. A launch returns once queued, so its 1 does not mean the work has finished.
 * ReduceFieldMax combines the helpers and waits on the stream itself before reading back.
 */
#include "gpu/field/edt_launch.h"

#include <vector>

#include "gpu/cuda/driver_table.h"

namespace {

const CudaDriverTable& T() { return g_cudaTable; }

// Reductions: blocks of 256 threads, each thread taking about 8 values in
// turn, at most 4096 blocks.
constexpr uint32_t kReduceThreads = 256;
constexpr uint64_t kReduceValuesPerBlock = 2048;
constexpr uint32_t kReduceMaxBlocks = 4096;

}  // namespace

uint32_t ReduceBlocks(uint64_t n, uint32_t maxBlocks) {
    // Rounds up: 5000 values give 3 blocks. Past the cap the count stops growing, so each thread
    // has more values to take.
    const uint64_t blocks = (n + kReduceValuesPerBlock - 1) / kReduceValuesPerBlock;
    return blocks < 1 ? 1 : (blocks > maxBlocks ? maxBlocks : static_cast<uint32_t>(blocks));
}

uint32_t BlocksFor(uint64_t n, uint32_t threads) {
    // 257 items on 256 threads give 2 blocks, so the last one has threads with no item.
    const uint64_t blocks = (n + threads - 1) / threads;
    if (blocks < 1) return 1;
    return blocks > 0x7fffffffu ? 0x7fffffffu : static_cast<uint32_t>(blocks);
}

int32_t LaunchEdtKernel(uint64_t kernel, uint32_t blocks, uint32_t threads, CUstream stream,
                        std::initializer_list<void*> params, uint32_t sharedBytes) {
    if (kernel == 0 || T().cuLaunchKernel == nullptr) return 0;
    // The driver wants a mutable pointer array, which an initializer_list cannot give.
    std::vector<void*> list(params);
    return T().cuLaunchKernel(reinterpret_cast<CUfunction>(kernel), blocks, 1, 1, threads, 1, 1, sharedBytes, stream,
                              list.data(), nullptr) == CUDA_SUCCESS
               ? 1
               : 0;
}

int32_t CopyPlaneOnStream(uint64_t destination, uint64_t source, uint64_t bytes, CUstream stream) {
    // A failed asynchronous copy is reported, not retried with the plain one.
    if (T().cuMemcpyDtoDAsync != nullptr) return T().cuMemcpyDtoDAsync(destination, source, bytes, stream) == CUDA_SUCCESS;
    if (T().cuMemcpyDtoD != nullptr) return T().cuMemcpyDtoD(destination, source, bytes) == CUDA_SUCCESS;
    return 0;
}

int32_t ReduceFieldMax(uint64_t maxKernel, uint64_t plane, uint64_t n, uint64_t scratch, CUstream stream,
                       float* out) {
    // The count goes to the kernel as a signed 32-bit integer, so a larger n is refused.
    if (T().cuMemcpyHtoD == nullptr || T().cuMemcpyDtoH == nullptr || n > 0x7fffffffu) return 0;
    const float zero = 0.0f;
    if (T().cuMemcpyHtoD(scratch, &zero, sizeof zero) != CUDA_SUCCESS) return 0;
    int32_t count = static_cast<int32_t>(n);
    CUdeviceptr p = plane, s = scratch;
    if (!LaunchEdtKernel(maxKernel, ReduceBlocks(n, kReduceMaxBlocks), kReduceThreads, stream, {&p, &count, &s})) return 0;
    // Without this wait the read could fetch the initial zero or a partial maximum.
    if (CountedStreamSynchronize(stream) != CUDA_SUCCESS) return 0;
    return T().cuMemcpyDtoH(out, scratch, sizeof(float)) == CUDA_SUCCESS ? 1 : 0;
}

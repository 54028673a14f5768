/*
 * Launches single kernels through the driver table and reduces the driver's results to 1 or 0. A
 * launcher first takes its handle with ResolveKernel, then passes it to a launch function, which
 * turns a thread or pixel count into a grid of blocks. SyncStreamCounted waits until the stream
 * has finished the work.
 */
#include "gpu/cuda/kernel_launch.h"

#include "gpu/cuda/driver_table.h"

namespace {

// Blocks for count threads of block each: max(1, ceil(count / block)), 0
// past what a grid dimension holds.
uint32_t BlocksFor(uint64_t count, uint32_t block) {
    // Rounds up without adding block - 1 to count, which could wrap: 100 threads in blocks of 16
    // give 6 + 1 = 7.
    const uint64_t n = count / block + (count % block != 0 ? 1 : 0);
    if (n > 0x7FFFFFFFu) return 0;
    return n < 1 ? 1 : static_cast<uint32_t>(n);
}

int32_t Launch(uint64_t kernel, CUstream stream, const uint32_t grid[2], const uint32_t block[2], void** params) {
    if (kernel == 0 || g_cudaTable.cuLaunchKernel == nullptr || grid[0] == 0 || grid[1] == 0) return 0;
    return g_cudaTable.cuLaunchKernel(reinterpret_cast<CUfunction>(kernel), grid[0], grid[1], 1, block[0], block[1],
                                      1, 0, stream, params, nullptr) == CUDA_SUCCESS
               ? 1
               : 0;
}

}  // namespace

int32_t ResolveKernel(GpuDeviceState* state, const char* name, uint64_t GpuKernelHandles::*slot) {
    if (state == nullptr) return 0;
    uint64_t& handle = state->kernels.*slot;
    if (handle != 0) return 1;
    CUfunction found = nullptr;
    if (state->module == 0 || g_cudaTable.cuModuleGetFunction == nullptr ||
        g_cudaTable.cuModuleGetFunction(&found, reinterpret_cast<CUmodule>(state->module), name) != CUDA_SUCCESS)
        found = nullptr;
    // A failure stores null, so the next call tries again.
    handle = reinterpret_cast<uint64_t>(found);
    return found != nullptr ? 1 : 0;
}

int32_t LaunchKernel1D(uint64_t kernel, CUstream stream, uint64_t count, uint32_t block, void** params) {
    if (block == 0) return 0;
    const uint32_t grid[2] = {BlocksFor(count, block), 1};
    const uint32_t shape[2] = {block, 1};
    return Launch(kernel, stream, grid, shape, params);
}

int32_t LaunchKernel2D(uint64_t kernel, CUstream stream, int64_t width, int64_t height, void** params) {
    // A size of 1920 x 1080 gives 120 x 68 blocks; a negative side counts as 0 and still gets one
    // block.
    const uint32_t grid[2] = {BlocksFor(width > 0 ? static_cast<uint64_t>(width) : 0, 16),
                              BlocksFor(height > 0 ? static_cast<uint64_t>(height) : 0, 16)};
    const uint32_t shape[2] = {16, 16};
    return Launch(kernel, stream, grid, shape, params);
}

int32_t SyncStreamCounted(CUstream stream) {
    if (g_cudaTable.cuStreamSynchronize == nullptr) return 0;
    ++g_syncCount;
    return g_cudaTable.cuStreamSynchronize(stream) == CUDA_SUCCESS ? 1 : 0;
}

/*
 * Turns element counts and pixel sizes into launch grids, and sends launches and waits through the
 * driver table. A size that cannot be launched comes out as a zero in the grid or block, which
 * LaunchKernel turns into an error.
 */
#include "gpu/launch/launch_shape.h"

#include "gpu/cuda/driver_table.h"

namespace {

// Grids past this count per dimension are refused rather than wrapped.
constexpr uint64_t kMaxGridX = 0x7fffffffu;

// Added in 64 bits so that n near INT32_MAX does not overflow: 16 gives 1 tile, 17 gives 2.
uint32_t Tiles(int32_t n) { return n < 1 ? 0u : static_cast<uint32_t>((static_cast<int64_t>(n) + 15) / 16); }

}  // namespace

LaunchShape Blocks1D(uint64_t count, uint32_t block) {
    // 257 over 256 gives 2. A zero block passes through as a zero block size, which LaunchKernel
    // refuses.
    uint64_t blocks = block == 0 ? 0 : count / block + (count % block != 0 ? 1 : 0);
    if (blocks == 0) blocks = 1;
    // An oversized count yields a zero grid, which LaunchKernel refuses.
    const uint32_t x = blocks > kMaxGridX ? 0u : static_cast<uint32_t>(blocks);
    return LaunchShape{{x, 1, 1}, {block, 1, 1}};
}

LaunchShape Tiles16(int32_t width, int32_t height) {
    return LaunchShape{{Tiles(width), Tiles(height), 1}, {16, 16, 1}};
}

CUresult LaunchKernel(uint64_t kernel, const LaunchShape& shape, CUstream stream, void** params) {
    if (kernel == 0 || g_cudaTable.cuLaunchKernel == nullptr) return CUDA_ERROR_INVALID_VALUE;
    for (int k = 0; k < 3; ++k)
        if (shape.grid[k] == 0 || shape.block[k] == 0) return CUDA_ERROR_INVALID_VALUE;
    return g_cudaTable.cuLaunchKernel(reinterpret_cast<CUfunction>(kernel), shape.grid[0], shape.grid[1],
                                      shape.grid[2], shape.block[0], shape.block[1], shape.block[2], 0, stream,
                                      params, nullptr);
}

int32_t SyncCounted(CUstream stream) {
    if (g_cudaTable.cuStreamSynchronize == nullptr) return 0;
    // Counted before the wait, so a failed wait counts too.
    CountSync();
    return g_cudaTable.cuStreamSynchronize(stream) == CUDA_SUCCESS ? 1 : 0;
}

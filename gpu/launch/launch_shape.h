// Grids and blocks of the per-frame launches, and one launch through the
// driver table.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"

struct LaunchShape {
    uint32_t grid[3];
    uint32_t block[3];
};

// ceil(count / block) blocks of block threads, at least one block.
LaunchShape Blocks1D(uint64_t count, uint32_t block);
// 16 x 16 tiles over width x height (a dimension below 1 gives 0 tiles).
LaunchShape Tiles16(int32_t width, int32_t height);

// The kernel on the stream with the given parameter addresses. A missing
// kernel or entry, or a grid with a zero or oversized dimension, answers
// CUDA_ERROR_INVALID_VALUE without calling the driver.
CUresult LaunchKernel(uint64_t kernel, const LaunchShape& shape, CUstream stream, void** params);

// Waits for the stream, counted among the frame's synchronisations: 1, or 0
// without the entry or when the wait fails.
int32_t SyncCounted(CUstream stream);

// One step of 64-bit FNV-1a over a 32- or 64-bit value.
constexpr uint64_t kFnvOffsetBasis64 = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime64 = 0x100000001b3ull;
constexpr uint64_t FnvStep(uint64_t hash, uint64_t value) { return (hash ^ value) * kFnvPrime64; }

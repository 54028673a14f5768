// The exact squared Euclidean distance transform of a seeded plane on the
// device: a pass down every column, then along every row. Three methods give
// the same values; they are tried in order: envelopes in per-thread slots of
// device memory with a banded row pass, envelopes in shared memory (one block
// per line), and the slot passes on one block of 256 threads.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// The per-thread slot of a line of n samples: values, results, boundaries
// and positions (4n + 1 words), in bytes rounded up to 16.
uint64_t EdtSlotBytes(int64_t n);

// Limits of the methods.
constexpr uint64_t kEdtGMemLimitBytes = 96ull << 20;    // global-memory slots
constexpr uint64_t kEdtBandBudgetMaxBytes = 512ull << 20;
constexpr uint32_t kEdtSharedLimitBytes = 49152;         // shared memory per block
constexpr int32_t kEdtBandColumns = 128;                 // first band width tried

// The band layout for a W-wide plane sampled n times finer: e columns per
// band, half-width limit g, longest window Y, window slot win words, nb bands
// per row, Z blocks of 64. found = false when no layout fits budget.
struct EdtBandLayout {
    bool found;
    int32_t e, g, Y, win, nb;
    uint64_t Z, bytes;
};
EdtBandLayout FindEdtBandLayout(int32_t W, int32_t H, int32_t n, uint64_t budget);

// The banded global-memory transform of plane (W x H f32) in place. out: a
// second plane of W·H f32 the band pass writes rows into (null: the plain row
// pass). n: the supersampling factor of the plane (widens the band limit).
// 1 when the plane holds the finished transform. 0 otherwise; *touched (when
// given) tells whether the column pass had been launched, after which the
// plane no longer holds its seeds.
int32_t RunEdtGlobalMemory(GpuDeviceState* state, CUstream stream, uint64_t plane, int32_t W, int32_t H,
                           int32_t maxSide, uint64_t out, int32_t n, bool* touched = nullptr);

// The shared-memory passes: one block per column, then one per row, each with
// (5n + 1) words of dynamic shared memory. 0 when those exceed 48 KiB, on the
// Direct3D 12 emulation (which has no form of them) or on a failed launch.
int32_t RunEdtSharedPasses(GpuDeviceState* state, CUstream stream, uint64_t plane, int32_t W, int32_t H);

// Which scratch the 256-thread fallback takes.
enum class EdtFallbackScratch {
    kExactSize,   // edtGMemScratch of exactly the needed size (the padded pipeline)
    kFieldOrGrow, // edtScratch when large enough, else edtGMemScratch grown, trimmed once on failure
};

// Both slot passes on one block of 256 threads.
int32_t RunEdtFallbackPasses(GpuDeviceState* state, CUstream stream, uint64_t plane, int32_t W, int32_t H,
                             EdtFallbackScratch scratch);

// The transform of a plane seeded in blocks of m x m samples, one block per
// pixel of the glass (a frame supersampled m times), from the blocks'
// middles, where the processor seeds its field: every sample gets the
// squared distance, in samples, from its own point to the nearest seeded
// middle, and a sample seeded outside (0) stays 0. Pixel (0, 0) begins at
// sample (phaseX, phaseY), each in (-m, 0]. cols: a second plane of at least
// W·H f32 for the column pass. 1 when the plane holds the transform; 0 on a
// missing kernel, a failed allocation or a failed launch.
int32_t RunEdtBlockTransform(GpuDeviceState* state, CUstream stream, uint64_t plane, int32_t W, int32_t H,
                             uint64_t cols, int32_t m, int32_t phaseX, int32_t phaseY);

// How a caller seeds its plane again: one launch of the seeding kernel.
struct EdtSeedLaunch {
    uint64_t kernel;
    uint32_t blocks;
    void* const* params;
    int32_t paramCount;
};

// Launches the seeding kernel on the stream; false when it is missing or the
// launch fails.
bool LaunchEdtSeed(const EdtSeedLaunch& seed, CUstream stream);

// The whole transform of a seeded plane: the global-memory method, then the
// shared-memory passes (not on the Direct3D 12 emulation, which has no form of
// them: there the build fails), then the 256-thread fallback. When the
// global-memory method fails after its column pass, the plane is seeded again
// with seed before the next method. 1 when the plane holds the transform.
int32_t RunEdtExactTransform(GpuDeviceState* state, CUstream stream, uint64_t plane, int32_t W, int32_t H,
                             uint64_t out, int32_t n, const EdtSeedLaunch& seed, EdtFallbackScratch fallback);

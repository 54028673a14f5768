// Small launch helpers of the distance-field stages: 1-D launches on the
// caller's stream, block counts, reductions read back and plane copies.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "gpu/cuda/driver_api.h"

// Blocks of `threads` covering n items (at least 1).
uint32_t BlocksFor(uint64_t n, uint32_t threads);

// Blocks of 256 threads for a reduction over n values: about 2048 values per
// block, 1 to maxBlocks blocks.
uint32_t ReduceBlocks(uint64_t n, uint32_t maxBlocks);

// One launch of kernel on blocks x threads with the given parameters (each a
// pointer to its value). 1 on success; 0 for a null kernel, a missing launch
// entry or a failed launch.
int32_t LaunchEdtKernel(uint64_t kernel, uint32_t blocks, uint32_t threads, CUstream stream,
                        std::initializer_list<void*> params, uint32_t sharedBytes = 0);

// Copies bytes from source to destination on the stream when the table has
// the asynchronous copy, else with the plain one. 1 on success.
int32_t CopyPlaneOnStream(uint64_t destination, uint64_t source, uint64_t bytes, CUstream stream);

// The largest value below 1e8 (at least 0) of n floats at plane: clears
// *scratch (4 bytes), reduces into it, synchronises and reads it back.
int32_t ReduceFieldMax(uint64_t maxKernel, uint64_t plane, uint64_t n, uint64_t scratch, CUstream stream,
                       float* out);

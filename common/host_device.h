// Marks code that both roads run: the processor shading calls it, and nvcc
// compiles it again for the device when a GPU kernel calls it. Such code uses
// only what the kernel language allows (no allocation, recursion or host
// calls) and rounds alike on both (no contraction on either compiler).
#pragma once

#if defined(__CUDACC__)
#define VOREL_HOST_DEVICE __host__ __device__
#else
#define VOREL_HOST_DEVICE
#endif

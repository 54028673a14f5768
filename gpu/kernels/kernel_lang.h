// The language the kernels are written in: a subset of CUDA C++ that nvcc
// compiles to PTX and g++ compiles into the processor executor.
//
// The subset: buffers are read and written as base plus index; no recursion,
// allocation, printf, textures or cooperative groups; no fast-math, and no
// fused multiply-add (nvcc --fmad=false, g++ -ffp-contract=off), so both forms
// round alike. A kernel is defined with its parameter list from the kernel
// table:
//   VOREL_KERNEL(VorelEdtZeroCUDA) { ... uses buf and n ... }
// Shared memory, barriers and atomics go through the names below so that the
// processor form can give them block-wide meaning.
#pragma once

#include "gpu/kernels/kernel_params.h"

#if defined(__CUDACC__)

#define VOREL_KERNEL(name) extern "C" __global__ void name VOREL_PARAMS_##name
#define VOREL_DEVICE __device__ __forceinline__
// Per-block memory: VOREL_SHARED(float, best, 256); best[t] = ...
#define VOREL_SHARED(type, name, count) __shared__ type name[count]
// The launch's dynamic shared memory, as an array of type.
#define VOREL_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#define VOREL_SYNC() __syncthreads()

// The largest of *address and value stored at address. Values compare as
// floats; a NaN already stored stays.
VOREL_DEVICE void AtomicMaxFloat(float* address, float value) {
    unsigned int* bits = reinterpret_cast<unsigned int*>(address);
    unsigned int old = *reinterpret_cast<volatile unsigned int*>(bits);
    while (__uint_as_float(old) < value) {
        const unsigned int seen = atomicCAS(bits, old, __float_as_uint(value));
        if (seen == old) break;
        old = seen;
    }
}

#else

#include "gpu/processor/kernel_context.h"

#define VOREL_KERNEL(name) extern "C" void name VOREL_PARAMS_##name
#define VOREL_DEVICE inline
#define VOREL_SHARED(type, name, count) type* const name = ProcessorStaticShared<type>(count)
#define VOREL_DYNAMIC_SHARED(type, name) type* const name = ProcessorDynamicShared<type>()
#define VOREL_SYNC() ProcessorBarrier()

#endif

// Index of the calling thread in a 1-D launch: block index × block size +
// thread index.
VOREL_DEVICE long long GlobalIndex1D() {
    return static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
}

// The line of a w x h row-major plane that the calling thread of a line
// kernel walks: row GlobalIndex1D() (rows) or that column. False for a thread
// past the last line or an empty plane.
struct PlaneLine {
    long long start, length, stride;
};
VOREL_DEVICE bool ThreadLine(bool rows, int w, int h, PlaneLine* line) {
    const long long k = GlobalIndex1D();
    if (w <= 0 || h <= 0 || k >= (rows ? h : w)) return false;
    *line = rows ? PlaneLine{k * w, w, 1} : PlaneLine{k, h, w};
    return true;
}

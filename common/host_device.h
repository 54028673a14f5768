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

// 1 where the code is compiled as a kernel's: nvcc's device pass, or the CUDA
// driver stand-in's processor form of the kernels (built with
// VOREL_KERNEL_FORM). Such code never traces and reads only what the launch
// handed it; the plug-in's own processor road (0) may do both.
#if defined(__CUDA_ARCH__) || defined(VOREL_KERNEL_FORM)
#define VOREL_IN_KERNEL 1
#else
#define VOREL_IN_KERNEL 0
#endif

// The definition of a shading stage that both roads run (its declaration
// carries VOREL_HOST_DEVICE). On the device a stage stays one function that
// its callers call: the main kernel reaches most stages from many places, and
// copying each into every caller makes the module several times larger.
#if defined(__CUDACC__)
#define VOREL_STAGE __host__ __device__ __noinline__
#else
#define VOREL_STAGE
#endif

// A constant table both roads read. nvcc's device pass cannot read an array
// of the host, so under nvcc the one initialiser makes two copies and
// VOREL_TABLE(name) picks the one of the side that runs.
#if defined(__CUDACC__)
#define VOREL_TABLE_DEFINE(type, name, dims, ...)  \
    inline constexpr type name dims = __VA_ARGS__; \
    __device__ const type name##OnDevice dims = __VA_ARGS__;
#else
#define VOREL_TABLE_DEFINE(type, name, dims, ...) inline constexpr type name dims = __VA_ARGS__;
#endif
#if defined(__CUDA_ARCH__)
#define VOREL_TABLE(name) name##OnDevice
#else
#define VOREL_TABLE(name) name
#endif

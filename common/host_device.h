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

// A shading stage that both roads run. On the device a stage stays one
// function that its callers call: the main kernel reaches most stages from
// many places, and copying each into every caller makes the module several
// times larger. A stage written over its number type carries it on its
// declaration (nvcc takes a template's attributes from the first one) and
// VOREL_HOST_DEVICE on its definition; a plain function the other way round.
#if defined(__CUDACC__)
#define VOREL_STAGE __host__ __device__ __noinline__
#else
#define VOREL_STAGE
#endif

// A constant table both roads read. nvcc's device pass cannot read an array
// of the host, so under nvcc the one initialiser makes a copy in the device's
// constant memory, and VOREL_TABLE(name) picks the one of the side that runs.
#if defined(__CUDACC__)
#define VOREL_TABLE_DEFINE(type, name, dims, ...)  \
    inline constexpr type name dims = __VA_ARGS__; \
    __constant__ const type name##OnDevice dims = __VA_ARGS__;
#else
#define VOREL_TABLE_DEFINE(type, name, dims, ...) inline constexpr type name dims = __VA_ARGS__;
#endif
#if defined(__CUDA_ARCH__)
#define VOREL_TABLE(name) name##OnDevice
#else
#define VOREL_TABLE(name) name
#endif

// A table of numbers that the shading reads in its own number type: Of<T> is
// the entry (a number, or a record of numbers) in type T. The processor road
// reads the doubles as written, the kernels a float copy made from the same
// initialiser (in constant memory on the device), so both kernel forms read
// the same values. VOREL_NUMBER_TABLE(name, T) is the table in type T.
#if defined(__CUDACC__)
#define VOREL_NUMBER_TABLE_DEFINE(Of, name, dims, ...)         \
    inline constexpr Of<double> name dims = __VA_ARGS__;       \
    inline constexpr Of<float> name##Float dims = __VA_ARGS__; \
    __constant__ const Of<float> name##OnDevice dims = __VA_ARGS__;
#else
#define VOREL_NUMBER_TABLE_DEFINE(Of, name, dims, ...)   \
    inline constexpr Of<double> name dims = __VA_ARGS__; \
    inline constexpr Of<float> name##Float dims = __VA_ARGS__;
#endif
#if defined(__CUDA_ARCH__)
#define VOREL_NUMBER_TABLE(name, T) name##OnDevice
#else
#define VOREL_NUMBER_TABLE(name, T) NumberTableOf<T>(name, name##Float)
#endif

template <typename T, typename D, typename F>
VOREL_HOST_DEVICE constexpr const auto& NumberTableOf(const D& doubles, const F& floats) {
    if constexpr (sizeof(T) == sizeof(double)) {
        return doubles;
    } else {
        return floats;
    }
}

// A number table's entry when it is a plain number.
template <typename T>
using TableNumber = T;

// The number types a shading stage is built for outside nvcc: double for the
// processor road, float for the processor forms of the kernels. A stage file
// lists its stages once in a macro over T and hands it here; nvcc builds the
// float stages the kernels call from the sources it compiles.
#if defined(__CUDACC__)
#define VOREL_SHADING_NUMBER_TYPES(stages)
#else
#define VOREL_SHADING_NUMBER_TYPES(stages) stages(double) stages(float)
#endif

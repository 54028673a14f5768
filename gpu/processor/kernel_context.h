// What a kernel sees when it runs on the processor: its thread and block
// indices, the block's shared memory, barriers, and atomics on buffers that
// other threads of the launch may touch at the same time. The executor
// (processor_executor.h) sets all of it before it calls a kernel.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

struct alignas(16) float4 {
    float x, y, z, w;
};
struct alignas(8) float2 {
    float x, y;
};

struct KernelDim3 {
    unsigned int x, y, z;
};

extern thread_local KernelDim3 threadIdx;
extern thread_local KernelDim3 blockIdx;
extern thread_local KernelDim3 blockDim;
extern thread_local KernelDim3 gridDim;

// Waits until every thread of the block has arrived. A kernel that calls it
// outside the cooperative executor, or a block in which a thread finishes
// without arriving while others wait, ends the launch with a fault.
void ProcessorBarrier();

// A slice of the block's static shared memory. Every thread of a block makes
// the same calls in the same order and gets the same slices.
void* ProcessorSharedSlice(size_t bytes, size_t alignment);
// The launch's dynamic shared memory (its size is the launch's shared bytes).
void* ProcessorDynamicSharedBase();

template <typename T>
T* ProcessorStaticShared(size_t count) {
    return static_cast<T*>(ProcessorSharedSlice(sizeof(T) * count, alignof(T)));
}
template <typename T>
T* ProcessorDynamicShared() {
    return static_cast<T*>(ProcessorDynamicSharedBase());
}

// The device atomics, on buffers shared with the other threads of a launch.
inline float atomicAdd(float* address, float value) {
    return std::atomic_ref<float>(*address).fetch_add(value);
}
inline unsigned int atomicAdd(unsigned int* address, unsigned int value) {
    return std::atomic_ref<unsigned int>(*address).fetch_add(value);
}
inline int atomicAdd(int* address, int value) {
    return std::atomic_ref<int>(*address).fetch_add(value);
}
inline unsigned int atomicCAS(unsigned int* address, unsigned int compare, unsigned int value) {
    std::atomic_ref<unsigned int>(*address).compare_exchange_strong(compare, value);
    return compare;
}
// Stores value while it is better than what the address holds; returns the
// old value.
template <typename T, typename Better>
T AtomicKeepBest(T* address, T value, Better better) {
    std::atomic_ref<T> target(*address);
    T old = target.load();
    while (better(value, old) && !target.compare_exchange_weak(old, value)) {
    }
    return old;
}
template <typename T>
T AtomicMaxOf(T* address, T value) {
    return AtomicKeepBest(address, value, [](T a, T b) { return b < a; });
}
template <typename T>
T AtomicMinOf(T* address, T value) {
    return AtomicKeepBest(address, value, [](T a, T b) { return a < b; });
}
inline int atomicMax(int* address, int value) { return AtomicMaxOf(address, value); }
inline unsigned int atomicMax(unsigned int* address, unsigned int value) {
    return AtomicMaxOf(address, value);
}
inline int atomicMin(int* address, int value) { return AtomicMinOf(address, value); }
inline unsigned int atomicMin(unsigned int* address, unsigned int value) {
    return AtomicMinOf(address, value);
}
// The largest of *address and value stored at address. Values compare as
// floats; a NaN already stored stays.
inline void AtomicMaxFloat(float* address, float value) { AtomicMaxOf(address, value); }

// Runs a kernel of the kernel set on the processor, with the launch shape of
// a GPU launch: every thread of every block calls the kernel once with the
// thread and block indices set (kernel_context.h).
//
// Kernels without barriers run as loops over blocks and threads on the
// calling thread. Kernels whose threads meet at barriers run on the
// cooperative executor, also on the calling thread: one block after another,
// each thread of the block a fiber with its own stack; a barrier suspends the
// fiber until every thread of the block has reached it.
#pragma once

#include <cstdint>

// The launch limits of the devices the kernels are written for.
constexpr uint32_t kMaxBlockThreads = 1024;
constexpr uint32_t kMaxSharedBytes = 48 * 1024;

// The order in which a loop runs the blocks of the grid and the threads of
// each block. Kernels must not depend on it; tests run the other orders to
// show that they do not.
enum class ThreadOrder { kForward, kReverse, kShuffled };

struct ProcessorLaunch {
    uint32_t grid[3];
    uint32_t block[3];
    uint32_t sharedBytes;  // dynamic shared memory per block
    ThreadOrder order;
    uint32_t seed;  // of the shuffled order
};

enum class ProcessorResult {
    kOk,
    kBadLaunch,         // a zero dimension, too many threads per block or too much shared memory
    kMissedBarrier,     // a thread finished while the rest of its block waited at a barrier
    kSharedOverflow,    // static and dynamic shared memory together beyond the limit
    kNeedsCooperative,  // a barrier or shared memory in a kernel run as a loop
    kNoFiberStacks,     // no memory for the fiber stacks of the cooperative executor
};
const char* ProcessorResultText(ProcessorResult result);

// Calls a kernel with its parameters unpacked from params, one pointer per
// parameter to its value, as cuLaunchKernel takes them.
using KernelInvoker = void (*)(void* const* params);

// Runs one launch to its end. Not reentrant from inside a kernel; launches on
// different threads are independent.
ProcessorResult RunOnProcessor(KernelInvoker invoker, bool cooperative, const ProcessorLaunch& launch,
                               void* const* params);

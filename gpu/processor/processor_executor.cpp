#include "gpu/processor/processor_executor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "gpu/processor/kernel_context.h"
#include "platform/win32.h"

thread_local KernelDim3 threadIdx;
thread_local KernelDim3 blockIdx;
thread_local KernelDim3 blockDim;
thread_local KernelDim3 gridDim;

namespace {

// Thrown from inside a kernel to end the calling thread's part of a launch.
struct KernelFault {
    ProcessorResult result;
};

// One block of a cooperative launch: each of its threads is a fiber with a
// stack of its own, run one at a time on the calling thread. A fiber runs
// until it waits at a barrier or finishes; when every fiber has done one or
// the other, the barrier opens (or the block is done). Fibers that finished
// while others wait are a fault, as is any fault raised inside the kernel:
// the waiting fibers are then resumed only to unwind.
struct Fiber {
    enum class State { kReady, kWaiting, kDone };
    LPVOID handle = nullptr;
    State state = State::kReady;
    KernelDim3 thread{};
    size_t staticCursor = 0;  // its slices of static shared memory
};

struct CooperativeRun {
    LPVOID scheduler = nullptr;
    std::vector<Fiber> fibers;
    size_t current = 0;
    bool aborting = false;
    ProcessorResult fault = ProcessorResult::kOk;
    KernelInvoker invoker = nullptr;
    void* const* params = nullptr;
    unsigned char* shared = nullptr;
    uint32_t dynamicBytes = 0;

    void Fail(ProcessorResult result) {
        if (fault == ProcessorResult::kOk) fault = result;
    }
};

constexpr size_t kFiberStackBytes = 256 * 1024;

// The calling thread's part of the launch it runs.
struct ThreadLaunch {
    CooperativeRun* run = nullptr;  // null while run as a loop
};
thread_local ThreadLaunch t_launch;

void ResumeFiber(CooperativeRun& run, size_t index) {
    run.current = index;
    threadIdx = run.fibers[index].thread;
    SwitchToFiber(run.fibers[index].handle);
}

// A fiber runs the kernel once per block of every launch it serves: the
// scheduler resumes it at the start of each block, it comes back when the
// kernel is done.
void FiberMain(LPVOID) {
    for (;;) {
        CooperativeRun& run = *t_launch.run;
        Fiber& fiber = run.fibers[run.current];
        try {
            run.invoker(run.params);
        } catch (const KernelFault& fault) {
            run.Fail(fault.result);
        }
        fiber.state = Fiber::State::kDone;
        SwitchToFiber(run.scheduler);
    }
}

size_t RoundUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

KernelDim3 Unflatten(uint64_t index, const uint32_t extent[3]) {
    KernelDim3 d;
    d.x = static_cast<unsigned int>(index % extent[0]);
    d.y = static_cast<unsigned int>(index / extent[0] % extent[1]);
    d.z = static_cast<unsigned int>(index / (static_cast<uint64_t>(extent[0]) * extent[1]));
    return d;
}

// The i-th of 0 .. count-1 in the launch's order. The shuffled order is drawn
// from the seed and a salt, so that each block gets its own; it is kept as a
// list only up to kShuffleLimit entries, beyond which the order is forward.
constexpr uint64_t kShuffleLimit = uint64_t{1} << 22;

struct IndexOrder {
    uint64_t count;
    ThreadOrder order;
    std::vector<uint64_t> shuffled;

    IndexOrder(uint64_t n, ThreadOrder o, uint32_t seed, uint64_t salt) : count(n), order(o) {
        if (order != ThreadOrder::kShuffled || count > kShuffleLimit) return;
        shuffled.resize(count);
        std::iota(shuffled.begin(), shuffled.end(), uint64_t{0});
        std::mt19937_64 random(seed ^ (salt * 0x9E3779B97F4A7C15ull));
        std::shuffle(shuffled.begin(), shuffled.end(), random);
    }
    uint64_t At(uint64_t i) const {
        if (!shuffled.empty()) return shuffled[i];
        return order == ThreadOrder::kReverse ? count - 1 - i : i;
    }
};

ProcessorResult RunAsLoop(KernelInvoker invoker, const ProcessorLaunch& launch, void* const* params,
                          uint64_t blocks, uint64_t threads) {
    const IndexOrder blockOrder(blocks, launch.order, launch.seed, 0);
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint64_t b = blockOrder.At(i);
        blockIdx = Unflatten(b, launch.grid);
        const IndexOrder threadOrder(threads, launch.order, launch.seed, b + 1);
        for (uint64_t j = 0; j < threads; ++j) {
            threadIdx = Unflatten(threadOrder.At(j), launch.block);
            try {
                invoker(params);
            } catch (const KernelFault& fault) {
                return fault.result;
            }
        }
    }
    return ProcessorResult::kOk;
}

// The calling thread's fibers, kept from launch to launch (making one costs
// a stack mapping); each waits at the end of its loop in FiberMain.
struct FiberPool {
    std::vector<LPVOID> fibers;

    ~FiberPool() {
        for (LPVOID fiber : fibers) DeleteFiber(fiber);
    }
    // At least count fibers; false when no more stacks can be had.
    bool Grow(size_t count) {
        while (fibers.size() < count) {
            LPVOID fiber = CreateFiber(kFiberStackBytes, FiberMain, nullptr);
            if (fiber == nullptr) return false;
            fibers.push_back(fiber);
        }
        return true;
    }
};
thread_local FiberPool t_fiberPool;

// Runs one block's fibers from the start to the end of the kernel.
void RunBlock(CooperativeRun& run, const IndexOrder& order) {
    for (Fiber& fiber : run.fibers) {
        fiber.state = Fiber::State::kReady;
        fiber.staticCursor = 0;
    }
    run.aborting = false;
    for (;;) {
        for (uint64_t j = 0; j < run.fibers.size(); ++j) {
            const size_t index = static_cast<size_t>(order.At(j));
            if (run.fibers[index].state == Fiber::State::kReady) ResumeFiber(run, index);
        }
        size_t waiting = 0;
        for (const Fiber& fiber : run.fibers) waiting += fiber.state == Fiber::State::kWaiting;
        if (waiting == 0) break;
        if (waiting < run.fibers.size()) run.Fail(ProcessorResult::kMissedBarrier);
        // The barrier opens; after a fault the waiting fibers only unwind.
        run.aborting = run.fault != ProcessorResult::kOk;
        for (Fiber& fiber : run.fibers)
            if (fiber.state == Fiber::State::kWaiting) fiber.state = Fiber::State::kReady;
    }
}

// The cooperative launch on the calling thread, which becomes a fiber for
// the launch unless it is one already.
ProcessorResult RunCooperative(KernelInvoker invoker, const ProcessorLaunch& launch, void* const* params,
                               uint64_t blocks, uint32_t threads) {
    // Shared memory is not cleared between blocks on a device either; the
    // pattern makes a kernel that reads before it writes fail visibly.
    std::unique_ptr<unsigned char[]> shared(new unsigned char[kMaxSharedBytes]);
    std::memset(shared.get(), 0xA5, kMaxSharedBytes);
    CooperativeRun run;
    run.invoker = invoker;
    run.params = params;
    run.shared = shared.get();
    run.dynamicBytes = launch.sharedBytes;
    const bool converted = GetCurrentFiber() == nullptr;
    run.scheduler = converted ? ConvertThreadToFiber(nullptr) : GetCurrentFiber();
    if (!t_fiberPool.Grow(threads)) run.Fail(ProcessorResult::kNoFiberStacks);
    run.fibers.resize(threads);
    for (uint32_t t = 0; t < threads && run.fault == ProcessorResult::kOk; ++t) {
        run.fibers[t].thread = Unflatten(t, launch.block);
        run.fibers[t].handle = t_fiberPool.fibers[t];
    }
    const IndexOrder blockOrder(blocks, launch.order, launch.seed, 0);
    const IndexOrder threadOrder(threads, launch.order, launch.seed, 1);
    const ThreadLaunch outer = t_launch;
    t_launch.run = &run;
    for (uint64_t i = 0; i < blocks && run.fault == ProcessorResult::kOk; ++i) {
        blockIdx = Unflatten(blockOrder.At(i), launch.grid);
        RunBlock(run, threadOrder);
    }
    t_launch = outer;
    if (converted) ConvertFiberToThread();
    return run.fault;
}

}  // namespace

void ProcessorBarrier() {
    CooperativeRun* run = t_launch.run;
    if (run == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    if (run->aborting) throw KernelFault{run->fault};
    run->fibers[run->current].state = Fiber::State::kWaiting;
    SwitchToFiber(run->scheduler);
    if (run->aborting) throw KernelFault{run->fault};
}

void* ProcessorSharedSlice(size_t bytes, size_t alignment) {
    CooperativeRun* run = t_launch.run;
    if (run == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    size_t& cursor = run->fibers[run->current].staticCursor;
    const size_t start = RoundUp(std::max(cursor, RoundUp(run->dynamicBytes, 16)), alignment);
    if (start > kMaxSharedBytes || bytes > kMaxSharedBytes - start) throw KernelFault{ProcessorResult::kSharedOverflow};
    cursor = start + bytes;
    return run->shared + start;
}

void* ProcessorDynamicSharedBase() {
    if (t_launch.run == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    return t_launch.run->shared;
}

const char* ProcessorResultText(ProcessorResult result) {
    switch (result) {
        case ProcessorResult::kOk: return "ok";
        case ProcessorResult::kBadLaunch: return "bad launch shape or shared memory size";
        case ProcessorResult::kMissedBarrier: return "a thread finished without reaching a barrier of its block";
        case ProcessorResult::kSharedOverflow: return "shared memory beyond the limit";
        case ProcessorResult::kNeedsCooperative: return "barrier or shared memory in a kernel run as a loop";
        case ProcessorResult::kNoFiberStacks: return "no memory for the fiber stacks of the block";
    }
    return "?";
}

ProcessorResult RunOnProcessor(KernelInvoker invoker, bool cooperative, const ProcessorLaunch& launch,
                               void* const* params) {
    const uint64_t blocks = static_cast<uint64_t>(launch.grid[0]) * launch.grid[1] * launch.grid[2];
    const uint64_t threads = static_cast<uint64_t>(launch.block[0]) * launch.block[1] * launch.block[2];
    if (invoker == nullptr || blocks == 0 || threads == 0 || threads > kMaxBlockThreads ||
        launch.sharedBytes > kMaxSharedBytes)
        return ProcessorResult::kBadLaunch;
    blockDim = {launch.block[0], launch.block[1], launch.block[2]};
    gridDim = {launch.grid[0], launch.grid[1], launch.grid[2]};
    if (!cooperative) return RunAsLoop(invoker, launch, params, blocks, threads);
    return RunCooperative(invoker, launch, params, blocks, static_cast<uint32_t>(threads));
}

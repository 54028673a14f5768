#include "gpu/processor/processor_executor.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "gpu/processor/kernel_context.h"

#if defined(__SANITIZE_ADDRESS__)
#define VOREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOREL_TSAN 1
#endif
#endif
#if VOREL_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if VOREL_TSAN
#include <sanitizer/tsan_interface.h>
#endif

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
    ucontext_t context;
    unsigned char* stack = nullptr;  // kFiberStackBytes, above a guard page
    State state = State::kReady;
    KernelDim3 thread{};
    size_t staticCursor = 0;  // its slices of static shared memory
    void* asanFakeStack = nullptr;
    void* tsanFiber = nullptr;
};

struct CooperativeRun {
    ucontext_t scheduler;
    std::vector<Fiber> fibers;
    size_t current = 0;
    bool aborting = false;
    ProcessorResult fault = ProcessorResult::kOk;
    KernelInvoker invoker = nullptr;
    void* const* params = nullptr;
    unsigned char* shared = nullptr;
    uint32_t dynamicBytes = 0;
    // The scheduler's stack and fibers, as the sanitizers track them.
    const void* schedulerStackBottom = nullptr;
    size_t schedulerStackSize = 0;
    void* schedulerFakeStack = nullptr;
    void* tsanScheduler = nullptr;

    void Fail(ProcessorResult result) {
        if (fault == ProcessorResult::kOk) fault = result;
    }
};

constexpr size_t kFiberStackBytes = 256 * 1024;
constexpr size_t kGuardBytes = 4096;

// The calling thread's part of the launch it runs.
struct ThreadLaunch {
    CooperativeRun* run = nullptr;  // null while run as a loop
};
thread_local ThreadLaunch t_launch;

// Sanitizer bookkeeping of a switch between stacks (no-ops in plain builds).
void StartSwitch(void** fakeStackSave, const void* bottom, size_t size) {
#if VOREL_ASAN
    __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#else
    (void)fakeStackSave, (void)bottom, (void)size;
#endif
}
void FinishSwitch(void* fakeStack, const void** oldBottom, size_t* oldSize) {
#if VOREL_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, oldBottom, oldSize);
#else
    (void)fakeStack, (void)oldBottom, (void)oldSize;
#endif
}
void TsanSwitchTo(void* fiber) {
#if VOREL_TSAN
    __tsan_switch_to_fiber(fiber, 0);
#else
    (void)fiber;
#endif
}

void ResumeFiber(CooperativeRun& run, size_t index) {
    Fiber& fiber = run.fibers[index];
    run.current = index;
    threadIdx = fiber.thread;
    StartSwitch(&run.schedulerFakeStack, fiber.stack, kFiberStackBytes);
    TsanSwitchTo(fiber.tsanFiber);
    swapcontext(&run.scheduler, &fiber.context);
    FinishSwitch(run.schedulerFakeStack, nullptr, nullptr);
}

void YieldToScheduler(CooperativeRun& run, Fiber& fiber, bool finished) {
    // A finished fiber never comes back: its fake stack can go.
    StartSwitch(finished ? nullptr : &fiber.asanFakeStack, run.schedulerStackBottom, run.schedulerStackSize);
    TsanSwitchTo(run.tsanScheduler);
    swapcontext(&fiber.context, &run.scheduler);
    FinishSwitch(fiber.asanFakeStack, nullptr, nullptr);
}

void FiberMain() {
    CooperativeRun& run = *t_launch.run;
    Fiber& fiber = run.fibers[run.current];
    FinishSwitch(nullptr, &run.schedulerStackBottom, &run.schedulerStackSize);
    try {
        run.invoker(run.params);
    } catch (const KernelFault& fault) {
        run.Fail(fault.result);
    }
    fiber.state = Fiber::State::kDone;
    YieldToScheduler(run, fiber, true);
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

// Fiber stacks for threads fibers, each above a guard page, reserved
// without committing memory until it is touched.
struct FiberStacks {
    unsigned char* base = nullptr;
    size_t bytes = 0;

    explicit FiberStacks(uint32_t threads) : bytes(threads * (kFiberStackBytes + kGuardBytes)) {
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return;
        base = static_cast<unsigned char*>(mapped);
        for (uint32_t t = 0; t < threads; ++t) mprotect(base + t * (kFiberStackBytes + kGuardBytes), kGuardBytes, PROT_NONE);
    }
    ~FiberStacks() {
        if (base != nullptr) munmap(base, bytes);
    }
    unsigned char* Stack(uint32_t thread) const { return base + thread * (kFiberStackBytes + kGuardBytes) + kGuardBytes; }
};

// Runs one block's fibers from their start to the end of the kernel.
void RunBlock(CooperativeRun& run, const IndexOrder& order) {
    for (Fiber& fiber : run.fibers) {
        fiber.state = Fiber::State::kReady;
        fiber.staticCursor = 0;
        fiber.asanFakeStack = nullptr;
        getcontext(&fiber.context);
        fiber.context.uc_stack.ss_sp = fiber.stack;
        fiber.context.uc_stack.ss_size = kFiberStackBytes;
        fiber.context.uc_link = nullptr;
        makecontext(&fiber.context, FiberMain, 0);
#if VOREL_TSAN
        fiber.tsanFiber = __tsan_create_fiber(0);
#endif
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
#if VOREL_TSAN
    for (Fiber& fiber : run.fibers) __tsan_destroy_fiber(fiber.tsanFiber);
#endif
}

ProcessorResult RunCooperative(KernelInvoker invoker, const ProcessorLaunch& launch, void* const* params,
                               uint64_t blocks, uint32_t threads) {
    const FiberStacks stacks(threads);
    if (stacks.base == nullptr) return ProcessorResult::kNoThreads;
    // Shared memory is not cleared between blocks on a device either; the
    // pattern makes a kernel that reads before it writes fail visibly.
    std::unique_ptr<unsigned char[]> shared(new unsigned char[kMaxSharedBytes]);
    std::memset(shared.get(), 0xA5, kMaxSharedBytes);
    CooperativeRun run;
    run.invoker = invoker;
    run.params = params;
    run.shared = shared.get();
    run.dynamicBytes = launch.sharedBytes;
    run.fibers.resize(threads);
    for (uint32_t t = 0; t < threads; ++t) {
        run.fibers[t].stack = stacks.Stack(t);
        run.fibers[t].thread = Unflatten(t, launch.block);
    }
#if VOREL_TSAN
    run.tsanScheduler = __tsan_get_current_fiber();
#endif
    const IndexOrder blockOrder(blocks, launch.order, launch.seed, 0);
    const IndexOrder threadOrder(threads, launch.order, launch.seed, 1);
    const ThreadLaunch outer = t_launch;
    t_launch.run = &run;
    for (uint64_t i = 0; i < blocks && run.fault == ProcessorResult::kOk; ++i) {
        blockIdx = Unflatten(blockOrder.At(i), launch.grid);
        RunBlock(run, threadOrder);
    }
    t_launch = outer;
    return run.fault;
}

}  // namespace

void ProcessorBarrier() {
    CooperativeRun* run = t_launch.run;
    if (run == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    if (run->aborting) throw KernelFault{run->fault};
    Fiber& fiber = run->fibers[run->current];
    fiber.state = Fiber::State::kWaiting;
    YieldToScheduler(*run, fiber, false);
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
        case ProcessorResult::kNoThreads: return "no memory for the fiber stacks of the block";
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

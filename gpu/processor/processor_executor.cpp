#include "gpu/processor/processor_executor.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "gpu/processor/kernel_context.h"

thread_local KernelDim3 threadIdx;
thread_local KernelDim3 blockIdx;
thread_local KernelDim3 blockDim;
thread_local KernelDim3 gridDim;

namespace {

// Thrown from inside a kernel to end the calling thread's part of a launch.
struct KernelFault {
    ProcessorResult result;
};

// One block of a cooperative launch: its threads meet here at barriers and
// at the end of the block.
struct CooperativeBlock {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t threads = 0;
    uint32_t arrived = 0;   // threads waiting at the current barrier
    uint32_t finished = 0;  // threads done with the current block
    uint64_t barrierPhase = 0;
    uint64_t blockPhase = 0;
    ProcessorResult fault = ProcessorResult::kOk;

    void Fail(ProcessorResult result) {
        if (fault == ProcessorResult::kOk) fault = result;
        changed.notify_all();
    }
};

// The calling thread's part of the launch it runs.
struct ThreadLaunch {
    CooperativeBlock* block = nullptr;  // null while run as a loop
    unsigned char* shared = nullptr;
    uint32_t dynamicBytes = 0;
    size_t staticCursor = 0;
};
thread_local ThreadLaunch t_launch;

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

bool EndBlock(CooperativeBlock& block) {
    std::unique_lock<std::mutex> hold(block.mutex);
    if (block.fault != ProcessorResult::kOk) return false;
    ++block.finished;
    if (block.arrived > 0 && block.arrived + block.finished == block.threads) {
        block.Fail(ProcessorResult::kMissedBarrier);
        return false;
    }
    if (block.finished == block.threads) {
        block.finished = 0;
        ++block.blockPhase;
        block.changed.notify_all();
        return true;
    }
    const uint64_t phase = block.blockPhase;
    block.changed.wait(hold, [&] { return block.fault != ProcessorResult::kOk || block.blockPhase != phase; });
    return block.blockPhase != phase;
}

ProcessorResult RunAsLoop(KernelInvoker invoker, const ProcessorLaunch& launch, void* const* params,
                          uint64_t blocks, uint64_t threads) {
    t_launch = ThreadLaunch{};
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

ProcessorResult RunCooperative(KernelInvoker invoker, const ProcessorLaunch& launch, void* const* params,
                               uint64_t blocks, uint32_t threads) {
    CooperativeBlock block;
    block.threads = threads;
    // Shared memory is not cleared between blocks on a device either; the
    // pattern makes a kernel that reads before it writes fail visibly.
    std::unique_ptr<unsigned char[]> shared(new unsigned char[kMaxSharedBytes]);
    std::memset(shared.get(), 0xA5, kMaxSharedBytes);
    const IndexOrder blockOrder(blocks, launch.order, launch.seed, 0);
    const IndexOrder threadOrder(threads, launch.order, launch.seed, 1);

    auto work = [&](uint64_t thread) {
        blockDim = {launch.block[0], launch.block[1], launch.block[2]};
        gridDim = {launch.grid[0], launch.grid[1], launch.grid[2]};
        threadIdx = Unflatten(thread, launch.block);
        t_launch = ThreadLaunch{&block, shared.get(), launch.sharedBytes, 0};
        for (uint64_t i = 0; i < blocks; ++i) {
            blockIdx = Unflatten(blockOrder.At(i), launch.grid);
            t_launch.staticCursor = 0;
            try {
                invoker(params);
            } catch (const KernelFault& fault) {
                std::lock_guard<std::mutex> hold(block.mutex);
                block.Fail(fault.result);
                break;
            }
            if (!EndBlock(block)) break;
        }
        t_launch = ThreadLaunch{};
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (uint64_t j = 0; j < threads; ++j) pool.emplace_back(work, threadOrder.At(j));
    } catch (const std::system_error&) {
        // The threads already started see the fault at their next wait.
        std::lock_guard<std::mutex> hold(block.mutex);
        block.Fail(ProcessorResult::kNoThreads);
    }
    for (std::thread& worker : pool) worker.join();
    return block.fault;
}

}  // namespace

void ProcessorBarrier() {
    CooperativeBlock* block = t_launch.block;
    if (block == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    std::unique_lock<std::mutex> hold(block->mutex);
    if (block->fault != ProcessorResult::kOk) throw KernelFault{block->fault};
    ++block->arrived;
    if (block->arrived + block->finished == block->threads) {
        if (block->finished > 0) {
            block->Fail(ProcessorResult::kMissedBarrier);
            throw KernelFault{block->fault};
        }
        block->arrived = 0;
        ++block->barrierPhase;
        block->changed.notify_all();
        return;
    }
    const uint64_t phase = block->barrierPhase;
    block->changed.wait(hold, [&] {
        return block->fault != ProcessorResult::kOk || block->barrierPhase != phase;
    });
    if (block->barrierPhase == phase) throw KernelFault{block->fault};
}

void* ProcessorSharedSlice(size_t bytes, size_t alignment) {
    if (t_launch.block == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    const size_t start = RoundUp(std::max(t_launch.staticCursor, RoundUp(t_launch.dynamicBytes, 16)), alignment);
    if (start > kMaxSharedBytes || bytes > kMaxSharedBytes - start)
        throw KernelFault{ProcessorResult::kSharedOverflow};
    t_launch.staticCursor = start + bytes;
    return t_launch.shared + start;
}

void* ProcessorDynamicSharedBase() {
    if (t_launch.block == nullptr) throw KernelFault{ProcessorResult::kNeedsCooperative};
    return t_launch.shared;
}

const char* ProcessorResultText(ProcessorResult result) {
    switch (result) {
        case ProcessorResult::kOk: return "ok";
        case ProcessorResult::kBadLaunch: return "bad launch shape or shared memory size";
        case ProcessorResult::kMissedBarrier: return "a thread finished without reaching a barrier of its block";
        case ProcessorResult::kSharedOverflow: return "shared memory beyond the limit";
        case ProcessorResult::kNeedsCooperative: return "barrier or shared memory in a kernel run as a loop";
        case ProcessorResult::kNoThreads: return "the system gave too few threads for the block";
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

// Runs a worker over the lines 0 <= i < items of a plane: the range is cut into
// contiguous chunks, one thread per chunk, all joined before the call returns.
// There is no pool: threads live inside one call only.
#pragma once

#include <cstdint>
#include <thread>

// The start record of one thread; the launcher allocates it, the thread frees
// it once its chunk is done.
struct ParallelRangeArgs {
    void* closure;
    int32_t begin;
    int32_t end;
    int32_t index;
    void (*run)(void* closure, int32_t begin, int32_t end, int32_t index);
};

// Starts one thread into *slot (a default-constructed std::thread) running
// entry(args); false when the thread could not be started.
using RangeThreadStartFn = bool (*)(std::thread* slot, void (*entry)(ParallelRangeArgs*),
                                    ParallelRangeArgs* args);
// The number of hardware threads the platform reports (0: not reported).
using HardwareThreadCountFn = unsigned (*)();

// Test seams: null restores the std::thread defaults.
void SetRangeThreadStart(RangeThreadStartFn fn);
void SetHardwareThreadCount(HardwareThreadCountFn fn);

// The untyped launcher behind ParallelRange. A thread that cannot be started
// (or whose start record cannot be allocated) raises nothing: the chunks
// already running are joined and the remaining chunks run on the calling
// thread, each with its own chunk index.
void ParallelRangeRun(int32_t items, int32_t threads, void* closure,
                      void (*run)(void* closure, int32_t begin, int32_t end, int32_t index));

// Typed front: op(closure, begin, end, index) processes lines begin <= i < end.
// The closure holds the caller's locals by address; it outlives every chunk
// because the launcher joins before it returns.
template <typename Closure>
void ParallelRange(int32_t items, int32_t threads, void (*op)(Closure&, int32_t, int32_t, int32_t),
                   Closure& closure) {
    struct Bound {
        void (*op)(Closure&, int32_t, int32_t, int32_t);
        Closure* closure;
    } bound{op, &closure};
    ParallelRangeRun(items, threads, &bound, [](void* raw, int32_t begin, int32_t end, int32_t index) {
        Bound* b = static_cast<Bound*>(raw);
        b->op(*b->closure, begin, end, index);
    });
}

// Threads for a job over a width x height image: 1 below 262,144 pixels or on
// a machine with fewer than 2 hardware threads, else at most 8.
int32_t PixelJobThreadCount(int32_t width, int32_t height);

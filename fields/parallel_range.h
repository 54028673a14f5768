// Runs a worker over the lines 0 <= i < items of a plane on the calling thread
// and up to threads - 1 helpers of one pool that lives across calls. Lines are
// handed out in small blocks as participants ask for them, so a participant
// that meets cheap lines (outside a shape) takes more of them and no thread
// idles at the end of an uneven range. Every line is visited exactly once and
// all are done before the call returns.
#pragma once

#include <cstdint>
#include <thread>

// Starts one pool thread into *slot (a default-constructed std::thread)
// running entry(); false when the thread could not be started.
using RangeThreadStartFn = bool (*)(std::thread* slot, void (*entry)());
// The number of hardware threads the platform reports (0: not reported).
using HardwareThreadCountFn = unsigned (*)();

// Test seams: null restores the std::thread defaults.
void SetRangeThreadStart(RangeThreadStartFn fn);
void SetHardwareThreadCount(HardwareThreadCountFn fn);

// The untyped launcher behind ParallelRange. index is the participant's slot,
// 0 <= index < max(threads, 1), the same for every block one participant
// runs: a worker gives each slot its own slice of a scratch buffer. Two blocks
// with one index never run at once. The caller is slot 0. grain is the block
// length (0: chosen from items and threads; column passes that work in strips
// pass their strip width). With threads < 2 or items < threads the worker runs
// once, inline, over the whole range with index 0. A pool thread that cannot
// be started raises nothing: the participants there are do all the lines.
void ParallelRangeRun(int32_t items, int32_t threads, int32_t grain, void* closure,
                      void (*run)(void* closure, int32_t begin, int32_t end, int32_t index));

// Typed front: op(closure, begin, end, index) processes lines begin <= i < end.
// The closure holds the caller's locals by address; it outlives every block
// because the launcher waits for all of them before it returns.
template <typename Closure>
void ParallelRange(int32_t items, int32_t threads, void (*op)(Closure&, int32_t, int32_t, int32_t),
                   Closure& closure, int32_t grain = 0) {
    struct Bound {
        void (*op)(Closure&, int32_t, int32_t, int32_t);
        Closure* closure;
    } bound{op, &closure};
    ParallelRangeRun(items, threads, grain, &bound, [](void* raw, int32_t begin, int32_t end, int32_t index) {
        Bound* b = static_cast<Bound*>(raw);
        b->op(*b->closure, begin, end, index);
    });
}

// The same for a callable body(begin, end, index), for loops written in place.
template <typename Body>
void ParallelFor(int32_t items, int32_t threads, const Body& body, int32_t grain = 0) {
    ParallelRangeRun(items, threads, grain, const_cast<Body*>(&body),
                     [](void* raw, int32_t begin, int32_t end, int32_t index) {
                         (*static_cast<const Body*>(raw))(begin, end, index);
                     });
}

// Threads for a job over a width x height image: 1 below 262,144 pixels or on
// a machine with fewer than 2 hardware threads, else at most 8.
int32_t PixelJobThreadCount(int32_t width, int32_t height);

// Stops and joins the pool's threads (the plug-in's global setdown). A later
// launch starts them again.
void ParallelRangeShutdown();

// Pool threads running now (tests).
int32_t ParallelRangePoolSize();

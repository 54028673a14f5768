#include "fields/parallel_range.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

#include "fields/field_alloc.h"

namespace {

std::atomic<RangeThreadStartFn> g_threadStart{nullptr};
std::atomic<HardwareThreadCountFn> g_hardwareThreads{nullptr};

bool DefaultThreadStart(std::thread* slot, void (*entry)(ParallelRangeArgs*), ParallelRangeArgs* args) {
    try {
        *slot = std::thread(entry, args);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

unsigned DefaultHardwareThreads() { return std::thread::hardware_concurrency(); }

void RangeThreadEntry(ParallelRangeArgs* args) {
    args->run(args->closure, args->begin, args->end, args->index);
    FieldFree(args);
}

}  // namespace

void SetRangeThreadStart(RangeThreadStartFn fn) { g_threadStart.store(fn, std::memory_order_release); }

void SetHardwareThreadCount(HardwareThreadCountFn fn) {
    g_hardwareThreads.store(fn, std::memory_order_release);
}

void ParallelRangeRun(int32_t items, int32_t threads, void* closure,
                      void (*run)(void* closure, int32_t begin, int32_t end, int32_t index)) {
    if (threads < 2 || items < threads) {
        run(closure, 0, items, 0);
        return;
    }
    // 64-bit so that items near INT32_MAX cannot wrap the ceiling division.
    const int64_t chunk = (static_cast<int64_t>(items) + threads - 1) / threads;
    const int64_t chunks = (items + chunk - 1) / chunk;

    // The thread list is reserved in full before the first start.
    std::thread* list = FieldAllocArray<std::thread>(chunks);
    if (list == nullptr) {
        for (int64_t c = 0; c < chunks; ++c) {
            const int64_t begin = c * chunk;
            run(closure, static_cast<int32_t>(begin), static_cast<int32_t>(std::min<int64_t>(begin + chunk, items)),
                static_cast<int32_t>(c));
        }
        return;
    }
    for (int64_t c = 0; c < chunks; ++c) new (&list[c]) std::thread();

    RangeThreadStartFn start = g_threadStart.load(std::memory_order_acquire);
    if (start == nullptr) start = DefaultThreadStart;

    int64_t started = 0;
    for (; started < chunks; ++started) {
        const int64_t begin = started * chunk;
        ParallelRangeArgs* args = FieldAllocArray<ParallelRangeArgs>(1);
        if (args == nullptr) break;
        *args = ParallelRangeArgs{closure, static_cast<int32_t>(begin),
                                  static_cast<int32_t>(std::min<int64_t>(begin + chunk, items)),
                                  static_cast<int32_t>(started), run};
        if (!start(&list[started], RangeThreadEntry, args)) {
            FieldFree(args);
            break;
        }
    }
    for (int64_t c = 0; c < started; ++c) {
        if (list[c].joinable()) list[c].join();
    }
    // Chunks whose thread did not start run here, after the others finished,
    // so no line is visited twice and the caller still returns with all done.
    for (int64_t c = started; c < chunks; ++c) {
        const int64_t begin = c * chunk;
        run(closure, static_cast<int32_t>(begin), static_cast<int32_t>(std::min<int64_t>(begin + chunk, items)),
            static_cast<int32_t>(c));
    }
    for (int64_t c = 0; c < chunks; ++c) list[c].~thread();
    FieldFree(list);
}

int32_t PixelJobThreadCount(int32_t width, int32_t height) {
    HardwareThreadCountFn fn = g_hardwareThreads.load(std::memory_order_acquire);
    if (fn == nullptr) fn = DefaultHardwareThreads;
    const unsigned hw = fn();
    if (hw < 2) return 1;
    if (static_cast<int64_t>(width) * static_cast<int64_t>(height) < 262144) return 1;
    return static_cast<int32_t>(std::min(hw, 8u));
}

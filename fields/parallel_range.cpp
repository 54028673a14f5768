#include "fields/parallel_range.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace {

// Helpers beyond the caller: PixelJobThreadCount never asks for more than 8
// participants.
constexpr int32_t kMaxHelpers = 7;
// Blocks per participant when the caller leaves the grain to the launcher:
// enough that an uneven range evens out, few enough that taking a block costs
// nothing beside the lines in it.
constexpr int64_t kBlocksPerParticipant = 6;

using RunFn = void (*)(void* closure, int32_t begin, int32_t end, int32_t index);

// One launch: lives on the caller's stack until every helper that joined it
// has left.
struct RangeJob {
    void* closure;
    RunFn run;
    int64_t items;
    int64_t grain;
    int32_t threads;
    std::atomic<int64_t> next{0};
    int32_t slotsTaken = 1;  // slot 0 is the caller's; under the pool lock
    int32_t active = 0;      // helpers inside the job; under the pool lock
    bool open = false;       // on the list of jobs that still take helpers
    RangeJob* link = nullptr;
};

struct RangePool {
    std::mutex lock;
    std::condition_variable wake;  // a job opened or the pool stops
    std::condition_variable left;  // a helper left a job
    RangeJob* open = nullptr;
    std::thread helpers[kMaxHelpers];
    int32_t count = 0;
    bool stopping = false;
    ~RangePool();
};

std::atomic<RangeThreadStartFn> g_threadStart{nullptr};
std::atomic<HardwareThreadCountFn> g_hardwareThreads{nullptr};

RangePool& Pool() {
    static RangePool pool;
    return pool;
}

bool DefaultThreadStart(std::thread* slot, void (*entry)()) {
    try {
        *slot = std::thread(entry);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

unsigned DefaultHardwareThreads() { return std::thread::hardware_concurrency(); }

void Drain(RangeJob& job, int32_t index) {
    for (;;) {
        const int64_t begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= job.items) return;
        const int64_t end = std::min(begin + job.grain, job.items);
        job.run(job.closure, static_cast<int32_t>(begin), static_cast<int32_t>(end), index);
    }
}

void Unlink(RangePool& pool, RangeJob* job) {
    for (RangeJob** at = &pool.open; *at != nullptr; at = &(*at)->link) {
        if (*at == job) {
            *at = job->link;
            break;
        }
    }
    job->open = false;
    job->link = nullptr;
}

void HelperLoop() {
    RangePool& pool = Pool();
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        pool.wake.wait(hold, [&] { return pool.stopping || pool.open != nullptr; });
        if (pool.stopping) return;
        RangeJob* job = pool.open;
        const int32_t index = job->slotsTaken++;
        if (job->slotsTaken >= job->threads) Unlink(pool, job);
        ++job->active;
        hold.unlock();
        Drain(*job, index);
        hold.lock();
        if (--job->active == 0) pool.left.notify_all();
    }
}

void StopHelpers(RangePool& pool) {
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (int32_t k = 0; k < kMaxHelpers; ++k) {
        if (pool.helpers[k].joinable()) pool.helpers[k].join();
    }
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.count = 0;
    pool.stopping = false;
}

RangePool::~RangePool() { StopHelpers(*this); }

// Starts helpers until the pool has `wanted`; called with the pool lock held.
void GrowPool(RangePool& pool, int32_t wanted) {
    RangeThreadStartFn start = g_threadStart.load(std::memory_order_acquire);
    if (start == nullptr) start = DefaultThreadStart;
    while (pool.count < wanted) {
        std::thread& slot = pool.helpers[pool.count];
        if (slot.joinable()) slot.join();  // a helper of an earlier pool that has stopped
        if (!start(&slot, HelperLoop)) return;
        ++pool.count;
    }
}

}  // namespace

void SetRangeThreadStart(RangeThreadStartFn fn) { g_threadStart.store(fn, std::memory_order_release); }

void SetHardwareThreadCount(HardwareThreadCountFn fn) {
    g_hardwareThreads.store(fn, std::memory_order_release);
}

void ParallelRangeRun(int32_t items, int32_t threads, int32_t grain, void* closure, RunFn run) {
    if (threads < 2 || items < threads) {
        run(closure, 0, items, 0);
        return;
    }
    RangeJob job;
    job.closure = closure;
    job.run = run;
    job.items = items;
    job.threads = threads;
    const int64_t blocks = static_cast<int64_t>(threads) * kBlocksPerParticipant;
    job.grain = grain > 0 ? grain : std::max<int64_t>(1, (job.items + blocks - 1) / blocks);

    RangePool& pool = Pool();
    bool published = false;  // job.open itself changes under the lock once helpers see it
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        GrowPool(pool, std::min(threads - 1, kMaxHelpers));
        if (pool.count > 0) {
            job.open = true;
            job.link = pool.open;
            pool.open = &job;
            published = true;
        }
    }
    if (published) pool.wake.notify_all();
    Drain(job, 0);
    std::unique_lock<std::mutex> hold(pool.lock);
    if (job.open) Unlink(pool, &job);
    pool.left.wait(hold, [&] { return job.active == 0; });
}

int32_t PixelJobThreadCount(int32_t width, int32_t height) {
    HardwareThreadCountFn fn = g_hardwareThreads.load(std::memory_order_acquire);
    if (fn == nullptr) fn = DefaultHardwareThreads;
    const unsigned hw = fn();
    if (hw < 2) return 1;
    if (static_cast<int64_t>(width) * static_cast<int64_t>(height) < 262144) return 1;
    return static_cast<int32_t>(std::min(hw, 8u));
}

void ParallelRangeShutdown() { StopHelpers(Pool()); }

int32_t ParallelRangePoolSize() {
    RangePool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.count;
}

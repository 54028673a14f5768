/*
 * Launches counting callbacks through ParallelRange and checks what they recorded: each item
 * visited once, slot indices in range, and no slot used by two blocks at the same time.
 * RunAndRecord owns the counters, CountVisits fills them from the running threads, and
 * ExpectEachOnce judges the resulting Record. The pool outlives a single launch, so tests that
 * need a known size shut it down first. Tests that replace the thread start or the hardware count
 * put nullptr back afterwards, since both settings outlast the launch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "fields/parallel_range.h"

namespace {

// Holds only pointers and the slot count: the counters live on RunAndRecord's stack and must
// outlast every block of the launch.
struct VisitCounter {
    std::vector<std::atomic<int>>* hits;
    std::vector<std::atomic<int>>* busy;  // per slot: a block of that slot is running
    std::atomic<int>* overlaps;
    std::atomic<int>* badIndex;
    int slots;
    std::mutex* lock;
    std::vector<std::tuple<int, int, int>>* blocks;
};

void CountVisits(VisitCounter& c, int32_t begin, int32_t end, int32_t index) {
    // Leaves before busy is indexed out of bounds. The skipped block's items keep 0 hits, so the
    // visit check fails as well.
    if (index < 0 || index >= c.slots) {
        c.badIndex->fetch_add(1);
        return;
    }
    // exchange returns the previous value, so a 1 means another block with the same index has not
    // yet reached its closing store.
    if ((*c.busy)[static_cast<size_t>(index)].exchange(1) != 0) c.overlaps->fetch_add(1);
    for (int32_t i = begin; i < end; ++i) (*c.hits)[static_cast<size_t>(i)].fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(*c.lock);
        c.blocks->emplace_back(begin, end, index);
    }
    (*c.busy)[static_cast<size_t>(index)].store(0);
}

struct Record {
    std::vector<int> hits;
    std::vector<std::tuple<int, int, int>> blocks;  // sorted
    int overlaps = 0;
    int badIndex = 0;
};

Record RunAndRecord(int items, int threads, int grain = 0) {
    const int slots = std::max(threads, 1);
    // A negative item count would turn into a huge size_t, hence the clamp to 0.
    std::vector<std::atomic<int>> hits(static_cast<size_t>(std::max(items, 0)));
    std::vector<std::atomic<int>> busy(static_cast<size_t>(slots));
    std::atomic<int> overlaps{0}, badIndex{0};
    std::mutex lock;
    std::vector<std::tuple<int, int, int>> blocks;
    VisitCounter counter{&hits, &busy, &overlaps, &badIndex, slots, &lock, &blocks};
    ParallelRange(items, threads, CountVisits, counter, grain);
    Record r;
    // Hits and blocks are read without the lock, which relies on ParallelRange returning only
    // after its last block has finished.
    for (auto& h : hits) r.hits.push_back(h.load());
    // Blocks are appended in completion order, which varies from run to run; sorting makes the
    // list comparable.
    std::sort(blocks.begin(), blocks.end());
    r.blocks = blocks;
    r.overlaps = overlaps.load();
    r.badIndex = badIndex.load();
    return r;
}

void ExpectEachOnce(const Record& r, int items, int threads) {
    for (int i = 0; i < items; ++i) ASSERT_EQ(r.hits[static_cast<size_t>(i)], 1) << items << "/" << threads;
    EXPECT_EQ(r.overlaps, 0) << items << "/" << threads;
    EXPECT_EQ(r.badIndex, 0) << items << "/" << threads;
}

// Fails the start of every pool thread from the given ordinal on.
std::atomic<int> g_startsAllowed{0};
// fetch_sub yields the old value: with 2 allowed, the calls see 2, 1, 0, so two threads start and
// later attempts fail.
bool FailingStart(std::thread* slot, void (*entry)()) {
    if (g_startsAllowed.fetch_sub(1) <= 0) return false;
    *slot = std::thread(entry);
    return true;
}

unsigned g_fakeHardware = 0;
unsigned FakeHardware() { return g_fakeHardware; }

}  // namespace

TEST(ParallelRange, VisitsEveryIndexOnceWithSlotsBelowTheThreadCount) {
    for (int threads = 1; threads <= 9; ++threads) {
        for (int items : {0, 1, 2, 5, 8, 9, 10, 17, 63, 64, 65, 97, 500, 999, 1000, 4099}) {
            for (int grain : {0, 1, 3, 64}) ExpectEachOnce(RunAndRecord(items, threads, grain), items, threads);
        }
    }
}

TEST(ParallelRange, InlineCasesAndBlockLayout) {
    using Blocks = std::vector<std::tuple<int, int, int>>;
    struct Case {
        int items, threads;
        Blocks expected;
    };
    // Fewer lines than threads, or fewer than 2 threads: one inline call.
    const Case cases[] = {
        {0, 4, {{0, 0, 0}}},
        {3, 8, {{0, 3, 0}}},
        {500, 1, {{0, 500, 0}}},
        {7, 0, {{0, 7, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(RunAndRecord(c.items, c.threads).blocks, c.expected) << c.items;

    // With a grain the blocks are [k g, min((k + 1) g, n)), whoever runs them.
    const Record r = RunAndRecord(10, 4, 3);
    std::vector<std::pair<int, int>> spans;
    // The slot is dropped because it depends on which thread took the block. For 10 items and
    // grain 3 the last span is cut from 12 to 10.
    for (const auto& b : r.blocks) spans.emplace_back(std::get<0>(b), std::get<1>(b));
    EXPECT_EQ(spans, (std::vector<std::pair<int, int>>{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
}

TEST(ParallelRange, StartFailureLeavesTheWorkToThoseThere) {
    for (int allowed = 0; allowed <= 4; ++allowed) {
        // Threads left from an earlier launch would count towards the pool size and hide the
        // refused starts.
        ParallelRangeShutdown();
        g_startsAllowed = allowed;
        SetRangeThreadStart(FailingStart);
        const Record r = RunAndRecord(1003, 8);
        ExpectEachOnce(r, 1003, 8);
        EXPECT_EQ(ParallelRangePoolSize(), allowed);
        SetRangeThreadStart(nullptr);
    }
    // The pool grows again once starts succeed.
    ExpectEachOnce(RunAndRecord(1003, 8), 1003, 8);
    // Eight threads means seven from the pool plus the caller.
    EXPECT_EQ(ParallelRangePoolSize(), 7);
}

TEST(ParallelRange, ShutdownStopsThePoolAndALaterLaunchRestartsIt) {
    ExpectEachOnce(RunAndRecord(200, 4), 200, 4);
    // At least 3, not exactly: an earlier test may have left a larger pool.
    EXPECT_GE(ParallelRangePoolSize(), 3);
    ParallelRangeShutdown();
    EXPECT_EQ(ParallelRangePoolSize(), 0);
    ParallelRangeShutdown();  // twice is harmless
    ExpectEachOnce(RunAndRecord(200, 4), 200, 4);
    EXPECT_GE(ParallelRangePoolSize(), 3);
}

TEST(ParallelRange, ConcurrentLaunchesAndNestedLaunchesAllFinish) {
    // Several render threads launch at once, and a worker may launch itself.
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&failures, t] {
            for (int round = 0; round < 50; ++round) {
                const int items = 100 + 37 * t + round;
                std::vector<std::atomic<int>> hits(static_cast<size_t>(items));
                ParallelFor(items, 8, [&](int32_t begin, int32_t end, int32_t) {
                    for (int32_t i = begin; i < end; ++i) {
                        std::atomic<int> inner{0};
                        // Adds block lengths, so the sum is 16 only if the nested launch has
                        // finished all its blocks on return.
                        ParallelFor(16, 3, [&](int32_t b, int32_t e, int32_t) { inner.fetch_add(e - b); });
                        if (inner.load() != 16) failures.fetch_add(1);
                        hits[static_cast<size_t>(i)].fetch_add(1);
                    }
                });
                for (auto& h : hits) {
                    if (h.load() != 1) failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ParallelRange, PixelJobThreadCount) {
    struct Case {
        unsigned hw;
        int w, h, expected;
    };
    // 511 x 512 falls just short of the 512 x 512 that brings in more threads. The count then
    // follows the hardware up to 8, an unknown hardware count of 0 gives 1, and 100000 x 100000
    // exceeds a 32-bit pixel count.
    const Case cases[] = {
        {16, 511, 512, 1}, {16, 512, 512, 8}, {4, 512, 512, 4}, {1, 512, 512, 1},
        {0, 4096, 4096, 1}, {2, 512, 512, 2}, {64, 100000, 100000, 8}, {16, 0, 512, 1},
    };
    for (const Case& c : cases) {
        g_fakeHardware = c.hw;
        SetHardwareThreadCount(FakeHardware);
        EXPECT_EQ(PixelJobThreadCount(c.w, c.h), c.expected) << c.hw << " " << c.w << "x" << c.h;
    }
    SetHardwareThreadCount(nullptr);
}

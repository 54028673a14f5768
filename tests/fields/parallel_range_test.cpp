#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "fields/parallel_range.h"
#include "field_test_support.h"

namespace {

struct VisitCounter {
    std::vector<std::atomic<int>>* hits;
    std::mutex* lock;
    std::vector<std::tuple<int, int, int>>* chunks;
};

void CountVisits(VisitCounter& c, int32_t begin, int32_t end, int32_t index) {
    for (int32_t i = begin; i < end; ++i) (*c.hits)[static_cast<size_t>(i)].fetch_add(1);
    std::lock_guard<std::mutex> guard(*c.lock);
    c.chunks->emplace_back(begin, end, index);
}

std::vector<std::tuple<int, int, int>> RunAndRecord(int items, int threads, std::vector<int>* hitCounts) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(std::max(items, 0)));
    std::mutex lock;
    std::vector<std::tuple<int, int, int>> chunks;
    VisitCounter counter{&hits, &lock, &chunks};
    ParallelRange(items, threads, CountVisits, counter);
    if (hitCounts != nullptr) {
        hitCounts->clear();
        for (auto& h : hits) hitCounts->push_back(h.load());
    }
    std::sort(chunks.begin(), chunks.end());
    return chunks;
}

// Fails the start of every thread from the given ordinal on.
std::atomic<int> g_startsAllowed{0};
bool FailingStart(std::thread* slot, void (*entry)(ParallelRangeArgs*), ParallelRangeArgs* args) {
    if (g_startsAllowed.fetch_sub(1) <= 0) return false;
    *slot = std::thread(entry, args);
    return true;
}

struct ScopedThreadStart {
    explicit ScopedThreadStart(int allowed) {
        g_startsAllowed = allowed;
        SetRangeThreadStart(FailingStart);
    }
    ~ScopedThreadStart() { SetRangeThreadStart(nullptr); }
};

unsigned g_fakeHardware = 0;
unsigned FakeHardware() { return g_fakeHardware; }

}  // namespace

// Runs each chunk at once on the calling thread, leaving the slot empty, so
// the full sweep checks the chunking without paying for 45,000 thread starts.
bool StartInline(std::thread* /*slot*/, void (*entry)(ParallelRangeArgs*), ParallelRangeArgs* args) {
    entry(args);
    return true;
}

TEST(ParallelRange, VisitsEveryIndexOnceForAllSizesAndThreadCounts) {
    std::vector<int> hits;
    SetRangeThreadStart(StartInline);
    for (int threads = 1; threads <= 9; ++threads) {
        for (int items = 0; items <= 1000; ++items) {
            RunAndRecord(items, threads, &hits);
            for (int i = 0; i < items; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)], 1) << items << "/" << threads;
        }
    }
    SetRangeThreadStart(nullptr);
    // The same on real threads for a spread of sizes.
    for (int threads = 1; threads <= 9; ++threads) {
        for (int items : {0, 1, 2, 5, 8, 9, 10, 17, 63, 64, 65, 97, 500, 999, 1000}) {
            RunAndRecord(items, threads, &hits);
            for (int i = 0; i < items; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)], 1) << items << "/" << threads;
        }
    }
}

TEST(ParallelRange, ChunkLayout) {
    using Chunks = std::vector<std::tuple<int, int, int>>;
    struct Case {
        int items, threads;
        Chunks expected;
    };
    const Case cases[] = {
        {0, 4, {{0, 0, 0}}},
        {3, 8, {{0, 3, 0}}},
        {10, 4, {{0, 3, 0}, {3, 6, 1}, {6, 9, 2}, {9, 10, 3}}},
        {9, 4, {{0, 3, 0}, {3, 6, 1}, {6, 9, 2}}},
        {500, 1, {{0, 500, 0}}},
        {7, 0, {{0, 7, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(RunAndRecord(c.items, c.threads, nullptr), c.expected) << c.items;
}

TEST(ParallelRange, StartFailureRunsRemainingChunksOnCaller) {
    for (int allowed = 0; allowed <= 4; ++allowed) {
        ScopedThreadStart seam(allowed);
        std::vector<int> hits;
        const auto chunks = RunAndRecord(103, 4, &hits);
        for (int h : hits) ASSERT_EQ(h, 1) << allowed;
        // Each chunk keeps its own index whichever thread ran it.
        const std::vector<std::tuple<int, int, int>> expected = {
            {0, 26, 0}, {26, 52, 1}, {52, 78, 2}, {78, 103, 3}};
        EXPECT_EQ(chunks, expected) << allowed;
    }
}

TEST(ParallelRange, RefusedListOrRecordRunsInline) {
    for (int64_t failAt = 0; failAt < 6; ++failAt) {
        fieldtest::ScopedAllocPlan plan(failAt, 0);
        std::vector<int> hits;
        RunAndRecord(50, 5, &hits);
        for (int h : hits) ASSERT_EQ(h, 1) << failAt;
        EXPECT_EQ(plan.live(), 0) << failAt;
    }
}

TEST(ParallelRange, PixelJobThreadCount) {
    struct Case {
        unsigned hw;
        int w, h, expected;
    };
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

// Shared diagnostics of the kernels under concurrent render threads: no lost
// time sums, no more trace lines than allowed, no line beyond its buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shading/stage_diagnostics.h"

namespace {

TEST(StageDiagnostics, TimerSumsFromManyThreadsAreExact) {
    ResetShadeMixTimers();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // Thread t adds t + 1 on each of its 20000 calls, cycling through the slots, so all
            // threads contend for the same counters and the sum must be 20000 * 36 = 720000.
            for (int i = 0; i < 20000; ++i) AddShadeMixTicks(i % kShadeMixSlots, static_cast<uint64_t>(t + 1));
        });
    }
    for (std::thread& th : threads) th.join();
    uint64_t total = 0;
    for (int s = 0; s < kShadeMixSlots; ++s) total += ShadeMixTicks(s);
    EXPECT_EQ(total, 20000ull * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
    // Slot numbers just outside 0..kShadeMixSlots - 1 must be accepted without a crash, and
    // reading one gives 0.
    AddShadeMixTicks(-1, 5);
    AddShadeMixTicks(kShadeMixSlots, 5);
    EXPECT_EQ(ShadeMixTicks(kShadeMixSlots), 0u);
    ResetShadeMixTimers();
    EXPECT_EQ(ShadeMixTicks(0), 0u);
}

TEST(StageDiagnostics, TraceLineAllowanceHoldsUnderContention) {
    std::atomic<int32_t> used{0};
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // 40000 claims compete for 12 lines; granted counts the successes independently of the
            // counter under test.
            for (int i = 0; i < 5000; ++i) granted += ClaimTraceLine(used, 12) ? 1 : 0;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(granted.load(), 12);
    EXPECT_EQ(used.load(), 12);  // the count stops at the limit and cannot wrap

    // Starting at the int32_t maximum, a claim that incremented before comparing would wrap
    // negative and be granted.
    std::atomic<int32_t> nearWrap{2147483647};
    EXPECT_FALSE(ClaimTraceLine(nearWrap, 12));
}

TEST(StageDiagnostics, FormattedLinesAreBounded) {
    char buffer[24];
    // With no zero byte left in the buffer, strlen can give 23 only if the formatter terminates
    // the cut text itself.
    std::memset(buffer, 'x', sizeof buffer);
    const std::string longText(500, 'a');
    // Truncation still counts as success.
    EXPECT_TRUE(FormatTraceLine(buffer, sizeof buffer, "LOCAL900 %s px=%d", longText.c_str(), 7));
    EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
    EXPECT_EQ(std::strncmp(buffer, "LOCAL900 aaa", 12), 0);
    EXPECT_FALSE(FormatTraceLine(nullptr, 10, "x"));
    EXPECT_FALSE(FormatTraceLine(buffer, 0, "x"));
}

}  // namespace

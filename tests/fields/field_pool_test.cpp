// Planes that live across frames: reuse by size, the bounds on what the pool
// keeps, and its release.
#include <gtest/gtest.h>

#include <vector>

#include "fields/field_alloc.h"
#include "field_test_support.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

struct FreshPool {
    FreshPool() { FieldPoolRelease(); }
    ~FreshPool() { FieldPoolRelease(); }
};

}  // namespace

TEST(FieldPool, AFreedPlaneIsHandedOutAgainForItsSizeOnly) {
    FreshPool fresh;
    void* a = FieldAlloc(3 * kMiB);
    ASSERT_NE(a, nullptr);
    FieldFree(a);
    EXPECT_EQ(FieldPoolIdle().blocks, 1);
    EXPECT_EQ(FieldPoolIdle().bytes, 3 * kMiB);
    void* other = FieldAlloc(3 * kMiB + 4);  // another size: a new block
    EXPECT_NE(other, a);
    void* again = FieldAlloc(3 * kMiB);
    EXPECT_EQ(again, a);
    EXPECT_EQ(FieldPoolIdle().blocks, 0);
    FieldFree(again);
    FieldFree(other);
    // Small blocks are never kept.
    FieldFree(FieldAlloc(kFieldPoolMinBytes - 1));
    EXPECT_EQ(FieldPoolIdle().blocks, 2);
}

// A slightly smaller plane (the narrower margin of a second build) takes the
// smallest idle block that holds it with at most an eighth to spare; the
// block keeps its own size when it comes back.
TEST(FieldPool, ASlightlySmallerPlaneTakesTheClosestBlockThatHoldsIt) {
    FreshPool fresh;
    void* a = FieldAlloc(8 * kMiB);
    void* b = FieldAlloc(9 * kMiB);
    FieldFree(b);
    FieldFree(a);
    struct Case {
        size_t bytes;
        void* want;  // null: a fresh block
    };
    // Fresh blocks last: they stay in the pool once freed.
    for (const Case& c : {Case{8 * kMiB, a}, Case{8 * kMiB - 1, a}, Case{7 * kMiB + kMiB / 2, a},
                          Case{8 * kMiB + 1, b}, Case{7 * kMiB, nullptr}, Case{9 * kMiB + 1, nullptr}}) {
        void* got = FieldAlloc(c.bytes);
        ASSERT_NE(got, nullptr);
        if (c.want != nullptr) {
            EXPECT_EQ(got, c.want) << c.bytes;
        } else {
            EXPECT_TRUE(got != a && got != b) << c.bytes;
        }
        FieldFree(got);
    }
    EXPECT_EQ(FieldPoolIdle().bytes, 17 * kMiB + 7 * kMiB + 9 * kMiB + 1);
}

TEST(FieldPool, KeepsAtMostItsBytesAndGivesBackSizesNoLongerAskedFor) {
    FreshPool fresh;
    // More than the pool may keep: the oldest go first.
    const size_t big = kFieldPoolRetainBytes / 3 + kMiB;
    std::vector<void*> blocks;
    for (int k = 0; k < 4; ++k) blocks.push_back(FieldAlloc(big));
    for (void* b : blocks) FieldFree(b);
    EXPECT_LE(FieldPoolIdle().bytes, kFieldPoolRetainBytes);
    EXPECT_EQ(FieldPoolIdle().blocks, 2);
    // A block larger than the pool's bound is never kept.
    FieldFree(FieldAlloc(kFieldPoolRetainBytes + kMiB));
    EXPECT_LE(FieldPoolIdle().bytes, kFieldPoolRetainBytes);

    // Frames of a smaller size: the large planes wait, then are given back.
    FieldPoolRelease();
    FieldFree(FieldAlloc(8 * kMiB));
    for (uint64_t k = 0; k <= kFieldPoolIdleRequests; ++k) FieldFree(FieldAlloc(2 * kMiB));
    EXPECT_EQ(FieldPoolIdle().blocks, 1);
    EXPECT_EQ(FieldPoolIdle().bytes, 2 * kMiB);
    FieldPoolRelease();
    EXPECT_EQ(FieldPoolIdle().blocks, 0);
    EXPECT_EQ(FieldPoolIdle().bytes, size_t{0});
}

TEST(FieldPool, AReplacedAllocatorSeesEveryRequest) {
    FreshPool fresh;
    FieldFree(FieldAlloc(2 * kMiB));
    ASSERT_EQ(FieldPoolIdle().blocks, 1);
    {
        // Installing the counting allocator empties the pool; its refusals
        // are not masked by a kept block.
        fieldtest::ScopedAllocPlan plan(0, 0);
        EXPECT_EQ(FieldPoolIdle().blocks, 0);
        EXPECT_EQ(FieldAlloc(2 * kMiB), nullptr);
        void* b = FieldAlloc(2 * kMiB);
        ASSERT_NE(b, nullptr);
        FieldFree(b);
        EXPECT_EQ(plan.live(), 0);
        EXPECT_EQ(FieldPoolIdle().blocks, 0);
    }
    // A block lent before the swap still comes back to the pool.
    void* lent = FieldAlloc(2 * kMiB);
    {
        fieldtest::ScopedAllocPlan plan(-1, 0);
        FieldFree(lent);
        EXPECT_EQ(plan.live(), 0);
    }
}

// A frame keeps what the frame before it freed; what a whole frame left
// untaken (the build's planes when the next field comes from the cache) is
// given back at its end.
TEST(FieldPool, GivesBackWhatAWholeFrameLeftUntaken) {
    FreshPool fresh;
    FieldPoolFrameDone();
    void* build = FieldAlloc(6 * kMiB);
    void* pyramid = FieldAlloc(4 * kMiB);
    FieldFree(build);
    FieldFree(pyramid);
    FieldPoolFrameDone();  // the end of the frame that freed them: both stay
    EXPECT_EQ(FieldPoolIdle().bytes, 10 * kMiB);
    void* again = FieldAlloc(4 * kMiB);  // the next frame takes only the pyramid's size
    EXPECT_EQ(again, pyramid);
    FieldFree(again);
    FieldPoolFrameDone();
    EXPECT_EQ(FieldPoolIdle().blocks, 1);
    EXPECT_EQ(FieldPoolIdle().bytes, 4 * kMiB);
    FieldPoolFrameDone();  // a frame that takes nothing
    EXPECT_EQ(FieldPoolIdle().blocks, 0);
}

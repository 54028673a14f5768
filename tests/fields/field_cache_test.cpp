// The process-wide field cache: keys, LRU order, the byte limit, refused
// allocations, release, the content hash, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fields/field_cache.h"
#include "fields/field_alloc.h"
#include "fields/field_content_hash.h"
#include "shell/global_commands.h"
#include "tests/fields/field_test_support.h"
#include "tests/fields/field_world_support.h"

namespace {

FieldCacheKey Key(uint64_t hash, int32_t w = 8, int32_t h = 8) {
    return FieldCacheKey{w, h, 3, 10, 1, hash, 0};
}

std::vector<float> Plane(int64_t n, float value) { return std::vector<float>(static_cast<size_t>(n), value); }

bool Holds(const FieldCacheKey& key, float* value = nullptr) {
    std::vector<float> dst(static_cast<size_t>(key.width) * key.height, -1.0f);
    float maxD = -1.0f;
    const bool hit = FieldCacheLookup(key, dst.data(), &maxD);
    if (hit && value != nullptr) *value = dst[0];
    return hit;
}

class FieldCacheTest : public ::testing::Test {
protected:
    void TearDown() override { FieldCacheReleaseAll(); }
};

}  // namespace

TEST_F(FieldCacheTest, HitCopiesFieldAndMaxD) {
    std::vector<float> field(8 * 8);
    for (size_t k = 0; k < field.size(); ++k) field[k] = static_cast<float>(k) * 0.5f;
    FieldCacheStore(Key(1), field.data(), 31.5f);
    field[0] = 99.0f;  // the cache keeps its own copy
    std::vector<float> dst(64, -1.0f);
    float maxD = 0.0f;
    ASSERT_TRUE(FieldCacheLookup(Key(1), dst.data(), &maxD));
    EXPECT_EQ(maxD, 31.5f);
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_EQ(dst[63], 31.5f);
    EXPECT_FALSE(Holds(Key(2)));
}

TEST_F(FieldCacheTest, EveryKeyPartSeparatesEntries) {
    const FieldCacheKey base{8, 8, 3, 10, 1, 77, FieldBuildRules(false, true, false, 0)};
    std::vector<FieldCacheKey> variants(8, base);
    variants[0].width = 16;
    variants[0].height = 4;
    variants[1].pixelFormat = 2;
    variants[2].keyWord = base.keyWord + kFieldKeyPerShape;
    variants[3].supersample = 3;
    variants[4].hash = 78;
    variants[5].buildRules = FieldBuildRules(true, false, false, 0);   // low quality
    variants[6].buildRules = FieldBuildRules(false, false, false, 0);  // no sub-pixel edge
    variants[7].buildRules = FieldBuildRules(false, true, false, 4);   // top suppressed
    auto field = Plane(64, 1.0f);
    FieldCacheStore(base, field.data(), 2.0f);
    for (const FieldCacheKey& k : variants) EXPECT_FALSE(Holds(k));
    EXPECT_TRUE(Holds(base));
    EXPECT_NE(FieldBuildRules(false, true, true, 0), FieldBuildRules(false, true, false, 0));
}

TEST_F(FieldCacheTest, FirstMatchWinsAndDuplicatesAreKept) {
    FieldCacheStore(Key(5), Plane(64, 1.0f).data(), 1.0f);
    FieldCacheStore(Key(5), Plane(64, 2.0f).data(), 2.0f);
    float value = 0.0f;
    ASSERT_TRUE(Holds(Key(5), &value));
    EXPECT_EQ(value, 1.0f);  // the lower slot
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 2);
}

TEST_F(FieldCacheTest, FullCacheReplacesTheLeastRecentlyUsed) {
    for (uint64_t k = 0; k < 16; ++k) FieldCacheStore(Key(k), Plane(64, 1.0f).data(), 1.0f);
    ASSERT_TRUE(Holds(Key(0)));  // refreshed: slot 1 is now the oldest
    FieldCacheStore(Key(100), Plane(64, 1.0f).data(), 1.0f);
    EXPECT_TRUE(Holds(Key(0)));
    EXPECT_FALSE(Holds(Key(1)));
    EXPECT_TRUE(Holds(Key(100)));
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 16);
}

TEST_F(FieldCacheTest, ByteLimit) {
    // Four fields of a quarter of the limit fill it; a fifth evicts the oldest.
    const int32_t w = 4096, h = 1536;  // 24 MiB each
    for (uint64_t k = 0; k < 4; ++k) FieldCacheStore(Key(k, w, h), Plane(int64_t{w} * h, 1.0f).data(), 1.0f);
    EXPECT_EQ(FieldCacheCurrentUsage().bytes, kFieldCacheByteLimit);
    ASSERT_TRUE(Holds(Key(0, w, h)));
    FieldCacheStore(Key(9, w, h), Plane(int64_t{w} * h, 1.0f).data(), 1.0f);
    EXPECT_TRUE(Holds(Key(0, w, h)));
    EXPECT_FALSE(Holds(Key(1, w, h)));
    EXPECT_EQ(FieldCacheCurrentUsage().bytes, kFieldCacheByteLimit);

    // Exactly the limit is accepted and evicts everything else; one more row is refused.
    auto big = Plane(int64_t{4096} * 6144, 1.0f);
    FieldCacheStore(Key(20, 4096, 6144), big.data(), 1.0f);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 1);
    EXPECT_TRUE(Holds(Key(20, 4096, 6144)));
    big.resize(big.size() + 4096);
    FieldCacheStore(Key(21, 4096, 6145), big.data(), 1.0f);
    EXPECT_FALSE(Holds(Key(21, 4096, 6145)));
    EXPECT_TRUE(Holds(Key(20, 4096, 6144)));
    FieldCacheStore(Key(22, 0, 8), big.data(), 1.0f);
    FieldCacheStore(Key(23, -4, -8), big.data(), 1.0f);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 1);
}

TEST_F(FieldCacheTest, RefusedAllocationStoresNothing) {
    FieldCacheStore(Key(1, 4096, 4096), Plane(4096 * 4096, 1.0f).data(), 1.0f);  // 64 MiB
    {
        fieldtest::ScopedAllocPlan plan(0, 0);
        // Needs the first field evicted; then its own block is refused.
        FieldCacheStore(Key(2, 4096, 2560), Plane(4096 * 2560, 1.0f).data(), 1.0f);
        EXPECT_EQ(FieldCacheCurrentUsage().fields, 0);
        EXPECT_FALSE(Holds(Key(2, 4096, 2560)));
    }
}

// A plane the cache shares instead of copying lives until its last owner, the
// cache or a frame, lets go: an eviction under a frame that still reads it
// frees nothing, and it is freed exactly once in the end, in either order.
TEST_F(FieldCacheTest, ASharedPlaneLivesUntilItsLastOwnerFreesIt) {
    fieldtest::ScopedAllocPlan plan(-1, 0);
    for (const bool cacheLetsGoFirst : {true, false}) {
        float* built = static_cast<float*>(FieldAlloc(64 * sizeof(float)));
        for (int k = 0; k < 64; ++k) built[k] = static_cast<float>(k);
        FieldCacheStoreShared(Key(1), built, 63.0f);
        float maxD = 0.0f;
        float* lent = FieldCacheLookupShared(Key(1), &maxD);
        EXPECT_EQ(lent, built);  // the same plane, no copy
        EXPECT_EQ(maxD, 63.0f);
        EXPECT_EQ(FieldCacheLookupShared(Key(2), &maxD), nullptr);
        FieldFree(built);  // the building frame is done
        EXPECT_EQ(plan.live(), 1);
        if (cacheLetsGoFirst) FieldCacheReleaseAll();
        EXPECT_EQ(plan.live(), 1);
        EXPECT_EQ(lent[63], 63.0f);  // still readable
        FieldFree(lent);
        EXPECT_EQ(plan.live(), cacheLetsGoFirst ? 0 : 1);
        FieldCacheReleaseAll();
        EXPECT_EQ(plan.live(), 0);
    }
}

TEST_F(FieldCacheTest, ReleaseAllEmptiesEverySlot) {
    for (uint64_t k = 0; k < 5; ++k) FieldCacheStore(Key(k), Plane(64, 1.0f).data(), 1.0f);
    FieldCacheReleaseAll();
    for (uint64_t k = 0; k < 5; ++k) EXPECT_FALSE(Holds(Key(k)));
    EXPECT_EQ(FieldCacheCurrentUsage().bytes, 0);
}

TEST(FieldContentHash, PixelsOnlyNotRowPadding) {
    fieldtest::FloatWorld a(5, 3, 24), b(5, 3, 24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            a.set(x, y, 0.25f * x, 1, 2, 3);
            b.set(x, y, 0.25f * x, 1, 2, 3);
        }
    b.bytes[5 * 16 + 3] = 0x5a;  // padding after row 0
    EXPECT_EQ(FieldContentHash(&a.world, 3), FieldContentHash(&b.world, 3));
    b.set(4, 2, 0.5f, 1, 2, 3);
    EXPECT_NE(FieldContentHash(&a.world, 3), FieldContentHash(&b.world, 3));
    // Format 0 hashes 4 bytes per pixel: a change beyond them is not seen.
    fieldtest::FloatWorld c(5, 3, 24);
    const uint64_t before = FieldContentHash(&c.world, 0);
    c.bytes[5 * 4 + 1] = 1;
    EXPECT_EQ(FieldContentHash(&c.world, 0), before);
    c.bytes[5 * 4 - 1] = 1;  // last byte of the row's pixels: the byte-wise tail
    EXPECT_NE(FieldContentHash(&c.world, 0), before);
}

TEST(FieldContentHash, MatchesAnIndependentComputation) {
    // 3 pixels of 4 bytes: one 8-byte word and a 4-byte tail per row.
    std::vector<unsigned char> bytes(2 * 16);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k * 37 + 5);
    PF_EffectWorld world{};
    world.data = bytes.data();
    world.rowbytes = 16;
    world.width = 3;
    world.height = 2;
    const uint64_t start = 0x14650fb0739d0383ull;
    uint64_t h = start;
    for (int row = 0; row < 2; ++row) {
        uint64_t word = 0;
        for (int k = 7; k >= 0; --k) word = (word << 8) | bytes[row * 16 + k];
        uint64_t r = (start ^ word) * 0x100000001b3ull;
        for (int k = 8; k < 12; ++k) r = (r ^ bytes[row * 16 + k]) * 0x100000001b3ull;
        h = (h ^ r) * 0x100000001b3ull;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    EXPECT_EQ(FieldContentHash(&world, 1), h);
}

// Many threads storing, looking up and releasing at once: every hit returns
// a field that was stored under that key, whole (the thread sanitizer build
// checks the locking).
TEST_F(FieldCacheTest, ManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            std::vector<float> field(32 * 32), dst(32 * 32);
            for (int i = 0; i < kRounds; ++i) {
                const uint64_t id = static_cast<uint64_t>((t * 7 + i) % 24);
                const FieldCacheKey key{32, 32, 3, 4, 1, id, 0};
                float maxD = 0.0f;
                if (FieldCacheLookup(key, dst.data(), &maxD)) {
                    for (float v : dst) bad += v != static_cast<float>(id) ? 1 : 0;
                    bad += maxD != static_cast<float>(id) ? 1 : 0;
                } else {
                    std::fill(field.begin(), field.end(), static_cast<float>(id));
                    FieldCacheStore(key, field.data(), static_cast<float>(id));
                }
                if (i % 97 == 96) FieldCacheReleaseAll();
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(FieldCacheCurrentUsage().fields, kFieldCacheSlots);
}

// Global setdown frees the slots (after dropping the queued requests and the
// thread's cached worlds).
TEST_F(FieldCacheTest, GlobalSetdownEmptiesTheCache) {
    FieldCacheStore(Key(3), Plane(64, 1.0f).data(), 1.0f);
    ASSERT_TRUE(Holds(Key(3)));
    EXPECT_EQ(GlobalSetdown(), PF_Err_NONE);
    EXPECT_FALSE(Holds(Key(3)));
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 0);
}

// Refused allocations, 64-bit sizes and rounding that must not depend on
// contraction of multiply-adds.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fields/box_blur.h"
#include "fields/distance_field_cpu.h"
#include "fields/field_alloc.h"
#include "fields/parallel_range.h"
#include "fields/running_max.h"
#include "fields/thin_field.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

Image Shape() {
    Image a = fieldtest::DiscCoverage(50, 40, 22.3, 19.6, 15.0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 4; ++x) a.at(x, y) = 1.0f;  // crosses the left border
    return a;
}

// No sub-pixel edge (minHalf >= 64), per-shape smoothing (no percentile cap).
float Cpu(const Image& a, Image* field, double blur) {
    return BuildDistanceFieldCPU(nullptr, 0, a.v.data(), field->v.data(), a.w, a.h, blur, 0, 0.5, 100.0);
}

}  // namespace

TEST(FieldFailures, EveryRefusedAllocationIsSurvivedWithoutLeaks) {
    const Image a = Shape();
    int64_t total = 0;
    {
        fieldtest::ScopedAllocPlan plan(-1, 0);
        Image field(a.w, a.h);
        BuildDistanceFieldPadded(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, 12.0, 0.5, 10.0);
        total = plan.requests();
        EXPECT_EQ(plan.live(), 0);
    }
    ASSERT_GT(total, 10);
    for (int64_t failAt = 0; failAt < total; ++failAt) {
        fieldtest::ScopedAllocPlan plan(failAt, 0);
        Image field(a.w, a.h, -5.0f);
        const float result =
            BuildDistanceFieldPadded(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, 12.0, 0.5, 10.0);
        EXPECT_EQ(plan.live(), 0) << failAt;
        EXPECT_TRUE(std::isfinite(result)) << failAt;
        for (float v : field.v) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << failAt;
    }
}

TEST(FieldFailures, FallbackOfEachRefusal) {
    const Image a = Shape();
    const size_t plane = static_cast<size_t>(a.w) * a.h * sizeof(float);
    Image exact(a.w, a.h), smooth(a.w, a.h), refined(a.w, a.h);
    Cpu(a, &exact, 0.0);
    Cpu(a, &refined, 12.0);
    smooth = exact;
    {
        Image scratch(a.w, a.h);
        BoxBlurField(BoxBlurContext{scratch.v.data(), 2, a.h, 1, a.w}, smooth.v.data(), 12.0);
    }
    ASSERT_GT(fieldtest::MaxAbsDiff(refined, smooth), 1e-3);  // the refinement changes something here

    {   // Transform scratch refused: field cleared, result 0.
        fieldtest::ScopedAllocPlan plan(0, 0);
        Image field(a.w, a.h, 3.0f);
        EXPECT_EQ(Cpu(a, &field, 12.0), 0.0f);
        for (float v : field.v) EXPECT_EQ(v, 0.0f);
    }
    {   // Smoothing scratch refused: the exact field, neither smoothed nor refined.
        fieldtest::ScopedAllocPlan plan(-1, plane);
        Image field(a.w, a.h);
        Cpu(a, &field, 12.0);
        EXPECT_EQ(fieldtest::MaxAbsDiff(field, exact), 0.0);
    }
    {   // Refinement planes refused: the uniform smoothing.
        fieldtest::ScopedAllocPlan plan(-1, kThinPlanes * plane);
        Image field(a.w, a.h);
        Cpu(a, &field, 12.0);
        EXPECT_EQ(fieldtest::MaxAbsDiff(field, smooth), 0.0);
    }
    {   // Column strip refused: the columns are transformed in place, same field.
        fieldtest::ScopedAllocPlan plan(-1, static_cast<size_t>(a.h) * 16 * sizeof(float));
        Image field(a.w, a.h);
        Cpu(a, &field, 12.0);
        EXPECT_EQ(fieldtest::MaxAbsDiff(field, refined), 0.0);
    }
    {   // Enlarged planes refused: the image itself with all four caps.
        Image direct(a.w, a.h);
        BuildDistanceFieldCPU(nullptr, 0, a.v.data(), direct.v.data(), a.w, a.h, 12.0, 0, 0.5, 100.0);
        for (int64_t failAt : {0, 1}) {
            fieldtest::ScopedAllocPlan plan(failAt, 0);
            Image field(a.w, a.h);
            BuildDistanceFieldPadded(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, 12.0, 0.5, 100.0);
            EXPECT_EQ(fieldtest::MaxAbsDiff(field, direct), 0.0) << failAt;
            EXPECT_EQ(plan.live(), 0);
        }
    }
    {   // Running-maximum line scratch refused: the radius-0 maximum, never below 0.
        Image src(9, 7), dst(9, 7, -1.0f), scratch(9, 7);
        for (size_t k = 0; k < src.v.size(); ++k) src.v[k] = static_cast<float>(int(k % 5) - 2);
        fieldtest::ScopedAllocPlan plan(0, 0);
        MaxFilterField(src.v.data(), dst.v.data(), scratch.v.data(), 9, 7, 3, 1);
        for (size_t k = 0; k < src.v.size(); ++k) EXPECT_EQ(dst.v[k], std::max(src.v[k], 0.0f));
    }
}

// Parameter values that are not numbers fall back to no margin and no
// smoothing instead of spreading NaN through the field.
TEST(FieldFailures, NotANumberParameters) {
    const Image a = Shape();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Image exact(a.w, a.h);
    BuildDistanceFieldCPU(nullptr, 0, a.v.data(), exact.v.data(), a.w, a.h, 0.0, 0, 0.5, 100.0);
    for (double psSmooth : {0.5, -1.0, nan}) {
        Image field(a.w, a.h);
        BuildDistanceFieldPadded(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, nan, psSmooth, 100.0);
        EXPECT_EQ(fieldtest::MaxAbsDiff(field, exact), 0.0) << psSmooth;
    }
    Image field(a.w, a.h);
    BuildDistanceFieldPadded(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, 12.0, 0.5, nan);
    for (float v : field.v) ASSERT_TRUE(std::isfinite(v));
}

TEST(FieldFailures, SizesAreComputedIn64Bits) {
    EXPECT_EQ(FieldPlaneBytes(70000, 70000, sizeof(float)), size_t{19600000000});
    EXPECT_EQ(FieldPlaneBytes(70000, 70000, sizeof(float), 8), size_t{156800000000});
    EXPECT_EQ(FieldPlaneBytes(INT32_MAX, INT32_MAX, sizeof(float), 8), size_t{0});  // past half the address space
    EXPECT_EQ(FieldPlaneBytes(INT64_MAX, 3, 1), size_t{0});
    EXPECT_EQ(FieldPlaneBytes(-4, 3, 4), size_t{0});
    EXPECT_EQ(FieldArrayBytes(INT64_MAX / 2, 8), size_t{0});
    EXPECT_EQ(PlaneIndex(5, 70000, 70000), size_t{4900000005});

    // A range near the top of int32 is cut without wrapping.
    struct Cover {
        int64_t covered = 0;
        int32_t last = 0;
        bool contiguous = true;
    } cover;
    ParallelRange(INT32_MAX, 7, +[](Cover& c, int32_t begin, int32_t end, int32_t) {
        // Chunks may finish in any order; only their total length is summed.
        __atomic_fetch_add(&c.covered, int64_t(end) - begin, __ATOMIC_RELAXED);
        if (end < begin) c.contiguous = false;
    }, cover);
    EXPECT_EQ(cover.covered, int64_t{INT32_MAX});
    EXPECT_TRUE(cover.contiguous);
}

TEST(FieldFailures, RoundingDoesNotDependOnContraction) {
#if defined(__FAST_MATH__)
    FAIL() << "built with fast-math";
#endif
    // Each product and sum is rounded on its own: a fused multiply-add in the
    // smoothing would round (a + b) * frac + sum once and differ in the last bits.
    fieldtest::Rng rng(17);
    std::vector<float> row(257), got(257);
    for (float& v : row) v = static_cast<float>(rng.uniform() * 1000.0);
    BoxBlurPass pass = MakeBoxBlurPass(row.data(), got.data(), 257, 1, 3.37);
    BoxBlurRowsFrac(pass, 0, 1, 0);
    const int i = pass.taps.taps;
    auto q = [&](int k) { return row[static_cast<size_t>(std::clamp(k, 0, 256))]; };
    volatile float sum = static_cast<float>(i + 1) * row[0];
    for (int k = 1; k <= i; ++k) sum = sum + q(k);
    int differs = 0;
    for (int x = 0; x < 257; ++x) {
        volatile float pair = q(x - i - 1) + q(x + i + 1);
        volatile float scaled = pair * pass.taps.frac;
        volatile float total = scaled + sum;
        volatile float want = total * pass.taps.weight;
        ASSERT_EQ(got[static_cast<size_t>(x)], want) << x;
        differs += std::fma(static_cast<float>(pair), pass.taps.frac, static_cast<float>(sum)) != total ? 1 : 0;
        volatile float ahead = sum + q(x + i + 1);
        sum = ahead - q(x - i);
    }
    EXPECT_GT(differs, 0);  // the data is one where contraction would show
}

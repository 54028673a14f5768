// The field pipeline runs on every core: its lines are independent, so the
// worker count and the split of the lines must never change a single bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fields/distance_field_cpu.h"
#include "fields/field_content_hash.h"
#include "fields/parallel_range.h"
#include "fields/shape_statistics.h"
#include "fields/smoothing_radius.h"
#include "fields/supersampled_field.h"
#include "field_test_support.h"
#include "field_world_support.h"

using fieldtest::Image;

namespace {

unsigned g_cores = 1;
unsigned FakeCores() { return g_cores; }

// Large enough (>= 262,144 pixels) to be split: soft discs, hard blobs and a
// thin bar (the refinement's thin parts and grooves), crossing the borders.
Image Coverage() {
    const int w = 720, h = 400;
    Image a = fieldtest::RandomBlobs(w, h, 9, 5);
    const Image disc = fieldtest::DiscCoverage(w, h, 520.3, 190.6, 130.0, 4);
    for (size_t k = 0; k < a.v.size(); ++k) a.v[k] = std::max(a.v[k], disc.v[k]);
    for (int y = 40; y < 360; ++y)
        for (int x = 300; x < 305; ++x) a.at(x, y) = 1.0f;
    for (int y = 0; y < h; ++y) a.at(0, y) = 1.0f;
    return a;
}

// The statistics as one plain row-major walk: the sums are rounded at every
// step, so the split version must add in exactly this order.
ShapeStatistics BruteStatistics(const Image& a) {
    ShapeStatistics s{};
    s.minX = a.w;
    s.maxX = -1;
    s.minY = a.h;
    s.maxY = -1;
    s.minXf = s.minYf = 1e30;
    s.maxXf = s.maxYf = -1e30;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            const double v = a.at(x, y);
            if (v > 0.05) {
                ++s.counted;
                s.minX = std::min<int64_t>(s.minX, x);
                s.maxX = std::max<int64_t>(s.maxX, x);
                s.minY = std::min<int64_t>(s.minY, y);
                s.maxY = std::max<int64_t>(s.maxY, y);
                s.minXf = std::min(s.minXf, x + 1.0 - v);
                s.maxXf = std::max(s.maxXf, x + v);
                s.minYf = std::min(s.minYf, y + 1.0 - v);
                s.maxYf = std::max(s.maxYf, y + v);
            }
            if (v > 0.0) {
                s.weight += v;
                s.momentX += (x + 0.5) * v;
                s.momentY += (y + 0.5) * v;
            }
        }
    return s;
}

// Builds a field with build(field) -> maximum at 1, 2, 3 and 8 workers and
// expects the same bytes and maximum each time; returns that maximum.
template <class Build>
float ExpectSameFieldAtEveryWorkerCount(int w, int h, const Build& build, const std::string& what) {
    std::vector<Image> fields;
    std::vector<float> maxima;
    for (unsigned cores : {1u, 2u, 3u, 8u}) {
        g_cores = cores;
        SetHardwareThreadCount(FakeCores);
        Image field(w, h);
        maxima.push_back(build(field));
        fields.push_back(field);
        SetHardwareThreadCount(nullptr);
    }
    for (size_t k = 1; k < fields.size(); ++k) {
        EXPECT_EQ(std::memcmp(fields[0].v.data(), fields[k].v.data(), fields[0].v.size() * sizeof(float)), 0)
            << what << " run " << k;
        EXPECT_EQ(maxima[0], maxima[k]) << what;
    }
    return maxima[0];
}

}  // namespace

// The layer's statistics, fingerprint and the field's percentile are taken on
// every core: the same bytes as one plain walk at any worker count.
TEST(FieldWorkers, StatisticsHashAndPercentileAtAnyWorkerCount) {
    Image a = Coverage();
    for (int x = 0; x < 200; ++x) a.at(x, 17) = 0.0f;  // a row with no coverage
    // Coverage in [0, 1] that a float world stores exactly.
    const fieldtest::FloatWorld world = fieldtest::FloatWorld::FromAlpha(a);
    const ShapeStatistics brute = BruteStatistics(a);
    std::vector<float> field(a.v.size());
    for (size_t k = 0; k < field.size(); ++k) field[k] = a.v[k] * 40.0f + static_cast<float>(k % 7);
    field[1234] = 5e8f;  // above the huge cut
    float bruteMax = 0.0f;
    int64_t bins[256] = {}, counted = 0;
    for (const float v : field) bruteMax = v < 1e8f ? std::max(bruteMax, v) : bruteMax;
    for (const float v : field) {
        if (!(v > 0.25f && v < 1e8f)) continue;
        bins[std::min(255, static_cast<int>(std::floor(v * (255.0 / bruteMax))))] += 1;
        ++counted;
    }
    const double bruteP90 = Percentile90FromBins(bins, counted, bruteMax);
    const int64_t n = static_cast<int64_t>(field.size());
    uint64_t hash = 0;
    for (unsigned cores : {1u, 2u, 3u, 8u}) {
        g_cores = cores;
        SetHardwareThreadCount(FakeCores);
        const ShapeStatistics st = MeasureShapeStatistics(&world.world, 3);
        const uint64_t h = FieldContentHash(&world.world, 3);
        SetHardwareThreadCount(nullptr);
        EXPECT_EQ(std::memcmp(&st, &brute, sizeof st), 0) << cores << " cores";
        if (cores == 1) hash = h;
        EXPECT_EQ(h, hash) << cores << " cores";
        const int32_t workers = static_cast<int32_t>(cores);
        EXPECT_EQ(FieldMaxBelowHuge(field.data(), n, workers), bruteMax) << cores << " workers";
        EXPECT_EQ(FieldPercentile90(field.data(), n, workers), bruteP90) << cores << " workers";
    }
    EXPECT_GT(brute.counted, 0);
    EXPECT_GT(brute.weight, 0.0);
}

TEST(FieldWorkers, OneTwoThreeAndEightWorkersGiveTheSameBytes) {
    const Image a = Coverage();
    struct Case {
        double blur, minHalf;  // minHalf < 64: sub-pixel edge
    };
    for (const Case c : {Case{12.0, 100.0}, Case{12.0, 30.0}, Case{3.0, 30.0}}) {
        const float maximum = ExpectSameFieldAtEveryWorkerCount(
            a.w, a.h,
            [&](Image& field) {
                return BuildDistanceFieldCPU(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, c.blur, 0, 0.5,
                                             c.minHalf);
            },
            "blur " + std::to_string(c.blur) + " minHalf " + std::to_string(c.minHalf));
        EXPECT_GT(maximum, 10.0f);
    }
}

// The padded build hands its enlarged coverage in as the smoothing scratch:
// overwriting it must wait until the exact pass and the sub-pixel edge have
// read their last coverage sample.
TEST(FieldWorkers, TheCoverageAsSmoothingScratchChangesNoBit) {
    const Image a = Coverage();
    for (const double minHalf : {100.0, 30.0}) {
        Image own(a.w, a.h), reused(a.w, a.h);
        Image coverage = a;
        const float m0 = BuildDistanceFieldCPU(nullptr, 0, a.v.data(), own.v.data(), a.w, a.h, 12.0, 0, 0.5, minHalf);
        const float m1 = BuildDistanceFieldCPU(nullptr, 0, coverage.v.data(), reused.v.data(), a.w, a.h, 12.0, 0, 0.5,
                                               minHalf, coverage.v.data());
        EXPECT_EQ(std::memcmp(own.v.data(), reused.v.data(), own.v.size() * sizeof(float)), 0) << "minHalf " << minHalf;
        EXPECT_EQ(m0, m1);
        EXPECT_NE(std::memcmp(coverage.v.data(), a.v.data(), a.v.size() * sizeof(float)), 0) << "scratch unused";
    }
}

// The supersampled build upsamples the coverage and takes the field back down
// row by row on every core.
TEST(FieldWorkers, TheSupersampledBuildAtAnyWorkerCount) {
    Image a = fieldtest::RandomBlobs(400, 200, 7, 11);
    for (int y = 20; y < 180; ++y) a.at(200, y) = 1.0f;  // a one-pixel bar
    const fieldtest::FloatWorld world = fieldtest::FloatWorld::FromAlpha(a);
    const float maximum = ExpectSameFieldAtEveryWorkerCount(
        a.w, a.h,
        [&](Image& field) {
            return BuildSupersampledField(&world.world, 3, field.v.data(), a.w, a.h, 2, 6.0, 0.5, 20.0);
        },
        "supersampled");
    EXPECT_GT(maximum, 2.0f);
}

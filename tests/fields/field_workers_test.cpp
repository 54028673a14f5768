// The field pipeline runs on every core: its lines are independent, so the
// worker count and the split of the lines must never change a single bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fields/distance_field_cpu.h"
#include "fields/parallel_range.h"
#include "field_test_support.h"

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

}  // namespace

TEST(FieldWorkers, OneTwoThreeAndEightWorkersGiveTheSameBytes) {
    const Image a = Coverage();
    struct Case {
        double blur, minHalf;  // minHalf < 64: sub-pixel edge
    };
    for (const Case c : {Case{12.0, 100.0}, Case{12.0, 30.0}, Case{3.0, 30.0}}) {
        std::vector<Image> fields;
        std::vector<float> maxima;
        for (unsigned cores : {1u, 2u, 3u, 8u}) {
            g_cores = cores;
            SetHardwareThreadCount(FakeCores);
            Image field(a.w, a.h);
            maxima.push_back(BuildDistanceFieldCPU(nullptr, 0, a.v.data(), field.v.data(), a.w, a.h, c.blur, 0, 0.5,
                                                   c.minHalf));
            fields.push_back(field);
            SetHardwareThreadCount(nullptr);
        }
        for (size_t k = 1; k < fields.size(); ++k) {
            EXPECT_EQ(std::memcmp(fields[0].v.data(), fields[k].v.data(), fields[0].v.size() * sizeof(float)), 0)
                << "blur " << c.blur << " minHalf " << c.minHalf << " run " << k;
            EXPECT_EQ(maxima[0], maxima[k]);
        }
        EXPECT_GT(maxima[0], 10.0f);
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

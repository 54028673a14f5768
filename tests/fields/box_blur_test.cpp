#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "fields/box_blur.h"
#include "fields/distance_field_cpu.h"
#include "fields/smoothing_radius.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

// Direct correlation with the fractional kernel, borders repeating the edge.
Image DirectCorrelation(const Image& in, double r, int rounds) {
    const int i = static_cast<int>(std::floor(r));
    const double frac = r - i;
    const double weight = 1.0 / (2.0 * r + 1.0);
    Image cur = in;
    for (int round = 0; round < rounds; ++round) {
        Image tmp(in.w, in.h);
        for (int y = 0; y < in.h; ++y) {
            for (int x = 0; x < in.w; ++x) {
                double s = 0.0;
                for (int k = -i - 1; k <= i + 1; ++k) {
                    const double wk = (k == -i - 1 || k == i + 1) ? frac : 1.0;
                    s += wk * cur.at(std::clamp(x + k, 0, in.w - 1), y);
                }
                tmp.at(x, y) = static_cast<float>(s * weight);
            }
        }
        for (int y = 0; y < in.h; ++y) {
            for (int x = 0; x < in.w; ++x) {
                double s = 0.0;
                for (int k = -i - 1; k <= i + 1; ++k) {
                    const double wk = (k == -i - 1 || k == i + 1) ? frac : 1.0;
                    s += wk * tmp.at(x, std::clamp(y + k, 0, in.h - 1));
                }
                cur.at(x, y) = static_cast<float>(s * weight);
            }
        }
    }
    return cur;
}

}  // namespace

TEST(BoxBlur, EqualsDirectCorrelationWithFractionalKernel) {
    fieldtest::Rng rng(3);
    const int sizes[][2] = {{1, 1}, {5, 3}, {70, 9}, {130, 77}};  // 130 columns: a partial 64-column block
    for (const auto& s : sizes) {
        Image in(s[0], s[1]);
        for (float& v : in.v) v = static_cast<float>(rng.uniform() * 20.0);
        for (double r : {0.4, 1.0, 2.5, 3.75, 9.2, 40.0}) {
            Image got = in;
            Image scratch(s[0], s[1]);
            BoxBlurField(BoxBlurContext{scratch.v.data(), 2, s[1], 1, s[0]}, got.v.data(), r);
            EXPECT_LT(fieldtest::MaxAbsDiff(got, DirectCorrelation(in, r, 2)), 1e-3)
                << s[0] << "x" << s[1] << " r " << r;
        }
    }
}

TEST(BoxBlur, ConstantPlaneStaysConstantAndZeroRadiusIsNoOp) {
    Image plane(33, 21, 4.5f);
    Image scratch(33, 21);
    const BoxBlurContext ctx{scratch.v.data(), 2, 21, 1, 33};
    BoxBlurField(ctx, plane.v.data(), 2.5);
    for (float v : plane.v) EXPECT_NEAR(v, 4.5f, 1e-5);
    Image ramp(33, 21);
    for (size_t k = 0; k < ramp.v.size(); ++k) ramp.v[k] = static_cast<float>(k);
    const Image before = ramp;
    BoxBlurField(ctx, ramp.v.data(), 0.0);
    BoxBlurField(ctx, ramp.v.data(), -3.0);
    BoxBlurField(BoxBlurContext{nullptr, 2, 21, 1, 33}, ramp.v.data(), 3.0);
    EXPECT_EQ(fieldtest::MaxAbsDiff(ramp, before), 0.0);
}

TEST(SmoothingRadius, DiscPercentileIsAbout0684R) {
    // For a disc the share of area within t of the edge is 1 - (1 - t/R)^2, so
    // the 90th percentile of the distances is (1 - sqrt(0.1)) R = 0.684 R.
    const double R = 150.0;
    const Image alpha = fieldtest::DiscCoverage(320, 320, 160.0, 160.0, R, 4);
    fieldtest::ScopedFrameFlags flags(1, 0);
    Image field(320, 320);
    BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), field.v.data(), 320, 320, 0.0, 0, 0.0, 0.0);
    const double p90 = FieldPercentile90(field.v.data(), static_cast<int64_t>(field.v.size()));
    EXPECT_NEAR(p90 / R, 0.684, 0.01);
    // The radius is a float, as the GPU's blur kernels take it.
    EXPECT_EQ(FieldSmoothingRadius(field.v.data(), int64_t(field.v.size()), 500.0, -1.0),
              static_cast<double>(static_cast<float>(0.2 * p90)));
    EXPECT_EQ(FieldSmoothingRadius(field.v.data(), int64_t(field.v.size()), 500.0, 0.3), 500.0);
}

TEST(SmoothingRadius, PercentileCountsTheSameSamplesAtEveryPixelScale) {
    // A thin stroke's field is half edge: values within half a pixel of the
    // edge, and a few deeper. The same field at Half holds half these values,
    // on a frame supersampled 2 times twice them; the histogram must
    // count the same samples, so the percentile and the smoothing radius
    // are the full-size ones at the scale.
    const float pattern[] = {0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f};
    std::vector<float> full;
    for (int k = 0; k < 100; ++k) full.insert(full.end(), std::begin(pattern), std::end(pattern));
    const int64_t n = static_cast<int64_t>(full.size());
    const double p90 = FieldPercentile90(full.data(), n);
    const double br = FieldSmoothingRadius(full.data(), n, 500.0, -1.0);
    for (const double scale : {0.5, 0.25, 2.0, 4.0}) {
        SCOPED_TRACE(scale);
        std::vector<float> scaled(full);
        for (float& v : scaled) v = static_cast<float>(v * scale);
        EXPECT_NEAR(FieldPercentile90(scaled.data(), n, 1, scale), p90 * scale, 1e-6 * p90);
        EXPECT_NEAR(FieldSmoothingRadius(scaled.data(), n, 500.0 * scale, -1.0, 1, scale), br * scale, 1e-6 * br);
    }
}

TEST(SmoothingRadius, PercentileEdgeCases) {
    // All values at or below 0.25: nothing counted, p90 = vmax.
    std::vector<float> low = {0.0f, 0.1f, 0.25f, 0.2f};
    EXPECT_FLOAT_EQ(static_cast<float>(FieldPercentile90(low.data(), 4)), 0.25f);
    // One counted value: bin 0 reaches the target 0, p90 = 0.5 / scale.
    std::vector<float> one = {0.0f, 0.0f, 10.0f, 0.1f};
    EXPECT_NEAR(FieldPercentile90(one.data(), 4), 0.5 * 10.0 / 255.0, 1e-9);
    EXPECT_NEAR(FieldSmoothingRadius(one.data(), 4, 7.0, -1.0), 1.0, 1e-12);
    // Values at 1e8 and above are ignored.
    std::vector<float> huge = {1e8f, 2e9f, 3.0f};
    EXPECT_EQ(FieldMaxBelowHuge(huge.data(), 3), 3.0f);
    EXPECT_EQ(FieldSmoothingRadius(one.data(), 4, -2.0, 0.5), 0.0);
}

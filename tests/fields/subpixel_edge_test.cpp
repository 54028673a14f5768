#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fields/distance_field_cpu.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

// Sub-pixel mode: full quality and a small shape.
Image SubpixelField(const Image& alpha, bool corrected = true) {
    fieldtest::ScopedFrameFlags flags(0, 0);
    Image field(alpha.w, alpha.h);
    // Refusing the w x h copy leaves the binary-seeded field uncorrected.
    fieldtest::ScopedAllocPlan plan(-1, corrected ? 0 : alpha.v.size() * sizeof(float));
    BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), field.v.data(), alpha.w, alpha.h, 0.0, 15, 0.0, 20.0);
    return field;
}

struct EdgeError {
    double worst = 0.0;
    double sum = 0.0;
    int count = 0;
    void add(double e) {
        worst = std::max(worst, std::fabs(e));
        sum += std::fabs(e);
        ++count;
    }
    double mean() const { return count > 0 ? sum / count : 0.0; }
};

// The correction measures from the centre of the outside pixel it traces back
// to; an empty one counts as half a pixel of outside, so what is left is the
// part of the first inside pixel's coverage above 0.5: always below half a
// pixel, a quarter on average.
void ExpectCloseToAnalytic(const EdgeError& corrected, const EdgeError& plain) {
    testing::Test::RecordProperty("worst_error", std::to_string(corrected.worst));
    testing::Test::RecordProperty("mean_error", std::to_string(corrected.mean()));
    testing::Test::RecordProperty("uncorrected_mean_error", std::to_string(plain.mean()));
    EXPECT_GT(corrected.count, 100);
    EXPECT_LT(corrected.worst, 0.5);
    EXPECT_LT(corrected.mean(), 0.3);
    EXPECT_LT(corrected.mean(), 0.5 * plain.mean());
}

Image HalfPlaneCoverage(int w, int h, double nx, double ny, double offset) {
    // Inside where nx * x + ny * y > offset; 16 x 16 samples per pixel.
    Image img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int inside = 0;
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i)
                    inside += nx * (x + (i + 0.5) / 16) + ny * (y + (j + 0.5) / 16) > offset ? 1 : 0;
            img.at(x, y) = inside / 256.0f;
        }
    }
    return img;
}

}  // namespace

TEST(SubpixelEdge, AntiAliasedDiscMatchesAnalyticDistance) {
    for (double r : {9.7, 20.3}) {
        const double cx = 32.4, cy = 31.7;
        const Image alpha = fieldtest::DiscCoverage(64, 64, cx, cy, r);
        const Image field = SubpixelField(alpha);
        const Image plain = SubpixelField(alpha, false);
        EdgeError err, plainErr;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const double d = r - std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                if (d < 1.0) continue;
                err.add(field.at(x, y) - d);
                plainErr.add(plain.at(x, y) - d);
            }
        }
        SCOPED_TRACE(testing::Message() << "radius " << r << " worst " << err.worst << " mean " << err.mean()
                                        << " uncorrected mean " << plainErr.mean());
        ExpectCloseToAnalytic(err, plainErr);
    }
}

TEST(SubpixelEdge, HalfPlaneMatchesAnalyticDistance) {
    for (double angle : {0.0, 0.37, 0.785398, 1.1}) {
        const double nx = std::cos(angle), ny = std::sin(angle);
        EdgeError err, plainErr;
        for (double shift : {0.1, 0.3, 0.45, 0.7, 0.9}) {
            const double offset = nx * (20.0 + shift) + ny * (20.0 + shift);
            const Image alpha = HalfPlaneCoverage(64, 64, nx, ny, offset);
            const Image field = SubpixelField(alpha);
            const Image plain = SubpixelField(alpha, false);
            for (int y = 12; y < 52; ++y) {
                for (int x = 12; x < 52; ++x) {
                    const double d = nx * (x + 0.5) + ny * (y + 0.5) - offset;
                    if (d < 1.0 || d > 10.0) continue;
                    err.add(field.at(x, y) - d);
                    plainErr.add(plain.at(x, y) - d);
                }
            }
        }
        SCOPED_TRACE(testing::Message() << "angle " << angle << " worst " << err.worst << " mean " << err.mean()
                                        << " uncorrected mean " << plainErr.mean());
        ExpectCloseToAnalytic(err, plainErr);
    }
}

// The surface-normal building blocks: worked values of the dome, the rim and
// the facet cell, the field core found on a known cone, and the coverage slope.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/render_settings.h"
#include "shading/surface_normal.h"
#include "tests/shading/test_worlds.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SurfaceNormal, HemisphereCompletesOrNormalisesTheSlope) {
    double nx = 3.0, ny = 4.0;
    EXPECT_EQ(HemisphereZ(nx, ny), 0.0);
    EXPECT_NEAR(nx, 0.6, 1e-15);
    EXPECT_NEAR(ny, 0.8, 1e-15);

    nx = 0.6;
    ny = 0.8;
    EXPECT_NEAR(HemisphereZ(nx, ny), 0.0, 1e-7);
    EXPECT_NEAR(nx, 0.6, 1e-15);

    nx = 0.3;
    ny = -0.4;
    const double nz = HemisphereZ(nx, ny);
    EXPECT_NEAR(nx * nx + ny * ny + nz * nz, 1.0, 1e-15);

    nx = kNaN;
    ny = 0.5;
    EXPECT_EQ(HemisphereZ(nx, ny), 1.0);
    EXPECT_EQ(nx, 0.0);
    nx = 1e300;
    ny = 1e300;  // r2 overflows; the slope must still come back unit length
    EXPECT_EQ(HemisphereZ(nx, ny), 0.0);
    EXPECT_NEAR(std::hypot(nx, ny), 1.0, 1e-12);
}

TEST(SurfaceNormal, DomeNormalAtCentreRimAndFloor) {
    const Normal3 centre = DomeNormal<double>(50, 50, 40, 20, 50, 50, 0.5, 0.5);
    EXPECT_EQ(centre.x, 0.0);
    EXPECT_EQ(centre.y, 0.0);
    EXPECT_EQ(centre.z, 1.0);

    // On and beyond the rim: s = 0.88 x 0.995, nz = sqrt(1 - s^2).
    for (double px : {90.0, 500.0}) {
        const Normal3 rim = DomeNormal<double>(50, 50, 40, 20, px, 50, 0.0, 0.0);
        EXPECT_NEAR(rim.z, 0.48304, 5e-6) << px;
        EXPECT_GT(rim.x, 0.0);
        EXPECT_EQ(rim.y, 0.0);
    }
    // Inside the rim the normal has unit length.
    const Normal3 inside = DomeNormal<double>(50, 50, 40, 20, 70, 60, 0.4, 0.6);
    EXPECT_NEAR(inside.x * inside.x + inside.y * inside.y + inside.z * inside.z, 1.0, 1e-12);
    const Normal3 steep = DomeNormal<double>(0, 0, 40, 40, 0, -100, 1.0, 1.0);
    EXPECT_NEAR(steep.z, std::sqrt(0.02), 1e-15);
    EXPECT_LT(steep.y, 0.0);

    // Half sizes below 8 count as 8.
    const Normal3 tiny = DomeNormal<double>(0, 0, 1, 1, 4, 0, 0, 0);
    const Normal3 eight = DomeNormal<double>(0, 0, 8, 8, 4, 0, 0, 0);
    EXPECT_EQ(tiny.z, eight.z);

    for (const Normal3 n :
         {DomeNormal<double>(0, 0, 10, 10, kNaN, 0, 0, 0), DomeNormal<double>(0, 0, 10, 10, kInf, 0, 0, 0),
          DomeNormal<double>(0, 0, kNaN, 10, 3, 0, kNaN, kInf)}) {
        EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
    }
}

TEST(SurfaceNormal, WorkedValuesOfTheSmallCurves) {
    RenderSettings rs{};
    rs.edgeRoundnessMode = 2;
    rs.roundness = 250;
    EXPECT_DOUBLE_EQ(RoundnessOverdrive(rs), 0.9);
    rs.roundness = 150;
    EXPECT_DOUBLE_EQ(RoundnessOverdrive(rs), 0.5);
    rs.roundness = 90;
    EXPECT_EQ(RoundnessOverdrive(rs), 0.0);
    rs.edgeRoundnessMode = 1;
    rs.roundness = 250;
    EXPECT_EQ(RoundnessOverdrive(rs), 0.0);

    EXPECT_DOUBLE_EQ(FacetCellSize<double>(0, 10, 0.1), 4.8);
    EXPECT_DOUBLE_EQ(FacetCellSize<double>(100, 0, 1), 45.0);
    EXPECT_DOUBLE_EQ(FacetCellSize<double>(4.5, 1000, 1), 120.0);  // inflate 4.5 is not above 4.5
    EXPECT_DOUBLE_EQ(FacetCellSize<double>(kNaN, kInf, kNaN), 4.8);

    rs.minHalf = 30;
    rs.halfW = 80;
    rs.halfH = 60;
    EXPECT_EQ(LensSize(rs), 30);
    rs.minHalf = 0.5;
    EXPECT_EQ(LensSize(rs), 60);

    EXPECT_EQ(SmoothFalloff(1.0, 0.5, 0.5), 0.0);
    EXPECT_EQ(SmoothFalloff(0.0, 0.0, 0.0), 1.0);
    EXPECT_EQ(SmoothFalloff(2.0, 0.5, 0.5), 0.0);  // 16-bit coverage above 1
    EXPECT_GT(SmoothFalloff(0.9, 0.0, 0.0), SmoothFalloff(0.95, 0.0, 0.0));
    static_assert(LensSwitchA && LensSwitchB && LensSwitchC);
}

// A cone of height 50 around (64, 64): its ridge is the centre, 50 from the edge.
std::vector<float> ConeField(int size, double cx, double cy, double radius) {
    std::vector<float> f(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double d = radius - std::hypot(x - cx, y - cy);
            f[static_cast<size_t>(y) * size + x] = static_cast<float>(d > 0 ? d : 0);
        }
    }
    return f;
}

TEST(SurfaceNormal, FieldCoreClimbsToTheDiscCentre) {
    const std::vector<float> field = ConeField(128, 64, 64, 50);
    const TestWorld disc = MakeTestWorld(kPixelArgb8, 128, 128, [](int x, int y) {
        const double inside = std::hypot(x + 0.5 - 64.5, y + 0.5 - 64.5) <= 50 ? 1.0 : 0.0;
        return RefPixel{inside, 0, 0, 0};
    });
    for (const auto& start : {std::pair{80.0, 70.0}, std::pair{40.0, 50.0}, std::pair{64.0, 100.0}}) {
        const FieldCore core =
            FindFieldCore<double>(field.data(), 128, 128, nullptr, 0, start.first, start.second);
        EXPECT_NEAR(core.x, 64.5, 0.05) << start.first;
        EXPECT_NEAR(core.y, 64.5, 0.05) << start.second;
        EXPECT_NEAR(core.edgeDistance, 50.0, 1.0);

        const FieldCore withWorld =
            FindFieldCore<double>(field.data(), 128, 128, disc.get(), disc.code, start.first, start.second);
        EXPECT_NEAR(withWorld.edgeDistance, 50.0, 1.0);
    }
}

TEST(SurfaceNormal, FieldCoreEarlyExitsKeepThePixel) {
    const std::vector<float> field = ConeField(128, 64, 64, 50);
    const FieldCore outside = FindFieldCore<double>(field.data(), 128, 128, nullptr, 0, 2, 3);
    EXPECT_EQ(outside.x, 2.0);
    EXPECT_EQ(outside.y, 3.0);
    EXPECT_EQ(outside.edgeDistance, 0.0);
    const FieldCore noField = FindFieldCore<double>(nullptr, 128, 128, nullptr, 0, 70, 70);
    EXPECT_EQ(noField.x, 70.0);
    const FieldCore nan = FindFieldCore<double>(field.data(), 128, 128, nullptr, 0, kNaN, 70);
    EXPECT_TRUE(std::isnan(nan.x));  // the pixel itself, as given
    EXPECT_EQ(nan.edgeDistance, 0.0);

    std::vector<float> poisoned = field;
    poisoned[64 * 128 + 66] = std::numeric_limits<float>::quiet_NaN();
    const FieldCore p = FindFieldCore<double>(poisoned.data(), 128, 128, nullptr, 0, 60, 64);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.edgeDistance));
}

TEST(SurfaceNormal, CoverageGradientPointsOutAndRespectsBorderFlags) {
    // Covered on the left half: the slope points to +x, towards the uncovered side.
    const TestWorld half = MakeTestWorld(kPixelArgb16, 64, 64, [](int x, int) {
        return RefPixel{x < 32 ? 1.0 : 0.0, 0, 0, 0};
    });
    const Vec2d g = AlphaGradientTwoScale<double>(half.get(), half.code, 32.0, 32.5, 10.0, 0);
    EXPECT_GT(g.x, 0.1);
    EXPECT_NEAR(g.y, 0.0, 1e-12);

    // A fully covered world: near its right edge the outside reads as uncovered,
    // unless the right edge is flagged as a cut through the shape.
    const TestWorld full = MakeConstantWorld(kPixelArgb8, 64, 64, {1, 0, 0, 0});
    EXPECT_GT(AlphaGradientTwoScale<double>(full.get(), full.code, 62.5, 32.5, 10, 0).x, 0.05);
    EXPECT_EQ(AlphaGradientTwoScale<double>(full.get(), full.code, 62.5, 32.5, 10, 2).x, 0.0);
    EXPECT_EQ(AlphaGradientTwoScale<double>(full.get(), full.code, 1.5, 32.5, 10, 1 | 2 | 4 | 8).x, 0.0);

    const Vec2d wild = AlphaGradientTwoScale<double>(full.get(), full.code, kNaN, kInf, kNaN, 15);
    EXPECT_TRUE(std::isfinite(wild.x) && std::isfinite(wild.y));
}

TEST(SurfaceNormal, ValueNoiseIsBoundedRepeatableAndContinuous) {
    double lo = 1, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const double x = i * 0.37 - 300, y = i * 0.11, z = i * 0.05 - 40;
        const double v = ValueNoise3<double>(x, y, z);
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
        ASSERT_EQ(v, ValueNoise3<double>(x, y, z));
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 0.875);
    EXPECT_GT(hi - lo, 0.2);
    // Across a lattice border (all octaves stay smooth there).
    for (double border : {1.0, -3.0, 17.0}) {
        EXPECT_NEAR(ValueNoise3<double>(border - 1e-9, 0.3, 0.7),
                    ValueNoise3<double>(border + 1e-9, 0.3, 0.7), 1e-6);
    }
    EXPECT_EQ(ValueNoise3<double>(kNaN, 0, 0), 0.0);
    EXPECT_TRUE(std::isfinite(ValueNoise3<double>(1e300, -1e300, 5)));
}

TEST(SurfaceNormal, NoiseGradientScaleFallbackAndRotation) {
    const Vec2d a = NoiseGradient<double>(130, 90, 100, 100, 80, 60, 0.5, 3);
    const Vec2d b = NoiseGradient<double>(130, 90, 100, 100, 80, 60, 60, 3);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);

    const Vec2d r0 = RotatedNoiseGradient<double>(130, 90, 100, 100, 80, 60, 30, 3, 0.0);
    const Vec2d n0 = NoiseGradient<double>(130, 90, 100, 100, 80, 60, 30, 3);
    EXPECT_EQ(r0.x, n0.x);
    EXPECT_EQ(r0.y, n0.y);

    // Turning the layer by a quarter turn turns the pattern with it: the
    // gradient at the turned point is the turned gradient.
    const double angle = 1.5707963267948966;
    const Vec2d base = NoiseGradient<double>(130, 90, 100, 100, 80, 60, 30, 3);
    // The point (130, 90) turned by +90 degrees about the centre is (110, 130).
    const Vec2d turned = RotatedNoiseGradient<double>(110, 130, 100, 100, 80, 60, 30, 3, angle);
    EXPECT_NEAR(turned.x, -base.y, 1e-9);
    EXPECT_NEAR(turned.y, base.x, 1e-9);

    const Vec2d wild = RotatedNoiseGradient<double>(kNaN, 1, kInf, 0, kNaN, 0, kInf, kNaN, kNaN);
    EXPECT_TRUE(std::isfinite(wild.x) && std::isfinite(wild.y));
}

}  // namespace

// Refraction offsets: the soft knee and stretch curves' worked values, and the
// limits that must hold for any normal, index, thickness and lens.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "common/render_settings.h"
#include "shading/pixel_scale.h"
#include "shading/refraction_offset.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RefractionOffset, SoftKneeAndStretchWorkedValues) {
    EXPECT_NEAR(SoftKnee<double>(3, 1.35, 2.1), 2.017, 5e-4);
    EXPECT_GT(SoftKnee<double>(3, 1.35, 2.1), 2.0);
    EXPECT_LT(SoftKnee<double>(3, 1.35, 2.1), 2.1);
    EXPECT_EQ(SoftKnee<double>(1, 1.35, 2.1), 1.0);
    EXPECT_EQ(SoftKnee<double>(-1, 0, 1), 0.0);
    EXPECT_EQ(SoftKnee<double>(kNaN, 0, 1), 0.0);
    EXPECT_EQ(SoftKnee<double>(5, 2, 1), 1.0);  // knee above the ceiling: min(a, c)
    EXPECT_NEAR(SoftKnee<double>(kInf, 1.35, 2.1), 2.1, 1e-12);

    EXPECT_DOUBLE_EQ(StretchWeight<double>(10, 0, 10, 0), 0.5);
    EXPECT_DOUBLE_EQ(StretchWeight<double>(10, 0, 0, 10), 1.0);
    EXPECT_DOUBLE_EQ(StretchWeight<double>(10, 0, -100, 0), 1.0 / 0.15);
    EXPECT_DOUBLE_EQ(StretchWeight<double>(1, 0, 1e9, 0), 0.25);
    EXPECT_DOUBLE_EQ(StretchWeight<double>(0, 0, 1e9, 1e9), 1.0);  // no radius, no stretch
    EXPECT_EQ(StretchWeight<double>(kNaN, 0, 1, 1), 1.0);
    EXPECT_EQ(RadiusScale(123.0), 1.0);
}

TEST(RefractionOffset, LiquidFlatCentreIsStillAndIndexOneKeepsOnlySnell) {
    const Vec2d still = LiquidRefractOffset<double>(0, 0, 1, 0, 0, 1.5, 0.6, 1, 1, -1, 0.92);
    EXPECT_EQ(still.x, 0.0);
    EXPECT_EQ(still.y, 0.0);

    // Index 1: no lens vector, but the tilted surface still bends a little,
    // against its slope.
    const Vec2d snell =
        LiquidRefractOffset<double>(0.3, 0, std::sqrt(1 - 0.09), 0, 0, 1.0, 0.6, 1, 1, -1, 0.92);
    EXPECT_LT(snell.x, 0.0);
    EXPECT_EQ(snell.y, 0.0);
    const Vec2d strong =
        LiquidRefractOffset<double>(0.3, 0, std::sqrt(1 - 0.09), 0, 0, 1.5, 0.6, 1, 1, -1, 0.92);
    EXPECT_GT(std::fabs(strong.x), 10 * std::fabs(snell.x));
}

TEST(RefractionOffset, LiquidStaysWithinItsLimits) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 5000; ++i) {
        const double nx = u(rng), ny = u(rng), nz = std::fabs(u(rng));
        const double rx = 200 * u(rng), ry = 200 * u(rng);
        const double ior = 1 + 3 * std::fabs(u(rng)), th = 2 * std::fabs(u(rng));
        const double limit = i % 2 ? -1.0 : 50 * std::fabs(u(rng));
        const Vec2d o = LiquidRefractOffset<double>(nx, ny, nz, rx, ry, ior, th, 1, 1, limit, 0.92);
        double K = 1.45 * std::hypot(rx, ry) + 96;
        if (limit >= 0) K = std::fmin(K, std::fmax(limit * 0.92, 0.001));
        ASSERT_LE(std::hypot(o.x, o.y), K * (1 + 1e-12)) << i;
    }
}

// The loosest limit of each mode (no depth): Solid, Chaos, Crystal 1.25 R + 24,
// Real Glass min(0.8 R + 64, 400).
double ModeLimit(int mode, double R) {
    return mode == 4 ? std::fmin(0.8 * R + 64, 400) : 1.25 * R + 24;
}

TEST(RefractionOffset, LocalLensNeverExceedsItsLimit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int mode : {0, 2, 3, 4}) {
        for (int i = 0; i < 4000; ++i) {
            const double nx = u(rng), ny = u(rng), nz = u(rng);
            const double R = 300 * std::fabs(u(rng));
            const double rx = R * u(rng), ry = R * u(rng);
            const double ior = i % 7 == 0 ? 1e6 : 1 + 2 * std::fabs(u(rng));
            const double th = 3 * std::fabs(u(rng)), cov = std::fabs(u(rng)) * 2;
            const double depth = i % 3 == 0 ? -1 : 100 * std::fabs(u(rng));
            const double gap = 20 * u(rng), pd = 30 * u(rng);
            double excess = 0;
            const Vec2d o = LocalLensRefractOffset<double>(nx, ny, nz, rx, ry, ior, th, cov, R, 1, mode,
                                                           depth, gap, false, 0.5, &excess, pd);
            double K = ModeLimit(mode, R);
            if (depth >= 0 && mode != 2) {
                K = std::fmin(K, mode == 4 ? std::fmax(0.92 * depth, 0.001)
                                           : std::fmax(0.92 * std::fmax(depth, std::hypot(rx, ry)), 0.001));
            }
            ASSERT_LE(std::hypot(o.x, o.y), K * (1 + 1e-12)) << mode << " " << i;
            ASSERT_GE(excess, 0.0);
        }
    }
}

TEST(RefractionOffset, LocalLensWorkedBehaviour) {
    const double nz = std::sqrt(1 - 0.25);
    // A huge index saturates at the limit: tanh of a large ratio.
    double excess = 0;
    const Vec2d sat = LocalLensRefractOffset<double>(0.5, 0, nz, 10, 0, 1e6, 0.4, 1, 100, 1, 0, -1, -1, false,
                                                     0.5, &excess, -1);
    EXPECT_NEAR(std::hypot(sat.x, sat.y), 1.25 * 100 + 24, 1e-6);
    EXPECT_GT(excess, 1e3);

    // Solid with depth 0 at the lens centre: the limit is 0.001.
    const Vec2d pinned = LocalLensRefractOffset<double>(0.5, 0, nz, 0, 0, 1.5, 0.4, 1, 100, 1, 0, 0, -1,
                                                        false, 0.5, nullptr, -1);
    EXPECT_LE(std::hypot(pinned.x, pinned.y), 0.001);

    // Real Glass without a field value: radial, zero at the centre, growing outwards.
    auto realGlass = [](double r) {
        return LocalLensRefractOffset<double>(0, 0, 1, r, 0, 1.5, 0.5, 1, 100, 1, 4, -1, -1, false, 0.5,
                                              nullptr, -1);
    };
    EXPECT_EQ(realGlass(0).x, 0.0);
    const double at20 = std::fabs(realGlass(20).x), at60 = std::fabs(realGlass(60).x);
    EXPECT_GT(at20, 0.0);
    EXPECT_GT(at60, at20 * 3);  // faster than linear: the power 3.2
    EXPECT_LT(realGlass(60).x, 0.0);  // pulled towards the centre

    // The excess output is left alone when nothing was limited.
    double untouched = -7;
    LocalLensRefractOffset<double>(0, 0, 1, 0, 0, 1.5, 0.5, 1, 100, 1, 0, -1, -1, false, 0.5, &untouched, -1);
    EXPECT_EQ(untouched, -7);
}

// Offsets worked by hand from the formulas (a separate script of the same
// steps, to twelve digits) for one tilted normal n = (0.3, -0.4, 0.866), offset
// r = (20, 10) from the lens centre, index 1.5 and thickness 0.6.
TEST(RefractionOffset, PinnedOffsetsPerMode) {
    const double nz = std::sqrt(1 - 0.25);
    struct Liquid {
        const char* what;
        double nx, ny, nz, rx, ry, ior, th, cov, limit, ox, oy;
    };
    for (const Liquid& c : {
             Liquid{"no limit", 0.3, -0.4, nz, 20, 10, 1.5, 0.6, 1, -1, -46.9783183517, 22.5785161863},
             Liquid{"soft limit 20 x 0.92", 0.3, -0.4, nz, 20, 10, 1.5, 0.6, 1, 20, -16.469558963, 7.91552819838},
             Liquid{"index below 1.12, half coverage", 0.3, -0.4, nz, 20, 10, 1.1, 0.6, 0.5, -1, -5.43118372992,
                    3.00760964206},
             Liquid{"hard limit 96 at the core", 0.6, 0, 0.8, 0, 0, 3.0, 1.0, 1, -1, -96.0, 0.0},
         }) {
        const Vec2d o =
            LiquidRefractOffset<double>(c.nx, c.ny, c.nz, c.rx, c.ry, c.ior, c.th, c.cov, 1, c.limit, 0.92);
        EXPECT_NEAR(o.x, c.ox, 1e-9) << c.what;
        EXPECT_NEAR(o.y, c.oy, 1e-9) << c.what;
    }
    struct Local {
        const char* what;
        int mode;
        double depth, gap, pixelDistance, ox, oy;
    };
    for (const Local& c : {
             Local{"Solid, depth 30", 0, 30, -1, -1, -2.72935647656, -0.51432880682},
             Local{"Solid, no field", 0, -1, -1, -1, -2.73790261214, -0.515939268391},
             Local{"Chaos", 2, 30, -1, -1, -43.2963515742, -12.8540898221},
             Local{"Crystal, depth 30", 3, 30, -1, -1, -2.72935647656, -0.51432880682},
             Local{"Real Glass, gap 5 near the edge", 4, 30, 5, 10, -0.268919118087, 2.60452832859},
             Local{"Real Glass, gap 5 deep inside", 4, 30, 5, 40, 0.654092096811, 1.37832493251},
             Local{"Real Glass, no field", 4, -1, -1, -1, -11.4991589383, -5.74957946916},
         }) {
        const Vec2d o = LocalLensRefractOffset<double>(0.3, -0.4, nz, 20, 10, 1.5, 0.6, 1, 60, 1, c.mode,
                                                       c.depth, c.gap, false, 0.5, nullptr, c.pixelDistance);
        EXPECT_NEAR(o.x, c.ox, 1e-9) << c.what;
        EXPECT_NEAR(o.y, c.oy, 1e-9) << c.what;
    }
}

// A host pixel an edge cuts at a reduced Resolution bends as the full-size
// pixels under it do, weighted as the box-averaged full frame weighs them: the
// offset takes the coverage-weighted mean of their coverages. Worked by hand
// from the full-size pixels' coverages (inner ones fill first).
TEST(RefractionOffset, ACutHostPixelTakesTheCoverageOfTheFullSizePixelsUnderIt) {
    struct Row {
        double pxs, c, expected;
    } rows[] = {
        {1.0, 0.3, 0.3},          // full size: the pixel's own
        {0.0, 0.5, 0.5},          // scale unset: full size
        {0.5, 0.5, 1.0},          // Half: one whole full-size pixel and one bare
        {0.5, 0.25, 0.5},         // 0 and 0.5
        {0.5, 0.75, 5.0 / 6},     // 0.5 and 1: (0.25 + 1) / 1.5
        {0.5, 1.0, 1.0},
        {0.5, 0.0, 0.0},
        {1.0 / 3, 0.5, 5.0 / 6},  // Third: 0, 0.5, 1
        {0.25, 0.5, 1.0},         // Quarter: 0, 0, 1, 1
        {0.25, 0.375, 5.0 / 6},   // 0, 0, 0.5, 1
    };
    for (const Row& r : rows) {
        RenderSettings rs{};
        rs.pxs = r.pxs;
        EXPECT_NEAR(CoveredPartCoverage(rs, r.c), r.expected, 1e-12) << "scale " << r.pxs << ", coverage " << r.c;
    }
    // At full size the offset is the one taken at the pixel's coverage, to the bit.
    RenderSettings full{};
    full.pxs = 1.0;
    for (double c : {0.1, 0.37, 0.5, 0.999}) EXPECT_EQ(CoveredPartCoverage(full, c), c);
}

TEST(RefractionOffset, NonNumbersGiveFiniteOffsets) {
    const double bad[] = {kNaN, kInf, -kInf};
    for (double b : bad) {
        for (int arg = 0; arg < 8; ++arg) {
            double v[8] = {0.3, 0.1, 0.9, 20, -10, 1.5, 0.5, 1};
            v[arg] = b;
            const Vec2d l =
                LiquidRefractOffset<double>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], 1, 40, 0.92);
            EXPECT_TRUE(std::isfinite(l.x) && std::isfinite(l.y)) << arg;
            for (int mode : {0, 2, 4}) {
                const Vec2d o = LocalLensRefractOffset<double>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                               b, 1, mode, b, b, false, b, nullptr, b);
                EXPECT_TRUE(std::isfinite(o.x) && std::isfinite(o.y)) << arg << " " << mode;
            }
        }
    }
}

}  // namespace

// Lighting terms: worked values, the coverage-above-1 and rounding faults that
// must not give NaN, and the invariants of the screen blend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "common/render_settings.h"
#include "shading/reflection_lighting.h"

namespace {

// Calls the lighting functions directly with plain numbers and holds each result to a worked
// value, an ordering between two calls, or a bound. The colour functions change an Rgb in place,
// so their tests start from a known colour and compare against it afterwards. StudioOn supplies
// the settings for the inner reflection test, and the other tests pass plain arguments only. No
// test leaves state behind for another, so they can run in any order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Lighting, ClarityFloorAndEdgeLightWorkedValues) {
    EXPECT_DOUBLE_EQ(ClarityFloor<double>(0), 0.35);
    EXPECT_DOUBLE_EQ(ClarityFloor<double>(1), 1.0);
    // Input below the range and NaN both end at 0.35, the value for 0, so either still yields a
    // usable factor.
    EXPECT_DOUBLE_EQ(ClarityFloor<double>(-5), 0.35);
    EXPECT_DOUBLE_EQ(ClarityFloor<double>(kNaN), 0.35);

    EXPECT_EQ(EdgeLightCurve<double>(1, 1, 0.5, 0.5), 0.0);  // covered and facing the viewer
    EXPECT_EQ(EdgeLightCurve<double>(0, 0, 0.5, 0.5), 1.0);
    // Only the coverage differs between the two calls, so this isolates its effect: less coverage
    // at the same normal gives more edge light.
    EXPECT_GT(EdgeLightCurve<double>(0.6, 0.9, 0.5, 0.5), EdgeLightCurve<double>(0.9, 0.9, 0.5, 0.5));
}

TEST(Lighting, RimHighlightWorkedValues) {
    // With the eighth argument at 0 the rim vanishes exactly, even for a tilted normal at half
    // coverage.
    EXPECT_EQ(RimHighlight<double>(0.5, 0, 0.8, 0.5, 0.5, 0.5, 1.5, 0.0, 0, -1, 0.5, 0), 0.0);
    // A fully covered normal facing the viewer has no rim, although the light and the eighth
    // argument are on.
    EXPECT_EQ(RimHighlight<double>(0, 0, 1, 1, 0.5, 0.5, 1.5, 1.0, 0, -1, 0.5, 0), 0.0);
    // The z keeps the normal at unit length: 0.9 squared is 0.81, so z is sqrt(0.19), about 0.436.
    // The light direction (1, 0) lies on the normal's own side, which makes this the lit baseline
    // for the two comparisons below.
    const double rim =
        RimHighlight<double>(0.9, 0, std::sqrt(1 - 0.81), 0.7, 0.5, 0.5, 1.5, 1.0, 1, 0, 0.5, 0);
    EXPECT_GT(rim, 0.0);
    // Lit side brighter than the far side; wrap only adds.
    EXPECT_GT(rim, RimHighlight<double>(0.9, 0, std::sqrt(1 - 0.81), 0.7, 0.5, 0.5, 1.5, 1.0, -1, 0, 0.5, 0));
    EXPECT_GE(RimHighlight<double>(0.9, 0, std::sqrt(1 - 0.81), 0.7, 0.5, 0.5, 1.5, 1.0, 1, 0, 0.5, 1), rim);
}

// Values worked by hand from the formulas (a separate script of the same
// steps, to twelve digits).
TEST(Lighting, PinnedEdgeLightRimAndSpecular) {
    // The tolerances follow the size of the value: 0.1195 is held to 1e-11, but 3.48e-05 to 1e-14,
    // or its digits would hardly be tested. The numbers come from outside the code, so pasting in
    // a function's new output would end the independent check.
    EXPECT_NEAR(EdgeLightCurve<double>(0.97, 0.97, 0.5, 0.5), 0.00140504833094, 1e-12);
    EXPECT_NEAR(EdgeLightCurve<double>(0.9, 0.95, 0.2, 1.0), 0.119508757361, 1e-11);
    EXPECT_NEAR(EdgeLightCurve<double>(1.0, 0.8, 0.9, 0.3), 3.48274099201e-05, 1e-14);

    const double nz = std::sqrt(1 - 0.81);
    EXPECT_NEAR(RimHighlight<double>(0.9, 0, nz, 0.7, 0.5, 0.5, 1.5, 1.0, 1, 0, 0.5, 0), 0.471633508629,
                1e-11);
    EXPECT_NEAR(RimHighlight<double>(0.9, 0, nz, 0.7, 0.5, 0.5, 1.5, 1.0, -1, 0, 0.5, 0), 0.241268804074,
                1e-11);
    // Smooth (above 0.65), Fresnel Intensity 200 %, full width and rim wrap.
    EXPECT_NEAR(
        RimHighlight<double>(0.6, 0.6, std::sqrt(1 - 0.72), 1.0, 0.8, 0.3, 1.45, 2.0, 0.6, 0.8, 1.0, 0.7),
        0.397052069573, 1e-11);

    // Normals near the half vector of the light (0.6, -0.8, 0.55).
    const double n1 = std::sqrt(1 - 0.0625 - 0.1225);
    EXPECT_NEAR(
        KeyLightSpecular<double>(0.25, -0.35, n1, 0.6, -0.8, 150, 0.3, 0.5, 0.4, 0.6, 0.9, 0.5, 0, 0, 0),
        0.800778752263, 1e-11);
    EXPECT_NEAR(
        KeyLightSpecular<double>(0.25, -0.35, n1, 0.6, -0.8, 200, 0.8, 1.0, 0.9, 1.0, 0.7, 0.2, 0, 0, 0),
        0.696806969773, 1e-11);
    // The eighth and ninth arguments are 0 here, a combination the two cases above do not reach.
    EXPECT_NEAR(KeyLightSpecular<double>(0.2, -0.3, std::sqrt(1 - 0.13), 0.6, -0.8, 120, 0.6, 0.0, 0.0, 0.4,
                                         1.0, 1.0, 0, 0, 0),
                0.444382172575, 1e-11);
}

TEST(Lighting, CoverageAboveOneAndRoundedNormalsNeverGiveNaN) {
    // 16-bit alpha is not clamped: 65535 / 32768 is almost 2. A normal's z may
    // round just above 1. Neither may turn a power of a negative base into NaN.
    const double covs[] = {65535.0 / 32768.0, 1.0000001, 1.0, 40.0, kInf, kNaN};
    // 1e-15 is a few times the spacing of doubles near 1, so it survives the addition and 1 - nz
    // really is negative.
    const double zs[] = {1.0 + 1e-15, 1.5, -0.5, 0.7};
    for (double cov : covs) {
        for (double nz : zs) {
            for (double s : {0.0, 0.5, 1.0, 2.0}) {
                const double e = EdgeLightCurve<double>(cov, nz, s, 0.5);
                // Comparisons with NaN are false, so this range check rejects NaN as well.
                EXPECT_TRUE(e >= 0 && e <= 1) << cov << " " << nz << " " << s;
                const double r =
                    RimHighlight<double>(0.3, 0.2, nz, cov, s, 0.5, 1.5, 1.0, 0.5, -0.5, 0.4, 0.5);
                EXPECT_TRUE(std::isfinite(r)) << cov << " " << nz << " " << s;
                EXPECT_GE(r, 0.0);
            }
        }
    }
    // Non-numbers in most arguments at once: no particular value is expected, only a finite one.
    EXPECT_TRUE(std::isfinite(
        RimHighlight<double>(kNaN, kInf, kNaN, 0.5, kNaN, kInf, -1.0, kInf, kNaN, 0, kNaN, kInf)));
}

// The braces zero each setting that is not assigned here, so a caller varies nothing but the
// index.
RenderSettings StudioOn(double ior) {
    RenderSettings rs{};
    rs.refractionIndex = ior;
    rs.studioLight = 1;
    rs.studioRefl = 1;
    rs.envSize = 1;
    rs.qualityFactor = 0.25;
    return rs;
}

TEST(Lighting, InnerReflection) {
    const Rgb start{0.2, 0.3, 0.4};
    // Index 1, a normal straight at the viewer, a NaN index and a NaN normal must each add
    // nothing. The comparison is exact, so even a tiny contribution fails.
    for (const auto& [ior, nx, nz] : {std::tuple{1.0, 0.6, 0.8}, std::tuple{1.5, 0.0, 1.0},
                                      std::tuple{kNaN, 0.6, 0.8}, std::tuple{1.5, kNaN, 0.8}}) {
        Rgb c = start;
        InnerReflection<double>(StudioOn(ior), nx, 0, nz, 10, 3, 3, c);
        EXPECT_EQ(c.r, start.r) << ior << " " << nx;
        EXPECT_EQ(c.b, start.b);
    }
    // A rim normal of dense glass picks up the studio, never darkening.
    Rgb c = start;
    InnerReflection<double>(StudioOn(1.8), 0.9, 0.0, std::sqrt(1 - 0.81), 10, 3, 3, c);
    // Green must gain strictly, while red may stay equal.
    EXPECT_GT(c.g, start.g);
    EXPECT_GE(c.r, start.r);
    Rgb wild = start;
    InnerReflection<double>(StudioOn(1.8), kInf, 0.0, kNaN, kNaN, 3, 3, wild);
    EXPECT_TRUE(std::isfinite(wild.r) && std::isfinite(wild.g) && std::isfinite(wild.b));
}

TEST(Lighting, KeyLightSpecularWorkedValues) {
    // Light straight above a flat normal: c = 1, so only the factors remain.
    const double w = 0.8, t = 0.5, fl = ClarityFloor<double>(t);
    // With the eighth argument at 0 the factor 0.28 applies: 150 / 100 = 1.5, and 1.5 * 0.8 * 0.28
    // * 3.2 = 1.0752, times fl. At 1, as in the next call, the 0.28 drops out.
    const double noShadow = KeyLightSpecular<double>(0, 0, 1, 0, 0, 150, 0.3, 0.0, 0.0, 0.0, w, t, 0, 0, 0);
    EXPECT_NEAR(noShadow, 1.5 * w * fl * 0.28 * 1.0 * 3.2, 1e-4);
    const double fullShadowClear =
        KeyLightSpecular<double>(0, 0, 1, 0, 0, 150, 0.3, 1.0, 0.0, 0, w, t, 0, 0, 0);
    const double fullShadowOccluded =
        KeyLightSpecular<double>(0, 0, 1, 0, 0, 150, 0.3, 1.0, 1.0, 0, w, t, 0, 0, 0);
    // A ratio cancels the shared factors, so it can be held to 1e-9 where the absolute value above
    // gets 1e-4.
    EXPECT_NEAR(noShadow / fullShadowClear, 0.28, 1e-9);
    EXPECT_NEAR(fullShadowOccluded / fullShadowClear, 0.35, 1e-9);
    // A strength of 0.001 gives exactly zero, not a tiny highlight. So does a normal turned away
    // from the viewer, on the next line.
    EXPECT_EQ(KeyLightSpecular<double>(0, 0, 1, 0, 0, 0.001, 0.3, 1, 0, 0, w, t, 0, 0, 0), 0.0);
    EXPECT_EQ(KeyLightSpecular<double>(0, 0, -1, 0, 0, 150, 0.3, 1, 0, 0, w, t, 0, 0, 0), 0.0);
    // Sharper with less blur: off the highlight's axis the sharp one falls faster.
    const double tilt = std::sqrt(1 - 0.04);
    // 0.2 squared is 0.04, so the normal has unit length, and only the seventh argument differs
    // between the calls.
    EXPECT_LT(KeyLightSpecular<double>(0.2, 0, tilt, 0, 0, 150, 0.0, 1, 0, 0, w, t, 0, 0, 0),
              KeyLightSpecular<double>(0.2, 0, tilt, 0, 0, 150, 1.0, 1, 0, 0, w, t, 0, 0, 0));
    EXPECT_TRUE(std::isfinite(
        KeyLightSpecular<double>(kNaN, kInf, 1, kNaN, 0, kInf, kNaN, kInf, kNaN, kInf, kInf, kNaN, 0, 0, 0)));
}

TEST(Lighting, AddSpecularColorModes) {
    Rgb white{0, 0, 0};
    // Mode 1 ignores the tint: blue gains the full 0.5, where tinting would give 0.5 * 0.4 = 0.2.
    AddSpecularColor<double>(0.5, 0, 0, 1, 0.2, 0.3, 0.4, 1, white);
    EXPECT_DOUBLE_EQ(white.b, 0.5);
    Rgb custom{0, 0, 0};
    AddSpecularColor<double>(0.5, 0, 0, 1, 0.2, 0.3, 0.4, 2, custom);
    EXPECT_DOUBLE_EQ(custom.g, 0.15);
    Rgb rainbow{0, 0, 0};
    // In mode 3 the direction picks the channel weights: (1, 0) gives red 1 and the others 0.18.
    // The tint then multiplies, for 0.1, 0.027 and 0.036.
    AddSpecularColor<double>(0.5, 1, 0, 1, 0.2, 0.3, 0.4, 3, rainbow);
    EXPECT_DOUBLE_EQ(rainbow.r, 0.5 * 0.2);
    EXPECT_DOUBLE_EQ(rainbow.g, 0.18 * 0.5 * 0.3);
    EXPECT_DOUBLE_EQ(rainbow.b, 0.18 * 0.5 * 0.4);
    Rgb none{0.1, 0.1, 0.1};
    // A negligible, a NaN and an infinite strength go into the same colour in turn, so the one
    // check at the end covers the three calls.
    AddSpecularColor<double>(1e-9, 0, 0, 1, 1, 1, 1, 1, none);
    AddSpecularColor<double>(kNaN, 0, 0, 1, 1, 1, 1, 1, none);
    AddSpecularColor<double>(kInf, 0, 0, 1, 1, 1, 1, 1, none);
    EXPECT_EQ(none.r, 0.1);
}

TEST(Lighting, ScreenBlendNeverDarkensNorPassesOne) {
    Rgb c{0.3, 0.6, 0.9};
    ScreenBlend<double>(0, 1, 1, 1, c);
    EXPECT_EQ(c.r, 0.3);
    Rgb full{0.3, 0.6, 0.9};
    ScreenBlend<double>(1, 1, 1, 1, full);
    EXPECT_EQ(full.r, 1.0);
    EXPECT_EQ(full.b, 1.0);

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 20000; ++i) {
        // Channels up to 3: float input is not clamped before the blend.
        const double before = i % 4 == 0 ? 3 * u(rng) : u(rng);
        Rgb x{before, before, before};
        // The weight runs from -0.5 to 1.5, green's source up to 2 and blue's below 0. C++ does
        // not fix the order in which arguments are evaluated, so the draws may differ between
        // compilers; the assertions are therefore bounds, not values.
        ScreenBlend<double>(2 * u(rng) - 0.5, u(rng), 2 * u(rng), -u(rng), x);
        ASSERT_GE(x.r, before) << before;
        ASSERT_GE(x.g, before);
        ASSERT_GE(x.b, before);
        // A channel that starts above 1 cannot end below 1 without darkening, so the upper bound
        // applies only to the others.
        if (before <= 1) {
            ASSERT_LE(x.g, 1.0);
        }
    }
}

}  // namespace

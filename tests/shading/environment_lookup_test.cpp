// Environment lookup: direction-to-map worked values, the disc blur's tap
// counts and normalisation, and the choice between map, studio and black.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "common/render_settings.h"
#include "shading/backdrop_samplers.h"
#include "shading/backdrop_taps.h"
#include "shading/environment_lookup.h"
#include "shading/studio_environment.h"
#include "tests/shading/test_worlds.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EnvLookup, DirectionToUvWorkedValues) {
    for (int flat : {0, 1}) {
        const Vec2d c = EnvDirectionToUv<double>(0, 0, flat, 1);
        EXPECT_DOUBLE_EQ(c.x, 0.5);
        EXPECT_DOUBLE_EQ(c.y, 0.5);
    }
    EXPECT_NEAR(EnvDirectionToUv<double>(1, 0, 0, 1).x, 0.72764, 5e-6);
    EXPECT_NEAR(EnvDirectionToUv<double>(0, 1, 0, 1).y, 0.0, 1e-7);
    // Size 2 halves the flat offsets and divides the spherical angles by 1.5.
    EXPECT_DOUBLE_EQ(EnvDirectionToUv<double>(0.8, -0.4, 1, 2).x, 0.8 / 4 + 0.5);
    EXPECT_DOUBLE_EQ(EnvDirectionToUv<double>(0.8, -0.4, 1, 2).y, -0.4 / 4 + 0.5);
    EXPECT_NEAR(EnvDirectionToUv<double>(0, 1, 0, 2).y, 0.5 - 0.5 / 1.5, 1e-7);
    EXPECT_NEAR(EnvDirectionToUv<double>(1, 0, 0, 2).x - 0.5, (0.72764 - 0.5) / 1.5, 5e-6);
    // Spherical u wraps into [0, 1).
    const Vec2d left = EnvDirectionToUv<double>(-1, 0, 0, 1);
    EXPECT_GE(left.x, 0.0);
    EXPECT_LT(left.x, 1.0);
    // A size at or below 0.05 counts as 1, so nothing divides by zero.
    const Vec2d zero = EnvDirectionToUv<double>(0.3, 0.2, 1, 0.0);
    EXPECT_DOUBLE_EQ(zero.x, EnvDirectionToUv<double>(0.3, 0.2, 1, 1).x);

    RenderSettings rs{};
    rs.envOffsetX = 10;
    rs.cutPad = 4;
    rs.envFlat = 1;
    EXPECT_DOUBLE_EQ(EnvOffsetU<double>(rs, 90, 200), 0.5);
    rs.envFlat = 0;
    EXPECT_DOUBLE_EQ(EnvOffsetU<double>(rs, 90, 200), 6.0 / 200);
    EXPECT_EQ(EnvOffsetU<double>(rs, 90, 0), 0.0);
}

struct CountingSampler {
    int calls = 0;
    Rgb colour{0.2, 0.4, 0.6};
    static Rgb Read(const void* ctx, double, double) {
        auto* self = static_cast<CountingSampler*>(const_cast<void*>(ctx));
        ++self->calls;
        return self->colour;
    }
};

TEST(EnvLookup, DiscBlurTapCountsAndNormalisation) {
    const struct {
        double radius;
        int reads;
    } cases[] = {{0.4, 1}, {kNaN, 1}, {1.4, 17}, {11.9, 17}, {12, 29}, {45, 45}, {60, 65}, {kInf, 65}};
    for (const auto& c : cases) {
        CountingSampler s;
        const Rgb out = DiscBlurSample<double>(3, 4, c.radius, 7, 8, CountingSampler::Read, &s);
        EXPECT_EQ(s.calls, c.reads) << c.radius;
        // A constant sampler averages to itself whatever the weights.
        EXPECT_NEAR(out.g, 0.4, 1e-15) << c.radius;
    }
}

TEST(EnvLookup, BlurredMapSmallBlurIsOneBicubicRead) {
    const TestWorld map = MakeTestWorld(kPixelArgbFloat, 1000, 50, [](int x, int y) {
        return RefPixel{1, x / 1000.0, y / 50.0, 0.5};
    });
    const Rgb one = SampleBicubicWrapped(map.get(), map.code, 0.3, 0.6);
    const Rgb blur3 = SampleEnvMapBlurred<double>(map.get(), map.code, 0.3, 0.6, 1000, 50, 3, 1, 2);
    EXPECT_EQ(blur3.r, one.r);
    EXPECT_EQ(blur3.g, one.g);
    // Blur 10 on a 1000-pixel map: a 1.4-pixel disc, close to the plain read.
    const Rgb blur10 = SampleEnvMapBlurred<double>(map.get(), map.code, 0.3, 0.6, 1000, 50, 10, 1, 2);
    EXPECT_NE(blur10.r, one.r);
    EXPECT_NEAR(blur10.r, one.r, 2e-3);
    EXPECT_EQ(SampleEnvMapBlurred<double>(nullptr, 0, 0.3, 0.6, 1000, 50, 10, 1, 2).r, 0.0);
}

RenderSettings StudioOn() {
    RenderSettings rs{};
    rs.studioLight = 2;
    rs.studioOff = 0;
    rs.studioRefl = 0.8;
    rs.envSize = 1;
    rs.qualityFactor = 0.65;
    rs.envRotationDeg = 30;
    return rs;
}

TEST(EnvLookup, ReflectionFallsBackToStudioThenBlack) {
    RenderSettings rs = StudioOn();
    const double angle = 30 * 3.1415926535 / 180;
    const Rgb studio = SampleEnvReflection<double>(rs, 0.3, -0.2, 20, 4, 5);
    const Rgb direct = SampleStudioBlurred<double>(rs, 0.3, -0.2, angle, 20, 4, 5);
    EXPECT_EQ(studio.g, direct.g);
    EXPECT_GT(studio.g, 0.0);

    rs.studioOff = 1;
    rs.studioLight = 4;
    EXPECT_EQ(SampleEnvReflection<double>(rs, 0.3, -0.2, 20, 4, 5).g, 0.0);
    rs = StudioOn();
    rs.studioRefl = 0.0005;
    EXPECT_EQ(SampleEnvReflection<double>(rs, 0.3, -0.2, 20, 4, 5).g, 0.0);
}

TEST(EnvLookup, EmptyOrUnreadableMapCountsAsAbsent) {
    // A map of zero size (with a data pointer) or of an unsupported format must
    // read like no map at all: the studio, with no division by the map size.
    TestWorld empty = MakeConstantWorld(kPixelArgb8, 4, 4, {1, 1, 1, 1});
    empty.world.width = 0;
    TestWorld flatZeroHeight = MakeConstantWorld(kPixelArgb8, 4, 4, {1, 1, 1, 1});
    flatZeroHeight.world.height = 0;
    const TestWorld unsupported = MakeConstantWorld(kPixelArgb8, 4, 4, {1, 1, 1, 1});
    const RenderSettings base = StudioOn();
    const Rgb studioRefl = SampleEnvReflection<double>(base, 0.1, 0.1, 0, 2, 2);
    const Rgb studioBack = SampleEnvBackdrop<double>(base, 0.1, 0.1, 0.2, 2, 2);
    for (int flat : {0, 1}) {
        const std::pair<const PF_EffectWorld*, int32_t> cases[] = {
            {&empty.world, kPixelArgb8}, {&flatZeroHeight.world, kPixelArgb8},
            {&unsupported.world, kPixelUnsupported}};
        for (const auto& [world, code] : cases) {
            RenderSettings rs = base;
            rs.envFlat = flat;
            rs.envWorld = const_cast<PF_EffectWorld*>(world);
            rs.envFormat = code;
            const Rgb r = SampleEnvReflection<double>(rs, 0.1, 0.1, 0, 2, 2);
            const Rgb b = SampleEnvBackdrop<double>(rs, 0.1, 0.1, 0.2, 2, 2);
            if (flat == 0) {
                EXPECT_EQ(r.g, studioRefl.g);
                EXPECT_EQ(b.g, studioBack.g);
            }
            EXPECT_TRUE(std::isfinite(r.g) && std::isfinite(b.g));
        }
    }
}

TEST(EnvLookup, MapReadsWhenPresent) {
    const TestWorld map = MakeConstantWorld(kPixelArgb16, 64, 32, {1, 0.25, 0.5, 0.75});
    RenderSettings rs = StudioOn();
    rs.envWorld = const_cast<PF_EffectWorld*>(map.get());
    rs.envFormat = map.code;
    for (int flat : {0, 1}) {
        rs.envFlat = flat;
        const Rgb r = SampleEnvReflection<double>(rs, 0.4, -0.7, 50, 300, -20);
        EXPECT_NEAR(r.r, 0.25, 1e-12);
        EXPECT_NEAR(r.b, 0.75, 1e-12);
        const Rgb b = SampleEnvBackdrop<double>(rs, kNaN, kInf, 0.5, 3, 4);
        EXPECT_TRUE(std::isfinite(b.g));
    }
}

// A flat map lies over the frame: a frame supersampled n times reads it at
// the point of the frame each sample lies at, so its n x n samples average
// to the processor's read of the pixel (on a map whose colour is linear
// across the points read), not a map n times smaller.
TEST(EnvLookup, AFlatMapLiesOverTheFrameAtEverySampleOfASupersampledFrame) {
    const TestWorld map = MakeTestWorld(kPixelArgbFloat, 400, 300, [](int x, int y) {
        return RefPixel{1, x / 400.0, y / 300.0, 0.5};
    });
    RenderSettings rs = StudioOn();
    rs.envWorld = const_cast<PF_EffectWorld*>(map.get());
    rs.envFormat = map.code;
    rs.envFlat = 1;
    rs.envOffsetX = 30;
    rs.outputOriginX = 40, rs.outputOriginY = 20;
    for (int n : {2, 4}) {
        RenderSettings fine = rs;
        fine.layerPixelScale = 1.0 / n;
        for (const auto& [x, y] : {std::pair{50, 60}, std::pair{120, 33}}) {
            Rgb sumBackdrop{0, 0, 0}, sumReflection{0, 0, 0};
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    EXPECT_NEAR(EnvOffsetU<double>(fine, n * x + i, 400),
                                EnvOffsetU<double>(rs, x + (i + 0.5) / n - 0.5, 400), 1e-12);
                    const Rgb b = SampleEnvBackdrop<double>(fine, 0.1, -0.05, 0, n * x + i, n * y + j);
                    const Rgb r = SampleEnvReflection<double>(fine, 0.1, -0.05, 0, n * x + i, n * y + j);
                    sumBackdrop.r += b.r / (n * n), sumBackdrop.g += b.g / (n * n);
                    sumReflection.r += r.r / (n * n), sumReflection.g += r.g / (n * n);
                }
            const Rgb b = SampleEnvBackdrop<double>(rs, 0.1, -0.05, 0, x, y);
            const Rgb r = SampleEnvReflection<double>(rs, 0.1, -0.05, 0, x, y);
            EXPECT_NEAR(sumBackdrop.r, b.r, 1e-6) << n;
            EXPECT_NEAR(sumBackdrop.g, b.g, 1e-6) << n;
            EXPECT_NEAR(sumReflection.r, r.r, 1e-6) << n;
        }
    }
}

TEST(EnvLookup, BackdropStudioIgnoresFlatAndUsesATenthOfThePan) {
    RenderSettings rs = StudioOn();
    rs.studioPanU = 0.3;
    rs.studioPanV = -0.2;
    rs.envFlat = 1;
    const Rgb got = SampleEnvBackdrop<double>(rs, 0.2, 0.1, 0.4, 1, 1);
    const Rgb expected = SampleStudio<double>(rs, 0.2, 0.1, 0.4, 0.03, -0.02, 0);
    EXPECT_EQ(got.g, expected.g);
    rs.studioOff = 1;
    EXPECT_EQ(SampleEnvBackdrop<double>(rs, 0.2, 0.1, 0.4, 1, 1).g, 0.0);
}

TEST(EnvLookup, TapAccumulatorReadsTheEnvironmentStraightAhead) {
    // Without a background and with a zero normal, a liquid tap reads the
    // environment backdrop in the view direction.
    RenderSettings rs = StudioOn();
    rs.thickness = 0.5;
    const double dispersion = 0, nx = 0, ny = 0, w = 0.5;
    const int32_t px = 3, py = 4;
    double sr = 0, sg = 0, sb = 0;
    const BackdropTapSums sums{&rs, &dispersion, &nx, &ny, &px, &py, &w, &w, &w, &sr, &sg, &sb};
    AccumulateBackdropTap<double>(sums, 10, 10);
    const Rgb ahead = SampleEnvBackdrop<double>(rs, 0, 0, rs.envRotationDeg * 3.14159265 / 180, px, py);
    EXPECT_DOUBLE_EQ(sg, 0.5 * ahead.g);
    EXPECT_GT(sg, 0.0);
}

}  // namespace

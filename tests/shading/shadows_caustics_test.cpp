// Soft shadow coverage and caustics: deep inside and far away, tap counts per
// quality, the shadow plane's exact-radius rule, caustic worked values, and the
// bound below 1 that a huge plane value must not break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/render_settings.h"
#include "shading/caustics.h"
#include "shading/pixel_access.h"
#include "shading/soft_shadow.h"
#include "shading/surface_normal.h"
#include "tests/shading/test_worlds.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kQualities[] = {0.25, 0.65, 1.0};

// A 400 x 400 world whose centre square 100..300 is opaque glass.
TestWorld SquareGlass() {
    return MakeTestWorld(kPixelArgb8, 400, 400, [](int x, int y) {
        const bool in = x >= 100 && x < 300 && y >= 100 && y < 300;
        return RefPixel{in ? 1.0 : 0.0, 0, 0, 0};
    });
}

TEST(SoftShadow, TapCountsPerQuality) {
    const struct {
        double radius;
        int counts[3];
    } disc[] = {{5, {6, 11, 26}}, {12, {6, 11, 26}}, {20, {110, 110, 110}},
                {12.5, {69, 69, 96}}, {200, {160, 256, 640}}, {0.3, {0, 0, 0}}};
    for (const auto& c : disc) {
        for (int q = 0; q < 3; ++q) {
            EXPECT_EQ(AlphaDiscBlurTapCount(c.radius, kQualities[q]), c.counts[q]) << c.radius << " " << q;
        }
    }
    const struct {
        double r2;
        int counts[3];
    } soft[] = {{5, {8, 11, 23}}, {12, {8, 11, 23}}, {20, {8, 14, 28}}};
    for (const auto& c : soft) {
        for (int q = 0; q < 3; ++q) {
            EXPECT_EQ(SoftAlphaDiscTapCount(c.r2, kQualities[q]), c.counts[q]) << c.r2 << " " << q;
        }
    }
}

TEST(SoftShadow, SmallRadiusIsThePlainReadAndExtremesAreZeroAndOne) {
    const TestWorld glass = SquareGlass();
    EXPECT_EQ(AlphaDiscBlur<double>(glass.get(), glass.code, 100.3, 150.7, 0.3, 1, 2, 0.65),
              WorldAlphaBilinear<double>(glass.get(), glass.code, 100.3, 150.7));
    for (double q : kQualities) {
        for (double r1 : {4.0, 30.0}) {
            EXPECT_NEAR(AlphaDiscBlur<double>(glass.get(), glass.code, 200, 200, r1, 5, 6, q), 1.0, 1e-12);
            EXPECT_EQ(AlphaDiscBlur<double>(glass.get(), glass.code, 20, 380, r1, 5, 6, q), 0.0);
        }
        // Small disc (SoftAlphaDisc) and large one (one-pass blur), no plane.
        for (const auto& [r1, r2] : {std::pair{4.0, 6.0}, std::pair{30.0, 40.0}}) {
            EXPECT_NEAR(SampleSoftAlpha<double>(glass.get(), glass.code, 200, 200, r1, r2, 0, -1, 5, 7, 8, q,
                                                nullptr, 0, 0, 0, 0),
                        1.0, 1e-12);
            EXPECT_EQ(SampleSoftAlpha<double>(glass.get(), glass.code, 30, 370, r1, r2, 0, -1, 5, 7, 8, q,
                                              nullptr, 0, 0, 0, 0),
                      0.0);
        }
        EXPECT_EQ(SoftAlphaDisc<double>(glass.get(), glass.code, 10, 10, 3, 6, 0, -1, 5, 1, 1, q), 0.0);
    }
    EXPECT_EQ(SampleSoftAlpha<double>(nullptr, 0, 200, 200, 4, 6, 0, -1, 5, 7, 8, 1, nullptr, 0, 0, 0, 0),
              0.0);
}

TEST(SoftShadow, JitterIsFixedPerPixel) {
    const TestWorld glass = SquareGlass();
    for (double q : kQualities) {
        const double a = SampleSoftAlpha<double>(glass.get(), glass.code, 98, 150, 5, 7, 0.6, -0.8, 6, 40, 41,
                                                 q, nullptr, 0, 0, 0, 0);
        const double b = SampleSoftAlpha<double>(glass.get(), glass.code, 98, 150, 5, 7, 0.6, -0.8, 6, 40, 41,
                                                 q, nullptr, 0, 0, 0, 0);
        EXPECT_EQ(a, b);
        EXPECT_GT(a, 0.0);
        EXPECT_LT(a, 1.0);
    }
}

TEST(SoftShadow, PlaneIsReadOnlyForItsExactRadius) {
    const TestWorld glass = SquareGlass();
    const int pad = 8, pw = 416, ph = 416;
    const std::vector<float> plane(static_cast<size_t>(pw) * ph, 0.37f);
    const double r1 = 30, r2 = 40, R = SoftAlphaRadius(r1, r2);
    EXPECT_DOUBLE_EQ(R, std::sqrt(0.82 * 1600 + 900));
    const double fromPlane = SampleSoftAlpha<double>(glass.get(), glass.code, 200, 200, r1, r2, 0, -1, 5, 3,
                                                     3, 1.0, plane.data(), pw, ph, pad, R);
    EXPECT_NEAR(fromPlane, 0.37, 1e-7);
    const double otherRadius = SampleSoftAlpha<double>(glass.get(), glass.code, 200, 200, r1, r2, 0, -1, 5, 3,
                                                       3, 1.0, plane.data(), pw, ph, pad, R + 1e-9);
    EXPECT_NEAR(otherRadius, 1.0, 1e-12);
    // Outside the plane: nothing.
    EXPECT_EQ(SampleSoftAlpha<double>(glass.get(), glass.code, -100, 200, r1, r2, 0, -1, 5, 3, 3, 1.0,
                                      plane.data(), pw, ph, pad, R),
              0.0);
    EXPECT_EQ(SampleSoftAlpha<double>(glass.get(), glass.code, kNaN, 200, r1, r2, 0, -1, 5, 3, 3, 1.0,
                                      plane.data(), pw, ph, pad, R),
              0.0);
}

TEST(SoftShadow, NonNumbersStayInRange) {
    const TestWorld glass = SquareGlass();
    for (double b : {kNaN, kInf, -kInf}) {
        for (double q : {kNaN, 0.25, 1.0, 7.0}) {
            const double v[] = {
                AlphaDiscBlur<double>(glass.get(), glass.code, 200, 200, b, 1, 1, q),
                AlphaDiscBlur<double>(glass.get(), glass.code, b, 200, 20, 1, 1, q),
                SoftAlphaDisc<double>(glass.get(), glass.code, 200, 200, b, b, 0, -1, b, 1, 1, q),
                SampleSoftAlpha<double>(glass.get(), glass.code, 200, 200, b, 30, b, -1, 5, 1, 1, q, nullptr,
                                        0, 0, 0, 0)};
            for (double x : v) EXPECT_TRUE(x >= 0 && x <= 1) << b << " " << q;
        }
    }
}

TEST(Caustics, ParamsWorkedValues) {
    for (double intensity : {0.0, 0.4, 1.0}) {
        const CausticsSetup s = CausticsParams<double>(0.1, intensity, 100, 80, 12, 5);
        EXPECT_DOUBLE_EQ(s.size, 0.1);
        EXPECT_EQ(s.h, 0.0);
        EXPECT_EQ(s.distance, 12);
    }
    const CausticsSetup big = CausticsParams<double>(10, 1, 100, 80, 12, 5);
    EXPECT_DOUBLE_EQ(big.h, 1.0);
    EXPECT_DOUBLE_EQ(big.size, 10.0);
    // k = min(72, 80 x 0.65) x 3.2 + 4 = 170.4; box = 1.15 x half + 7.2 + 20 + k.
    EXPECT_DOUBLE_EQ(big.boxHalfW, 115 + 7.2 + 20 + 170.4);
    EXPECT_DOUBLE_EQ(big.boxHalfH, 92 + 7.2 + 20 + 170.4);
}

// The box's margins are lengths of the full-size layer: a frame at pixel
// scale s, whose shape and distance are s times as long, has a box s times as
// large.
TEST(Caustics, ParamsBoxFollowsThePixelScale) {
    for (double size : {0.1, 4.0, 10.0}) {
        for (const auto& [hw, hh] : {std::pair{100.0, 80.0}, std::pair{400.0, 300.0}, std::pair{6.0, 3.0}}) {
            const CausticsSetup full = CausticsParams<double>(size, 0.8, hw, hh, 70, 5);
            for (double s : {0.5, 0.25, 2.0}) {
                const CausticsSetup scaled = CausticsParams<double>(size, 0.8, hw * s, hh * s, 70 * s, 5, s);
                EXPECT_NEAR(scaled.boxHalfW, full.boxHalfW * s, 1e-9) << size << " " << hw << " " << s;
                EXPECT_NEAR(scaled.boxHalfH, full.boxHalfH * s, 1e-9) << size << " " << hw << " " << s;
                EXPECT_EQ(scaled.size, full.size);
            }
        }
    }
}

struct CausticsFixture {
    std::vector<float> field;
    CausticsPlanes planes{};
    BumpSettings bump{};
    CausticsFixture() {
        field.assign(128 * 128, 0.0f);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                const double d = 40 - std::hypot(x - 64, y - 64);
                field[static_cast<size_t>(y) * 128 + x] = static_cast<float>(d > 0 ? d : 0);
            }
        }
        planes = {field.data(), 128, 128, 40.0, nullptr, 0, 0, 0};
    }
    double At(double x, double ior, double intensity, int mode = 0, double size = 5) const {
        return CausticsIntensity<double>(x, 64, 0, 0, 0, ior, 0.5, size, intensity, 5, bump, mode, 0, 0, 0,
                                         planes);
    }
};

TEST(Caustics, IntensityWorkedBehaviour) {
    const CausticsFixture f;
    EXPECT_GT(f.At(64, 1.0, 0.8), 0.0);  // no refraction still lights: 0.5 A + 0.7
    EXPECT_EQ(f.At(64, 1.5, 0.0), 0.0);
    EXPECT_GT(f.At(64, 1.5, 0.8), f.At(64, 1.0, 0.8));
    EXPECT_GT(f.At(64, 1.0, 0.8, 3), f.At(64, 1.0, 0.8, 0));  // Crystal lights without refraction
    EXPECT_GT(f.At(64, 1.5, 0.8), f.At(90, 1.5, 0.8));  // brightest at the dome top
    EXPECT_EQ(f.At(200, 1.5, 0.8), 0.0);                 // beyond the field
    CausticsPlanes none = f.planes;
    none.distField = nullptr;
    EXPECT_EQ(CausticsIntensity<double>(64, 64, 0, 0, 0, 1.5, 0.5, 5, 1, 5, f.bump, 0, 0, 0, 0, none), 0.0);
}

TEST(Caustics, StaysBelowOneEvenForHugePlaneValues) {
    CausticsFixture f;
    for (double x = 0; x < 128; x += 3) {
        for (double ior : {1.0, 1.5, 3.0, 1e9}) {
            const double c = f.At(x, ior, 1.0, 3, 0.1);
            ASSERT_GE(c, 0.0);
            ASSERT_LT(c, 1.0);
        }
    }
    // A caustics plane is normalised to 1, but its values come from outside
    // data; a huge one used to round c / (c + 1) to exactly 1.
    std::vector<float> plane(32 * 32, 3.0e38f);
    plane[5] = std::numeric_limits<float>::quiet_NaN();
    f.planes.causticsField = plane.data();
    f.planes.causticsWidth = 32;
    f.planes.causticsHeight = 32;
    f.planes.causticsPad = 2;
    f.bump.mode = 3;
    f.bump.strength = 5;
    const double c =
        CausticsIntensity<double>(10, 10, 0, 0, 0, 1.5, 0.5, 5, 1, 5, f.bump, 0, 0, 0, 0, f.planes);
    EXPECT_GT(c, 0.99);
    EXPECT_LT(c, 1.0);
    const double nan =
        CausticsIntensity<double>(3, -2, 0, 0, 0, 1.5, 0.5, 5, 1, 5, f.bump, 0, 0, 0, 0, f.planes);
    EXPECT_TRUE(nan >= 0 && nan < 1);
    EXPECT_EQ(CausticsIntensity<double>(kNaN, 10, 0, 0, 0, 1.5, 0.5, 5, 1, 5, f.bump, 0, 0, 0, 0, f.planes),
              0.0);
}

TEST(Caustics, BumpGradientModes) {
    BumpSettings b{};
    b.strength = 0.5;
    b.centreX = 50;
    b.centreY = 50;
    b.halfW = 40;
    b.halfH = 40;
    b.scale = 30;
    b.rotation = 0.3;
    EXPECT_EQ(BumpGradient<double>(b, 10, 10).x, 0.0);  // mode 0
    b.mode = 3;
    const Vec2d noise = BumpGradient<double>(b, 37, 61);
    const Vec2d raw = RotatedNoiseGradient<double>(37, 61, 50, 50, 40, 40, 30, 0, 0.3);
    EXPECT_DOUBLE_EQ(noise.x, 2.0 * raw.x);
    EXPECT_DOUBLE_EQ(noise.y, 2.0 * raw.y);
    b.strength = 0.001;
    EXPECT_EQ(BumpGradient<double>(b, 37, 61).x, 0.0);

    // Glass Texture: the luminance slope of the glass at the rounded pixel.
    const TestWorld ramp = MakeTestWorld(kPixelArgbFloat, 200, 200, [](int x, int) {
        return RefPixel{1, x / 400.0, x / 400.0, x / 400.0};
    });
    b = BumpSettings{};
    b.mode = 1;
    b.strength = 0.25;
    b.glassWorld = ramp.get();
    b.glassCode = ramp.code;
    EXPECT_NEAR(BumpGradient<double>(b, 100.4, 120).x, 1.0 / 400, 1e-8);  // float pixels
    EXPECT_NEAR(BumpGradient<double>(b, 100.4, 120).y, 0.0, 1e-12);
    EXPECT_EQ(BumpGradient<double>(b, kNaN, 12).x, 0.0);
    EXPECT_EQ(BumpGradient<double>(b, 1e30, 12).x, 0.0);

    // Bump Layer without a bump world: flat.
    b.mode = 2;
    EXPECT_EQ(BumpGradient<double>(b, 10, 12).x, 0.0);
    b.bumpWorld = ramp.get();
    b.bumpCode = ramp.code;
    b.offsetX = 5;
    EXPECT_NEAR(BumpGradient<double>(b, 95, 120).x, 1.0 / 400, 1e-8);
}

// At Half the layer's pixels are two of the full-size layer's: every bump
// still takes its slope per pixel of the full-size layer, so a reduced frame
// shows the bump as steep as the full one does, not twice as steep. A gentle
// luma, box-averaged as the host reduces a layer, against the full layer's
// slope at the same point.
TEST(Caustics, AtHalfEveryBumpKeepsTheFullFramesSlope) {
    auto luma = [](double x, double y) { return 0.5 + 0.3 * std::sin(0.11 * x) * std::cos(0.07 * y); };
    const TestWorld full = MakeTestWorld(kPixelArgbFloat, 160, 160, [&](int x, int y) {
        const double v = luma(x, y);
        return RefPixel{1, v, v, v};
    });
    const TestWorld half = MakeTestWorld(kPixelArgbFloat, 80, 80, [&](int x, int y) {
        const double v = (luma(2 * x, 2 * y) + luma(2 * x + 1, 2 * y) + luma(2 * x, 2 * y + 1) +
                          luma(2 * x + 1, 2 * y + 1)) / 4;
        return RefPixel{1, v, v, v};
    });
    BumpSettings cpu{};
    cpu.strength = 0.5, cpu.centreX = 48, cpu.centreY = 40, cpu.halfW = 150, cpu.halfH = 120, cpu.scale = 10;
    cpu.glassWorld = cpu.bumpWorld = full.get();
    cpu.glassCode = cpu.bumpCode = full.code;
    BumpSettings reduced = cpu;
    reduced.glassWorld = reduced.bumpWorld = half.get();
    reduced.glassCode = reduced.bumpCode = half.code;
    reduced.centreX = cpu.centreX / 2, reduced.centreY = cpu.centreY / 2;
    reduced.halfW = cpu.halfW / 2, reduced.halfH = cpu.halfH / 2;
    reduced.fullPixel = 0.5;
    for (int mode : {1, 2, 3}) {
        cpu.mode = reduced.mode = mode;
        for (const auto& [x, y] : {std::pair{20, 24}, std::pair{40, 31}, std::pair{55, 50}}) {
            // The half pixel is the full pixels 2 x and 2 x + 1: their mean
            // (away from the band along the layer's border that the bump
            // layer's reads mirror).
            Vec2d want{0, 0};
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const Vec2d g = BumpGradient<double>(cpu, 2 * x + i, 2 * y + j);
                    want.x += g.x / 4, want.y += g.y / 4;
                }
            const Vec2d got = BumpGradient<double>(reduced, x, y);
            const double scale = std::max(std::hypot(want.x, want.y), 1e-3);
            EXPECT_NEAR(got.x, want.x, 0.15 * scale) << "mode " << mode << " at " << x << "," << y;
            EXPECT_NEAR(got.y, want.y, 0.15 * scale) << "mode " << mode << " at " << x << "," << y;
        }
    }
}

// On a frame supersampled n times the glass pixels are the samples of the
// layer's (the glass repeats each layer pixel n x n times); every bump reads
// as the processor's at the point each sample lies at, so the slope is the
// processor's picture sampled finer, not a bump n times smaller or flatter.
TEST(Caustics, ASupersampledGlassReadsEveryBumpAtItsSamplesPoint) {
    auto luma = [](int x, int y) { return 0.5 + 0.3 * std::sin(0.7 * x) * std::cos(0.45 * y); };
    const TestWorld layer = MakeTestWorld(kPixelArgbFloat, 24, 24, [&](int x, int y) {
        const double v = luma(x, y);
        return RefPixel{1, v, v, v};
    });
    for (int n : {2, 4}) {
        const TestWorld samples = MakeTestWorld(kPixelArgbFloat, 24 * n, 24 * n, [&](int x, int y) {
            const double v = luma(x / n, y / n);
            return RefPixel{1, v, v, v};
        });
        BumpSettings cpu{};
        cpu.strength = 0.5, cpu.centreX = 11, cpu.centreY = 12.5, cpu.halfW = 30, cpu.halfH = 25;
        cpu.scale = 90, cpu.rotation = 0.3, cpu.evolution = 2;
        cpu.glassWorld = cpu.bumpWorld = layer.get();
        cpu.glassCode = cpu.bumpCode = layer.code;
        cpu.offsetX = 1.25, cpu.offsetY = -0.5;
        BumpSettings gpu = cpu;
        gpu.glassWorld = samples.get(), gpu.glassCode = samples.code;
        gpu.centreX = n * cpu.centreX + (n - 1) / 2.0, gpu.centreY = n * cpu.centreY + (n - 1) / 2.0;
        gpu.halfW = n * cpu.halfW, gpu.halfH = n * cpu.halfH;
        gpu.layerStep = 1.0 / n, gpu.fullPixel = n;
        for (int mode : {1, 2, 3}) {
            cpu.mode = gpu.mode = mode;
            for (const auto& [x, y] : {std::pair{5, 7}, std::pair{12, 3}, std::pair{18, 16}})
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        // Glass Texture reads whole pixels: the sample's own.
                        const double px = mode == 1 ? x : x + (i + 0.5) / n - 0.5;
                        const double py = mode == 1 ? y : y + (j + 0.5) / n - 0.5;
                        const Vec2d want = BumpGradient<double>(cpu, px, py);
                        const Vec2d got = BumpGradient<double>(gpu, n * x + i, n * y + j);
                        EXPECT_NEAR(got.x, want.x, 1e-9) << "mode " << mode << " n=" << n << " " << x << "," << y;
                        EXPECT_NEAR(got.y, want.y, 1e-9) << "mode " << mode << " n=" << n << " " << x << "," << y;
                    }
        }
    }
}

}  // namespace

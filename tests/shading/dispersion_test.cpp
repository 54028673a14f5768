// Dispersion readers: uniform backdrops read back unchanged, fringes and fades.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shading/backdrop_samplers.h"
#include "shading/dispersion.h"
#include "test_worlds.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Dispersion, UniformBackdropReadsBackUnchanged) {
    for (int32_t code : kSupportedCodes) {
        const TestWorld t = MakeConstantWorld(code, 200, 200, {1.0, 0.4, 0.4, 0.4});
        const double grey = t.At(0, 0).r;
        for (double s : {0.1, 0.3, 1.0, 5.0, 20.0}) {
            const Rgb a = SampleSpectral<double>(t.get(), code, 100.3, 99.1, 0.6, 0.8, s, 1.0);
            const Rgb b = SampleSpectralBicubic<double>(t.get(), code, 100.3, 99.1, 0.6, 0.8, s, 1.0);
            const Rgb c = SampleDispersion<double>(t.get(), code, 100.3, 99.1, 0.6, 0.8, s, 2.0);
            for (double v : {a.r, a.g, a.b, b.r, b.g, b.b, c.r, c.g, c.b}) EXPECT_NEAR(v, grey, 1e-9) << s;
        }
    }
}

TEST(Dispersion, SpectralGreenGuardDarkensGreenFringes) {
    const TestWorld green = MakeConstantWorld(kPixelArgbFloat, 100, 100, {1.0, 0.0, 1.0, 0.0});
    const Rgb black = SampleSpectral<double>(green.get(), green.code, 50, 50, 1, 0, 4.0, 1.0);
    EXPECT_EQ(black.r, 0.0);
    EXPECT_EQ(black.g, 0.0);
    EXPECT_EQ(black.b, 0.0);

    const TestWorld tinted = MakeConstantWorld(kPixelArgbFloat, 100, 100, {1.0, 0.25, 0.5, 0.25});
    const Rgb p = SampleSpectral<double>(tinted.get(), tinted.code, 50, 50, 1, 0, 4.0, 1.0);  // p = 0.5
    EXPECT_NEAR(p.r, 0.125, 1e-12);
    EXPECT_NEAR(p.g, 0.25, 1e-12);
    EXPECT_NEAR(p.b, 0.125, 1e-12);

    // Strength 0.3 fades half-way (SmoothStep01(0.5)) from the plain read.
    const Rgb half = SampleSpectral<double>(green.get(), green.code, 50, 50, 1, 0, 0.3, 1.0);
    EXPECT_NEAR(half.g, 0.5, 1e-12);
    const Rgb halfBicubic = SampleSpectralBicubic<double>(green.get(), green.code, 50, 50, 1, 0, 0.3, 1.0);
    EXPECT_NEAR(halfBicubic.g, 0.5, 1e-12);
}

// The fade-in is a length of the full-size layer: a host layer at Half holds
// the same spread in half as many of its pixels and fades as far, at Half and
// Quarter alike (pure green reads black through the guard, so green is the
// plain read's share).
TEST(Dispersion, SpectralFadeInIsALengthOfTheFullSizeLayer) {
    const TestWorld green = MakeConstantWorld(kPixelArgbFloat, 100, 100, {1.0, 0.0, 1.0, 0.0});
    for (const double full : {0.12, 0.3, 0.45}) {
        const double atFull = SampleSpectral<double>(green.get(), green.code, 50, 50, 1, 0, full, 1.0).g;
        ASSERT_GT(atFull, 0.05);
        ASSERT_LT(atFull, 0.95);
        for (const double unit : {0.5, 0.25}) {
            EXPECT_NEAR(SampleSpectral<double>(green.get(), green.code, 50, 50, 1, 0, full * unit, unit).g, atFull,
                        1e-12)
                << full << " at " << unit;
            EXPECT_NEAR(SampleSpectralBicubic<double>(green.get(), green.code, 50, 50, 1, 0, full * unit, unit).g,
                        atFull, 1e-12)
                << full << " at " << unit;
        }
    }
}

// The guard sets in over 0.01 of green above its threshold (1.18 x 0.4 + 0.02
// = 0.492 over red and blue 0.4): no step there for the last bit of a 16-bit or
// float footage value to flip, and the full darkening from 0.502 on.
TEST(Dispersion, SpectralGreenGuardSetsInWithoutAStep) {
    double lastG = 0.0, lastOut = 0.0;
    for (double g = 0.49; g < 0.506; g += 1e-4) {
        const TestWorld w = MakeConstantWorld(kPixelArgbFloat, 40, 40, {1.0, 0.4, g, 0.4});
        const double red = w.At(0, 0).r, green = w.At(0, 0).g;  // as stored, in single precision
        const double out = SampleSpectral<double>(w.get(), w.code, 20, 20, 1, 0, 4.0, 1.0).g;
        const double threshold = 1.18 * red + 0.02, p = 1.0 - (green - red) / green;
        if (green <= threshold - 1e-9) {
            EXPECT_NEAR(out, green, 1e-12) << g;  // below the threshold: untouched
        } else if (green >= threshold + 0.01) {
            EXPECT_NEAR(out, green * p, 1e-12) << g;  // the guard's full darkening
        }
        if (lastG > 0.0) {
            // Never steeper than the ramp allows: 1.5 / 0.01 of the darkening.
            EXPECT_LE(std::fabs(out - lastOut), (green - lastG) * (1.0 + 150.0 * (1.0 - p) * green) + 1e-9) << g;
        }
        lastG = green;
        lastOut = out;
    }
}

// Red is taken from the +s end and blue from the -s end of the direction.
TEST(Dispersion, ChannelsSplitAlongTheDirection) {
    const TestWorld ramp = MakeTestWorld(kPixelArgbFloat, 300, 300, [](int x, int) {
        const double v = x / 300.0;
        return RefPixel{1.0, v, v, v};
    });
    const Rgb plain = SampleBilinearExtended<double>(ramp.get(), ramp.code, 150, 150);
    for (const Rgb c : {SampleDispersion<double>(ramp.get(), ramp.code, 150, 150, 1, 0, 30, 0),
                        SampleSpectral<double>(ramp.get(), ramp.code, 150, 150, 1, 0, 30, 1.0)}) {
        EXPECT_GT(c.r, plain.r + 0.01);
        EXPECT_LT(c.b, plain.b - 0.01);
        EXPECT_NEAR(c.g, plain.g, 1e-6);  // green's weights are symmetric
    }
    const Rgb flipped = SampleDispersion<double>(ramp.get(), ramp.code, 150, 150, -1, 0, 30, 0);
    EXPECT_LT(flipped.r, plain.r);
}

// A tap past the world's edge reads the world edge-extended, as the plain
// backdrop reads do: a uniform backdrop stays uniform however far the taps
// reach, and never turns black.
TEST(Dispersion, TapsLeavingTheWorld) {
    const TestWorld t = MakeConstantWorld(kPixelArgb8, 100, 100, {1.0, 0.6, 0.6, 0.6});
    const double c = t.At(0, 0).r;
    struct Case {
        double x, y, dx, dy, s;
    } cases[] = {{97, 50, 1, 0, 4}, {99.5, 50, 1, 0, 2}, {50, 2, 0, -1, 30}, {3, 97, -0.6, 0.8, 250}};
    for (const Case& k : cases) {
        for (const Rgb out : {SampleDispersion<double>(t.get(), t.code, k.x, k.y, k.dx, k.dy, k.s, 0.5 * k.s),
                              SampleSpectral<double>(t.get(), t.code, k.x, k.y, k.dx, k.dy, k.s, 1.0),
                              SampleSpectralBicubic<double>(t.get(), t.code, k.x, k.y, k.dx, k.dy, k.s, 1.0)}) {
            EXPECT_NEAR(out.r, c, 1e-9) << k.x << "," << k.y << " s " << k.s;
            EXPECT_NEAR(out.g, c, 1e-9) << k.x << "," << k.y << " s " << k.s;
            EXPECT_NEAR(out.b, c, 1e-9) << k.x << "," << k.y << " s " << k.s;
        }
    }
    // On a ramp, an outside tap reads what the edge-extended read gives there.
    const TestWorld ramp = MakeTestWorld(kPixelArgbFloat, 100, 100, [](int x, int) {
        const double v = x / 100.0;
        return RefPixel{1.0, v, v, v};
    });
    const Rgb green = SampleSpectral<double>(ramp.get(), ramp.code, 98, 40, 1, 0, 6, 1.0);
    const double taps[5] = {-1, -0.5, 0, 0.5, 1}, wg[5] = {0.42741, 0.80849, 1.0, 0.80849, 0.42741};
    double want = 0;
    for (int k = 0; k < 5; ++k)
        want += wg[k] * SampleBilinearExtended<double>(ramp.get(), ramp.code, 98 + 6 * taps[k], 40).g;
    EXPECT_NEAR(green.g, want / 3.4718, 1e-9);
    // Tiny strengths are the plain read.
    EXPECT_EQ(SampleDispersion<double>(t.get(), t.code, 99.9, 50, 1, 0, 0.01, 0).r,
              SampleBilinearExtended<double>(t.get(), t.code, 99.9, 50).r);
}

TEST(Dispersion, BrokenInputsNeverReachThePixels) {
    const TestWorld t = MakeConstantWorld(kPixelArgb16, 50, 50, {1.0, 0.5, 0.5, 0.5});
    const Rgb plain = SampleBilinearExtended<double>(t.get(), t.code, 20, 20);
    EXPECT_EQ(SampleSpectral<double>(t.get(), t.code, 20, 20, 1, 0, kNaN, 1.0).r, plain.r);
    EXPECT_EQ(SampleSpectral<double>(t.get(), t.code, kNaN, 20, 1, 0, 3, 1.0).r, 0.0);
    EXPECT_EQ(SampleDispersion<double>(t.get(), t.code, 20, 20, kNaN, 0, 3, 1).r, 0.0);
    EXPECT_NEAR(SampleDispersion<double>(t.get(), t.code, 20, 20, 1, 0, 1e300, 1e300).g, 0.5, 1e-12);
    const Rgb crossNaN = SampleDispersion<double>(t.get(), t.code, 20, 20, 1, 0, 3, kNaN);
    EXPECT_NEAR(crossNaN.g, 0.5, 1e-12);
    const Rgb spectralHuge = SampleSpectral<double>(t.get(), t.code, 20, 20, 1, 0, 1e300, 1.0);
    EXPECT_TRUE(std::isfinite(spectralHuge.r));
    EXPECT_EQ(SampleSpectral<double>(nullptr, 0, 20, 20, 1, 0, 3, 1.0).r, 0.0);
    EXPECT_EQ(SampleDispersion<double>(t.get(), kPixelUnsupported, 20, 20, 1, 0, 3, 1).r, 0.0);
}

}  // namespace

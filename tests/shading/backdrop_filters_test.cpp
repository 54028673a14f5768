// Backdrop filters, the fast disc sum and the tap accumulators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/render_settings.h"
#include "shading/backdrop_filters.h"
#include "shading/backdrop_samplers.h"
#include "shading/backdrop_taps.h"
#include "shading/disc_tables.h"
#include "shading/dispersion.h"
#include "shading/environment_lookup.h"
#include "test_worlds.h"

namespace {

// Checks the background readers against simpler readers or coordinates worked out by hand, on
// small generated worlds. The filters are held against plain bilinear reads, and SumBilinearTaps
// against one such read per tap, including the cases it must refuse. The tap accumulators run on a
// fixture whose sums point at its own fields, so a test changes a field and the next tap sees it.
// Results are compared exactly where the same reader should have run, and within a tolerance
// elsewhere.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each colour channel follows its own pattern, so a swapped axis or channel changes the result.
// The last one steps in ninths: x = 1, y = 0 gives 3 / 9, and x = 0, y = 1 gives 7 / 9.
RefPixel Wavy(int x, int y) {
    return RefPixel{1.0, 0.5 + 0.45 * std::sin(x * 0.3 + y * 0.1), 0.5 + 0.45 * std::cos(y * 0.25),
                    ((x * 13 + y * 7) % 10) / 9.0};
}

TEST(BackdropFilters, FlatBackgroundPassesThroughUnchanged) {
    for (int32_t code : kSupportedCodes) {
        const TestWorld t = MakeConstantWorld(code, 60, 60, {1.0, 0.3, 0.6, 0.9});
        // Neither value is the expected one, so the function has to write both: without a gradient
        // the direction falls back to (1, 0).
        double dx = 0, dy = 7;
        EXPECT_EQ(LumaGradientDir<double>(t.get(), code, 30.2, 29.9, &dx, &dy), 0.0);
        EXPECT_EQ(dx, 1.0);
        EXPECT_EQ(dy, 0.0);
        const Rgb adaptive = SampleBackgroundAdaptive(t.get(), code, 30.2, 29.9, 2.5);
        const Rgb base = SampleBackgroundFiltered(t.get(), code, 30.2, 29.9, 0.7);
        EXPECT_EQ(adaptive.r, base.r);
        // Compared with the stored pixel and not with 0.6, because integer formats round: in 8
        // bits 0.3 would need the level 76.5.
        EXPECT_NEAR(adaptive.g, t.At(0, 0).g, 1e-12);
        Rgb c{t.At(0, 0).r, t.At(0, 0).g, t.At(0, 0).b};
        SharpenSampleCas<double>(t.get(), code, 30.2, 29.9, 1.0, 1.0, c);
        EXPECT_NEAR(c.r, t.At(0, 0).r, 1e-12);
        EXPECT_NEAR(c.b, t.At(0, 0).b, 1e-12);
    }
}

TEST(BackdropFilters, AdaptiveReadIsPlainWithoutMagnification) {
    const TestWorld t = MakeTestWorld(kPixelArgb16, 70, 50, Wavy);
    // Runs past both sides of the 70-pixel world, so the reads beyond the edge have to agree as
    // well.
    for (double x = -5; x < 75; x += 3.7) {
        const Rgb plain = SampleBilinearExtended<double>(t.get(), t.code, x, 20.4);
        // Up to 1.15 the read stays plain, to the last bit; NaN counts as no magnification.
        for (double d : {0.5, 1.0, 1.15, kNaN}) {
            EXPECT_EQ(SampleBackgroundAdaptive(t.get(), t.code, x, 20.4, d).r, plain.r);
        }
        EXPECT_EQ(SampleBackgroundFiltered(t.get(), t.code, x, 20.4, 0.0005).g, plain.g);
    }
}

TEST(BackdropFilters, EdgeDirectionRunsAlongTheEdge) {
    // Vertical black-white edge: the gradient is along x, the edge along y.
    const TestWorld t = MakeTestWorld(kPixelArgb8, 60, 60, [](int x, int) {
        // Pixel 29 is black and pixel 30 white, so the read at 29.5 sits on the step.
        const double v = x < 30 ? 0.0 : 1.0;
        return RefPixel{1.0, v, v, v};
    });
    double dx = 0, dy = 0;
    const double s = LumaGradientDir<double>(t.get(), t.code, 29.5, 30, &dx, &dy);
    EXPECT_EQ(s, 1.0);
    EXPECT_NEAR(dx, 0.0, 1e-12);
    // An edge has no preferred sense, so dy may be 1 or -1.
    EXPECT_NEAR(std::fabs(dy), 1.0, 1e-12);
}

TEST(BackdropFilters, SharpenStaysWithinTheNeighbourhood) {
    const TestWorld t = MakeTestWorld(kPixelArgbFloat, 40, 40, [](int x, int y) {
        // The first colour is a checkerboard, the second a step at x = 20 that the loop crosses
        // from 15 to 25.
        const double v = (x + y) % 2 ? 0.9 : 0.1;
        return RefPixel{1.0, v, x < 20 ? 0.0 : 1.0, 0.5};
    });
    for (double x = 15.0; x < 25.0; x += 0.45) {
        const double y = 12.3;
        Rgb c = SampleBilinearExtended<double>(t.get(), t.code, x, y);
        const Rgb n = SampleBilinearExtended<double>(t.get(), t.code, x, y - 1),
                  s = SampleBilinearExtended<double>(t.get(), t.code, x, y + 1);
        const Rgb w = SampleBilinearExtended<double>(t.get(), t.code, x - 1, y),
                  e = SampleBilinearExtended<double>(t.get(), t.code, x + 1, y);
        // The bounds must be taken before the sharpening, which rewrites c in place. Far from the
        // step they coincide: at x = 15 all five greens are 0, so no overshoot at all is allowed.
        const double lo = std::fmin(std::fmin(std::fmin(n.g, s.g), std::fmin(w.g, e.g)), c.g);
        const double hi = std::fmax(std::fmax(std::fmax(n.g, s.g), std::fmax(w.g, e.g)), c.g);
        SharpenSampleCas<double>(t.get(), t.code, x, y, 1.0, 0.8, c);
        EXPECT_GE(c.g, lo - 1e-12) << x;
        EXPECT_LE(c.g, hi + 1e-12) << x;
    }
    Rgb untouched{0.3, 0.3, 0.3};
    // An amount of 0 and a missing world both leave the colour as it was.
    SharpenSampleCas<double>(t.get(), t.code, 20, 12, 1.0, 0.0, untouched);
    SharpenSampleCas<double>(nullptr, 0, 20, 12, 1.0, 1.0, untouched);
    EXPECT_EQ(untouched.r, 0.3);
}

TEST(SumBilinearTaps, MatchesOneBilinearReadPerTapInside) {
    const TestWorld t = MakeTestWorld(kPixelArgb8, 300, 200, Wavy);
    struct Disc {
        const double* table;
        int n;
    };
    // The y offsets start 24 places into every table, also in those with 18 or 8 taps, so the
    // offset does not follow the tap count.
    for (const Disc& d : {Disc{DiscSamples24, 24}, Disc{DiscSamples18, 18}, Disc{DiscSamples8, 8}}) {
        for (double c : {0.5, 3.0, 11.7}) {
            Rgb sums{};
            ASSERT_TRUE(
                SumBilinearTaps<double>(t.get(), t.code, 150.3, 100.6, c, d.table, d.table + 24, d.n, sums));
            Rgb ref{0, 0, 0};
            for (int k = 0; k < d.n; ++k) {
                // Tap k lies at the centre plus the radius times its table offset. The reference
                // is a plain total: the sums are not divided by the number of taps.
                const Rgb s = SampleBilinearExtended<double>(t.get(), t.code, 150.3 + c * d.table[k],
                                                             100.6 + c * d.table[24 + k]);
                ref.r += s.r, ref.g += s.g, ref.b += s.b;
            }
            EXPECT_NEAR(sums.r, ref.r, 1e-12);
            EXPECT_NEAR(sums.g, ref.g, 1e-12);
            EXPECT_NEAR(sums.b, ref.b, 1e-12);
        }
    }
    // With no taps the call still succeeds and writes 0 over the 5, so the sums are set and not
    // added to.
    Rgb empty{5, 5, 5};
    EXPECT_TRUE(
        SumBilinearTaps<double>(t.get(), t.code, 150, 100, 2, DiscSamples8, DiscSamples8 + 24, 0, empty));
    EXPECT_EQ(empty.r, 0.0);
}

TEST(SumBilinearTaps, RefusesWheneverATapCouldLeaveTheWorld) {
    const TestWorld argb8 = MakeTestWorld(kPixelArgb8, 300, 200, Wavy);  // margin 16
    const TestWorld bgra8 = MakeTestWorld(kPixelBgra8, 300, 200, Wavy);
    const TestWorld deep = MakeTestWorld(kPixelArgb16, 300, 200, Wavy);
    const TestWorld flt = MakeTestWorld(kPixelArgbFloat, 300, 200, Wavy);
    const TestWorld tiny = MakeTestWorld(kPixelArgb8, 2, 2, Wavy);
    struct Case {
        const char* what;
        const TestWorld* t;
        // Centre and radius. The wide disc fits across, 60 to 240, but reaches up to y = 10,
        // inside the margin. A radius of -5 at x = 20 still reaches 15, though 20 - (-5) = 25
        // looks well inside. NaN makes every ordered comparison false, so a check that only looks
        // for values outside the range would let it through.
        double x, y, c;
    } cases[] = {
        {"16-bit", &deep, 150, 100, 2},        {"float", &flt, 150, 100, 2},
        {"BGRA", &bgra8, 150, 100, 2},         {"tiny", &tiny, 1, 1, 0},
        {"left band", &argb8, 18.5, 100, 2},   {"right band", &argb8, 281, 100, 2},
        {"top band", &argb8, 150, 17, 2},      {"bottom band", &argb8, 150, 182.5, 2},
        {"wide disc", &argb8, 150, 100, 90},   {"negative radius", &argb8, 20, 100, -5},
        {"NaN x", &argb8, kNaN, 100, 2},       {"NaN y", &argb8, 150, kNaN, 2},
        {"NaN radius", &argb8, 150, 100, kNaN}, {"infinite", &argb8, INFINITY, 100, 2},
        {"huge", &argb8, 1e300, -1e300, 2},
    };
    for (const Case& c : cases) {
        // A refusal must leave the sums untouched, which the 9 shows.
        Rgb sums{9, 9, 9};
        EXPECT_FALSE(SumBilinearTaps<double>(c.t->get(), c.t->code, c.x, c.y, c.c, DiscSamples24,
                                             DiscSamples24 + 24, 24, sums))
            << c.what;
        EXPECT_EQ(sums.r, 9.0) << c.what;
    }
    Rgb sums{};
    EXPECT_FALSE(SumBilinearTaps<double>(argb8.get(), kPixelUnsupported, 150, 100, 2, DiscSamples8,
                                         DiscSamples8 + 24, 8, sums));
    EXPECT_FALSE(
        SumBilinearTaps<double>(nullptr, kPixelArgb8, 150, 100, 2, DiscSamples8, DiscSamples8 + 24, 8, sums));
    // The accepted counterpart of the left band: 19 - 2 = 17 passes, while 18.5 - 2 = 16.5 is
    // refused above.
    EXPECT_TRUE(SumBilinearTaps<double>(argb8.get(), argb8.code, 19, 19, 2, DiscSamples24, DiscSamples24 + 24,
                                        24, sums));
}

// One kernel frame's accumulator context.
struct TapFixture {
    TestWorld bg = MakeTestWorld(kPixelArgbFloat, 120, 90, Wavy);
    RenderSettings rs{};
    // The normal has length 1 (0.36 + 0.64), and its unequal parts with opposite signs show a swap
    // or a lost sign.
    double dispersion = 0.0, nx = 0.6, ny = -0.8;
    int32_t px = 17, py = 23;
    // Different weights reveal swapped channels; being powers of two, they scale without rounding,
    // so exact comparison holds.
    double wr = 1.0, wg = 0.5, wb = 0.25;
    double sr = 0.0, sg = 0.0, sb = 0.0;
    // Holds the addresses of the fields above, so they can be changed between taps. A copy of the
    // fixture would still point into the one it was copied from.
    BackdropTapSums sums{&rs, &dispersion, &nx, &ny, &px, &py, &wr, &wg, &wb, &sr, &sg, &sb};
    TapFixture() {
        rs.backgroundWorld = &bg.world;
        rs.backgroundFormat = bg.code;
        rs.bgOffsetX = 3.0;
        rs.bgOffsetY = -2.0;
        rs.thickness = 0.5;
        rs.envRotationDeg = 90.0;
    }
};

TEST(BackdropTaps, MapIntoTheBackgroundAndWeighTheChannels) {
    TapFixture f;
    AccumulateBackdropTap<double>(f.sums, 40.25, 30.5);
    // The background offset (3, -2) moves the tap from (40.25, 30.5) to (43.25, 28.5).
    const Rgb a = SampleBilinearExtended<double>(f.bg.get(), f.bg.code, 43.25, 28.5);
    EXPECT_EQ(f.sr, a.r);
    EXPECT_EQ(f.sg, 0.5 * a.g);
    EXPECT_EQ(f.sb, 0.25 * a.b);

    AccumulateBackdropTapBicubic<double>(f.sums, 40.25, 30.5);  // adds to the same sums
    const Rgb b = SampleBicubicClamped<double>(f.bg.get(), f.bg.code, 43.25, 28.5);
    EXPECT_EQ(f.sr, a.r + b.r);

    f.sr = 0;
    f.rs.bgMapOn = 1;
    const double affine[6] = {0.5, 0.25, -0.25, 2.0, 10.0, 1.0};
    std::copy(std::begin(affine), std::end(affine), f.rs.bgAffine);
    AccumulateBackdropTap<double>(f.sums, 40.0, 20.0);
    // With the map on, the affine replaces the offset: x = 20 + 5 + 10 = 35 and y = -10 + 40 + 1 =
    // 31, with no 3 or -2 added.
    EXPECT_EQ(f.sr, SampleBilinearExtended<double>(f.bg.get(), f.bg.code, 0.5 * 40 + 0.25 * 20 + 10,
                                                   -0.25 * 40 + 2.0 * 20 + 1)
                        .r);

    f.sr = 0;
    f.dispersion = 2.5;
    AccumulateBackdropTap<double>(f.sums, 40.0, 20.0);
    // Any dispersion switches to the spectral read at the same mapped point (35, 31), spread along
    // the normal.
    EXPECT_EQ(f.sr, SampleSpectral<double>(f.bg.get(), f.bg.code, 35.0, 31.0, 0.6, -0.8, 2.5, 1.0).r);
    f.sr = 0;
    AccumulateBackdropTapBicubic<double>(f.sums, 40.0, 20.0);
    EXPECT_EQ(f.sr, SampleSpectralBicubic<double>(f.bg.get(), f.bg.code, 35.0, 31.0, 0.6, -0.8, 2.5, 1.0).r);
}

// An environment map in flat mapping, which every argument of the lookup moves:
// the direction, the rotation and the output pixel.
struct EnvFixture : TapFixture {
    TestWorld env = MakeTestWorld(kPixelArgbFloat, 64, 48, Wavy);
    // The base constructor has already set the background, so a test that wants the environment
    // has to remove it.
    EnvFixture() {
        rs.envWorld = &env.world;
        rs.envFormat = env.code;
        rs.envFlat = 1;
    }
};

TEST(BackdropTaps, WithoutABackgroundTheEnvironmentShowsThrough) {
    EnvFixture f;
    f.rs.backgroundWorld = nullptr;
    AccumulateBackdropTap<double>(f.sums, 40, 30);
    // The normal scaled by -(0.9 thickness + 0.5), the rotation in radians and
    // the output pixel.
    const double k = 0.9 * 0.5 + 0.5;
    // k is 0.95, so the normal (0.6, -0.8) becomes the direction (-0.57, 0.76).
    const Rgb env = SampleEnvBackdrop<double>(f.rs, -k * 0.6, k * 0.8, M_PI / 2, 17, 23);
    // These three make sure that the lookup reacts to a swapped pixel, a flipped direction and a
    // missing rotation; otherwise the match below could hide such a mistake.
    ASSERT_NE(env.r, SampleEnvBackdrop<double>(f.rs, -k * 0.6, k * 0.8, M_PI / 2, 23, 17).r);
    ASSERT_NE(env.r, SampleEnvBackdrop<double>(f.rs, k * 0.6, -k * 0.8, M_PI / 2, 17, 23).r);
    ASSERT_NE(env.r, SampleEnvBackdrop<double>(f.rs, -k * 0.6, k * 0.8, 0.0, 17, 23).r);
    EXPECT_NEAR(f.sr, env.r, 1e-7);
    EXPECT_NEAR(f.sg, 0.5 * env.g, 1e-7);
    EXPECT_NEAR(f.sb, 0.25 * env.b, 1e-7);
    // A zero normal looks straight ahead of the pixel.
    f.nx = f.ny = 0.0;
    f.sr = f.sg = f.sb = 0.0;
    AccumulateBackdropTapBicubic<double>(f.sums, 40, 30);
    // Only the direction drops to zero; the rotation and the pixel still take part.
    EXPECT_NEAR(f.sr, SampleEnvBackdrop<double>(f.rs, 0, 0, M_PI / 2, 17, 23).r, 1e-7);
    // No map and the studio off: the tap adds black.
    f.rs.envWorld = nullptr;
    f.rs.studioOff = 1;
    f.sr = 0;
    AccumulateBackdropTap<double>(f.sums, 40, 30);
    EXPECT_EQ(f.sr, 0.0);
}

// A background that is there but cannot be read (no rows, no pixels, an
// unsupported format) reads black, as the background samplers do; the
// environment shows through only where there is no background at all.
TEST(BackdropTaps, AnUnreadableBackgroundReadsBlackNotTheEnvironment) {
    // An environment is present on purpose: falling back to it would show up as colour in the
    // sums.
    EnvFixture f;
    // Copies of the world's header, each spoiled in one field, while the fixture's own world stays
    // readable for the third case.
    PF_EffectWorld empty = f.bg.world, noPixels = f.bg.world;
    empty.height = 0;
    noPixels.data = nullptr;
    struct Case {
        PF_EffectWorld* world;
        int32_t code;
    };
    for (const Case& c : {Case{&empty, f.bg.code}, Case{&noPixels, f.bg.code}, Case{&f.bg.world, kPixelUnsupported}}) {
        // Zero takes the plain reads, 2.5 the spectral ones.
        for (double dispersion : {0.0, 2.5}) {
            f.sr = f.sg = f.sb = 0;
            f.dispersion = dispersion;
            f.rs.backgroundWorld = c.world;
            f.rs.backgroundFormat = c.code;
            AccumulateBackdropTap<double>(f.sums, 40, 30);
            AccumulateBackdropTapBicubic<double>(f.sums, 40, 30);
            EXPECT_EQ(f.sr + f.sg + f.sb, 0.0);
        }
    }
}

TEST(BackdropTaps, NonFiniteTapsAddNothing) {
    TapFixture f;
    AccumulateBackdropTap<double>(f.sums, kNaN, 30);
    AccumulateBackdropTapBicubic<double>(f.sums, 30, INFINITY);
    f.dispersion = 3.0;
    // The spectral path needs the same guard. One NaN added to a running sum would spoil it for
    // all later taps, and the comparison with 0 would then fail.
    AccumulateBackdropTap<double>(f.sums, kNaN, kNaN);
    EXPECT_EQ(f.sr, 0.0);
    EXPECT_EQ(f.sb, 0.0);
}

}  // namespace

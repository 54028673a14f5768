// Worked values of the small shared functions, and invariants checked against
// brute force where a table of numbers would only restate the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shading/disc_tables.h"
#include "shading/edge_addressing.h"
#include "shading/prism.h"
#include "shading/shading_math.h"
#include "shading/reflection_lighting.h"
#include "shading/spectrum_tables.h"

namespace {

// One row of the worked-value table. The value in got is computed while the table is being built,
// so every function has already run before the first row is checked, and what is the only clue to
// which row failed.
struct NamedValue {
    const char* what;
    double got;
    double expected;
};

TEST(ShadingValues, WorkedExamples) {
    const Rgb hue0 = HueToRgb(0.0), hueHalf = HueToRgb(0.5), hue1 = HueToRgb(1.0);
    // The pairs pin the edge rules. MirrorWrap reflects without skipping the edge pixel, so 10 in
    // a width of 10 gives 19 - 10 = 9. ClampSampleCoord moves outside positions two pixels in (150
    // of 100 gives 97) but leaves 1 alone, and a width of 5 falls back to the plain ends 0 and 4.
    // MirrorAtBorder reflects about the margin line: -200 with margin 60 gives 120 + 200 = 320.
    const NamedValue cases[] = {
        {"PixelHash01<double>(1)", PixelHash01<double>(1u), 0.9438382},
        {"MirrorWrap(-1, 10)", MirrorWrap<double>(-1, 10), 0},
        {"MirrorWrap(10, 10)", MirrorWrap<double>(10, 10), 9},
        {"MirrorWrap(25, 10)", MirrorWrap<double>(25, 10), 5},
        {"MirrorWrap(3, 1)", MirrorWrap<double>(3, 1), 0},
        {"ClampSampleCoord(-3, 100)", ClampSampleCoord<double>(-3, 100), 2},
        {"ClampSampleCoord(1, 100)", ClampSampleCoord<double>(1, 100), 1},
        {"ClampSampleCoord(150, 100)", ClampSampleCoord<double>(150, 100), 97},
        {"ClampSampleCoord(-3, 5)", ClampSampleCoord<double>(-3, 5), 0},
        {"ClampSampleCoord(7, 5)", ClampSampleCoord<double>(7, 5), 4},
        {"ClampSampleCoord(9, 1)", ClampSampleCoord<double>(9, 1), 0},
        {"BorderMargin(100, 4000)", BorderMargin<double>(100, 4000), 16},
        {"BorderMargin(4000, 4000)", BorderMargin<double>(4000, 4000), 96},
        {"BorderMargin(1000, 1000)", BorderMargin<double>(1000, 1000), 60},
        {"BorderFalloff on the left edge", BorderFalloff<double>(0, 500, 1000, 1000), 0.5},
        {"BorderFalloff on the bottom edge", BorderFalloff<double>(500, 999, 1000, 1000), 0.5},
        {"BorderFalloff 60 inside", BorderFalloff<double>(60, 500, 1000, 1000), 0},
        {"BorderFalloff 60 outside", BorderFalloff<double>(-60, 500, 1000, 1000), 1},
        {"MirrorAtBorder(-200, 1000, 60)", MirrorAtBorder<double>(-200, 1000, 60), 320},
        {"MirrorAtBorder(0, 1000, 60)", MirrorAtBorder<double>(0, 1000, 60), 120},
        {"MirrorAtBorder(999, 1000, 60)", MirrorAtBorder<double>(999, 1000, 60), 879},
        {"MirrorAtBorder(500, 1000, 60)", MirrorAtBorder<double>(500, 1000, 60), 500},
        {"MirrorAtBorder(5, 1, 60)", MirrorAtBorder<double>(5, 1, 60), 0},
        {"SmoothStep01(0.5)", SmoothStep01<double>(0.5), 0.5},
        {"SmoothStep01(-1)", SmoothStep01<double>(-1), 0},
        {"SmoothStep01(NaN)", SmoothStep01<double>(NAN), 0},
        {"Fract(-0.25)", Fract<double>(-0.25), 0.75},
        {"Fract(-1e-20)", Fract<double>(-1e-20), 0},
        {"RadicalInverse2<double>(1)", RadicalInverse2<double>(1), 0.5},
        {"RadicalInverse2<double>(2)", RadicalInverse2<double>(2), 0.25},
        {"RadicalInverse2<double>(3)", RadicalInverse2<double>(3), 0.75},
        {"RadicalInverse2<double>(6)", RadicalInverse2<double>(6), 0.375},
        {"HueToRgb(0) red", hue0.r, 1},
        {"HueToRgb(0) green", hue0.g, 0},
        {"HueToRgb(0) blue", hue0.b, 0},
        {"HueToRgb(0.5) red", hueHalf.r, 0},
        {"HueToRgb(0.5) green", hueHalf.g, 1},
        {"HueToRgb(0.5) blue", hueHalf.b, 0.4},
        {"HueToRgb(1) red", hue1.r, 0.8},
        {"HueToRgb(1) green", hue1.g, 0},
        {"HueToRgb(1) blue", hue1.b, 1},
        {"HueToRgb(NaN) red", HueToRgb(NAN).r, 1},
        {"DiscSamples8 point 0 x", DiscSamples8[0], 0.25},
        {"DiscSamples8 point 0 y", DiscSamples8[24], 0},
        {"DiscSamples8 last radius", std::hypot(DiscSamples8[7], DiscSamples8[31]), std::sqrt(7.5 / 8)},
        {"DiscSamples24 point 0 x", DiscSamples24[0], std::sqrt(0.5 / 24)},
        {"DiscSamples18 point 0 x", DiscSamples18[0], std::sqrt(0.5 / 18)},
    };
    // The tolerance is half a unit of the seventh decimal, the precision to which the hash value
    // is written. A NaN result fails too, since it is near nothing.
    for (const NamedValue& c : cases) EXPECT_NEAR(c.got, c.expected, 5e-8) << c.what;
}

TEST(ShadingValues, PixelSeedWrapsModulo2To32ForEveryPosition) {
    // The lowest int32 is written as a subtraction because 2147483648 does not fit an int before
    // the minus is applied.
    const int32_t coords[] = {0, 1, -1, 7, -5000, 123456, 2147483647, -2147483647 - 1};
    for (int32_t x : coords) {
        for (int32_t y : coords) {
            // The reference sum is made in 64 bits, where even the extreme coordinates stay near
            // 2.2e18 and cannot overflow; the mask then keeps the low 32 bits. For x = -1, y = 0
            // that is 4294967296 - 374761393 = 3920205903.
            const uint64_t expected =
                (static_cast<uint64_t>(static_cast<int64_t>(y) * 668265263 + static_cast<int64_t>(x) * 374761393)) &
                0xFFFFFFFFu;
            EXPECT_EQ(PixelSeed(x, y), static_cast<uint32_t>(expected)) << x << "," << y;
        }
    }
    for (uint32_t u : {0u, 1u, 0xFFFFFFFFu, 0x80000000u}) {
        const double h = PixelHash01<double>(u);
        EXPECT_GE(h, 0.0);
        EXPECT_LE(h, 1.0);
        // The hash must depend on the seed alone, so asking again gives the same bits.
        EXPECT_EQ(h, PixelHash01<double>(u));
    }
}

TEST(ShadingValues, RadicalInverseReversesAllBits) {
    for (uint32_t k : {0u, 1u, 5u, 1234567u, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        uint32_t reversed = 0;
        for (int bit = 0; bit < 32; ++bit) {
            // Bit 0 moves to bit 31, bit 1 to bit 30 and so on: 5 has bits 0 and 2, which become
            // 31 and 29, giving 0.5 + 0.125 = 0.625.
            if (k & (1u << bit)) reversed |= 1u << (31 - bit);
        }
        // Exact equality is fair here: a double holds any 32-bit integer, and dividing by a power
        // of two does not round.
        EXPECT_EQ(RadicalInverse2<double>(k), reversed / 4294967296.0) << k;
        EXPECT_LT(RadicalInverse2<double>(k), 1.0);
    }
}

TEST(ShadingValues, HueRampIsSaturatedAndNeverReturnsToRed) {
    for (int i = 0; i <= 1000; ++i) {
        const Rgb c = HueToRgb(i / 1000.0);
        const double hi = std::fmax(c.r, std::fmax(c.g, c.b));
        const double lo = std::fmin(c.r, std::fmin(c.g, c.b));
        EXPECT_DOUBLE_EQ(hi, 1.0) << i;
        EXPECT_DOUBLE_EQ(lo, 0.0) << i;
        // The first half is left out because the ramp starts at pure red, where the channel is 1.
        if (i > 500) {
            EXPECT_LT(c.r, 1.0) << i;  // the ramp ends at magenta, not red
        }
    }
}

// Reflection of pixel indices (c -> 2n - 1 - c): fractional positions in the
// last pixel of a period land just below 0, where the bilinear readers fade out.
TEST(ShadingValues, MirrorWrapStaysInRangeAndIsPeriodic) {
    for (double a = -50.0; a < 50.0; a += 0.37) {
        const double m = MirrorWrap<double>(a, 10);
        // The lower bound is -1 rather than 0 because 19.5 reflects to 19 - 19.5 = -0.5.
        EXPECT_GT(m, -1.0) << a;
        EXPECT_LT(m, 10.0) << a;
        EXPECT_NEAR(m, MirrorWrap<double>(a + 20.0, 10), 1e-9) << a;
    }
    // Adding the period of 20 to so small a negative rounds to exactly 20, which would reflect to
    // -1, outside the range.
    EXPECT_EQ(MirrorWrap<double>(-1e-17, 10), 0.0);
    EXPECT_EQ(MirrorWrap<double>(NAN, 10), 0.0);
    EXPECT_EQ(MirrorWrap<double>(INFINITY, 10), 0.0);
}

TEST(DiscTables, FilledAtLoadWithEqualAreaPointsAndZeroTails) {
    // The x coordinates fill slots 0 to 23 and the y coordinates 24 to 47, whatever n is, so the
    // offset to y is always 24.
    struct Table {
        const double* t;
        int n;
    };
    for (const Table& tb : {Table{DiscSamples24, 24}, Table{DiscSamples8, 8}, Table{DiscSamples18, 18}}) {
        for (int i = 0; i < tb.n; ++i) {
            // Each point sits at the radius that halves the area of its ring, so n points share
            // the disc equally: point 0 of 8 lies at sqrt(0.5 / 8) = 0.25.
            EXPECT_NEAR(std::hypot(tb.t[i], tb.t[24 + i]), std::sqrt((i + 0.5) / tb.n), 1e-12);
            // atan2 answers within half a turn either way, so the accumulated angle is folded
            // likewise: point 2 turns 4.79992646, which becomes -1.48325885.
            EXPECT_NEAR(std::atan2(tb.t[24 + i], tb.t[i]),
                        std::remainder(i * 2.39996323, 2 * M_PI), 1e-9);
        }
        for (int i = tb.n; i < 24; ++i) {
            EXPECT_EQ(tb.t[i], 0.0);
            EXPECT_EQ(tb.t[24 + i], 0.0);
        }
    }
    double mx = 0, my = 0;
    for (int i = 0; i < 8; ++i) mx += DiscSamples8[i] / 8, my += DiscSamples8[24 + i] / 8;
    EXPECT_NEAR(mx, -0.042, 0.001);  // not re-centred
    EXPECT_NEAR(my, -0.038, 0.001);
}

TEST(DiscTables, FillGoldenDiscLeavesUnusedSlotsAndCapsAt24) {
    double table[48];
    // Disc coordinates never exceed 1, so a surviving 7 proves a slot was not written.
    for (double& v : table) v = 7.0;
    EXPECT_EQ(FillGoldenDisc(table, 0), table);
    FillGoldenDisc(table, -3);
    for (double v : table) EXPECT_EQ(v, 7.0);

    FillGoldenDisc(table, 8);
    for (int i = 8; i < 24; ++i) {
        EXPECT_EQ(table[i], 7.0);
        EXPECT_EQ(table[24 + i], 7.0);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], DiscSamples8[i]);

    // Storing all 30 would run x values into the y half and y values past the end of the 48 slots.
    FillGoldenDisc(table, 30);  // radii of 30 points, only the first 24 stored
    EXPECT_NEAR(std::hypot(table[23], table[47]), std::sqrt(23.5 / 30), 1e-12);
}

}  // namespace

// The tables stand in for the per-tap expressions: every entry is exactly the
// value the expression gives, so hoisting them changes no bit of a frame.
TEST(SpectrumTables, EntriesAreThePerTapValuesExactly) {
    auto same = [](const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    for (int32_t n : {9, 11, 13, 21}) {
        const SpectrumTap* taps = EvenSpectrum<double>(n);
        // Stops the test here, since the loop below would read through a null pointer.
        ASSERT_NE(taps, nullptr) << n;
        for (int32_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / (n - 1);
            const double v = 2.0 * t - 1.0;
            EXPECT_EQ(taps[i].t, t) << n << " " << i;
            // The weight is 1 at the middle tap (n = 9, i = 4 gives v = 0) and falls to about 0.58
            // at both ends. The comparison is exact, so even a reordering of this arithmetic can
            // fail it.
            EXPECT_EQ(taps[i].omega, 0.58 + 0.42 * std::cos(v * 3.14159265358979323846 / 2.0)) << n << " " << i;
            EXPECT_TRUE(same(taps[i].hue, HueToRgb(t))) << n << " " << i;
        }
    }
    for (int32_t n : {0, 2, 10, 24}) EXPECT_EQ(EvenSpectrum<double>(n), nullptr) << n;
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_TRUE(same(RadicalSpectrumHues24[i], HueToRgb(RadicalInverse2<double>(i)))) << i;
}

TEST(SpectrumTables, FresnelWidthExponentFollowsEveryChangeOfWidth) {
    auto expected = [](double w) { return (1.0 - std::pow(std::clamp(w, 0.0, 1.0), 0.25)) * 5.2 + 0.8; };
    // The order of widths matters: a repeat, several changes and a return to 0.3 would expose a
    // result carried over from an earlier call. Widths outside 0 to 1 count as the nearest end, so
    // -2 gives 6 and 5 gives 0.8.
    for (double w : {0.3, 0.3, 0.0, 1.0, 0.7, -2.0, 5.0, 0.3}) EXPECT_EQ(FresnelWidthExponent(w), expected(w)) << w;
    // The NaN result itself is not checked, only that the next ordinary width is unaffected by it.
    FresnelWidthExponent(std::nan(""));
    EXPECT_EQ(FresnelWidthExponent(0.3), expected(0.3));
}

// Reference checks of the colour samplers on every supported format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>
#include <vector>

#include "common/render_settings.h"
#include "shading/backdrop_samplers.h"
#include "shading/blur_stack.h"
#include "shading/sampler_templates.h"
#include "test_worlds.h"

namespace {

// Builds small test images in the supported pixel formats, reads them through the bilinear,
// bicubic, box and blur-stack samplers, and compares the results with known answers. These come
// from constant images, linear ramps, steps, or the Ref functions, which repeat the sampling rules
// in slow, plain form. Expected values are taken from the stored pixels through TestWorld::At, so
// rounding in an integer format does not count as a sampler error. The BlurStack tests use
// StackFixture instead, a set of float planes wired into a RenderSettings.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The parameter is the pixel format code, so each TEST_P below runs once per entry of
// kSupportedCodes.
class SamplersPerFormat : public ::testing::TestWithParam<int32_t> {};

// The generated suffix must be unique and made of letters, digits or underscores, which holds as
// long as the codes are distinct and not negative.
INSTANTIATE_TEST_SUITE_P(AllFormats, SamplersPerFormat, ::testing::ValuesIn(kSupportedCodes),
                         [](const auto& p) { return "code" + std::to_string(p.param); });

TEST_P(SamplersPerFormat, ConstantImageReturnsTheConstantUpToAndAcrossTheBorders) {
    const int32_t code = GetParam();
    const TestWorld t = MakeConstantWorld(code, 40, 30, {1.0, 0.2, 0.6, 0.8});
    // The expected colour is read back from the image, because 0.2 need not be representable in an
    // integer format.
    const RefPixel c = t.At(0, 0);
    // The steps 3.7 and 4.3 do not divide the image size, so the reads fall at many different
    // fractions between pixels.
    for (double y = -70.0; y < 100.0; y += 3.7) {
        for (double x = -90.0; x < 130.0; x += 4.3) {
            const Rgb e = SampleBilinearExtended<double>(t.get(), code, x, y);
            ASSERT_NEAR(e.r, c.r, 1e-12) << x << "," << y;
            ASSERT_NEAR(e.g, c.g, 1e-12);
            ASSERT_NEAR(e.b, c.b, 1e-12);
            // The wrapped read takes coordinates in image widths and heights, so x / 7 spans
            // roughly -13 to 18 repeats of the image.
            const Rgb w = SampleBicubicWrapped(t.get(), code, x / 7.0, y / 5.0);
            ASSERT_NEAR(w.g, c.g, 1e-12);
        }
    }
    // The bicubic, coverage and box reads hold it too, up to the edge and far
    // past it: beyond its edge a backdrop continues, it never turns black.
    for (double x = -60.95; x < 99.95; x += 0.35) {
        // 29 is the last row: 29.0 lies exactly on it, 29.9 needs a row that does not exist, and
        // -40 and 75 are wholly outside.
        for (double y : {-40.0, -0.9, 0.0, 14.3, 29.0, 29.9, 75.0}) {
            const Rgb b = SampleBicubicClamped<double>(t.get(), code, x, y);
            ASSERT_NEAR(b.r, c.r, 1e-12) << x << "," << y;
            ASSERT_NEAR(b.b, c.b, 1e-12) << x << "," << y;
            const RgbA cov = SampleBilinearCoverage<double>(t.get(), code, x, y);
            ASSERT_NEAR(cov.g, c.g, 1e-12) << x << "," << y;
            ASSERT_NEAR(cov.a, 1.0, 1e-12) << x << "," << y;
            const RgbA box = SampleBox4<double>(t.get(), code, x, y, 3.0);
            ASSERT_NEAR(box.r, c.r, 1e-12) << x << "," << y;
            ASSERT_NEAR(box.a, 1.0, 1e-12) << x << "," << y;
        }
    }
}

// Steps of one 8-bit level, or of 1/256 (exact in 16-bit and float).
double LevelStep(int32_t code) { return code == kPixelArgb8 || code == kPixelBgra8 ? 1.0 / 255 : 1.0 / 256; }

// Exactly representable ramps in every format: red along x, green along y.
TestWorld RampWorld(int32_t code) {
    // Values stay in range and on whole levels: red runs from 10 to 10 + 75 + 105 = 190, green
    // from 65 to 215. Nothing is clipped or rounded, so the ramp stays linear once stored.
    const double q = LevelStep(code);
    return MakeTestWorld(code, 16, 16, [q](int x, int y) {
        return RefPixel{1.0, (10 + 5 * x + 7 * y) * q, (200 - 9 * y + x) * q, 0.5};
    });
}

TEST_P(SamplersPerFormat, BilinearAndBicubicReproduceALinearRampInside) {
    const int32_t code = GetParam();
    const TestWorld t = RampWorld(code);
    // The slopes come from three stored pixels, which makes the expected plane right for any step
    // size.
    const RefPixel p00 = t.At(0, 0), p10 = t.At(1, 0), p01 = t.At(0, 1);
    const double dRx = p10.r - p00.r, dRy = p01.r - p00.r, dGx = p10.g - p00.g, dGy = p01.g - p00.g;
    // A bicubic read at x uses columns floor(x) - 1 to floor(x) + 2. From 1 to 13 these stay
    // within 0 to 15, so no mirrored tap bends the ramp.
    for (double y = 1.0; y <= 13.0; y += 0.29) {
        for (double x = 1.0; x <= 13.0; x += 0.31) {
            const double r = p00.r + dRx * x + dRy * y, g = p00.g + dGx * x + dGy * y;
            const Rgb bc = SampleBicubicClamped<double>(t.get(), code, x, y);
            ASSERT_NEAR(bc.r, r, 1e-9) << x << "," << y;
            ASSERT_NEAR(bc.g, g, 1e-9) << x << "," << y;
            ASSERT_NEAR(bc.b, p00.b, 1e-12);
            const RgbA cov = SampleBilinearCoverage<double>(t.get(), code, x, y);
            ASSERT_NEAR(cov.r, r, 1e-9);
            ASSERT_NEAR(cov.a, 1.0, 1e-12);
        }
    }
}

// On a world large enough to have an interior beyond the border band, the
// extended read is plain bilinear there: exact on a ramp.
TEST_P(SamplersPerFormat, ExtendedBilinearIsExactOnARampBeyondTheBand) {
    // With 120 pixels a side the margin is 0.06 * 120 = 7.2, raised to 16 (see RefExtended).
    // Positions 17 to 100 are at least 17 from the near edge and 19 from the far one, so the
    // border blend has no share in the result.
    const int32_t code = GetParam();
    const double q = LevelStep(code);
    const TestWorld t = MakeTestWorld(code, 120, 120, [q](int x, int y) {
        return RefPixel{1.0, (x + y) * q, (240 - 2 * x) * q, y * q};
    });
    for (double y = 17.0; y <= 100.0; y += 3.3) {
        for (double x = 17.0; x <= 100.0; x += 2.9) {
            const Rgb s = SampleBilinearExtended<double>(t.get(), code, x, y);
            ASSERT_NEAR(s.r, t.At(0, 0).r + (x + y) * (t.At(1, 0).r - t.At(0, 0).r), 1e-9) << x << "," << y;
            // Blue is 0 along row 0, so the value at row 1 is the slope itself.
            ASSERT_NEAR(s.b, y * t.At(0, 1).b, 1e-9);
        }
    }
}

// Across the border band and far beyond, the read blends image pixels with
// non-negative weights: it never leaves the image's range.
TEST_P(SamplersPerFormat, ExtendedBilinearStaysWithinTheImageRange) {
    const int32_t code = GetParam();
    // Red varies only with x and green only with y, both between 0.1 and 0.9, so each axis is
    // tested by its own channel. The margin is 16 here, and the blend runs from 16 inside an edge
    // to 16 outside it.
    const TestWorld t = MakeTestWorld(code, 64, 48, [](int x, int y) {
        return RefPixel{1.0, 0.5 + 0.4 * std::sin(x * 0.2), 0.5 + 0.4 * std::cos(y * 0.15), 0.3};
    });
    for (double y : {-300.0, -20.3, 0.0, 10.7, 47.0, 60.2, 1000.0}) {
        for (double x = -200.0; x < 250.0; x += 0.23) {
            const Rgb s = SampleBilinearExtended<double>(t.get(), code, x, y);
            ASSERT_GE(s.r, 0.0999) << x << "," << y;
            ASSERT_LE(s.r, 0.9001) << x << "," << y;
            ASSERT_GE(s.g, 0.0999) << x << "," << y;
            ASSERT_LE(s.g, 0.9001) << x << "," << y;
        }
    }
}

TEST_P(SamplersPerFormat, WrappedBicubicIsPeriodic) {
    const int32_t code = GetParam();
    // The small moduli make neighbouring pixels differ sharply and leave the opposite edges
    // unmatched, so a tap wrapped to the wrong pixel shows.
    const TestWorld t = MakeTestWorld(code, 13, 9, [](int x, int y) {
        return RefPixel{1.0, ((x * 37 + y * 11) % 17) / 16.0, ((x * 3 + y * 29) % 7) / 6.0, (x % 2) * 1.0};
    });
    for (double v = -1.3; v < 1.3; v += 0.137) {
        for (double u = -1.1; u < 1.1; u += 0.093) {
            const Rgb a = SampleBicubicWrapped(t.get(), code, u, v);
            // Whole-number shifts, of different size and sign on the two axes, must not change the
            // result.
            const Rgb b = SampleBicubicWrapped(t.get(), code, u + 1.0, v - 3.0);
            ASSERT_NEAR(a.r, b.r, 1e-9) << u << "," << v;
            ASSERT_NEAR(a.b, b.b, 1e-9) << u << "," << v;
        }
    }
    // At a pixel position it returns that pixel, also across the seam.
    const Rgb seam = SampleBicubicWrapped(t.get(), code, 12.0 / 13.0, 0.0);
    EXPECT_NEAR(seam.r, t.At(12, 0).r, 1e-12);
    // This is pixel (-1, -1), which wraps to (12, 8).
    const Rgb wrapped = SampleBicubicWrapped(t.get(), code, -1.0 / 13.0, -1.0 / 9.0);
    EXPECT_NEAR(wrapped.g, t.At(12, 8).g, 1e-9);
}

TEST_P(SamplersPerFormat, AntiRingingLimitsTheBicubicOnAStep) {
    const int32_t code = GetParam();
    // Columns 0..7 black, 8.. white.
    const TestWorld t = MakeTestWorld(code, 16, 8, [](int x, int) {
        const double v = x < 8 ? 0.0 : 1.0;
        return RefPixel{1.0, v, v, v};
    });
    // Inner taps 6 and 7 are both black: the raw -0.0625 undershoot is limited to 0.
    EXPECT_EQ(SampleBicubicClamped<double>(t.get(), code, 6.5, 3.0).r, 0.0);
    // The mirror case: the outer tap 7 is black, so the raw value is 0.5625 + 0.5625 - 0.0625 =
    // 1.0625, limited to 1 because both inner taps are white.
    EXPECT_EQ(SampleBicubicClamped<double>(t.get(), code, 8.5, 3.0).g, 1.0);
    // Where the inner taps straddle the step their spread is 1, and a quarter of it may be
    // overshot on either side, hence -0.25 to 1.25. The wrapped read also meets a second step at
    // the seam from column 15 to column 0.
    for (double x = -1.0; x < 17.0; x += 0.05) {
        const Rgb c = SampleBicubicClamped<double>(t.get(), code, x, 3.3);
        ASSERT_GE(c.r, -0.25) << x;
        ASSERT_LE(c.r, 1.25) << x;
        const Rgb w = SampleBicubicWrapped(t.get(), code, x / 16.0, 0.4);
        ASSERT_GE(w.b, -0.25) << x;
        ASSERT_LE(w.b, 1.25) << x;
    }
    // Starting at 9 makes an output that was never written fail the checks.
    double gx = 9, gy = 9;
    SampleBicubicClamped<double>(t.get(), code, 7.5, 3.5, &gx, &gy);
    // Each of the two inner rows contributes a difference of 1, and their sum is scaled by 0.75,
    // giving 1.5.
    EXPECT_NEAR(gx, 2.0 * 0.75, 1e-12);  // luminance 1 - 0 on both rows
    EXPECT_NEAR(gy, 0.0, 1e-12);
    SampleBicubicClamped<double>(t.get(), code, 15.5, 3.5, &gx, &gy);  // inner tap 16 outside
    EXPECT_EQ(gx, 0.0);
}


// Plain references written straight from the definitions, on the stored values.
double RefChannel(const RefPixel& p, int ch) { return ch == 0 ? p.r : ch == 1 ? p.g : p.b; }

// Mirrors an index with the edge pixel repeated, a pattern of period 2n. For n = 4, -1 gives 0, -2
// gives 1, 4 gives 3 and 5 gives 2. The remainder is taken twice because % keeps the sign of a
// negative k.
int64_t RefMirror(int64_t k, int64_t n) {
    if (n <= 1) return 0;
    int64_t c = ((k % (2 * n)) + 2 * n) % (2 * n);
    return c >= n ? 2 * n - 1 - c : c;
}

// Plain bilinear reference: four taps weighted by the fractions, mirrored by RefMirror once the
// 2x2 block leaves the image.
double RefBilinear(const TestWorld& t, double x, double y, int ch) {
    const int64_t w = t.world.width, h = t.world.height;
    // floor, not a cast alone: -0.5 must give pixel -1 with fraction 0.5, where truncation would
    // give pixel 0.
    const int64_t i = static_cast<int64_t>(std::floor(x)), j = static_cast<int64_t>(std::floor(y));
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    const bool outside = i < 0 || j < 0 || i + 1 >= w || j + 1 >= h;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        int64_t tx = i + (k & 1), ty = j + (k >> 1);
        const double wt = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
        // At x = w - 1 the right-hand tap has weight 0 and is skipped before it is fetched.
        if (wt <= 0) continue;
        if (outside) tx = RefMirror(tx, w), ty = RefMirror(ty, h);
        sum += wt * RefChannel(t.At(static_cast<int>(tx), static_cast<int>(ty)), ch);
    }
    return sum;
}

// Reference for the extended read: a blend of a clamped read (cc) and a read mirrored inside the
// image (cm), with e as the share of the mirrored one. Deep inside it is plain bilinear, far
// outside it is the mirrored read alone.
double RefExtended(const TestWorld& t, double x, double y, int ch) {
    const double w = t.world.width, h = t.world.height;
    // Signed distance to the nearest edge, positive inside. With margin m the share e is 0 at d >=
    // m, one half at d = 0 and 1 at d <= -m.
    const double d = std::min({x, w - 1 - x, y, h - 1 - y});
    const double m = std::clamp(0.06 * std::min(w, h), 16.0, 96.0);
    double e = 0;
    if (d <= -m) e = 1;
    else if (d < m) e = SmoothStep01((m - d) / (2 * m));
    if (e <= 0) return RefBilinear(t, x, y, ch);
    // The fold lies m inside the edge, not on it: with m = 60, -200 maps to 2 * 60 + 200 = 320. On
    // an image smaller than the margins both conditions can hold, and the upper one wins; a result
    // still outside is folded again by RefBilinear.
    auto mirror = [m](double a, double n) {
        return a > n - 1 - m ? 2 * (n - 1) - a - 2 * m : a < m ? 2 * m - a : a;
    };
    // A position outside jumps to 2 pixels inside the edge, not onto the edge itself. Small images
    // use the full range instead, because std::clamp needs its lower bound to be no greater than
    // its upper one, and for n = 4 the bounds would be 2 and 1.
    auto clampCoord = [](double a, double n) {
        if (a >= 0 && a <= n - 1) return a;
        return n - 1 > 5 ? std::clamp(a, 2.0, n - 3) : std::clamp(a, 0.0, n - 1);
    };
    const double cm = RefBilinear(t, mirror(x, w), mirror(y, h), ch);
    if (e >= 1) return cm;
    const double cc = RefBilinear(t, clampCoord(x, w), clampCoord(y, h), ch);
    return cc + (cm - cc) * e;
}

// Catmull-Rom reference over 4x4 mirrored taps. While summing it tracks the lowest and highest of
// the inner 2x2 pixels, which set the limits for the final clamp.
double RefBicubicClamped(const TestWorld& t, double x, double y, int ch) {
    const int64_t w = t.world.width, h = t.world.height;
    const int64_t i = static_cast<int64_t>(std::floor(x)), j = static_cast<int64_t>(std::floor(y));
    // Weight of tap k, for columns i - 1 to i + 2, at fraction f. At f = 0.5 the four are -0.0625,
    // 0.5625, 0.5625 and -0.0625.
    auto weight = [](double f, int k) {
        const double t2 = f * f, t3 = t2 * f;
        return k == 0 ? -0.5 * t3 + t2 - 0.5 * f : k == 1 ? 1.5 * t3 - 2.5 * t2 + 1
             : k == 2 ? -1.5 * t3 + 2 * t2 + 0.5 * f : 0.5 * t3 - 0.5 * t2;
    };
    double sum = 0, lo = 1e300, hi = -1e300;
    for (int ky = 0; ky < 4; ++ky) {
        for (int kx = 0; kx < 4; ++kx) {
            // A tap past the edge reads the pixel mirrored at the edge.
            const int64_t tx = RefMirror(i - 1 + kx, w), ty = RefMirror(j - 1 + ky, h);
            const double v = RefChannel(t.At(static_cast<int>(tx), static_cast<int>(ty)), ch);
            sum += weight(x - std::floor(x), kx) * weight(y - std::floor(y), ky) * v;
            if ((kx == 1 || kx == 2) && (ky == 1 || ky == 2)) lo = std::min(lo, v), hi = std::max(hi, v);
        }
    }
    // Over- and undershoot may reach a quarter of the inner spread. Equal inner pixels leave no
    // room, so flat areas beside a step do not ring.
    return std::clamp(sum, lo - 0.25 * (hi - lo), hi + 0.25 * (hi - lo));
}

// A read whose taps leave the world takes them mirrored at its edge, as the
// plain bilinear read does, with full coverage: nothing steps at the edge.
TEST_P(SamplersPerFormat, CoverageAndBoxTapsAtTheEdge) {
    const int32_t code = GetParam();
    const TestWorld t = MakeTestWorld(code, 40, 30, [](int x, int y) {
        return RefPixel{1.0, (x % 7) / 8.0, (y % 5) / 6.0, ((x + y) % 3) / 4.0};
    });
    // The far cases fold by whole image lengths: for width 40, x = -20 reads column 19 and x = 55
    // column 24; for height 30, y = -31 reads row 29.
    for (const auto& [x, y] : {std::pair{-0.5, 4.0}, std::pair{39.25, 7.5}, std::pair{12.5, 29.5},
                               std::pair{-20.0, 5.0}, std::pair{55.0, -31.0}}) {
        const RgbA c = SampleBilinearCoverage<double>(t.get(), code, x, y);
        EXPECT_EQ(c.a, 1.0) << x << "," << y;
        EXPECT_NEAR(c.r, RefBilinear(t, x, y, 0), 1e-12) << x << "," << y;
        EXPECT_NEAR(c.b, RefBilinear(t, x, y, 2), 1e-12) << x << "," << y;
    }
    const RgbA inside = SampleBilinearCoverage<double>(t.get(), code, 3.25, 4.5);
    EXPECT_NEAR(inside.a, 1.0, 1e-12);
    EXPECT_NEAR(inside.g, RefBilinear(t, 3.25, 4.5, 1), 1e-12);
    // A box of size 0.5 falls back to the single bilinear read, so the results are compared
    // exactly.
    const RgbA small = SampleBox4<double>(t.get(), code, 3.3, 4.6, 0.5);
    const RgbA direct = SampleBilinearCoverage<double>(t.get(), code, 3.3, 4.6);
    EXPECT_EQ(small.r, direct.r);
    EXPECT_EQ(small.a, direct.a);
    // Size 2 places the four taps one pixel either side of the centre on both axes, and the box is
    // their plain average.
    const RgbA box = SampleBox4<double>(t.get(), code, 0.0, 5.0, 2.0);  // left taps at x = -1
    EXPECT_NEAR(box.a, 1.0, 1e-12);
    EXPECT_NEAR(box.b,
                0.25 * (RefBilinear(t, -1.0, 4.0, 2) + RefBilinear(t, -1.0, 6.0, 2) + RefBilinear(t, 1.0, 4.0, 2) +
                        RefBilinear(t, 1.0, 6.0, 2)),
                1e-12);
    // Across the edge the read runs on without a step.
    for (double x = 38.5; x < 40.5; x += 0.125) {
        const double a = SampleBilinearCoverage<double>(t.get(), code, x, 7.25).g;
        const double b = SampleBilinearCoverage<double>(t.get(), code, x + 0.001, 7.25).g;
        EXPECT_NEAR(a, b, 0.01) << x;
    }
}

// Random pixels, positions inside, across the edges and far outside.
TEST_P(SamplersPerFormat, MatchPlainReferencesOnRandomImages) {
    const int32_t code = GetParam();
    // A fixed seed makes each run and each format use the same sequence. The unsigned product
    // wraps by definition, and dropping the low 8 bits leaves 24, so results lie in [0, 1).
    uint32_t state = 99u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    // The sizes pick different branches: 150 x 140 has an interior free of the border blend, 37 x
    // 23 is too small for one, and 5 x 4 and 1 x 3 use the small-image clamp and repeated folding.
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{150, 140}, std::pair{5, 4}, std::pair{1, 3}}) {
        const TestWorld t = MakeTestWorld(code, w, h, [&next](int, int) {
            return RefPixel{next(), next(), next(), next()};
        });
        for (int n = 0; n < 3000; ++n) {
            // Positions reach 0.3 of the size past each edge, and each seventh x is thrown up to
            // 1000 pixels further.
            const double x = (next() * 1.6 - 0.3) * w + (n % 7 == 0 ? (next() - 0.5) * 2000 : 0);
            const double y = (next() * 1.6 - 0.3) * h;
            const Rgb e = SampleBilinearExtended<double>(t.get(), code, x, y);
            const Rgb b = SampleBicubicClamped<double>(t.get(), code, x, y);
            ASSERT_NEAR(e.r, RefExtended(t, x, y, 0), 1e-12) << w << " " << x << "," << y;
            ASSERT_NEAR(e.b, RefExtended(t, x, y, 2), 1e-12) << w << " " << x << "," << y;
            ASSERT_NEAR(b.g, RefBicubicClamped(t, x, y, 1), 1e-12) << w << " " << x << "," << y;
            ASSERT_NEAR(b.b, RefBicubicClamped(t, x, y, 2), 1e-12) << w << " " << x << "," << y;
        }
    }
}

TEST(Samplers, ExtendedBilinearMirrorsOneMarginInsideTheEdge) {
    for (int32_t code : {kPixelArgb8, kPixelArgbFloat}) {
        // A side of 1000 gives a margin of 60, above the minimum of 16, so this pins the
        // proportional part of the rule.
        const TestWorld t = MakeTestWorld(code, 1000, 1000, [](int x, int y) {
            return RefPixel{1.0, (x % 256) / 255.0, (y % 200) / 255.0, ((x / 4) % 256) / 255.0};
        });
        const Rgb far = SampleBilinearExtended<double>(t.get(), code, -200.0, 500.0);
        // -200 mirrors about 60 to 320, a whole pixel, so the match is exact.
        EXPECT_EQ(far.r, t.At(320, 500).r);
        EXPECT_EQ(far.b, t.At(320, 500).b);
        const Rgb edge = SampleBilinearExtended<double>(t.get(), code, 0.0, 500.0);
        // On the edge the blend is half and half: pixel 0 from the clamped read and 2 * 60 - 0 =
        // 120 from the mirrored one.
        EXPECT_NEAR(edge.r, 0.5 * (t.At(0, 500).r + t.At(120, 500).r), 1e-12);
        EXPECT_NEAR(edge.b, 0.5 * (t.At(0, 500).b + t.At(120, 500).b), 1e-12);
    }
}

TEST(Samplers, CatmullRomWeightsSumToOneAndInterpolate) {
    // 1/64 is exact in binary, so the loop reaches 1.0 without drift.
    for (double tt = 0.0; tt <= 1.0; tt += 1.0 / 64) {
        double w[4];
        CatmullRomWeights(tt, w);
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-15) << tt;
        // The taps sit at -1, 0, 1 and 2, so the weighted mean of their positions must equal tt.
        EXPECT_NEAR(-w[0] + w[2] + 2 * w[3], tt, 1e-15) << tt;  // first moment: linear reproduction
    }
    double w[4];
    CatmullRomWeights(0.0, w);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 1.0);
    EXPECT_EQ(w[2], 0.0);
    EXPECT_EQ(w[3], 0.0);
    // At 1 the whole weight is on the next pixel, which is what weight 0 gives in the following
    // cell, so cells join without a step.
    CatmullRomWeights(1.0, w);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[2], 1.0);
    EXPECT_EQ(w[3], 0.0);
}

TEST(Samplers, NonFiniteCoordinatesSampleAsZeroAndHugeOnesStayBounded) {
    for (int32_t code : kSupportedCodes) {
        const TestWorld t = MakeConstantWorld(code, 20, 20, {1.0, 0.5, 0.5, 0.5});
        for (double bad : {kNaN, kInf, -kInf}) {
            EXPECT_EQ(SampleBilinearExtended<double>(t.get(), code, bad, 3).r, 0.0);
            EXPECT_EQ(SampleBilinearExtended<double>(t.get(), code, 3, bad).g, 0.0);
            EXPECT_EQ(SampleBicubicClamped<double>(t.get(), code, bad, 3).b, 0.0);
            EXPECT_EQ(SampleBicubicWrapped(t.get(), code, bad, 0.5).r, 0.0);
            EXPECT_EQ(SampleBilinearCoverage<double>(t.get(), code, 3, bad).a, 0.0);
            EXPECT_EQ(SampleBox4<double>(t.get(), code, bad, 3, 4.0).a, 0.0);
        }
        // A box of non-finite size: none below, nothing infinite above.
        EXPECT_EQ(SampleBox4<double>(t.get(), code, 3, 3, kNaN).a, 1.0);
        EXPECT_EQ(SampleBox4<double>(t.get(), code, 3, 3, -kInf).a, 1.0);
        EXPECT_EQ(SampleBox4<double>(t.get(), code, 3, 3, kInf).a, 0.0);
        const double c = t.At(0, 0).r;
        // These values pass the 32-bit and partly the 64-bit integer range, where converting a
        // double directly is undefined in C++. In a constant image any valid pixel gives c, so
        // only an invalid read can fail.
        for (double huge : {1e300, -1e300, 4.5e9, -1e18, 2147483648.0}) {
            EXPECT_NEAR(SampleBilinearExtended<double>(t.get(), code, huge, -huge).r, c, 1e-12) << huge;
            EXPECT_NEAR(SampleBicubicWrapped(t.get(), code, huge, huge).g, c, 1e-12) << huge;
            EXPECT_NEAR(SampleBicubicClamped<double>(t.get(), code, huge, 2).r, c, 1e-12) << huge;
            const RgbA box = SampleBox4<double>(t.get(), code, 5, 5, std::fabs(huge));
            EXPECT_EQ(box.a, 1.0) << huge;
            EXPECT_NEAR(box.g, c, 1e-12) << huge;
        }
    }
}

TEST(Samplers, AbsentWorldsSampleAsZero) {
    const TestWorld good = MakeConstantWorld(kPixelArgb16, 4, 4, {1, 1, 1, 1});
    // Only the world header is copied and altered; good keeps its own size and serves as the valid
    // image for the unsupported format case.
    PF_EffectWorld zeroWidth = good.world, zeroHeight = good.world;
    zeroWidth.width = 0;
    zeroHeight.height = 0;
    const std::pair<const PF_EffectWorld*, int32_t> cases[] = {
        {nullptr, kPixelArgb8}, {&zeroWidth, kPixelArgb16}, {&zeroHeight, kPixelArgb16},
        {good.get(), kPixelUnsupported}};
    for (const auto& [w, code] : cases) {
        EXPECT_EQ(SampleBilinearExtended<double>(w, code, 1, 1).r, 0.0);
        EXPECT_EQ(SampleBicubicClamped<double>(w, code, 1, 1).g, 0.0);
        EXPECT_EQ(SampleBicubicWrapped(w, code, 0.2, 0.2).b, 0.0);
        EXPECT_EQ(SampleBilinearCoverage<double>(w, code, 1, 1).a, 0.0);
        EXPECT_EQ(SampleBox4<double>(w, code, 1, 1, 2).a, 0.0);
    }
}

// A three-level stack with one colour per level (premultiplied by alpha 0.5).
struct StackFixture {
    std::vector<float> planes;
    RenderSettings rs{};
    StackFixture() {
        const int w = 6, h = 5, levels = 3;
        planes.resize(static_cast<size_t>(w) * h * 4 * levels);
        for (int k = 0; k < levels; ++k) {
            for (int p = 0; p < w * h; ++p) {
                // Levels lie one after another, each a 6 x 5 plane of four floats: level k starts
                // at float k * 120.
                float* px = &planes[(static_cast<size_t>(k) * w * h + p) * 4];
                // Stored red is 0.05, 0.1 and 0.15, which divided by alpha 0.5 reads as 0.1, 0.2
                // and 0.3, so the red of a sample tells which level it came from.
                px[0] = 0.5f * (0.1f * (k + 1));
                px[1] = 0.5f * 0.5f;
                px[2] = 0.0f;
                px[3] = 0.5f;
            }
        }
        rs.bgPyramid = planes.data();
        rs.bgPyramidW = w;
        rs.bgPyramidH = h;
        rs.bgPyramidLevels = levels;
        rs.bgPyramidRadius = 64.0;
    }
};

TEST(BlurStack, FootprintPicksTheLevels) {
    StackFixture f;
    const double F = f.rs.bgPyramidRadius;
    // Each factor of 4 below F moves one level down the stack: F is level 0, F / 4 level 1, F / 16
    // level 2. F / 8 lies halfway between the last two and gives 0.25. Larger footprints, zero,
    // negatives and NaN stay at level 0, and very small ones stop at the last level.
    struct Case {
        double footprint, red;
    } cases[] = {{F, 0.1}, {2 * F, 0.1}, {F / 4, 0.2}, {F / 16, 0.3}, {F / 1000, 0.3},
                 {F / 8, 0.25}, {F / 2, 0.15}, {0.0, 0.1}, {-5.0, 0.1}, {kNaN, 0.1}};
    for (const Case& c : cases) {
        const RgbA s = SampleBlurStack<double>(f.rs, c.footprint, 2.5, 2.5);
        EXPECT_NEAR(s.r, c.red, 1e-6) << c.footprint;
        EXPECT_NEAR(s.g, 0.5, 1e-6);
        EXPECT_NEAR(s.a, 0.5, 1e-6);  // colour divided by the blurred alpha, alpha returned
    }
    // With a single level, F / 16 has nothing further to select and returns level 0.
    f.rs.bgPyramidLevels = 1;
    EXPECT_NEAR(SampleBlurStack<double>(f.rs, F / 16, 2, 2).r, 0.1, 1e-6);
    f.rs.bgPyramidLevels = 3;
    // A zero radius gives no scale to compare the footprint with, and level 0 is used.
    f.rs.bgPyramidRadius = 0.0;
    EXPECT_NEAR(SampleBlurStack<double>(f.rs, 1.0, 2, 2).r, 0.1, 1e-6);
}

TEST(BlurStack, EdgesAndMissingStack) {
    StackFixture f;
    // Past the plane's edge a read sees the pixels along the edge, at their
    // full weight: the background continues there.
    float* edge = &f.planes[(2 * 6 + 5) * 4];  // level 0, pixel (5, 2)
    // Only this edge pixel gets red 0.9, so a read past the right edge at row 2 must find exactly
    // it and not a neighbour.
    edge[0] = 0.5f * 0.9f;
    for (const auto& [x, y] : {std::pair{5.5, 2.0}, std::pair{40.0, 2.0}, std::pair{1e300, 2.0}}) {
        const RgbA past = SampleBlurLevel<double>(f.rs, 0, x, y);
        EXPECT_NEAR(past.r, 0.9, 1e-6) << x;
        EXPECT_NEAR(past.a, 0.5, 1e-6) << x;
    }
    // Both coordinates are outside, so the read settles on the corner pixel (0, 0).
    const RgbA corner = SampleBlurLevel<double>(f.rs, 0, -9.0, -3.0);
    EXPECT_NEAR(corner.r, 0.1, 1e-6);
    EXPECT_NEAR(corner.a, 0.5, 1e-6);
    EXPECT_NEAR(SampleBlurLevel<double>(f.rs, 7, 1, 1).r, 0.3, 1e-6);   // level clamped to the last
    EXPECT_NEAR(SampleBlurLevel<double>(f.rs, -2, 1, 1).r, 0.1, 1e-6);  // and to the first
    EXPECT_EQ(SampleBlurStack<double>(f.rs, 4, kNaN, 1).a, 0.0);
    // Zeroed settings have no planes and no levels, and the sample comes back with alpha 0.
    RenderSettings none{};
    EXPECT_EQ(SampleBlurStack<double>(none, 4, 1, 1).a, 0.0);
}

}  // namespace

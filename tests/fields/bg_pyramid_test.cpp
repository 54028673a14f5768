// The background blur pyramid: when it is built and how wide, the three-box
// radii, its passes against direct convolution, thread independence and the
// conversion of every pixel format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fields/bg_pyramid.h"
#include "fields/bg_pyramid_passes.h"
#include "fields/three_box_radii.h"
#include "tests/direct_box.h"
#include "tests/fields/field_world_support.h"

#ifdef VOREL_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using fieldtest::FloatWorld;

namespace {

// Settings under which nothing asks for a blur: each test then switches on the one input it
// examines. The half size of 500 is large enough not to limit the radii expected here, unlike the
// half size of 2 used in one test. The settings only point to the world, which must outlive them.
RenderSettings Frame(PF_EffectWorld* bg) {
    RenderSettings rs{};
    rs.backgroundWorld = bg;
    rs.backgroundFormat = 3;
    rs.pxs = 1;
    rs.halfW = rs.halfH = 500;
    rs.distortMode = 0;
    return rs;
}

// Alpha is 1 throughout and the colours come from the seed, so a test sees the same picture on
// each run.
FloatWorld Noise(int w, int h, uint64_t seed) {
    FloatWorld fw(w, h);
    fieldtest::Rng rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            fw.set(x, y, 1.0f, float(rng.uniform()), float(rng.uniform()), float(rng.uniform()));
    return fw;
}

// Returns the largest absolute difference over n floats, taken in double so that the subtraction
// adds no float rounding of its own.
double MaxDiff(const float* a, const float* b, size_t n) {
    double worst = 0;
    for (size_t k = 0; k < n; ++k) worst = std::max(worst, std::fabs(double(a[k]) - b[k]));
    return worst;
}

}  // namespace

// The last two cases are the level sigmas for a radius of 106: the base is 106 / sqrt(5.6) =
// 44.79, level 1 has a quarter of it, 11.20, and level 2 a sixteenth, 2.80.
TEST(ThreeBoxRadii, WorkedSigmas) {
    struct Case { double sigma; int r0, r1, r2; } cases[] = {
        {0.5, 0, 0, 0}, {1.0, 0, 0, 1}, {106 / std::sqrt(5.6) / 16, 2, 2, 3}, {106 / std::sqrt(5.6) / 4, 10, 11, 11}};
    for (const Case& c : cases) {
        const ThreeBoxRadii r = ThreeBoxRadiiFor(c.sigma);
        EXPECT_EQ(r.radius[0], c.r0) << c.sigma;
        EXPECT_EQ(r.radius[1], c.r1) << c.sigma;
        EXPECT_EQ(r.radius[2], c.r2) << c.sigma;
    }
    // The boxes' combined variance stays close to sigma^2.
    for (double sigma = 0.8; sigma < 60; sigma *= 1.37) {
        const ThreeBoxRadii r = ThreeBoxRadiiFor(sigma);
        double var = 0;
        // A box of width n has variance (n * n - 1) / 12, and variances add up over successive
        // boxes. Radii 2, 2, 3 have widths 5, 5, 7 and give (24 + 24 + 48) / 12 = 8, a sigma of
        // 2.83 for the requested 2.80. Whole radii cannot hit each sigma, hence the tolerance.
        for (int i = 0; i < 3; ++i) var += ((2.0 * r.radius[i] + 1) * (2.0 * r.radius[i] + 1) - 1) / 12;
        EXPECT_NEAR(std::sqrt(var), sigma, 0.5 + 0.03 * sigma) << sigma;
    }
}

TEST(BgPyramid, FrostRadiusAndTheNeed) {
    FloatWorld bg = Noise(8, 8, 1);
    RenderSettings rs = Frame(&bg.world);
    EXPECT_EQ(FrostRadius(rs), 0.0);  // nothing asks for it
    rs.roughness = 0.01;
    EXPECT_EQ(FrostRadius(rs), 0.0);
    // 0.01 is still too little to count, while 0.02 gives 120 * 0.02 = 2.4.
    rs.roughness = 0.02;
    EXPECT_NEAR(FrostRadius(rs), 2.4, 1e-12);
    rs.roughness = 0;
    rs.edgeRefractionBlur = 1;
    // The edge blur needs enough edge width as well: at 0.5 it asks for nothing, at 0.6 for the
    // full 106.
    rs.edgeRefractionWidth = 0.5;
    EXPECT_EQ(FrostRadius(rs), 0.0);
    rs.edgeRefractionWidth = 0.6;
    EXPECT_EQ(FrostRadius(rs), 106.0);
    // Fresh settings drop the edge values, so the next 106 can come from glassBlur alone.
    rs = Frame(&bg.world);
    rs.glassBlur = 1;
    EXPECT_EQ(FrostRadius(rs), 106.0);
    EXPECT_NEAR(PyramidBaseSigma(rs, 106), 44.79, 0.005);
    rs.thickness = 10;
    EXPECT_EQ(FrostRadius(rs), 140.0);
    // A small glass limits the radius to 0.9 times its half size: 2 * 0.9 = 1.8 in place of 140.
    // That is too little for a pyramid, so the build below leaves the pointer null.
    rs.halfW = rs.halfH = 2;
    EXPECT_NEAR(FrostRadius(rs), 1.8, 1e-12);
    BuildBackgroundBlurPyramid(&rs);
    EXPECT_EQ(rs.bgPyramid, nullptr);
    rs.halfW = 500;
    // A NaN setting must end as radius 0 and not spread into the blur.
    rs.glassBlur = std::nan("");
    rs.thickness = 0;
    EXPECT_EQ(FrostRadius(rs), 0.0);
}

// In this mode the base sigma is half the radius times the scale of the background mapping: 10
// gives 5 without a mapping and 10 at scale 2. A scale of 2000 is not followed, and the result is
// 5 again.
TEST(BgPyramid, LiquidGlassFollowsTheMappingScale) {
    FloatWorld bg = Noise(8, 8, 1);
    RenderSettings rs = Frame(&bg.world);
    rs.distortMode = 1;
    EXPECT_EQ(PyramidBaseSigma(rs, 10), 5.0);  // a pure offset
    rs.bgMapOn = 1;
    const double two[6] = {2, 0, 0, 2, 7, 9};
    std::memcpy(rs.bgAffine, two, sizeof two);
    EXPECT_EQ(PyramidBaseSigma(rs, 10), 10.0);
    rs.bgAffine[0] = rs.bgAffine[3] = 2000;
    EXPECT_EQ(PyramidBaseSigma(rs, 10), 5.0);
}

// Calls the row and column passes directly, each on the same converted plane, and compares all
// four channels with the tap-by-tap sums.
TEST(BgPyramid, PassesEqualDirectConvolution) {
    const int w = 37, h = 29;
    FloatWorld bg = Noise(w, h, 3);
    std::vector<float> plane(size_t(w) * h * 4), out(plane.size());
    RgbaConvertJob convert{&bg.world, 3, plane.data(), w};
    LayerRowsToFloatRgba(convert, 0, h, 0);
    // The radii run from 1 to one above both sides of the 37 by 29 plane. At 40 the window covers
    // a whole row or column from any position, so samples are missing at both ends at once.
    for (int r : {1, 4, 20, 40}) {
        RgbaBoxJob rows{plane.data(), out.data(), w, h, r};
        BoxBlurRowsRgba(rows, 0, h, 0);
        EXPECT_LT(MaxDiff(out.data(), DirectBox(plane, w, h, r, true).data(), out.size()), 1e-6) << r;
        // The columns start from the plane again and not from the row result, so an error in one
        // pass cannot hide in the other.
        RgbaBoxJob cols{plane.data(), out.data(), w, h, r};
        BoxBlurColumnsRgba(cols, 0, w, 0);
        EXPECT_LT(MaxDiff(out.data(), DirectBox(plane, w, h, r, false).data(), out.size()), 1e-6) << r;
    }
}

TEST(BgPyramid, ConstantInteriorStaysConstant) {
    FloatWorld bg(90, 90);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x) bg.set(x, y, 1, 0.25f, 0.5f, 0.75f);
    RenderSettings rs = Frame(&bg.world);
    rs.roughness = 0.04;  // F = 4.8
    BuildBackgroundBlurPyramid(&rs);
    ASSERT_NE(rs.bgPyramid, nullptr);
    EXPECT_EQ(rs.bgPyramidLevels, 3);
    EXPECT_NEAR(rs.bgPyramidRadius, 4.8, 1e-12);
    // The boxes count samples outside the image as 0 and darken its border. The margin of 20
    // pixels keeps the test where the blur at this small radius does not reach that border.
    for (int L = 0; L < 3; ++L)
        for (int y = 20; y < 70; ++y)
            for (int x = 20; x < 70; ++x) {
                // The levels lie one after another, each 90 * 90 pixels of four floats in the
                // order red, green, blue, alpha.
                const float* p = rs.bgPyramid + ((size_t(L) * 90 + y) * 90 + x) * 4;
                ASSERT_NEAR(p[0], 0.25f, 1e-6);
                ASSERT_NEAR(p[2], 0.75f, 1e-6);
                ASSERT_NEAR(p[3], 1.0f, 1e-6);
            }
    // Level 2 (sigma 0.5) is the unblurred image, edges included.
    const float* corner = rs.bgPyramid + size_t(2) * 90 * 90 * 4;
    // Any box with a radius above 0 would mix zeros into the corner, so exact equality shows that
    // this level was not blurred.
    EXPECT_EQ(corner[1], 0.5f);
    EXPECT_EQ(corner[3], 1.0f);
    FieldFree(rs.bgPyramid);
}

// The comparison is exact, without a tolerance: how the rows and columns are split among threads
// must not change a single value.
TEST(BgPyramid, SameResultAtOneTwoThreeAndEightThreads) {
    FloatWorld bg = Noise(300, 200, 9);
    std::vector<std::vector<float>> results;
    for (int threads : {1, 2, 3, 8}) {
        RenderSettings rs = Frame(&bg.world);
        rs.glassBlur = 0.5;
        BuildBackgroundBlurPyramidThreads(&rs, threads);
        ASSERT_NE(rs.bgPyramid, nullptr);
        // All three levels are copied out before the pyramid is freed: 300 * 200 * 4 * 3 = 720000
        // floats.
        results.emplace_back(rs.bgPyramid, rs.bgPyramid + size_t(300) * 200 * 4 * 3);
        FieldFree(rs.bgPyramid);
    }
    for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[0], results[k]) << k;
}

TEST(BgPyramid, ConversionOfEveryFormat) {
    unsigned char bgra[4] = {10, 20, 30, 40};
    unsigned char argb[4] = {40, 30, 20, 10};
    // 32768 stands for 1.0 in 16-bit channels, so 16384 becomes 0.5 and 8192 becomes 0.25.
    uint16_t argb16[4] = {32768, 16384, 8192, 32768};
    // NaN and infinity must come out as 0, since one such sample would spoil each blur window that
    // covers it.
    float bad[4] = {1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f};
    struct Case { void* data; int format; int rowbytes; float r, g, b; } cases[] = {
        {bgra, 1, 4, 30 / 255.0f, 20 / 255.0f, 10 / 255.0f},
        {argb, 0, 4, 30 / 255.0f, 20 / 255.0f, 10 / 255.0f},
        {argb, 7, 4, 30 / 255.0f, 20 / 255.0f, 10 / 255.0f},  // unknown codes read as ARGB 8-bit
        {argb16, 2, 8, 0.5f, 0.25f, 1.0f},
        {bad, 3, 16, 0.0f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        PF_EffectWorld world{};
        world.data = c.data;
        world.rowbytes = c.rowbytes;
        world.width = world.height = 1;
        // The starting value of -1 shows up any channel the conversion fails to write.
        float out[4] = {-1, -1, -1, -1};
        RgbaConvertJob job{&world, c.format, out, 1};
        LayerRowsToFloatRgba(job, 0, 1, 0);
        EXPECT_EQ(out[0], c.r) << c.format;
        EXPECT_EQ(out[1], c.g) << c.format;
        EXPECT_EQ(out[2], c.b) << c.format;
        // The source alpha is not carried over: the 8-bit pixels have 40 there and still give 1.
        EXPECT_EQ(out[3], 1.0f) << c.format;
    }
}

TEST(BgPyramid, NoPyramid) {
    unsigned char pixel[16] = {};
    PF_EffectWorld huge{};
    huge.data = pixel;  // never read: the size check comes first
    // 8200 * 8200 is 67240000 pixels, far more than the 16 bytes behind the data pointer, so the
    // refusal has to come before any pixel is read.
    huge.width = huge.height = 8200;
    RenderSettings rs = Frame(&huge);
    rs.glassBlur = 1;
    BuildBackgroundBlurPyramid(&rs);
    EXPECT_EQ(rs.bgPyramid, nullptr);
    EXPECT_EQ(rs.bgPyramidRadius, 0.0);
    FloatWorld bg = Noise(40, 30, 2);
    rs = Frame(&bg.world);
    rs.glassBlur = 1;
    {
        fieldtest::ScopedAllocPlan plan(2, 0);  // the copy plane
        BuildBackgroundBlurPyramid(&rs);
        EXPECT_EQ(rs.bgPyramid, nullptr);
        EXPECT_EQ(rs.bgPyramidW, 0);
        // A build that stops halfway must give back what it had allocated, besides leaving the
        // pointer null and the width 0.
        EXPECT_EQ(plan.live(), 0);
    }
    rs.backgroundWorld = nullptr;
    BuildBackgroundBlurPyramid(&rs);
    EXPECT_EQ(rs.bgPyramid, nullptr);
}

#ifdef VOREL_HAVE_OPENCV
// Level 1 of the pyramid against OpenCV's true Gaussian of the same sigma on
// the interior, where the zero border of the boxes does not reach.
TEST(BgPyramid, CloseToOpenCvGaussian) {
    const int w = 160, h = 120;
    FloatWorld bg(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bg.set(x, y, 1, 0.5f + 0.5f * std::sin(x * 0.21f) * std::cos(y * 0.17f), (x / 8 + y / 8) % 2, 0.3f);
    RenderSettings rs = Frame(&bg.world);
    rs.glassBlur = 1;  // sigma0 44.79: level 1 has 11.20
    BuildBackgroundBlurPyramidThreads(&rs, 2);
    ASSERT_NE(rs.bgPyramid, nullptr);
    cv::Mat src(h, w, CV_32FC4);
    // A matrix created by this constructor has no gaps between its rows, so the conversion can
    // write it with a stride of w pixels.
    RgbaConvertJob job{&bg.world, 3, reinterpret_cast<float*>(src.data), w};
    LayerRowsToFloatRgba(job, 0, h, 0);
    cv::Mat ref;
    const double sigma = PyramidBaseSigma(rs, rs.bgPyramidRadius) / 4;
    // The empty size lets OpenCV derive the kernel from sigma.
    cv::GaussianBlur(src, ref, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
    double worst = 0;
    const float* level = rs.bgPyramid + size_t(w) * h * 4;
    // Level 1 has radii 10, 11 and 11, so its boxes reach 32 pixels together; a margin of 45 keeps
    // their zero border out of the comparison.
    for (int y = 45; y < h - 45; ++y)
        for (int x = 45; x < w - 45; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(double(level[(size_t(y) * w + x) * 4 + c]) -
                                                  ref.ptr<float>(y)[x * 4 + c]));
    EXPECT_LT(worst, 0.02);
    FieldFree(rs.bgPyramid);
}
#endif

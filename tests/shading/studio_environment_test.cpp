// The built-in studio: the three light maps (size, means, features where they
// are described, seam, fixed address, same bytes on every build) and their
// lookup (mapping, wrap, rows, grading, soft taps).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/render_settings.h"
#include "resources/studio_maps.h"
#include "shading/shading_math.h"
#include "shading/studio_environment.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(sizeof(StudioMapClassic) == 524288);
static_assert(sizeof(StudioMapBigSoftbox) == 524288);
static_assert(sizeof(StudioMapTwoWindows) == 524288);

int Texel(const uint8_t* map, int row, int column) { return map[row * 1024 + column]; }

double RegionMean(const uint8_t* map, int r0, int r1, int c0, int c1) {
    double sum = 0;
    for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) sum += Texel(map, r, c);
    }
    return sum / ((r1 - r0) * (c1 - c0));
}

TEST(StudioMaps, ChoiceAndStableAddresses) {
    EXPECT_EQ(StudioMapForType(1), StudioMapClassic);
    EXPECT_EQ(StudioMapForType(3), StudioMapTwoWindows);
    for (int other : {2, 4, 0, -5, 99}) EXPECT_EQ(StudioMapForType(other), StudioMapBigSoftbox) << other;
    EXPECT_NE(StudioMapClassic, StudioMapBigSoftbox);
    EXPECT_NE(StudioMapBigSoftbox, StudioMapTwoWindows);
}

TEST(StudioMaps, MeansSeamAndSameBytesOnEveryBuild) {
    struct Expect {
        const uint8_t* map;
        double mean;
        uint64_t fnv1a;
    };
    // The hashes pin the generator's output: any compiler, flag or library that
    // changed a single byte would show here.
    const Expect maps[] = {{StudioMapClassic, 66, 0xd33fa02058a735b2ull},
                           {StudioMapBigSoftbox, 60, 0x2adce966e5ffd186ull},
                           {StudioMapTwoWindows, 44, 0x723863447dc6d711ull}};
    for (const Expect& e : maps) {
        EXPECT_NEAR(RegionMean(e.map, 0, 512, 0, 1024), e.mean, 2.0);
        for (int r = 0; r < 512; ++r) ASSERT_EQ(Texel(e.map, r, 1023), Texel(e.map, r, 0)) << r;
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < kStudioMapBytes; ++i) h = (h ^ e.map[i]) * 0x100000001b3ull;
        EXPECT_EQ(h, e.fnv1a) << std::hex << h;
    }
}

TEST(StudioMaps, ClassicFeatures) {
    const uint8_t* m = StudioMapClassic;
    // The brightest 16 x 16 block lies in the upper left quarter (the key light).
    double best = -1;
    int bestR = 0, bestC = 0;
    for (int r = 0; r + 16 <= 512; r += 8) {
        for (int c = 0; c + 16 <= 1024; c += 8) {
            const double v = RegionMean(m, r, r + 16, c, c + 16);
            if (v > best) {
                best = v, bestR = r, bestC = c;
            }
        }
    }
    EXPECT_LT(bestR + 8, 256);
    EXPECT_LT(bestC + 8, 512);
    EXPECT_GT(best, 240);
    // Bright where the left and right borders meet.
    const double borders = (RegionMean(m, 100, 250, 0, 40) + RegionMean(m, 100, 250, 984, 1024)) / 2;
    EXPECT_GT(borders, RegionMean(m, 100, 250, 400, 620) + 80);
    // A brighter floor band towards the bottom.
    EXPECT_GT(RegionMean(m, 460, 512, 0, 1024), RegionMean(m, 300, 340, 0, 1024) + 30);
}

TEST(StudioMaps, BigSoftboxFeatures) {
    const uint8_t* m = StudioMapBigSoftbox;
    EXPECT_NEAR(RegionMean(m, 90, 130, 440, 580), 246, 4);  // the softbox core
    // Two narrow vertical lights, one on each side of the softbox.
    int brightLeft = 0, brightRight = 0;
    for (int c = 0; c < 300; ++c) brightLeft += Texel(m, 300, c) > 150;
    for (int c = 724; c < 1024; ++c) brightRight += Texel(m, 300, c) > 150;
    EXPECT_GT(brightLeft, 10);
    EXPECT_LT(brightLeft, 80);
    EXPECT_GT(brightRight, 10);
    EXPECT_LT(brightRight, 80);
    EXPECT_GT(RegionMean(m, 60, 360, 160, 180), 150);
    // A dim horizon band over a dark surround.
    const double horizon = RegionMean(m, 250, 262, 400, 600);
    const double below = RegionMean(m, 420, 512, 0, 1024);
    EXPECT_GT(horizon, below + 15);
    EXPECT_LT(horizon, 100);
    EXPECT_LT(below, 40);
}

TEST(StudioMaps, TwoWindowsFeatures) {
    const uint8_t* m = StudioMapTwoWindows;
    // Bright runs along a row through the windows' upper panes.
    int runs = 0, start = -1;
    int runStart[4] = {}, runEnd[4] = {};
    for (int c = 0; c <= 1024; ++c) {
        const bool bright = c < 1024 && Texel(m, 90, c) > 200;
        if (bright && start < 0) start = c;
        if (!bright && start >= 0) {
            if (runs < 4) runStart[runs] = start, runEnd[runs] = c;
            ++runs;
            start = -1;
        }
    }
    // The wide window's glazing bar splits it into two runs; the narrow one too.
    ASSERT_EQ(runs, 4);
    const int wide = runEnd[1] - runStart[0], narrow = runEnd[3] - runStart[2];
    EXPECT_LT(runEnd[1], 512);   // wide window left of the centre
    EXPECT_GT(runStart[2], 512); // narrow one right of it
    EXPECT_GT(wide, 2 * narrow);
    // Mid-grey horizon band, dark above and below.
    EXPECT_NEAR(RegionMean(m, 250, 262, 0, 200), 58, 4);
    EXPECT_LT(RegionMean(m, 0, 40, 0, 1024), 30);
    EXPECT_LT(RegionMean(m, 400, 512, 0, 1024), 30);
    EXPECT_LT(RegionMean(m, 230, 290, 0, 1024), 80);
}

RenderSettings StudioSettings(int32_t light) {
    RenderSettings rs{};
    rs.studioLight = light;
    rs.envSize = 1.0;
    rs.qualityFactor = 1.0;
    return rs;
}

double Bilinear(const uint8_t* m, double row, double column) {
    const int r0 = static_cast<int>(row), c0 = static_cast<int>(column);
    const double fy = row - r0, fx = column - c0;
    const int r1 = r0 + 1 > 511 ? 511 : r0 + 1, c1 = c0 + 1 > 1023 ? 0 : c0 + 1;
    const double top = Texel(m, r0, c0) * (1 - fx) + Texel(m, r0, c1) * fx;
    const double bottom = Texel(m, r1, c0) * (1 - fx) + Texel(m, r1, c1) * fx;
    return (top * (1 - fy) + bottom * fy) / 255.0;
}

TEST(StudioLookup, StraightAheadReadsTheMapCentreInBothMappings) {
    for (int light : {1, 2, 3}) {
        const RenderSettings rs = StudioSettings(light);
        const double expected = Bilinear(StudioMapForType(light), 255.5, 511.5);
        for (int flat : {0, 1}) {
            const Rgb c = SampleStudioMap<double>(rs, 0, 0, 0, 0, 0, flat);
            EXPECT_NEAR(c.g, expected, 1e-12) << light << flat;
            EXPECT_NEAR(c.r, 0.99 * expected, 1e-12);
            EXPECT_NEAR(c.b, 1.03 * expected, 1e-12);
        }
    }
}

TEST(StudioLookup, ColumnWrapAndRowClamp) {
    const RenderSettings rs = StudioSettings(1);
    const uint8_t* m = StudioMapClassic;
    // Flat mapping: u = x / 2 + 0.5, so x = 1 - 2e-4 reads u just below 1.
    const double x = 1.0 - 2e-4;
    const double h = (x * 0.5 + 0.5) * 1023;
    EXPECT_NEAR(SampleStudioMap<double>(rs, x, 0, 0, 0, 0, 1).g, Bilinear(m, 255.5, h), 1e-9);
    EXPECT_GT(h, 1022.0);
    // u = 1 wraps to column 0.
    EXPECT_NEAR(SampleStudioMap<double>(rs, 1.0, 0, 0, 0, 0, 1).g, Bilinear(m, 255.5, 0.0), 1e-12);
    // Column 1023 repeats column 0, so the wrap leaves no seam.
    for (int light : {1, 2, 3}) {
        const RenderSettings r = StudioSettings(light);
        for (double y : {-0.6, 0.0, 0.4}) {
            EXPECT_NEAR(SampleStudioMap<double>(r, 1.0 - 1e-9, y, 0, 0, 0, 1).g,
                        SampleStudioMap<double>(r, 1.0, y, 0, 0, 0, 1).g, 1e-6);
        }
    }
    // v below 0 reads row 0, above 1 row 511.
    EXPECT_NEAR(SampleStudioMap<double>(rs, 0, 0, 0, 0, -3, 1).g, Bilinear(m, 0, 511.5), 1e-12);
    EXPECT_NEAR(SampleStudioMap<double>(rs, 0, 0, 0, 0, 3, 1).g, Bilinear(m, 511, 511.5), 1e-12);
}

TEST(StudioLookup, ContrastDoublesTheDeviationFromMidGrey) {
    // Find a texel of 191 and read it exactly through the pan.
    const uint8_t* m = StudioMapClassic;
    int row = -1, column = -1;
    for (int i = 0; i < 512 * 1023 && row < 0; ++i) {
        if (i % 1024 != 1023 && m[i] == 191 && i / 1024 < 511) row = i / 1024, column = i % 1024;
    }
    ASSERT_GE(row, 0);
    RenderSettings rs = StudioSettings(1);
    rs.studioContrast = 2.0;
    const double pu = column / 1023.0 - 0.5, pv = row / 511.0 - 0.5;
    EXPECT_NEAR(SampleStudioMap<double>(rs, 0, 0, 0, pu, pv, 1).g, 0.99804, 2e-5);
    rs.studioContrast = 0.0;  // off: unchanged
    EXPECT_NEAR(SampleStudioMap<double>(rs, 0, 0, 0, pu, pv, 1).g, 191 / 255.0, 2e-5);
    rs.studioBrightness = 0.5;
    EXPECT_EQ(SampleStudioMap<double>(rs, 0, 0, 0, pu, pv, 1).g, 1.0);
}

TEST(StudioLookup, SoftReadTapsAndBlurThreshold) {
    EXPECT_EQ(StudioSoftTapCount(0.25), 2);
    EXPECT_EQ(StudioSoftTapCount(0.65), 6);
    EXPECT_EQ(StudioSoftTapCount(1.0), 20);
    EXPECT_EQ(StudioSoftTapCount(kNaN), 2);

    RenderSettings rs = StudioSettings(2);
    const Rgb centre = SampleStudio<double>(rs, 0.2, -0.1, 0.3, 0, 0, 0);
    const Rgb two = SampleStudioSoft<double>(rs, 0.2, -0.1, 0.3, 2.0, 5, 9);
    EXPECT_EQ(two.g, centre.g);
    const Rgb blurred = SampleStudioSoft<double>(rs, 0.2, -0.1, 0.3, 60.0, 5, 9);
    EXPECT_NE(blurred.g, centre.g);
    // The same pixel gets the same pattern; Studio Blur adds to the blur asked for.
    EXPECT_EQ(blurred.g, SampleStudioSoft<double>(rs, 0.2, -0.1, 0.3, 60.0, 5, 9).g);
    rs.studioBlur = 0.4;
    EXPECT_EQ(SampleStudioBlurred<double>(rs, 0.2, -0.1, 0.3, 20.0, 5, 9).g, blurred.g);
}

TEST(StudioLookup, NonNumbersStayFiniteAndInRange) {
    RenderSettings rs = StudioSettings(3);
    rs.studioContrast = kInf;
    rs.studioVariation = kNaN;
    rs.envSize = kNaN;
    const double bad[] = {kNaN, kInf, -kInf, 1e300};
    for (double b : bad) {
        for (int flat : {0, 1}) {
            const Rgb c = SampleStudioMap<double>(rs, b, b, b, b, b, flat);
            EXPECT_TRUE(c.g >= 0 && c.g <= 1) << b;
        }
        const Rgb s = SampleStudioSoft<double>(rs, b, 0, 0, b, 1, 2);
        EXPECT_TRUE(s.g >= 0 && s.g <= 1);
    }
}

}  // namespace

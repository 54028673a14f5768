// The glass measured on the device, its alpha pyramid and its gradient
// normals, on both back ends: the analysis record against a brute-force pass
// over the same pixels, the
// pyramid's levels and values, and the normals against the processor's own
// ring slope.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "backend_fixture.h"
#include "gpu/analysis/alpha_mip.h"
#include "gpu/analysis/grad_normals.h"
#include "gpu/analysis/shape_analysis.h"
#include "gpu/kernels/analysis_record.h"
#include "gpu/kernels/coverage_sources.h"
#include "shading/coverage_ring.h"

namespace {

struct Px {
    float c[4];
};

// A w x h glass (pitch w + 3) holding a soft-edged disc of radius r about
// (cx, cy): coverage 1 inside, falling linearly over `edge` pixels.
std::vector<Px> Disc(int w, int h, double cx, double cy, double r, double edge) {
    std::vector<Px> image(size_t(w + 3) * h, Px{{0.5f, 0.25f, 0.75f, 0.0f}});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            image[size_t(y) * (w + 3) + x].c[3] = float(std::clamp((r - d) / edge + 0.5, 0.0, 1.0));
        }
    return image;
}

// The record as a plain pass over the pixels computes it.
struct Reference {
    double sums[4] = {0, 0, 0, 0};
    int32_t extents[8];
    double cells[64] = {};
};

Reference Measure(const std::vector<Px>& image, int w, int h, int pitch, float theta, float cx, float cy,
                  const int box[4]) {
    Reference r;
    for (int k = 0; k < 8; ++k) r.extents[k] = (k & 1) ? -2147483647 : 2147483647;
    const float cosA = std::cos(theta), sinA = std::sin(theta);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = image[size_t(y) * pitch + x].c[3];
            r.sums[0] += a;
            if (!(a > 0.05f)) continue;
            r.sums[1] += a;
            r.sums[2] += double(a) * x;
            r.sums[3] += double(a) * y;
            // The device works in float: so does the rounding of the extents.
            // The box along the axes in 4096ths of a pixel, whole pixels
            // exact: 4096 x plus the fraction's steps.
            const float dx = float(x) - cx, dy = float(y) - cy;
            const float u = dx * cosA + dy * sinA, v = dy * cosA - dx * sinA;
            const auto steps = [](int whole, float part) {
                return int32_t(4096 * whole + int32_t(std::floor(4096.0f * part + 0.5f)));
            };
            const int32_t words[8] = {int32_t(std::floor(16.0f * u + 0.5f)), int32_t(std::floor(16.0f * u + 0.5f)),
                                      int32_t(std::floor(16.0f * v + 0.5f)), int32_t(std::floor(16.0f * v + 0.5f)),
                                      steps(x, 1.0f - a), steps(x, a), steps(y, 1.0f - a), steps(y, a)};
            for (int k = 0; k < 8; k += 2) {
                r.extents[k] = std::min(r.extents[k], words[k]);
                r.extents[k + 1] = std::max(r.extents[k + 1], words[k + 1]);
            }
            if (box[2] > box[0] && box[3] > box[1]) {
                const int i = std::clamp(int(std::trunc(8.0 * (x - box[0]) / (box[2] - box[0]))), 0, 7);
                const int j = std::clamp(int(std::trunc(8.0 * (y - box[1]) / (box[3] - box[1]))), 0, 7);
                r.cells[8 * j + i] += a;
            }
        }
    return r;
}

using ShapeAnalysisTest = BackendTest;

TEST_P(ShapeAnalysisTest, TheRecordMatchesAPlainPassOverThePixels) {
    constexpr int w = 23, h = 17, pitch = w + 3;
    std::vector<Px> glass = Disc(w, h, 11.3, 8.1, 6.0, 3.0);
    glass[3].c[3] = std::nanf("");  // a host NaN is no coverage
    glass[4].c[3] = 7.0f;           // coverage above 1 counts as 1
    const uint64_t g = Upload(glass);
    std::vector<Px> clamped = glass;
    clamped[3].c[3] = 0.0f;
    clamped[4].c[3] = 1.0f;
    struct Case {
        const char* name;
        float theta, cx, cy;
        int box[4];
    };
    const Case cases[] = {
        {"turned, with a box", 0.6f, 10.5f, 7.25f, {2, 1, 21, 15}},
        {"a box beyond the image", -1.1f, 0.0f, 0.0f, {-5, 4, 30, 9}},
        {"an empty box", 0.0f, 3.0f, 2.0f, {4, 4, 4, 9}},
    };
    for (const Case& c : cases) {
        AnalysisSummary summary{};
        ASSERT_EQ(LaunchAnalyze(&state, nullptr, g, w, h, pitch, &summary, 0, c.theta, c.cx, c.cy, c.box[0], c.box[1],
                                c.box[2], c.box[3]),
                  1)
            << c.name;
        EXPECT_EQ(state.analysisBytes, uint64_t{kAnalysisRecordBytes}) << "the one record size, shared with the caustics";
        const Reference want = Measure(clamped, w, h, pitch, c.theta, c.cx, c.cy, c.box);
        const std::vector<float> rec = Download<float>(state.analysisBuffer, kAnalysisRecordWords);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(rec[k], want.sums[k], 1e-5 * (1 + want.sums[k])) << c.name << k;
        int32_t extents[8];
        std::memcpy(extents, rec.data() + 4, sizeof extents);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(extents[k], want.extents[k]) << c.name << " extent " << k;
        for (int k = 0; k < 64; ++k) EXPECT_NEAR(rec[12 + k], want.cells[k], 1e-5) << c.name << " cell " << k;
        // The summary: sums as they are, extents in pixels.
        EXPECT_EQ(summary.coverageAll, rec[0]);
        EXPECT_EQ(summary.momentY, rec[3]);
        EXPECT_EQ(summary.uMin, want.extents[0] / 16.0f);
        EXPECT_EQ(summary.vMax, want.extents[3] / 16.0f);
        EXPECT_EQ(summary.xMin, want.extents[4] / 4096.0f);
        EXPECT_EQ(summary.yMax, want.extents[7] / 4096.0f);
        float cells[64];
        ASSERT_EQ(ReadAnalysisExtra(&state, cells), 1);
        EXPECT_EQ(std::memcmp(cells, rec.data() + 12, sizeof cells), 0);
    }

    // Nothing above 0.05: the extents keep their reset values and the summary
    // has none, the low coverage still adds to word 0.
    const uint64_t faint = Upload(std::vector<Px>(size_t(w) * h, Px{{1, 1, 1, 0.04f}}));
    AnalysisSummary summary{};
    summary.xMax = 99;
    ASSERT_EQ(LaunchAnalyze(&state, nullptr, faint, w, h, w, nullptr, 1, 0, 0, 0, 0, 0, w, h), 1);
    ASSERT_EQ(ReadAnalysis(&state, nullptr, &summary), 1);
    const std::vector<float> rec = Download<float>(state.analysisBuffer, kAnalysisRecordWords);
    int32_t extents[8];
    std::memcpy(extents, rec.data() + 4, sizeof extents);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(extents[k], (k & 1) ? -2147483647 : 2147483647) << k;
    for (float v : {summary.uMin, summary.uMax, summary.vMin, summary.vMax, summary.xMin, summary.xMax,
                    summary.yMin, summary.yMax})
        EXPECT_EQ(v, 0.0f);
    EXPECT_NEAR(summary.coverageAll, 0.04 * w * h, 1e-3);
    EXPECT_EQ(summary.coverage, 0.0f);
    for (int k = 12; k < 76; ++k) EXPECT_EQ(rec[k], 0.0f) << k;
}

TEST_P(ShapeAnalysisTest, WithoutPinnedMemoryTheRecordIsResetByPlainCopies) {
    if (GetParam() != Backend::kCuda) GTEST_SKIP() << "the stand-in refuses page-locked memory on request";
    ReleasePinnedStaging();  // the reset template is made again on first use
    CudaStandInFailEntry("cuMemAllocHost", 2);
    constexpr int w = 9, h = 6;
    const std::vector<Px> glass = Disc(w, h, 4.5, 3.0, 3.0, 1.5);
    const uint64_t g = Upload(glass);
    const int box[4] = {0, 0, w, h};
    const Reference want = Measure(glass, w, h, w + 3, 0.3f, 4.0f, 3.0f, box);
    for (int run = 0; run < 2; ++run) {
        AnalysisSummary summary{};
        ASSERT_EQ(LaunchAnalyze(&state, nullptr, g, w, h, w + 3, &summary, 0, 0.3f, 4.0f, 3.0f, 0, 0, w, h), 1);
        EXPECT_NEAR(summary.coverageAll, want.sums[0], 1e-4) << "run " << run << ": the record starts from zero";
        EXPECT_EQ(summary.uMin, want.extents[0] / 16.0f) << run;
        float cells[64];
        ASSERT_EQ(ReadAnalysisExtra(&state, cells), 1);
        for (int k = 0; k < 64; ++k) EXPECT_NEAR(cells[k], want.cells[k], 1e-5) << run;
    }
    CudaStandInFailEntry("cuMemAllocHost", 0);
}

TEST(AlphaMipLevels, CountsAndTotals) {
    struct Case {
        int w, h, levels;
        uint64_t total;
    };
    const Case cases[] = {
        {256, 256, 9, 87381},  // 256 .. 2 and a final 1 x 1
        {512, 512, 8, 349520},  // 512 .. 4: the next, 2 x 2, would be a ninth
        {256, 4, 3, 1024 + 256 + 64},  // 256 x 4, 128 x 2, 64 x 1
        {1, 300, 1, 300},
        {3, 3, 2, 10},
        {13, 7, 3, 91 + 18 + 3},
    };
    for (const Case& c : cases) {
        uint64_t total = 0;
        EXPECT_EQ(AlphaMipLevelCount(c.w, c.h, &total), c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(total, c.total) << c.w << "x" << c.h;
    }
}

TEST_P(ShapeAnalysisTest, ThePyramidHoldsTheMeansOfEachLevel) {
    constexpr int w = 13, h = 7;
    const std::vector<Px> glass = Disc(w, h, 6.0, 3.5, 4.0, 2.0);
    const uint64_t g = Upload(glass);
    TakeSyncCount();
    ASSERT_EQ(BuildAlphaMip(&state, nullptr, g, w, h, w + 3), 1);
    EXPECT_EQ(TakeSyncCount(), 1);
    EXPECT_EQ(state.alphaMipLevels, 3);
    EXPECT_EQ(state.alphaMipValid, 1);
    EXPECT_EQ(state.alphaMipW, w);
    EXPECT_EQ(state.alphaMipH, h);
    EXPECT_EQ(state.alphaMipBytes, 4u * (91 + 18 + 3));
    // Brute force: level 0 the alpha, each next value the mean of the source
    // values of its 2 x 2 block that exist.
    std::vector<std::vector<double>> want(1, std::vector<double>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) want[0][y * w + x] = glass[y * (w + 3) + x].c[3];
    int sw = w, sh = h;
    while (want.size() < 3) {
        const int dw = std::max(1, sw / 2), dh = std::max(1, sh / 2);
        std::vector<double> next(dw * dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                double sum = 0;
                int n = 0;
                for (int k = 0; k < 4; ++k) {
                    const int sx = 2 * x + (k & 1), sy = 2 * y + (k >> 1);
                    if (sx < sw && sy < sh) sum += want.back()[sy * sw + sx], ++n;
                }
                next[y * dw + x] = sum / n;
            }
        want.push_back(next);
        sw = dw;
        sh = dh;
    }
    const std::vector<float> got = Download<float>(state.alphaMip, 91 + 18 + 3);
    size_t at = 0;
    for (const auto& level : want)
        for (double v : level) {
            EXPECT_NEAR(got[at], v, 1e-6) << "value " << at;
            ++at;
        }
    // Another size takes a buffer of exactly its pyramid.
    ASSERT_EQ(BuildAlphaMip(&state, nullptr, g, 4, 4, w + 3), 1);
    EXPECT_EQ(state.alphaMipBytes, 4u * (16 + 4 + 1));
    EXPECT_EQ(state.alphaMipLevels, 3);
    EXPECT_EQ(BuildAlphaMip(&state, nullptr, g, 4, 4, 3), 0) << "a pitch below the width";
}

TEST(GradNormalRing, RadiusAndCountScaleWithTheFrame) {
    struct Case {
        int liquid;
        float thickness, smoothness, ratio;
        int radius;
    };
    const Case cases[] = {
        {0, 0.5f, 0.3f, 1.0f, 55},       // 25 + 30
        {1, 0.5f, 0.3f, 1.0f, 33},       // 25 + 8: smoothness does not reach
        {0, 0.019f, 0.555f, 1.0f, 56},   // one truncation of 56.45, not 0 + 55
        {0, 0.7f, 0.0f, 1.0f, 35},       // whole as on the processor, not 34.99999
        {0, 0.5f, 0.3f, 2.0f, 110},
        {0, 3.0f, 4.0f, 1.0f, 400},      // 550 held at 400, not 200
        {0, 0.0f, 0.0f, 1.0f, 1},
        {0, std::nanf(""), 0.3f, 1.0f, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GradRingRadius(c.liquid, c.thickness, c.smoothness, c.ratio), c.radius)
            << c.thickness << " " << c.smoothness << " x" << c.ratio;
    EXPECT_EQ(GradRingCount(1.0f, 1.0f), 28);
    EXPECT_EQ(GradRingCount(1.0f, 0.5f), 14);
    EXPECT_EQ(GradRingCount(0.5f, 1.0f), 14);
    EXPECT_EQ(GradRingCount(0.1f, 1.0f), 8);
    EXPECT_EQ(GradRingCount(1.0f, 0.01f), 0);
}

TEST_P(ShapeAnalysisTest, GradientNormalsAreTheProcessorsRingSlope) {
    constexpr int w = 20, h = 16, pitch = w + 3;
    const std::vector<Px> glass = Disc(w, h, 9.0, 8.5, 9.0, 2.0);
    // A different coverage plane for the ring taps (a shifted disc), so the
    // test sees which image each tap reads.
    std::vector<float> plane(w * h);
    const std::vector<Px> shifted = Disc(w, h, 11.0, 7.5, 6.0, 3.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[y * w + x] = shifted[y * pitch + x].c[3];
    const uint64_t g = Upload(glass), p = Upload(plane);
    struct Case {
        const char* name;
        bool withPlane;
        int liquid;
        float thickness, smoothness, quality;
        int cut;
        float ratio;
    };
    const Case cases[] = {
        {"ring over the glass", false, 0, 0.04f, 0.02f, 1.0f, 0, 1.0f},
        {"ring over the plane, cut left and top", true, 0, 0.1f, 0.05f, 0.5f, 5, 1.0f},
        {"liquid", false, 1, 0.1f, 0.4f, 1.0f, 0, 1.0f},
        {"half scale, cut right and bottom", true, 0, 0.2f, 0.1f, 1.0f, 10, 0.5f},
        {"scale 0 counts as 1", false, 0, 0.1f, 0.05f, 1.0f, 0, 0.0f},
    };
    const Float4Coverage image{reinterpret_cast<const float4*>(glass.data()), w, h, pitch};
    const FloatPlaneCoverage ring{plane.data(), w, h};
    for (const Case& c : cases) {
        ASSERT_EQ(LaunchGradNormals(&state, nullptr, g, c.withPlane ? p : 0, w, h, pitch, c.liquid, c.thickness,
                                    c.smoothness, c.quality, c.cut, c.ratio),
                  1)
            << c.name;
        EXPECT_EQ(state.gradValid, 1);
        EXPECT_EQ(state.gradW, w);
        EXPECT_EQ(state.gradH, h);
        const float ratio = c.ratio > 0.001f ? c.ratio : 1.0f;
        const int R = GradRingRadius(c.liquid, c.thickness, c.smoothness, ratio);
        const int N = GradRingCount(c.quality, ratio);
        const double blend = c.liquid ? 0.0 : 0.48 * c.smoothness;
        const std::vector<float> got = Download<float>(state.gradNormals, size_t(2) * w * h);
        int flat = 0, sloped = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double own = image.Raw(x, y);
                const RingSlope want = c.withPlane ? CoverageRingSlope(image, ring, x, y, own, R, N, blend, c.cut)
                                                   : CoverageRingSlope(image, image, x, y, own, R, N, blend, c.cut);
                const size_t i = size_t(y) * w + x;
                // The kernel sums its rings in single precision.
                ASSERT_NEAR(got[2 * i], want.x, 1e-5) << c.name << " " << x << "," << y;
                ASSERT_NEAR(got[2 * i + 1], want.y, 1e-5) << c.name << " " << x << "," << y;
                if (want.flat) {
                    ++flat;
                    EXPECT_EQ(got[2 * i], 0.0f);
                }
                sloped += want.x != 0.0 || want.y != 0.0;
            }
        EXPECT_GT(sloped, 0) << c.name;
        if (c.name == cases[0].name) {
            EXPECT_GT(flat, 0) << c.name << ": the disc has a flat interior";
        }
    }
    // Left of the disc the slope points away from the coverage (towards -x).
    const std::vector<float> last = Download<float>(state.gradNormals, size_t(2) * w * h);
    EXPECT_LT(last[2 * (8 * w + 1)], 0.0f);
    EXPECT_GT(last[2 * (8 * w + 18)], 0.0f);
    // Liquid: the smoothness neither widens the ring nor blends.
    ASSERT_EQ(LaunchGradNormals(&state, nullptr, g, 0, w, h, pitch, 1, 0.1f, 0.9f, 1.0f, 0, 1.0f), 1);
    const std::vector<float> smooth = Download<float>(state.gradNormals, size_t(2) * w * h);
    ASSERT_EQ(LaunchGradNormals(&state, nullptr, g, 0, w, h, pitch, 1, 0.1f, 0.0f, 1.0f, 0, 1.0f), 1);
    EXPECT_EQ(Download<float>(state.gradNormals, size_t(2) * w * h), smooth);
    // The plane is kept under the keep rule: a smaller frame reuses it, a much
    // smaller one gets its own.
    const uint64_t plane0 = state.gradNormals;
    ASSERT_EQ(LaunchGradNormals(&state, nullptr, g, 0, w, 12, pitch, 0, 0.1f, 0.1f, 1.0f, 0, 1.0f), 1);
    EXPECT_EQ(state.gradNormals, plane0);
    ASSERT_EQ(LaunchGradNormals(&state, nullptr, g, 0, 4, 4, pitch, 0, 0.1f, 0.1f, 1.0f, 0, 1.0f), 1);
    EXPECT_EQ(state.gradNormalsBytes, 4u * 4 * 8);
    EXPECT_EQ(LaunchGradNormals(&state, nullptr, 0, 0, 4, 4, pitch, 0, 0.1f, 0.1f, 1.0f, 0, 1.0f), 0);
}

VOREL_ON_BOTH_BACKENDS(ShapeAnalysisTest);

}  // namespace

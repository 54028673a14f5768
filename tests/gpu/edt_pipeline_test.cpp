// The distance field and its dome on the device, against the processor field
// of the same glass and against the edge cases of the padded pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "edt_fixture.h"
#include "fields/distance_field_cpu.h"
#include "fields/supersampled_field.h"
#include "gpu/field/edt_field.h"
#include "shell/thread_scratch.h"

namespace {

// A glass image: alpha from a function of the pixel, pitch a few pixels wider
// than the image.
struct Glass {
    int32_t w, h, pitch;
    std::vector<float4> pixels;
    std::vector<float> alpha;  // w x h, the processor's input
};

Glass MakeGlass(int32_t w, int32_t h, const std::function<float(int32_t, int32_t)>& alphaAt) {
    Glass g{w, h, w + 3, std::vector<float4>(static_cast<size_t>(w + 3) * h), std::vector<float>(static_cast<size_t>(w) * h)};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const float a = alphaAt(x, y);
            g.pixels[static_cast<size_t>(y) * g.pitch + x] = float4{0.2f, 0.3f, 0.4f, a};
            g.alpha[static_cast<size_t>(y) * w + x] = a;
        }
    }
    return g;
}

// A disc of radius r at (cx, cy), with a soft rim `rim` pixels wide.
std::function<float(int32_t, int32_t)> Disc(float cx, float cy, float r, float rim = 1.0f) {
    return [=](int32_t x, int32_t y) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
        return std::clamp((r - d) / rim + 0.5f, 0.0f, 1.0f);
    };
}

// A module lookup that does not find the on-device border decision.
PFN_cuModuleGetFunction g_realLookup = nullptr;
CUresult LookupWithoutDecide(CUfunction* out, CUmodule module, const char* name) {
    if (std::string(name) == "VorelEdtDecideCUDA") return 500;  // not found
    return g_realLookup(out, module, name);
}

struct Result {
    int32_t ok = 0;
    float maxD = -1.0f;
    uint32_t cut = 0xFFu;
    std::vector<float> dome, sharp;
};

class EdtPipelineTest : public EdtDeviceTest {
protected:
    Result Run(const Glass& g, float blur, int32_t pad) {
        const uint64_t glass = Upload(g.pixels);
        Result r;
        r.ok = RunEdtPipeline(&state, nullptr, glass, g.w, g.h, g.pitch, blur, pad, &r.maxD, &r.cut);
        if (r.ok == 1) {
            r.dome = Download(state.fieldBuffer, static_cast<size_t>(g.w) * g.h);
            r.sharp = Download(state.fieldCopy, static_cast<size_t>(g.w) * g.h);
        }
        return r;
    }

    // The processor field of the same glass: padded, the 90th-percentile cap,
    // sub-pixel edge unless low quality; factor n > 1 supersampled.
    static std::vector<float> ProcessorField(const Glass& g, float blur, int32_t n, int32_t suppress, int32_t low,
                                             double minHalf = 0.0, double scale = 1.0) {
        ThreadScratch& ts = CurrentThreadScratch();
        ts.edgeSuppress = suppress;
        ts.lowQuality = low;
        std::vector<float> field(static_cast<size_t>(g.w) * g.h);
        if (n == 1) {
            BuildDistanceFieldPadded(nullptr, 0, g.alpha.data(), field.data(), g.w, g.h, blur, -1.0, minHalf, scale);
        } else {
            // A float world: alpha in channel 0 of ARGB.
            std::vector<float> argb(static_cast<size_t>(g.w) * g.h * 4, 0.0f);
            for (size_t i = 0; i < g.alpha.size(); ++i) argb[i * 4] = g.alpha[i];
            PF_EffectWorld world{};
            world.data = argb.data();
            world.rowbytes = g.w * 16;
            world.width = g.w;
            world.height = g.h;
            BuildSupersampledField(&world, 3, field.data(), g.w, g.h, n, blur, -1.0, 0.0);
        }
        ts.edgeSuppress = 0;
        ts.lowQuality = 0;
        return field;
    }

    static float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
        return worst;
    }
};

// The dome equals the processor field of the same glass: to float rounding
// without supersampling (the same passes, shared arithmetic), within half a
// pixel with it (the processor supersamples the image before its margin, the
// device after).
TEST_P(EdtPipelineTest, DomeEqualsTheProcessorField) {
    struct Case {
        const char* what;
        int32_t w, h;
        std::function<float(int32_t, int32_t)> alpha;
        float blur;
        int32_t n, cutMask, low;
        float tolerance;
        int32_t ssFactor = -1;  // the state's factor when it differs from n
        double half = 0.0, scale = 1.0;  // the shape's half size and the frame's pixel scale
    };
    const auto band = [](int32_t x, int32_t y) { return (y >= 6 && y < 20) || (x > 25 && x < 31) ? 1.0f : 0.0f; };
    const Case cases[] = {
        {"disc", 40, 34, Disc(19.0f, 17.5f, 13.2f), 2.5f, 1, 0, 0, 2e-4f},
        {"disc, no blur", 40, 34, Disc(19.0f, 17.5f, 13.2f), 0.0f, 1, 0, 0, 2e-4f},
        {"bands running across the image", 37, 26, band, 3.0f, 1, 0, 0, 2e-4f},
        {"bands, the left side suppressed", 37, 26, band, 3.0f, 1, 1, 0, 2e-4f},
        {"low quality", 40, 34, Disc(19.0f, 17.5f, 13.2f), 2.0f, 1, 0, 1, 2e-4f},
        // Seeding without the sub-pixel kernels knows no factor: low quality
        // builds at 1 whatever factor the state asks for.
        {"low quality with the default factor", 40, 34, Disc(19.0f, 17.5f, 13.2f), 2.0f, 1, 0, 1, 2e-4f, 0},
        // Alpha that varies inside the shape is read as it is, as the
        // processor reads it.
        {"a disc feathered over 4 pixels", 40, 34, Disc(19.0f, 17.5f, 12.0f, 4.0f), 2.0f, 1, 0, 0, 2e-4f},
        // At Half a shape whose full-size field is seeded from coverage takes
        // part of its field refined below a pixel.
        {"a large disc at Half", 100, 90, Disc(50.3f, 44.6f, 40.0f), 5.5f, 1, 0, 0, 2e-4f, -1, 40.0, 0.5},
        {"disc at 2x", 30, 26, Disc(14.0f, 13.0f, 9.6f), 1.0f, 2, 0, 0, 0.5f},
        {"disc at 3x", 30, 26, Disc(14.0f, 13.0f, 9.6f), 1.0f, 3, 0, 0, 0.5f},
    };
    for (const Case& c : cases) {
        const Glass g = MakeGlass(c.w, c.h, c.alpha);
        state.edtSsFactor = c.ssFactor >= 0 ? c.ssFactor : c.n;
        state.edtCutMask = c.cutMask;
        state.edtLowQuality = c.low;
        state.edtEdgeHalf = c.half;
        state.edtLayerScale = state.edtPixelScale = c.scale;
        const Result r = Run(g, c.blur, static_cast<int32_t>(DistanceFieldMargin(c.blur)));
        ASSERT_EQ(r.ok, 1) << c.what;
        const std::vector<float> cpu = ProcessorField(g, c.blur, c.n, c.cutMask, c.low, c.half, c.scale);
        EXPECT_LE(MaxDifference(r.dome, cpu), c.tolerance) << c.what;
        EXPECT_NEAR(r.maxD, *std::max_element(r.dome.begin(), r.dome.end()), 1e-6f) << c.what;
    }
}

TEST_P(EdtPipelineTest, EdgeCases) {
    const int32_t w = 36, h = 30;
    state.edtSsFactor = 1;
    // Fills the left side (30 rows, all above the threshold 30 / 50 + 1).
    const auto leftSlab = [](int32_t x, int32_t) { return x < 14 ? 1.0f : 0.0f; };
    // The left column touched by 3 pixels, the column inside it by 12.
    const auto thinTouch = [](int32_t x, int32_t y) {
        if (x == 0) return y >= 10 && y < 13 ? 1.0f : 0.0f;
        return x < 12 && y >= 4 && y < 16 ? 1.0f : 0.0f;
    };

    {
        SCOPED_TRACE("a side the shape fills continues past it, unless suppressed");
        const Glass g = MakeGlass(w, h, leftSlab);
        const Result open = Run(g, 0.0f, 8);
        ASSERT_EQ(open.ok, 1);
        EXPECT_EQ(open.cut & 1u, 1u);
        EXPECT_GT(open.sharp[15 * w + 0], 10.0f) << "no fall-off at the left border";
        state.edtCutMask = 1;
        const Result closed = Run(g, 0.0f, 8);
        ASSERT_EQ(closed.ok, 1);
        EXPECT_EQ(closed.cut & 1u, 0u);
        EXPECT_LE(closed.sharp[15 * w + 0], 1.0f);
        state.edtCutMask = 0;
    }
    {
        SCOPED_TRACE("a thinly touched border with a fuller line inside");
        const Glass g = MakeGlass(w, h, thinTouch);
        const Result device = Run(g, 0.0f, 8);
        ASSERT_EQ(device.ok, 1);
        EXPECT_EQ(device.cut, 1u) << "reported by the outer counts";
        // Without the decision kernel the processor decides.
        const PFN_cuModuleGetFunction lookup = g_cudaTable.cuModuleGetFunction;
        g_realLookup = lookup;
        g_cudaTable.cuModuleGetFunction = LookupWithoutDecide;
        state.kernels.edtDecideKernel = 0;
        const Result processor = Run(g, 0.0f, 8);
        g_cudaTable.cuModuleGetFunction = lookup;
        ASSERT_EQ(processor.ok, 1);
        EXPECT_EQ(processor.cut, 1u);
        // The device kept the side uncut, so its field falls off at the border;
        // the processor veto continued it.
        EXPECT_LE(device.sharp[11 * w + 0], 1.0f);
        EXPECT_GT(processor.sharp[11 * w + 0], 1.0f);
    }
    {
        SCOPED_TRACE("no pixel above half coverage");
        const Result r = Run(MakeGlass(w, h, [](int32_t, int32_t) { return 0.5f; }), 4.0f, 12);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.dome, std::vector<float>(static_cast<size_t>(w) * h, 0.0f));
        EXPECT_EQ(r.maxD, 0.0f);
        EXPECT_EQ(r.cut, 0u);
    }
    {
        SCOPED_TRACE("an image entirely inside, every side cut");
        const Result r = Run(MakeGlass(w, h, [](int32_t, int32_t) { return 1.0f; }), 4.0f, 12);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.dome, std::vector<float>(static_cast<size_t>(w) * h, 0.0f)) << "unreached samples finalise to 0";
        EXPECT_EQ(r.cut, 15u);
    }
    {
        SCOPED_TRACE("blur radius 0 leaves the sharp field as the dome");
        const Result r = Run(MakeGlass(w, h, Disc(18.0f, 15.0f, 11.0f)), 0.0f, 8);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.dome, r.sharp);
        EXPECT_GT(r.maxD, 9.0f);
    }
    {
        SCOPED_TRACE("a 90th percentile below 5 samples caps the dome radius at 1");
        // A stripe 4 pixels wide: every distance at most 2.5.
        const Glass g = MakeGlass(w, h, [](int32_t x, int32_t y) { return x >= 10 && x < 14 && y > 3 && y < 26 ? 1.0f : 0.0f; });
        const Result wide = Run(g, 10.0f, 18), one = Run(g, 1.0f, 18), half = Run(g, 0.5f, 18);
        ASSERT_EQ(wide.ok + one.ok + half.ok, 3);
        EXPECT_EQ(wide.dome, one.dome);
        EXPECT_NE(one.dome, half.dome);
    }
}

// The sharp field is in image pixels at every factor: inside a square with
// whole-pixel edges the first pixels lie half a pixel further from the edge
// with each step inward.
TEST_P(EdtPipelineTest, SupersampledFieldsCropToImagePixels) {
    const int32_t w = 30, h = 30;
    const Glass g = MakeGlass(w, h, [](int32_t x, int32_t y) { return x >= 8 && x < 22 && y >= 8 && y < 22 ? 1.0f : 0.0f; });
    for (int32_t n : {1, 2, 3}) {
        state.edtSsFactor = n;
        const Result r = Run(g, 0.0f, 8);
        ASSERT_EQ(r.ok, 1) << n;
        for (int32_t k = 0; k < 4; ++k) EXPECT_NEAR(r.sharp[15 * w + 8 + k], k + 0.5f, 0.2f) << "n=" << n << " k=" << k;
        EXPECT_EQ(r.sharp[15 * w + 5], 0.0f) << n;
    }
}

// A frame supersampled m times hands over its glass as blocks of m x m
// samples, one per pixel of the layer; the processor seeds the same layer at
// its pixels' middles. At every sample inside the glass the field is the
// processor's read at that sample's own point: the distance to the nearest
// seeded pixel middle (partly covered pixels starting at their coverage's
// offset, m times longer in samples), worked out here by brute force, to float rounding. Round
// letters and discs meet the grid at every angle, so a field measured from
// the block's nearest sample and lifted along an axis lies short toward the
// diagonals.
TEST_P(EdtPipelineTest, ASupersampledGlassGetsTheProcessorsFieldAtEverySample) {
    const int32_t lw = 21, lh = 18;
    const auto layer = Disc(10.3f, 8.6f, 6.7f);
    for (int32_t m : {2, 3, 4}) {
        const Glass g = MakeGlass(lw * m, lh * m, [&](int32_t x, int32_t y) { return layer(x / m, y / m); });
        // The processor builds the layer's field at its pixels, its edges
        // seeded from coverage.
        state.edtSsFactor = 1;
        state.edtReferenceFactor = 1;
        state.edtEdgeHalf = 100.0;
        state.edtLayerScale = 1.0;
        state.edtPixelScale = m;
        std::vector<float> expected(g.alpha.size(), 0.0f);
        for (int32_t y = 0; y < g.h; ++y)
            for (int32_t x = 0; x < g.w; ++x) {
                if (!(g.alpha[size_t(y) * g.w + x] > 0.5f)) continue;
                double best = 1e30;
                // Every pixel of the layer and a ring around it, outside.
                for (int32_t py = -1; py <= lh; ++py)
                    for (int32_t px = -1; px <= lw; ++px) {
                        const bool in = px >= 0 && px < lw && py >= 0 && py < lh;
                        const double a = in ? layer(px, py) : 0.0;
                        if (a >= 0.995) continue;
                        const double start = a > 0.5 ? m * (a - 0.5) : 0.0;
                        const double dx = x - (m * px + (m - 1) / 2.0), dy = y - (m * py + (m - 1) / 2.0);
                        best = std::min(best, std::sqrt(dx * dx + dy * dy + start * start));
                    }
                expected[size_t(y) * g.w + x] = static_cast<float>(best);
            }
        const auto worst = [&](const std::vector<float>& field) {
            double most = 0.0;
            for (size_t i = 0; i < field.size(); ++i) most = std::max(most, std::fabs(double(field[i]) - expected[i]));
            return most;
        };
        // A margin that is no whole number of blocks at any of the factors.
        const Result padded = Run(g, 0.0f, 7);
        ASSERT_EQ(padded.ok, 1) << m;
        EXPECT_LE(worst(padded.sharp), 1e-4) << "padded, m = " << m;
        float maxD = -1.0f;
        ASSERT_EQ(RunEdtNoPad(&state, nullptr, Upload(g.pixels), g.w, g.h, g.pitch, 0.0f, &maxD), 1) << m;
        EXPECT_LE(worst(Download(state.fieldCopy, g.alpha.size())), 1e-4) << "without margin, m = " << m;
    }
}

// "Vorel_OldMask.txt" in the temporary folder brings back the border decision
// without the inner-line test: a thinly touched side is cut on the device too.
TEST_P(EdtPipelineTest, TheOldMaskSwitchSkipsTheInnerLineTest) {
    const int32_t w = 36, h = 30;
    state.edtSsFactor = 1;
    const Glass g = MakeGlass(w, h, [](int32_t x, int32_t y) {
        if (x == 0) return y >= 10 && y < 13 ? 1.0f : 0.0f;
        return x < 12 && y >= 4 && y < 16 ? 1.0f : 0.0f;
    });
    const std::string marker = folder_ + "/Vorel_OldMask.txt";
    std::FILE* f = std::fopen(marker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The switch looks at the file on its first and second call, then every
    // 8th; earlier tests of this process may have made some calls.
    int32_t on = 0;
    for (int i = 0; i < 8 && on == 0; ++i) on = GpuOldMaskSwitch();
    ASSERT_EQ(on, 1);
    const Result old = Run(g, 0.0f, 8);
    ASSERT_EQ(old.ok, 1);
    EXPECT_GT(old.sharp[11 * w + 0], 1.0f) << "the side continues";
    std::remove(marker.c_str());
    for (int i = 0; i < 8 && on == 1; ++i) on = GpuOldMaskSwitch();
    ASSERT_EQ(on, 0) << "not sticky";
    const Result current = Run(g, 0.0f, 8);
    ASSERT_EQ(current.ok, 1);
    EXPECT_LE(current.sharp[11 * w + 0], 1.0f);
}

TEST(EdtPaddedPlane, SupersamplingLimits) {
    struct Case {
        const char* what;
        int64_t w, h, pad;
        int32_t wanted, n;
        bool fits;
    };
    const Case cases[] = {
        {"default factor", 100, 80, 8, 0, 3, true},
        {"clamped to 4", 100, 80, 8, 9, 4, true},
        {"a 6000-wide padded plane lowers 3 to 2", 5984, 40, 8, 3, 2, true},
        {"a 16384-wide padded side keeps 1", 16368, 10, 8, 3, 1, true},
        {"a padded side above 16384 fails", 16370, 10, 8, 3, 1, false},
        {"8e7 padded samples fail even at 1", 9984, 7984, 8, 3, 1, false},
        {"just below 8e7 samples fits at 1", 9984, 7983, 8, 3, 1, true},
    };
    for (const Case& c : cases) {
        const EdtPaddedPlane plan = PlanEdtPaddedPlane(c.w, c.h, c.pad, c.wanted);
        EXPECT_EQ(plan.n, c.n) << c.what;
        EXPECT_EQ(plan.fits, c.fits) << c.what;
        EXPECT_EQ(plan.PW, plan.n * (c.w + 2 * c.pad)) << c.what;
    }
}

// The edges are refined below a pixel while the shape's half, in samples of
// the factor the transform is built at, is below 64; the factor is the one
// the memory budget leaves, as on the processor. A layer too wide for a
// padded side of 3 x 6144 builds at 2, where a half of 25 is 50 samples.
// Without the sub-pixel step the transform is built at 1.
TEST_P(EdtPipelineTest, TheEdgesAreDecidedAtTheFactorTheBudgetLeaves) {
    struct Case {
        const char* what;
        int32_t w, h;
        double half;
        int32_t n;
        bool subpixel;
    };
    const Case cases[] = {
        {"half 20 at 3: 60 samples", 40, 34, 20, 3, true},
        {"half 25 at 3: 75 samples", 40, 34, 25, 1, false},
        {"a wide layer at 2: 50 samples", 5984, 12, 25, 2, true},
        {"a wide layer at 2: 80 samples", 5984, 12, 40, 1, false},
    };
    const int32_t pad = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Glass g = MakeGlass(c.w, c.h, [](int32_t x, int32_t y) { return x > 3 && x < 30 && y > 2 && y < 9 ? 1.0f : 0.0f; });
        FreeGpuDeviceBuffers(&state);
        state.edtSsFactor = 3;
        state.edtEdgeHalf = c.half;
        TakeLaunches();
        ASSERT_EQ(Run(g, 1.0f, pad).ok, 1);
        // A fresh plane holds exactly the padded samples at the factor used.
        EXPECT_EQ(state.edtPadABytes, uint64_t(c.n) * uint64_t(c.n) * uint64_t(c.w + 2 * pad) * uint64_t(c.h + 2 * pad) * 4u);
        if (!Dx()) {
            EXPECT_EQ(Ran(TakeLaunches(), "VorelEdtSubpxCUDA"), c.subpixel);
        }
    }
}

TEST_P(EdtPipelineTest, APaddedSideAbove16384FailsBeforeAnyWork) {
    const Glass g = MakeGlass(16380, 1, [](int32_t x, int32_t) { return x % 7 == 0 ? 1.0f : 0.0f; });
    const Result r = Run(g, 1.0f, 8);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(state.edtPadA, 0u) << "no padded plane was made";
}

TEST_P(EdtPipelineTest, NoPadFieldHasEveryBorderAsAnEdge) {
    const Glass g = MakeGlass(31, 27, [](int32_t x, int32_t y) { return x < 20 && y > 4 ? 1.0f : 0.0f; });
    const uint64_t glass = Upload(g.pixels);
    float maxD = -1.0f;
    ASSERT_EQ(RunEdtNoPad(&state, nullptr, glass, g.w, g.h, g.pitch, 1.0f, &maxD), 1);
    const std::vector<float> dome = Download(state.fieldBuffer, g.alpha.size());
    // The processor field without margin and without cut sides, capped by a
    // fifth of its maximum rather than by its 90th percentile: equal when the
    // requested radius is below both caps.
    std::vector<float> cpu(g.alpha.size());
    CurrentThreadScratch().lowQuality = 0;
    BuildDistanceFieldCPU(nullptr, 0, g.alpha.data(), cpu.data(), g.w, g.h, 1.0, 0, -1.0, 0.0);
    float worst = 0.0f;
    for (size_t i = 0; i < cpu.size(); ++i) worst = std::max(worst, std::fabs(cpu[i] - dome[i]));
    EXPECT_LE(worst, 2e-4f);
    EXPECT_NEAR(maxD, *std::max_element(dome.begin(), dome.end()), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Backends, EdtPipelineTest, ::testing::Values(Backend::kCuda, Backend::kDirectX), BackendName);

}  // namespace

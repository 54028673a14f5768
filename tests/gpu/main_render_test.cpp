// The main render launch on both columns of the driver table: the planes it
// prepares, what it reuses from frame to frame, the main kernel's launch and
// the loss of a context. References are the processor's own planes or values
// worked out by hand.
#include <cmath>
#include <vector>

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "fields/caustics_field.h"
#include "fields/caustics_plane_math.h"
#include "fields/field_alloc.h"
#include "fields/scratch_planes.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/kernels/analysis_record.h"
#include "gpu/launch/background_preblur.h"
#include "gpu/launch/lens_grid.h"
#include "gpu/launch/main_render.h"
#include "gpu/launch/shadow_plane.h"
#include "resources/studio_maps.h"
#include "shading/soft_shadow.h"
#include "shading/studio_environment.h"
#include "dx_fault.h"
#include "main_render_fixture.h"
#include "tests/direct_box.h"

namespace {

// Positions in the main kernel's parameter list.
constexpr int kGlassParam = 0;
constexpr int kDomeParam = 56;
constexpr int kCausticsParam = 60, kCausticsWParam = 61, kCausticsPadParam = 63;
constexpr int kMaskParam = 132;
constexpr int kShadowParam = 147;
constexpr int kPreblurParam = 222;

constexpr int kSide = 24;

struct Rgba {
    float r, g, b, a;
};

// Pixel images and planes made by one function of the position.
template <typename T, typename F>
std::vector<T> Image(int w, int h, F at) {
    std::vector<T> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = at(x, y);
    return pixels;
}

// A glass disc of radius 8 with a soft rim, premultiplied, and its distance
// field (distance to the rim inside, 0 outside).
double DiscDepth(int x, int y, int w, int h) { return 8.0 - std::hypot(x - w / 2.0, y - h / 2.0); }
std::vector<Rgba> DiscGlass(int w, int h) {
    return Image<Rgba>(w, h, [&](int x, int y) {
        const float a = static_cast<float>(std::clamp(DiscDepth(x, y, w, h) / 3.0, 0.0, 1.0));
        return Rgba{0.8f * a, 0.5f * a, 0.2f * a, a};
    });
}
std::vector<float> DiscField(int w, int h) {
    return Image<float>(w, h, [&](int x, int y) { return static_cast<float>(std::max(0.0, DiscDepth(x, y, w, h))); });
}
std::vector<Rgba> Gradient(int w, int h) {
    return Image<Rgba>(w, h, [&](int x, int y) {
        return Rgba{x / float(w), y / float(h), ((x * 7 + y * 3) % 11) / 11.0f, 1.0f};
    });
}

class LaunchTest : public MainRenderTest {
protected:
    // A frame with the disc as glass, its field on the host, no background
    // and every optional look off.
    GpuRenderArgs Frame(int w = kSide, int h = kSide) {
        glassPixels = DiscGlass(w, h);
        field = DiscField(w, h);
        GpuRenderArgs a{};
        a.glass = Upload(glassPixels);
        a.background = a.environment = a.glass;
        a.output = Upload(std::vector<Rgba>(static_cast<size_t>(w) * h));
        a.glassPitch = a.bgPitch = a.envPitch = a.outPitch = w;
        a.outW = a.glassW = w;
        a.outH = a.glassH = h;
        a.hostField = field.data();
        a.fieldW = w;
        a.fieldH = h;
        a.inflate = 2.0f;
        a.halfW = a.halfH = 8.0f;
        a.shapeCx = w / 2.0f;
        a.shapeCy = h / 2.0f;
        a.pixelScale = 1.0f;
        a.qualityFactor = 0.65f;
        a.distortMode = 1;
        return a;
    }
    void WithBackground(GpuRenderArgs* a, const std::vector<Rgba>& pixels, int w, int h) {
        a->background = Upload(pixels);
        a->bgW = w;
        a->bgH = h;
        a->bgPitch = w;
        a->hasBackground = 1;
    }
    int32_t Render(const GpuRenderArgs& a) {
        g_launches.clear();
        return LaunchMainRender(&state, nullptr, &a);
    }
    std::vector<Rgba> glassPixels;
    std::vector<float> field;
};

TEST_P(LaunchTest, PreblurIsKeptForAnUnchangedBackgroundAndRedoneAfterOnePixelChanges) {
    GpuRenderArgs a = Frame();
    std::vector<Rgba> bg = Gradient(kSide, kSide);
    WithBackground(&a, bg, kSide, kSide);
    a.glassBlur = 1.0f;
    ASSERT_EQ(Render(a), 1);
    const uint64_t levels = MainParams().at(kPreblurParam);
    ASSERT_NE(levels, 0u);
    EXPECT_EQ(LaunchesOf(state.kernels.bgBlurFillKernel).size(), 3u);

    ASSERT_EQ(Render(a), 1);
    EXPECT_EQ(LaunchesOf(state.kernels.bgSigKernel).size(), 1u);
    EXPECT_EQ(LaunchesOf(state.kernels.bgBlurFillKernel).size(), 0u) << "an unchanged background is blurred again";
    EXPECT_EQ(MainParams().at(kPreblurParam), levels);

    bg[5 * kSide + 17].g += 0.25f;
    ASSERT_EQ(g_cudaTable.cuMemcpyHtoD(a.background, bg.data(), bg.size() * sizeof(Rgba)), CUDA_SUCCESS);
    ASSERT_EQ(Render(a), 1);
    EXPECT_EQ(LaunchesOf(state.kernels.bgBlurFillKernel).size(), 3u) << "one changed pixel must blur again";
}

TEST_P(LaunchTest, NoPreblurBelowTwoPixelsOfBudgetOrAboveTheBackgroundCap) {
    GpuRenderArgs a = Frame();
    WithBackground(&a, Gradient(kSide, kSide), kSide, kSide);
    a.glassBlur = 1.0f;
    a.halfW = a.halfH = 1.9f / 0.9f;  // the budget is 0.9 of the larger half size
    EXPECT_NEAR(PreblurBudget(a), 1.9, 1e-6);
    ASSERT_EQ(Render(a), 1);
    EXPECT_EQ(MainParams().at(kPreblurParam), 0u);
    EXPECT_TRUE(LaunchesOf(state.kernels.bgSigKernel).empty());

    // 8,193 x 8,193 pixels, only claimed: the stage must decline before it
    // touches the background.
    a.halfW = a.halfH = 100.0f;
    a.bgW = a.bgH = a.bgPitch = 8193;
    g_launches.clear();
    const PreblurLevels none = PreblurBackground(&state, nullptr, a);
    EXPECT_EQ(none.levels, 0u);
    EXPECT_EQ(none.budget, 0.0f);
    EXPECT_TRUE(g_launches.empty());
}

TEST_P(LaunchTest, SigmaOnePointEightBlursLevelZeroWithBoxesOfThreeThreeAndFive) {
    GpuRenderArgs a = Frame();
    const std::vector<Rgba> bg = Gradient(kSide, kSide);
    WithBackground(&a, bg, kSide, kSide);
    a.glassBlur = 1.0f;
    a.halfW = a.halfH = 4.0f;  // budget 3.6, liquid: sigma 3.6 / 2
    ASSERT_FLOAT_EQ(PreblurSigma(a, PreblurBudget(a)), 1.8f);
    ASSERT_EQ(Render(a), 1);
    EXPECT_EQ(LaunchesOf(state.kernels.bgBlurHKernel).size(), 3u) << "only level 0 is blurred";
    const size_t n = static_cast<size_t>(kSide) * kSide;
    const std::vector<Rgba> levels = Download<Rgba>(MainParams().at(kPreblurParam), 3 * n);
    // Level 0 of the background with red and blue swapped and alpha 1.
    std::vector<float> expected(4 * n);
    for (size_t i = 0; i < n; ++i) {
        expected[4 * i] = bg[i].b;
        expected[4 * i + 1] = bg[i].g;
        expected[4 * i + 2] = bg[i].r;
        expected[4 * i + 3] = 1.0f;
    }
    const std::vector<float> fill = expected;
    for (int width : {3, 3, 5}) {
        expected = DirectBox(expected, kSide, kSide, (width - 1) / 2, true);
        expected = DirectBox(expected, kSide, kSide, (width - 1) / 2, false);
    }
    for (size_t i = 0; i < n; ++i) {
        const float* got = &levels[i].r;
        const float* unblurred1 = &levels[n + i].r;
        const float* unblurred2 = &levels[2 * n + i].r;
        for (int c = 0; c < 4; ++c) {
            ASSERT_NEAR(got[c], expected[4 * i + c], 2e-6) << "level 0, pixel " << i << " channel " << c;
            ASSERT_EQ(unblurred1[c], fill[4 * i + c]) << "level 1, pixel " << i;
            ASSERT_EQ(unblurred2[c], fill[4 * i + c]) << "level 2, pixel " << i;
        }
    }
}

TEST_P(LaunchTest, CausticsOfSizeTenOverInflateTwoMatchTheProcessorPlane) {
    GpuRenderArgs a = Frame();
    a.causticsIntensity = 1.0f;
    a.causticsSize = 10.0f;
    ASSERT_EQ(Render(a), 1);
    // Base 4, radius (0.55 + 0.1) x 4 = 2.6, pad ceil(7.8) + 2 = 10.
    const std::vector<uint64_t> p = MainParams();
    ASSERT_EQ(p.at(kCausticsParam), state.caustics);
    EXPECT_EQ(p.at(kCausticsPadParam), 10u);
    EXPECT_EQ(p.at(kCausticsWParam), static_cast<uint64_t>(kSide + 20));
    for (const RecordedLaunch& blur : LaunchesOf(state.kernels.causBlurHKernel))
        EXPECT_EQ(blur.block[0], 64u);
    // The analysis record is the reduction's scratch, at its full size.
    EXPECT_EQ(state.analysisBytes, uint64_t{kAnalysisRecordBytes});

    RenderSettings rs{};
    rs.distField = field.data();
    rs.fieldWidth = rs.fieldHeight = kSide;
    rs.domeInflate = 2.0;
    rs.causticsIntensity = 1.0;
    rs.causticsSize = 10.0;
    BuildCausticsField(&rs);
    ASSERT_NE(rs.causticsField, nullptr);
    ASSERT_EQ(rs.causticsFieldPad, 10);
    const size_t count = static_cast<size_t>(rs.causticsFieldW) * rs.causticsFieldH;
    const std::vector<float> plane = Download<float>(state.caustics, count);
    float largest = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        // The GPU passes the radius as a float: 2.6f, not 2.6.
        ASSERT_NEAR(plane[i], rs.causticsField[i], 2e-6f) << i;
        largest = std::max(largest, plane[i]);
    }
    EXPECT_FLOAT_EQ(largest, 1.0f);
    FieldFree(rs.causticsField);
    ForgetCausticsPlane(&rs);

    // Unchanged inputs keep the plane without a launch.
    a.hostField = nullptr;
    a.fieldOnGpu = 1;
    ASSERT_EQ(Render(a), 1);
    EXPECT_TRUE(LaunchesOf(state.kernels.causInitKernel).empty());
    EXPECT_EQ(MainParams().at(kCausticsParam), state.caustics);
}

TEST_P(LaunchTest, OutputSizeSetsTheGridAndAnEmptyOutputIsRefused) {
    struct Case {
        int w, h, half;
        unsigned int gx, gy;
    };
    for (const Case c : {Case{1, 1, 0, 1, 1}, Case{33, 16, 0, 3, 1}, Case{33, 17, 1, 2, 1}, Case{0, 5, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " half " << c.half);
        GpuRenderArgs a = Frame(std::max(c.w, 1), std::max(c.h, 1));
        a.outW = c.w;
        a.outH = c.h;
        a.hostLowQuality = c.half;
        if (c.gx == 0) {
            EXPECT_EQ(Render(a), 0);
            int32_t stage = 0, code = -1;
            ASSERT_EQ(GetCudaError(&stage, &code), 1);
            EXPECT_EQ(stage, 6);
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(LaunchesOf(state.mainKernel).empty());
            continue;
        }
        ASSERT_EQ(Render(a), 1);
        const std::vector<RecordedLaunch> main = LaunchesOf(state.mainKernel);
        ASSERT_EQ(main.size(), 1u);
        EXPECT_EQ(main[0].grid[0], c.gx);
        EXPECT_EQ(main[0].grid[1], c.gy);
        EXPECT_EQ(main[0].block[0], 16u);
        EXPECT_EQ(main[0].block[1], 16u);
        EXPECT_EQ(main[0].params.at(kMaskParam) & 0x30u, 0x30u);
    }
}

// At the host's low quality the launch renders half the output each way: each
// pixel it shades fills its 2 x 2 block, so the whole output is written and a
// block holds what its top-left pixel shades at full size.
TEST_P(LaunchTest, AtHalfSizeEveryPixelOfTheOutputIsWritten) {
    constexpr int w = 23, h = 17;
    GpuRenderArgs full = Frame(w, h);
    ASSERT_EQ(Render(full), 1);
    const std::vector<Rgba> whole = Download<Rgba>(full.output, static_cast<size_t>(w) * h);
    GpuRenderArgs half = Frame(w, h);
    half.hostLowQuality = 1;
    half.output = Upload(std::vector<Rgba>(static_cast<size_t>(w) * h, Rgba{-1.0f, -1.0f, -1.0f, -1.0f}));
    ASSERT_EQ(Render(half), 1);
    const std::vector<Rgba> blocks = Download<Rgba>(half.output, static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba& got = blocks[static_cast<size_t>(y) * w + x];
            const Rgba& want = whole[static_cast<size_t>(y / 2 * 2) * w + x / 2 * 2];
            ASSERT_EQ(got.a, want.a) << x << ", " << y;
            ASSERT_EQ(got.r, want.r) << x << ", " << y;
        }
}

TEST_P(LaunchTest, ShadowPlaneIsDrawnOnTheSecondEqualFrameAndKeptOnTheThird) {
    GpuRenderArgs a = Frame();
    a.dropShadow = 0.5f;
    a.shadowDistance = 6.0f;
    struct Step {
        float spread;
        bool drawn, present;
    };
    // Frames 1-3 with one spread, then a change and two more frames.
    const Step steps[] = {{0.2f, false, false}, {0.2f, true, true}, {0.2f, false, true},
                          {0.4f, false, false}, {0.4f, true, true}};
    int frame = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(++frame);
        a.shadowSpread = s.spread;
        ASSERT_EQ(Render(a), 1);
        EXPECT_EQ(LaunchesOf(state.kernels.shadowPlaneKernel).size(), s.drawn ? 1u : 0u);
        EXPECT_EQ(MainParams().at(kShadowParam), s.present ? state.shadowPlane : 0u);
        // The first frame uploads the field; later ones find it on the device.
        a.hostField = nullptr;
        a.fieldOnGpu = 1;
    }
}

TEST_P(LaunchTest, ALaunchFailingWith700DropsTheContextAndTheNextFrameRenders) {
    GpuRenderArgs a = Frame();
    if (GetParam() == Column::kDirectX) {
        // The emulation cannot make the main kernel's pipeline: its dispatch
        // is not made, which the table reports as 700.
        FailNextDxPipeline();
    } else {
        CudaStandInFailEntry("cuLaunchKernel", 700);
    }
    EXPECT_EQ(Render(a), 0);
    int32_t stage = 0, code = 0;
    ASSERT_EQ(GetCudaError(&stage, &code), 1);
    EXPECT_EQ(stage, 4);
    EXPECT_EQ(code, 700);
    EXPECT_EQ(state.module, 0u);
    EXPECT_EQ(state.mainKernel, 0u);
    EXPECT_EQ(state.fieldBuffer, 0u);
    EXPECT_EQ(state.kernels.causInitKernel, 0u);
    if (GetParam() == Column::kDirectX) {
        // The heap outlives the failure: the frame's buffers went back to it,
        // so the field it uploaded is no longer the heap's to free.
        ASSERT_FALSE(g_launches.empty());
        const uint64_t dome = g_launches.back().params.at(kDomeParam);
        ASSERT_NE(dome, 0u);
        EXPECT_NE(g_cudaTable.cuMemFree(dome), CUDA_SUCCESS) << "the lost frame's field is still allocated";
    } else {
        CudaStandInFailEntry("cuLaunchKernel", 0);
    }
    ASSERT_EQ(Render(a), 1);
    EXPECT_NE(state.module, 0u);
    EXPECT_NE(state.fieldBuffer, 0u);
    EXPECT_EQ(LaunchesOf(state.mainKernel).size(), 1u);
}

TEST_P(LaunchTest, EveryStageLaunchesWithItsGridAndBlock) {
    GpuRenderArgs a = Frame(40, 24);
    WithBackground(&a, Gradient(40, 24), 40, 24);
    a.glassBlur = 1.0f;
    a.causticsIntensity = 1.0f;
    a.causticsSize = 4.0f;
    a.dropShadow = 0.5f;
    a.mask = 0x80;  // the per-shape switch: no kernel reads a lens grid, so none is made
    ASSERT_EQ(EnsureModule(&state), 1);
    ASSERT_EQ(Render(a), 1);
    a.hostField = nullptr;
    a.fieldOnGpu = 1;
    ASSERT_EQ(Render(a), 1);  // the shadow plane on its second frame
    struct Shape {
        const char* what;
        uint64_t kernel;
        unsigned int gx, gy, bx, by;
        size_t count = 1;
    };
    auto expectShapes = [&](const std::vector<Shape>& shapes) {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(s.what);
            const std::vector<RecordedLaunch> found = LaunchesOf(s.kernel);
            ASSERT_EQ(found.size(), s.count);
            for (const RecordedLaunch& r : found) {
                EXPECT_EQ(r.grid[0], s.gx);
                EXPECT_EQ(r.grid[1], s.gy);
                EXPECT_EQ(r.block[0], s.bx);
                EXPECT_EQ(r.block[1], s.by);
            }
        }
    };
    const GpuKernelHandles& k = state.kernels;
    expectShapes({
        {"row signatures", k.bgSigKernel, 1, 1, 256, 1},
        {"lens grid", Kernel("VorelLensGridCUDA"), 0, 0, 0, 0, 0},
        {"shadow plane", k.shadowPlaneKernel, 3, 2, 16, 16},
        {"main", state.mainKernel, 3, 2, 16, 16},
    });
    // A new caustics size builds the plane again: init and normalise over the
    // padded plane in 256s, the blurs one thread per row or column in 64s,
    // the maximum over up to 2,048 values per block.
    a.causticsSize = 5.0f;
    ASSERT_EQ(Render(a), 1);
    const uint32_t W = 40 + 2 * state.causticsPad, H = 24 + 2 * state.causticsPad;
    expectShapes({
        {"caustics init", k.causInitKernel, (W * H + 255) / 256, 1, 256, 1},
        {"caustics norm", k.causNormKernel, (W * H + 255) / 256, 1, 256, 1},
        {"caustics max", k.edtMaxKernel, (W * H + 2047) / 2048, 1, 256, 1},
        {"caustics rows", k.causBlurHKernel, (H + 63) / 64, 1, 64, 1, 3},
        {"caustics columns", k.causBlurVKernel, (W + 63) / 64, 1, 64, 1, 3},
    });
}

TEST_P(LaunchTest, LensGridNodesFindTheCentreAndRadiusOfADisc) {
    const GpuRenderArgs a = Frame(36, 36);
    ASSERT_EQ(EnsureModule(&state), 1);
    const CUdeviceptr dome = Upload(field);
    int32_t cols = 0, rows = 0;
    ASSERT_EQ(LaunchLensGrid(&state, nullptr, dome, 36, 36, a.glass, 36, 36, 36, &cols, &rows), 1);
    ASSERT_EQ(cols, 36 / 6 + 2);
    ASSERT_EQ(rows, 36 / 6 + 2);
    const std::vector<Rgba> grid = Download<Rgba>(state.lensGridBuffer, static_cast<size_t>(cols) * rows);
    int inside = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const Rgba node = grid[static_cast<size_t>(r) * cols + c];
            SCOPED_TRACE(testing::Message() << "node " << c << "," << r);
            // The disc of radius 8 around (18, 18): its field rises to 8 there.
            if (std::hypot(6.0 * c - 18.0, 6.0 * r - 18.0) >= 7.0) {
                EXPECT_EQ(node.a, 0.0f);
                continue;
            }
            ++inside;
            EXPECT_EQ(node.a, 1.0f);
            EXPECT_NEAR(node.r, 18.0f, 1.0f);
            EXPECT_NEAR(node.g, 18.0f, 1.0f);
            EXPECT_NEAR(node.b, 7.5f, 1.0f);
        }
    }
    EXPECT_GE(inside, 5);
}

// The normalisation lifts a faint plane to 1 but never more than twelvefold,
// and leaves a plane alone that already reaches 1.
TEST(CausticsGain, LiftsAFaintPlaneAtMostTwelvefold) {
    struct Case {
        float largest, sample, lifted;
    };
    for (const Case c : {Case{0.05f, 0.05f, 0.6f}, Case{0.5f, 0.25f, 0.5f}, Case{1.2f, 1.2f, 1.2f},
                         Case{0.0f, 0.0f, 0.0f}, Case{0.1f, 0.1f, 1.0f}}) {
        SCOPED_TRACE(c.largest);
        const double gain = CausticsGain<double>(c.largest);
        EXPECT_NEAR(gain == 0.0 ? c.sample : CausticsLifted(c.sample, gain), c.lifted, 1e-6);
        const float single = CausticsGain<float>(c.largest);  // the kernel's
        EXPECT_NEAR(single == 0.0f ? c.sample : CausticsLifted(c.sample, single), c.lifted, 1e-6);
    }
}

// The plane holds, per output pixel, the soft drop-shadow coverage the
// processor shading gathers there: the same reach and soft-alpha read over the
// same glass. The cases take the small-disc and the wide-blur reads, the half
// size plane, a tall dome that shortens the reach and a pixel scale.
TEST_P(LaunchTest, ShadowPlaneHoldsTheProcessorsSoftShadowCoverage) {
    struct Case {
        const char* name;
        int32_t half;
        float spread, thickness, distance, inflate, pixelScale, quality, angle;
    };
    const Case cases[] = {
        {"small disc", 0, 0.0f, 0.0f, 3.0f, 1.0f, 1.0f, 0.65f, 0.5f},
        {"wide blur at half size, High", 1, 0.5f, 0.5f, 6.0f, 1.0f, 1.0f, 1.0f, 2.0f},
        {"tall dome, Draft, pixel scale 0.5", 0, 0.2f, 0.25f, 40.0f, 6.0f, 0.5f, 0.25f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpuRenderArgs a = Frame();
        a.dropShadow = 0.5f;
        a.shadowSpread = c.spread;
        a.thickness = c.thickness;
        a.shadowDistance = c.distance;
        a.pixelScale = c.pixelScale;
        a.qualityFactor = c.quality;
        a.lightAngle = c.angle;
        a.hostLowQuality = c.half;
        a.glassOffsetX = 3;
        a.glassOffsetY = -2;
        const ShadowPlaneInputs in{0, 0, 0, 0, 0, c.inflate, 0, 0, 0, 0.0f};
        state.shadowKey = 0;
        ASSERT_EQ(LaunchShadowPlane(&state, nullptr, &a, in), 0);  // first sight of the key
        ASSERT_EQ(LaunchShadowPlane(&state, nullptr, &a, in), 1);
        ASSERT_EQ(g_cudaTable.cuStreamSynchronize(nullptr), CUDA_SUCCESS);
        const int e = c.half ? (kSide + 1) / 2 : kSide, step = c.half ? 2 : 1;
        ASSERT_EQ(state.shadowW, e);
        const std::vector<float> plane = Download<float>(state.shadowPlane, static_cast<size_t>(e) * e);

        PF_EffectWorld glass{};
        glass.data = glassPixels.data();
        glass.rowbytes = kSide * static_cast<A_long>(sizeof(Rgba));
        glass.width = glass.height = kSide;
        const ShadowReach r = DropShadowReach<double>(c.pixelScale, c.spread, c.thickness, c.distance,
                                                      c.inflate > 4.0f * c.pixelScale ? c.inflate : 0.0);
        double largest = 0.0, worst = 0.0;
        for (int y = 0; y < e; ++y)
            for (int x = 0; x < e; ++x) {
                const int px = x * step, py = y * step;
                const double want =
                    SampleSoftAlpha<double>(&glass, kPixelBgraFloat, px - a.glassOffsetX, py - a.glassOffsetY,
                                            r.r1, r.r2, std::sin(double{c.angle}), -std::cos(double{c.angle}),
                                            r.dist, px, py, c.quality, nullptr, 0, 0, 0, 0.0);
                largest = std::max(largest, want);
                worst = std::max(worst, std::fabs(plane[static_cast<size_t>(y) * e + x] - want));
            }
        EXPECT_GT(largest, 0.01);  // the disc casts a shadow on the plane
        EXPECT_LE(worst, 1e-6);    // float storage only
    }
}

// The studio bake's table holds the processor's soft studio reads: the grid's
// first 32 x 32 directions at each of the five blur levels.
TEST_P(LaunchTest, StudioBakeHoldsTheSoftStudioReadsOfItsGrid) {
    ASSERT_EQ(EnsureModule(&state), 1);
    const std::vector<uint8_t> map(StudioMapClassic, StudioMapClassic + kStudioMapBytes);
    CUdeviceptr studio = Upload(map);
    CUdeviceptr out = Upload(std::vector<Rgba>(5 * 256 * 256));
    float range = 4.0f, contrast = 1.5f, brightness = 0.1f, variation = 7.0f, blurStep = 25.0f, panU = 0.25f,
          panV = -0.125f, rotation = 0.75f;
    int32_t studioW = kStudioMapWidth, studioH = kStudioMapHeight, light = 1;
    void* params[] = {&out,     &range,     &studio,   &studioW,  &studioH,  &contrast, &brightness,
                      &light,   &variation, &blurStep, &panU,     &panV,     &rotation};
    ASSERT_EQ(g_cudaTable.cuLaunchKernel(reinterpret_cast<CUfunction>(Kernel("VorelStudioLutBakeCUDA")), 2, 2, 1,
                                         16, 16, 1, 0, nullptr, params, nullptr),
              CUDA_SUCCESS);
    ASSERT_EQ(g_cudaTable.cuStreamSynchronize(nullptr), CUDA_SUCCESS);
    const std::vector<Rgba> lut = Download<Rgba>(out, 5 * 256 * 256);

    RenderSettings rs{};
    rs.studioMap = StudioMapClassic;
    rs.studioContrast = contrast;
    rs.studioBrightness = brightness;
    rs.studioVariation = variation;
    rs.studioPanU = panU;
    rs.studioPanV = panV;
    rs.qualityFactor = 1.0;
    double worst = 0.0, blurred = 0.0;
    for (int k = 0; k < 5; ++k)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const double u = x * 4.0 / 255.0 - 2.0, v = y * 4.0 / 255.0 - 2.0;
                const Rgb want = SampleStudioSoft<double>(rs, u, v, rotation, 25.0 * k, x, y);
                const Rgba got = lut[(static_cast<size_t>(k) * 256 + y) * 256 + x];
                worst = std::max({worst, std::fabs(got.r - want.r), std::fabs(got.g - want.g),
                                  std::fabs(got.b - want.b), std::fabs(double{got.a})});
                if (k == 4) {
                    const Rgb sharp = SampleStudio<double>(rs, u, v, rotation, panU, panV, 0);
                    blurred = std::max(blurred, std::fabs(want.g - sharp.g));
                }
            }
    EXPECT_LE(worst, 2e-5);     // single precision (measured 6.1e-6)
    EXPECT_GT(blurred, 0.001);  // the last level is blurred
}

INSTANTIATE_TEST_SUITE_P(Columns, LaunchTest, testing::Values(Column::kCuda, Column::kDirectX), ColumnName);

}  // namespace

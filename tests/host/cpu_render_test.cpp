// Whole frames on the processor through the real entry points: smart
// pre-render and smart render of a glass disc over a background layer, with
// the host's pixel iteration. Each frame must give back every checkout and
// dispose every world it made (the fixture checks the host's open objects).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/host_iterate.h"
#include "host/host_legacy_render.h"
#include "host/host_png.h"
#include "host/host_smart_render.h"
#include "host/shape_contents.h"
#include "shell/param_index.h"
#include "tests/host/plugin_fixture.h"

namespace {

using vhost::RunSmartFrame;
using vhost::SmartFrameRequest;
using vhost::SmartFrameResult;

constexpr int32_t kSize = 48;  // the glass footage, a disc of radius 16 in its middle

struct Rgba {
    double a, r, g, b;
};

// One output pixel as fractions, whatever the depth.
Rgba PixelAt(const SmartFrameResult& f, int32_t x, int32_t y) {
    const int32_t w = f.outputRect.right - f.outputRect.left;
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
    switch (f.outputFormat) {
        case PF_PixelFormat_ARGB64: {
            uint16_t v[4];
            std::memcpy(v, f.outputBytes.data() + 8 * i, 8);
            return {v[0] / 32768.0, v[1] / 32768.0, v[2] / 32768.0, v[3] / 32768.0};
        }
        case PF_PixelFormat_ARGB128: {
            float v[4];
            std::memcpy(v, f.outputBytes.data() + 16 * i, 16);
            return {v[0], v[1], v[2], v[3]};
        }
        case PF_PixelFormat_BGRA32: {
            const uint8_t* p = f.outputBytes.data() + 4 * i;
            return {p[3] / 255.0, p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
        }
        default: {
            const uint8_t* p = f.outputBytes.data() + 4 * i;
            return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
        }
    }
}

class CpuRenderTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        vhost::SetRenderThreads(0);
        vhost::SetShuffledRows(0);
        for (int e : {main, adj}) {
            host.Send(e, PF_Cmd_GLOBAL_SETUP);
            ASSERT_EQ(host.Send(e, PF_Cmd_PARAMS_SETUP).err, PF_Err_NONE);
        }
        std::vector<PF_Pixel8> disc(static_cast<size_t>(kSize) * kSize);
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x) {
                const double d = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
                const double cover = std::clamp(16.5 - d, 0.0, 1.0);
                disc[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] =
                    PF_Pixel8{static_cast<uint8_t>(std::lround(cover * 255)), 255, 255, 255};
            }
        const std::string path = host.TempFolder() + "/disc.png";
        ASSERT_TRUE(vhost::WritePngArgb8(path, kSize, kSize, disc));
        vhost::Item* footage = host.project.AddFootage("disc.png", path, kSize, kSize);
        vhost::Item* solid = host.project.AddSolid("Teal", PF_Pixel8{255, 40, 160, 200}, 400, 400);
        glassLayer = host.project.AddLayer(comp, "Glass", AEGP_LayerFlag_VIDEO_ACTIVE, footage);
        bgLayer = host.project.AddLayer(comp, "Background", AEGP_LayerFlag_VIDEO_ACTIVE, solid);
    }
    void TearDown() override {
        vhost::SetRenderThreads(0);
        vhost::SetShuffledRows(0);
        PluginTest::TearDown();
    }

    vhost::EffectInstance* Glass() {
        vhost::EffectInstance* inst = host.AddInstance(main, glassLayer);
        host.Send(main, PF_Cmd_SEQUENCE_SETUP, inst);
        inst->layerChoices[ParamBackgroundLayer] = bgLayer->id;
        instances.push_back(inst);
        return inst;
    }
    static void SetFloat(vhost::EffectInstance* inst, int i, double v) {
        inst->params[static_cast<size_t>(i)].u.fs_d.value = v;
    }
    static void SetPopup(vhost::EffectInstance* inst, int i, A_long v) {
        inst->params[static_cast<size_t>(i)].u.pd.value = v;
    }
    // Every look that colours the glass on its own, off.
    static void LooksOff(vhost::EffectInstance* inst) {
        for (int i : {ParamSpecular, ParamEnvReflection, ParamFresnelIntensity, ParamGlassTint, ParamInnerLight,
                      ParamInnerShadow, ParamDropShadow, ParamCausticsIntensity, ParamOutlineEdgeWidth,
                      ParamEdgeDarkness, ParamStudioReflection, ParamChromaticAberration,
                      ParamPrismRainbow, ParamRoughnessFrosted})
            SetFloat(inst, i, 0);
        SetFloat(inst, ParamClarity, 100);  // full clarity: no absorption
    }
    SmartFrameResult Frame(vhost::EffectInstance* inst, A_short depth, bool bgra = false) {
        SmartFrameRequest req;
        req.rect = {0, 0, kSize, kSize};
        req.bitdepth = depth;
        req.bgra = bgra;
        return RunSmartFrame(host, main, inst, req);
    }
    static void ExpectRendered(const SmartFrameResult& r) {
        EXPECT_EQ(r.preErr, PF_Err_NONE);
        EXPECT_EQ(r.renderErr, PF_Err_NONE);
        EXPECT_EQ(r.openAfterPre, 0);
        EXPECT_EQ(r.openAfterRender, 0);
        EXPECT_EQ(r.layersHeldAfterRender, 0);
        EXPECT_TRUE(r.deleteCalled);
        EXPECT_FALSE(r.outputBytes.empty());
    }
    int32_t Width(const SmartFrameResult& r) const { return r.outputRect.right - r.outputRect.left; }
    int32_t Height(const SmartFrameResult& r) const { return r.outputRect.bottom - r.outputRect.top; }

    vhost::Layer* glassLayer = nullptr;
    vhost::Layer* bgLayer = nullptr;
    std::vector<vhost::EffectInstance*> instances;
};

// The liquid kernel passes a uniform backdrop through unchanged; the local-lens
// kernels keep their built-in key light (a factor of 0.84 to 1.10 by the
// slope, plus a faint sheen), so they stay near the colour but not on it.
TEST_F(CpuRenderTest, LooksOffOverAUniformBackgroundKeepsItsColourInsideAndClearOutside) {
    struct Row {
        A_long mode;
        double tolerance;
    };
    for (const Row row : {Row{2, 1.5 / 255.0}, Row{1, 0.14}, Row{3, 0.14}, Row{5, 0.14}}) {
        for (A_short depth : {8, 16, 32}) {
            vhost::EffectInstance* inst = Glass();
            LooksOff(inst);
            SetPopup(inst, ParamDistortionMode, row.mode);
            const SmartFrameResult r = Frame(inst, depth);
            ExpectRendered(r);
            // The output starts at the result's left edge; find the disc's centre in it.
            const int32_t cx = kSize / 2 - r.outputRect.left, cy = kSize / 2 - r.outputRect.top;
            for (int32_t dy = -8; dy <= 8; dy += 4)
                for (int32_t dx = -8; dx <= 8; dx += 4) {
                    const Rgba p = PixelAt(r, cx + dx, cy + dy);
                    const double q = row.tolerance;
                    EXPECT_NEAR(p.r, 40 / 255.0, q) << row.mode << " " << depth << " " << dx << "," << dy;
                    EXPECT_NEAR(p.g, 160 / 255.0, q) << row.mode << " " << depth;
                    EXPECT_NEAR(p.b, 200 / 255.0, q) << row.mode << " " << depth;
                    EXPECT_NEAR(p.a, 1.0, 1.5 / 255.0) << row.mode << " " << depth;
                }
            for (int32_t y = 0; y < Height(r); ++y)
                for (int32_t x = 0; x < Width(r); ++x) {
                    const double d = std::hypot(x - cx + 0.5, y - cy + 0.5);
                    if (d > 19) {
                        ASSERT_EQ(PixelAt(r, x, y).a, 0.0) << row.mode << " " << depth << " " << x << "," << y;
                    }
                }
        }
    }
}

TEST_F(CpuRenderTest, EightSixteenAndFloatAgreeWithinQuantisation) {
    for (A_long mode : {1, 2, 4}) {
        std::vector<SmartFrameResult> frames;
        for (A_short depth : {8, 16, 32}) {
            vhost::EffectInstance* inst = Glass();
            SetPopup(inst, ParamDistortionMode, mode);
            frames.push_back(Frame(inst, depth));
            ExpectRendered(frames.back());
        }
        double worst = 0;
        for (int32_t y = 0; y < Height(frames[0]); ++y)
            for (int32_t x = 0; x < Width(frames[0]); ++x) {
                const Rgba e = PixelAt(frames[0], x, y);
                for (size_t k = 1; k < frames.size(); ++k) {
                    const Rgba o = PixelAt(frames[k], x, y);
                    worst = std::max({worst, std::fabs(o.a - e.a), std::fabs(o.r - e.r), std::fabs(o.g - e.g),
                                      std::fabs(o.b - e.b)});
                }
            }
        EXPECT_LE(worst, 3.0 / 255.0) << "mode " << mode;
    }
}

TEST_F(CpuRenderTest, BgraFramesMatchArgbFramesByteForByteAfterTheSwap) {
    for (A_long mode : {1, 2, 4}) {
        vhost::EffectInstance* a = Glass();
        SetPopup(a, ParamDistortionMode, mode);
        vhost::EffectInstance* b = Glass();
        SetPopup(b, ParamDistortionMode, mode);
        const SmartFrameResult argb = Frame(a, 8, false);
        const SmartFrameResult bgra = Frame(b, 8, true);
        ExpectRendered(argb);
        ExpectRendered(bgra);
        ASSERT_EQ(argb.outputBytes.size(), bgra.outputBytes.size());
        size_t differing = 0;
        for (size_t i = 0; i < argb.outputBytes.size(); i += 4)
            for (size_t k = 0; k < 4; ++k)
                if (argb.outputBytes[i + k] != bgra.outputBytes[i + 3 - k]) ++differing;
        EXPECT_EQ(differing, 0u) << "mode " << mode;
    }
}

TEST_F(CpuRenderTest, ThreadCountAndRowOrderNeverChangeAByte) {
    for (A_long mode : {1, 2, 4}) {
        vhost::EffectInstance* inst = Glass();
        SetPopup(inst, ParamDistortionMode, mode);
        SetFloat(inst, ParamDropShadow, 40);
        SetFloat(inst, ParamCausticsIntensity, 50);
        vhost::SetRenderThreads(1);
        const SmartFrameResult one = Frame(inst, 8);
        vhost::SetRenderThreads(8);
        const SmartFrameResult eight = Frame(inst, 8);
        vhost::SetShuffledRows(12345);
        const SmartFrameResult shuffled = Frame(inst, 32);
        vhost::SetRenderThreads(1);
        vhost::SetShuffledRows(0);
        const SmartFrameResult floatOne = Frame(inst, 32);
        for (const SmartFrameResult* r : {&one, &eight, &shuffled, &floatOne}) ExpectRendered(*r);
        EXPECT_EQ(one.outputBytes, eight.outputBytes) << "mode " << mode;
        EXPECT_EQ(shuffled.outputBytes, floatOne.outputBytes) << "mode " << mode;
        // The same frame again gives the same bytes (no state carried between frames).
        EXPECT_EQ(Frame(inst, 8).outputBytes, one.outputBytes) << "mode " << mode;
    }
}

TEST_F(CpuRenderTest, AFrameWhoseIterationSuiteIsMissingStillDisposesItsWorlds) {
    // The BGRA route makes four temporary worlds before it asks for the suite.
    host.Withhold("PF Iterate8 Suite", 2);
    vhost::EffectInstance* inst = Glass();
    const SmartFrameResult r = Frame(inst, 8, true);
    EXPECT_NE(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(r.openAfterRender, 0);
    EXPECT_EQ(r.layersHeldAfterRender, 0);
    host.RestoreSuites();
}

// A host with threaded rendering sends render commands from several threads
// at once: each frame comes out as it does alone.
TEST_F(CpuRenderTest, FramesRenderedOnSeveralThreadsAtOnceMatchTheirLoneRenders) {
    const A_long modes[4] = {1, 2, 3, 5};
    vhost::EffectInstance* inst[4];
    std::vector<uint8_t> alone[4];
    for (int i = 0; i < 4; ++i) {
        inst[i] = Glass();
        SetPopup(inst[i], ParamDistortionMode, modes[i]);
        SetFloat(inst[i], ParamDropShadow, 30);
        alone[i] = Frame(inst[i], i % 2 == 0 ? 8 : 32).outputBytes;
    }
    vhost::SetRenderThreads(2);
    SmartFrameResult together[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { together[i] = Frame(inst[i], i % 2 == 0 ? 8 : 32); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(together[i].renderErr, PF_Err_NONE);
        EXPECT_EQ(together[i].layersHeldAfterRender, 0);
        EXPECT_EQ(together[i].outputBytes, alone[i]) << "mode " << modes[i];
    }
    EXPECT_EQ(host.OpenObjects(), 0);
}

// The adjustment effect whose glass comes from another layer replaces its
// input by the glass and then lays what was beneath under the result: where
// the glass is opaque the glass shows (with the looks off, the backdrop seen
// through it), where it is clear the input shows unchanged, and a
// half-covered edge over an opaque input becomes opaque.
TEST_F(CpuRenderTest, TheAdjustmentGlassIsCompositedOverWhatLiesBeneath) {
    constexpr int32_t kComp = 128, kShift = 40;  // the disc away from the edges, where refraction reads outside
    comp->width = kComp;
    comp->height = kComp;
    vhost::Layer* adjLayer =
        host.project.AddLayer(comp, "Adjustment", AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER);
    glassLayer->flags = 0;  // the shape layer itself is hidden in the two-layer setup
    glassLayer->transform.position.SetConstant(kShift, kShift);
    const double under[4] = {1.0, 40 / 255.0, 160 / 255.0, 200 / 255.0};
    vhost::FloatWorld beneath{kComp, kComp, {}};
    for (int32_t i = 0; i < kComp * kComp; ++i) beneath.argb.insert(beneath.argb.end(), under, under + 4);
    for (A_short depth : {8, 16, 32}) {
        vhost::EffectInstance* inst = host.AddInstance(adj, adjLayer);
        host.Send(adj, PF_Cmd_SEQUENCE_SETUP, inst);
        instances.push_back(inst);
        LooksOff(inst);
        SetPopup(inst, ParamDistortionMode, 2);
        inst->layerChoices[ParamGlassShapeLayerAdjLayer] = glassLayer->id;
        SmartFrameRequest req;
        req.rect = {0, 0, kComp, kComp};
        req.bitdepth = depth;
        req.beneath = &beneath;
        const SmartFrameResult r = RunSmartFrame(host, adj, inst, req);
        ExpectRendered(r);
        // The output may reach past the input (room for shadows); the input's
        // pixels are those at composition positions inside it.
        int edges = 0;
        for (int32_t y = 0; y < kComp; ++y)
            for (int32_t x = 0; x < kComp; ++x) {
                const Rgba p = PixelAt(r, x - r.outputRect.left, y - r.outputRect.top);
                ASSERT_EQ(p.a, 1.0) << depth << " " << x << "," << y;
                const double d = std::hypot(x + 0.5 - kShift - kSize / 2.0, y + 0.5 - kShift - kSize / 2.0);
                if (d > 19) {
                    // Clear glass: the input, exactly as the host gave it at this depth.
                    const double step = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 0.0;
                    auto q = [&](double v) { return step > 0 ? std::lround(v * step) / step : v; };
                    ASSERT_NEAR(p.r, q(under[1]), 1e-6) << depth << " " << x << "," << y;
                    ASSERT_NEAR(p.g, q(under[2]), 1e-6) << depth << " " << x << "," << y;
                    ASSERT_NEAR(p.b, q(under[3]), 1e-6) << depth << " " << x << "," << y;
                } else if (d > 12) {
                    ++edges;  // partly covered by the glass, and by its rim light: opaque is what counts
                } else {
                    EXPECT_NEAR(p.r, under[1], 2 / 255.0) << depth << " " << x << "," << y;
                    EXPECT_NEAR(p.g, under[2], 2 / 255.0) << depth << " " << x << "," << y;
                    EXPECT_NEAR(p.b, under[3], 2 / 255.0) << depth << " " << x << "," << y;
                }
            }
        EXPECT_GT(edges, 0);
    }
}

// The one-layer setup: a shape layer switched to an adjustment layer carries
// the adjustment effect with "Single Layer" on. Its glass is rebuilt from its
// own filled rectangle: with the default look the rectangle shows as glass,
// and where the glass is clear the picture beneath stays exactly as it was.
TEST_F(CpuRenderTest, AShapeLayerIsItsOwnGlassInTheOneLayerSetup) {
    constexpr int32_t kComp = 96;
    comp->width = kComp;
    comp->height = kComp;
    vhost::Layer* own = host.project.AddLayer(comp, "Shape", AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER,
                                              nullptr, AEGP_ObjectType_VECTOR);
    vhost::Property* group = vhost::AddShapeGroup(vhost::ShapeContents(own));
    vhost::AddRect(vhost::ItemsOf(group), 40, 30, 48, 48);  // 28..68 x 33..63
    vhost::AddFill(vhost::ItemsOf(group));
    const double under[4] = {1.0, 40 / 255.0, 160 / 255.0, 200 / 255.0};
    vhost::FloatWorld beneath{kComp, kComp, {}};
    for (int32_t i = 0; i < kComp * kComp; ++i) beneath.argb.insert(beneath.argb.end(), under, under + 4);
    vhost::EffectInstance* inst = host.AddInstance(adj, own);
    host.Send(adj, PF_Cmd_SEQUENCE_SETUP, inst);
    inst->params[ParamSingleLayer].u.bd.value = 1;
    SmartFrameRequest req;
    req.rect = {0, 0, kComp, kComp};
    req.bitdepth = 8;
    req.beneath = &beneath;
    const SmartFrameResult r = RunSmartFrame(host, adj, inst, req);
    ExpectRendered(r);
    int inside = 0;
    for (int32_t y = 0; y < kComp; ++y)
        for (int32_t x = 0; x < kComp; ++x) {
            const Rgba p = PixelAt(r, x - r.outputRect.left, y - r.outputRect.top);
            ASSERT_EQ(p.a, 1.0) << x << "," << y;
            const bool far = x < 24 || x >= 72 || y < 29 || y >= 67;
            const bool deep = x >= 36 && x < 60 && y >= 41 && y < 55;
            if (far) {
                ASSERT_NEAR(p.r, under[1], 1e-9) << x << "," << y;  // clear glass: the input itself
                ASSERT_NEAR(p.b, under[3], 1e-9) << x << "," << y;
            } else if (deep) {
                inside += std::fabs(p.r - under[1]) + std::fabs(p.g - under[2]) + std::fabs(p.b - under[3]) > 2 / 255.0;
            }
        }
    EXPECT_GT(inside, 24 * 14 / 2);  // the glass look, inside the rectangle only
    host.Send(adj, PF_Cmd_SEQUENCE_SETDOWN, inst);
}

// The plain render command: the glass is the input layer, the background the
// Background Layer parameter's world. Liquid Glass with the looks off over a
// uniform backdrop passes it through inside and leaves the outside clear;
// both 8-bit layouts give the same bytes; every parameter goes back.
TEST_F(CpuRenderTest, LegacyRenderDrawsTheGlassFromTheParameterWorlds) {
    vhost::EffectInstance* inst = Glass();
    LooksOff(inst);
    SetPopup(inst, ParamDistortionMode, 2);
    for (int depth : {8, 16, 32}) {
        const vhost::LegacyFrameResult r = vhost::RunLegacyFrame(host, main, inst, depth);
        ASSERT_EQ(r.err, PF_Err_NONE) << depth;
        EXPECT_EQ(r.openAfter, 0);
        ASSERT_EQ(r.width, kSize);
        SmartFrameResult view;
        view.outputRect = {0, 0, r.width, r.height};
        view.outputFormat = r.format;
        view.outputBytes = r.outputBytes;
        const Rgba mid = PixelAt(view, kSize / 2, kSize / 2);
        EXPECT_NEAR(mid.r, 40 / 255.0, 1.5 / 255.0) << depth;
        EXPECT_NEAR(mid.g, 160 / 255.0, 1.5 / 255.0) << depth;
        EXPECT_NEAR(mid.a, 1.0, 1.5 / 255.0) << depth;
        EXPECT_EQ(PixelAt(view, 0, 0).a, 0.0) << depth;
    }
    SetPopup(inst, ParamDistortionMode, 1);
    const vhost::LegacyFrameResult argb = vhost::RunLegacyFrame(host, main, inst, 8, false);
    const vhost::LegacyFrameResult bgra = vhost::RunLegacyFrame(host, main, inst, 8, true);
    ASSERT_EQ(argb.outputBytes.size(), bgra.outputBytes.size());
    for (size_t i = 0; i < argb.outputBytes.size(); i += 4)
        for (size_t k = 0; k < 4; ++k) ASSERT_EQ(argb.outputBytes[i + k], bgra.outputBytes[i + 3 - k]) << i;
    EXPECT_EQ(argb.openAfter, 0);
    EXPECT_EQ(bgra.openAfter, 0);
}

// Without a Background Layer and with Input Layer Type 1 the glass refracts
// its own layer: the frame renders, and differs from one with no backdrop at all.
TEST_F(CpuRenderTest, LegacyRenderWithoutABackgroundSamplesItsOwnLayerAtInputLayerType1) {
    vhost::EffectInstance* inst = Glass();
    inst->layerChoices[ParamBackgroundLayer] = 0;
    SetPopup(inst, ParamInputLayerType, 1);
    const vhost::LegacyFrameResult self = vhost::RunLegacyFrame(host, main, inst, 8);
    SetPopup(inst, ParamInputLayerType, 2);
    const vhost::LegacyFrameResult none = vhost::RunLegacyFrame(host, main, inst, 8);
    EXPECT_EQ(self.err, PF_Err_NONE);
    EXPECT_EQ(none.err, PF_Err_NONE);
    EXPECT_EQ(self.openAfter, 0);
    EXPECT_NE(self.outputBytes, none.outputBytes);
}

// A host that sends the plain render command at Half hands every layer at
// half its size, as it does to smart render: the frame is half the size of
// the full one and is the full frame at that size (box-averaged, over the
// glass at most 1 % of pixels over 40 levels and a mean of 5), the glass
// keeping its size on the layer, its lengths following the downsample.
TEST_F(CpuRenderTest, LegacyRenderAtHalfResolutionIsTheFullFrameAtHalfSize) {
    // A rounded rectangle of 128 x 80 with corners of 20, edges anti-aliased.
    constexpr int32_t W = 128, H = 80;
    std::vector<PF_Pixel8> rounded(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const double dx = std::max(std::fabs(x + 0.5 - W / 2.0) - (W / 2.0 - 24), 0.0);
            const double dy = std::max(std::fabs(y + 0.5 - H / 2.0) - (H / 2.0 - 24), 0.0);
            const double cover = std::clamp(20.5 - std::hypot(dx, dy), 0.0, 1.0);
            rounded[static_cast<size_t>(y) * W + static_cast<size_t>(x)] =
                PF_Pixel8{static_cast<uint8_t>(std::lround(cover * 255)), 255, 255, 255};
        }
    const std::string path = host.TempFolder() + "/rounded.png";
    ASSERT_TRUE(vhost::WritePngArgb8(path, W, H, rounded));
    glassLayer = host.project.AddLayer(comp, "Rounded", AEGP_LayerFlag_VIDEO_ACTIVE,
                                       host.project.AddFootage("rounded.png", path, W, H));
    vhost::EffectInstance* inst = Glass();
    const vhost::LegacyFrameResult full = vhost::RunLegacyFrame(host, main, inst, 8);
    comp->downsample = 2;
    const vhost::LegacyFrameResult half = vhost::RunLegacyFrame(host, main, inst, 8);
    comp->downsample = 1;
    ASSERT_EQ(full.err, PF_Err_NONE);
    ASSERT_EQ(half.err, PF_Err_NONE);
    EXPECT_EQ(half.openAfter, 0);
    ASSERT_EQ(full.width, W);
    ASSERT_EQ(half.width, W / 2);
    ASSERT_EQ(half.height, H / 2);
    SmartFrameResult f, h;
    f.outputRect = {0, 0, W, H};
    h.outputRect = {0, 0, W / 2, H / 2};
    f.outputFormat = h.outputFormat = full.format;
    f.outputBytes = full.outputBytes;
    h.outputBytes = half.outputBytes;
    // Premultiplied, in levels, over the pixels the glass covers in either.
    double sum = 0;
    int glass = 0, over = 0;
    for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W / 2; ++x) {
            double boxed[4] = {}, alpha = 0;
            for (int32_t v = 0; v < 2; ++v)
                for (int32_t u = 0; u < 2; ++u) {
                    const Rgba p = PixelAt(f, 2 * x + u, 2 * y + v);
                    const double q[4] = {p.a, p.r * p.a, p.g * p.a, p.b * p.a};
                    for (int k = 0; k < 4; ++k) boxed[k] += 0.25 * 255 * q[k];
                    alpha = std::max(alpha, p.a);
                }
            const Rgba p = PixelAt(h, x, y);
            if (alpha == 0 && p.a == 0) continue;
            const double q[4] = {255 * p.a, 255 * p.r * p.a, 255 * p.g * p.a, 255 * p.b * p.a};
            double d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::fabs(q[k] - boxed[k]));
            sum += d;
            over += d > 40 ? 1 : 0;
            ++glass;
        }
    ASSERT_GT(glass, W * H / 8);
    EXPECT_LE(sum / glass, 5.0);
    EXPECT_LE(over, glass / 100);
}

}  // namespace

// Several glasses, each one effect instance, rendered as a host with threaded
// rendering runs them: first each alone at every pixel format, then all of
// them by many threads at once, frames of the same instance included. The
// effect declares that it writes its sequence data during render, so the host
// serialises the frames of one instance and runs those of different ones
// together; every frame equals its lone render byte for byte, and nothing
// stays checked out.
TEST_F(CpuRenderTest, ManyThreadsRenderingSharedInstancesGiveTheLoneFrames) {
    constexpr int32_t kComp = 64;
    comp->width = kComp;
    comp->height = kComp;
    struct Shared {
        int effect;
        vhost::EffectInstance* inst;
    };
    std::vector<Shared> glasses;
    // Two layers: the disc footage over the background layer.
    vhost::EffectInstance* twoLayer = Glass();
    SetFloat(twoLayer, ParamCausticsIntensity, 50);
    glasses.push_back({main, twoLayer});
    // One layer from a footage layer's own source, and one from a shape layer's contents.
    vhost::Layer* footageLayer = host.project.AddLayer(
        comp, "Footage Glass", AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER, glassLayer->source);
    vhost::Layer* shapeLayer = host.project.AddLayer(
        comp, "Shape Glass", AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER, nullptr, AEGP_ObjectType_VECTOR);
    vhost::Property* group = vhost::AddShapeGroup(vhost::ShapeContents(shapeLayer));
    vhost::AddRect(vhost::ItemsOf(group), 32, 32, 36, 28);
    vhost::AddFill(vhost::ItemsOf(group));
    for (vhost::Layer* own : {footageLayer, shapeLayer}) {
        vhost::EffectInstance* inst = host.AddInstance(adj, own);
        host.Send(adj, PF_Cmd_SEQUENCE_SETUP, inst);
        inst->params[ParamSingleLayer].u.bd.value = 1;
        instances.push_back(inst);
        glasses.push_back({adj, inst});
    }
    vhost::FloatWorld beneath{kComp, kComp, {}};
    for (int32_t i = 0; i < kComp * kComp; ++i)
        for (float v : {1.0f, 0.2f, 0.6f, static_cast<float>(i % kComp) / kComp}) beneath.argb.push_back(v);

    struct Format {
        A_short depth;
        bool bgra;
    };
    const Format formats[] = {{8, false}, {8, true}, {16, false}, {32, false}};
    struct Job {
        size_t glass, format;
    };
    auto render = [&](const Job& j) {
        SmartFrameRequest req;
        req.rect = {0, 0, kComp, kComp};
        req.bitdepth = formats[j.format].depth;
        req.bgra = formats[j.format].bgra;
        if (glasses[j.glass].effect == adj) req.beneath = &beneath;
        return RunSmartFrame(host, glasses[j.glass].effect, glasses[j.glass].inst, req);
    };
    std::vector<Job> jobs;
    std::vector<std::vector<uint8_t>> alone;
    vhost::SetRenderThreads(1);
    for (size_t g = 0; g < glasses.size(); ++g)
        for (size_t f = 0; f < std::size(formats); ++f) {
            const SmartFrameResult r = render({g, f});
            ExpectRendered(r);
            jobs.push_back({g, f});
            alone.push_back(r.outputBytes);
        }

    constexpr int kThreads = 6, kRounds = 1;
    vhost::SetRenderThreads(2);
    std::vector<std::vector<SmartFrameResult>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread walks every job from its own starting point, so the
            // same instance is asked for by several threads at once.
            for (size_t n = 0; n < kRounds * jobs.size(); ++n)
                together[static_cast<size_t>(t)].push_back(render(jobs[(n + static_cast<size_t>(t) * 5) % jobs.size()]));
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t n = 0; n < together[static_cast<size_t>(t)].size(); ++n) {
            const size_t j = (n + static_cast<size_t>(t) * 5) % jobs.size();
            const SmartFrameResult& r = together[static_cast<size_t>(t)][n];
            ASSERT_EQ(r.preErr, PF_Err_NONE);
            ASSERT_EQ(r.renderErr, PF_Err_NONE);
            ASSERT_EQ(r.layersHeldAfterRender, 0);
            ASSERT_EQ(r.outputBytes, alone[j]) << "glass " << jobs[j].glass << " format " << jobs[j].format;
        }
    EXPECT_EQ(host.OpenObjects(), 0);
    for (const Shared& g : glasses) {
        EXPECT_EQ(g.inst->peakRendering.load(), 1);  // one render command of an instance at a time
        host.Send(g.effect, PF_Cmd_SEQUENCE_SETDOWN, g.inst);
    }
}

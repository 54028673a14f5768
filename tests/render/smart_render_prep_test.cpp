// Smart render's preparation decisions, the parameter checkouts it balances,
// and the alpha statistics of the render diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/pixel_format.h"
#include "render/param_checkout.h"
#include "render/render_diagnostics.h"
#include "render/render_settings_fill.h"
#include "render/smart_render_decisions.h"
#include "shell/param_index.h"

namespace {

TEST(SmartRenderDecisions, QualityFactorAndSupersampling) {
    PF_InData hi{};
    hi.quality = PF_Quality_HI;
    PF_InData lo{};
    lo.quality = PF_Quality_LO;
    struct Row {
        const PF_InData* in;
        A_long quality, antiAliasing;
        double factor;
        int32_t supersample;
    };
    const Row rows[] = {
        {&lo, 3, 3, 0.25, 1},  // low host quality: 0.25 and 1 whatever the popups say
        {&hi, 1, 1, 0.25, 1},  // Draft, Anti-Aliasing Off
        {&hi, 2, 1, 0.65, 1},  // Normal
        {&hi, 3, 1, 1.0, 2},   // High, Off: at least 2
        {&hi, 3, 3, 1.0, 4},   // 4x
        {&hi, 2, 2, 0.65, 2},  // 2x
    };
    for (const Row& r : rows) {
        const double f = QualitySampleScale(r.quality, r.in);
        EXPECT_DOUBLE_EQ(f, r.factor) << r.quality;
        EXPECT_EQ(SupersampleFactor(r.antiAliasing, r.in->quality != PF_Quality_LO, f), r.supersample)
            << r.quality << " " << r.antiAliasing;
    }
}

TEST(SmartRenderDecisions, LegacyPostFxValuesStayInForceOnlyWhileUntouched) {
    // Current values at their defaults, never set, legacy values present: legacy in force.
    PostFxInputs legacy{0.0, 0.0, 1, 0, 0, 0, 40.0, 30.0, 3};
    PostFxValues v = ChoosePostFx(legacy);
    EXPECT_DOUBLE_EQ(v.prism, 40.0);
    EXPECT_EQ(v.antiAliasing, 3);
    EXPECT_DOUBLE_EQ(v.sharpen, 30.0);
    // The user set them: current values, even at their defaults.
    PostFxInputs set = legacy;
    set.prismSet = set.antiAliasingSet = set.sharpenSet = 1;
    v = ChoosePostFx(set);
    EXPECT_DOUBLE_EQ(v.prism, 0.0);
    EXPECT_EQ(v.antiAliasing, 1);
    EXPECT_DOUBLE_EQ(v.sharpen, 0.0);
    // A current value off its default wins without the mark.
    PostFxInputs moved = legacy;
    moved.prism = 5;
    moved.antiAliasing = 2;
    moved.sharpen = 7;
    v = ChoosePostFx(moved);
    EXPECT_DOUBLE_EQ(v.prism, 5.0);
    EXPECT_EQ(v.antiAliasing, 2);
    EXPECT_DOUBLE_EQ(v.sharpen, 7.0);
    // Legacy values at their own defaults change nothing.
    PostFxInputs plain{0.0, 0.0, 1, 0, 0, 0, 0.0, 0.0, 1};
    v = ChoosePostFx(plain);
    EXPECT_DOUBLE_EQ(v.prism, 0.0);
    EXPECT_EQ(v.antiAliasing, 1);
}

TEST(SmartRenderDecisions, EdgeSuppressionMarksSidesCutByTheLayerBounds) {
    const PF_Rect req{-512, -512, 712, 612};
    // The host returned the layer's own 200 x 100 at 0, 0 inside a 1920 x 1080 comp layer:
    // no side is away from the border on the left and top (bound 0), right and bottom are.
    EXPECT_EQ(EdgeSuppressBits(req, PF_Rect{0, 0, 200, 100}, PF_Rect{0, 0, 200, 100}, 1920, 1080), 2 | 8);
    EXPECT_EQ(EdgeSuppressBits(req, PF_Rect{50, 60, 200, 100}, PF_Rect{50, 60, 200, 100}, 1920, 1080),
              1 | 2 | 4 | 8);
    // Bounds at the layer's border: nothing to suppress.
    EXPECT_EQ(EdgeSuppressBits(req, PF_Rect{0, 0, 200, 100}, PF_Rect{0, 0, 200, 100}, 200, 100), 0);
    // Everything delivered (within one pixel): nothing.
    EXPECT_EQ(EdgeSuppressBits(req, PF_Rect{-511, -511, 711, 611}, PF_Rect{-511, -511, 711, 611}, 5000, 5000), 0);
    EXPECT_EQ(EdgeSuppressBits(PF_Rect{}, PF_Rect{0, 0, 9, 9}, PF_Rect{5, 5, 6, 6}, 100, 100), 0);
    EXPECT_EQ(DownsampledLayerSize(201, PF_RationalScale{1, 2}), 101);
    EXPECT_EQ(DownsampledLayerSize(201, PF_RationalScale{1, 0}), 201);
}

TEST(SmartRenderDecisions, BuiltGlassTakesItsOwnFormatNotTheHosts) {
    // A built 16-bit glass whose stand-in host world is 8-bit: 2, from the built world.
    EXPECT_EQ(GlassFormatCode(PF_PixelFormat_ARGB32, true, kPixelArgb16), 2);
    EXPECT_EQ(GlassFormatCode(PF_PixelFormat_ARGB128, true, kPixelArgb8), 0);
    // An unsupported built code falls back to the stand-in's host format.
    EXPECT_EQ(GlassFormatCode(PF_PixelFormat_ARGB128, true, kPixelUnsupported), 3);
    // A host world: its own format; BGRA counts as 0 (converted by the CPU path).
    EXPECT_EQ(GlassFormatCode(PF_PixelFormat_ARGB64, false, kPixelArgb8), 2);
    EXPECT_EQ(GlassFormatCode(PF_PixelFormat_BGRA32, false, kPixelArgb8), 0);
    EXPECT_EQ(GlassFormatCode(PF_PixelFormat_INVALID, false, kPixelArgb8), 0);
}

// A host whose parameter checkouts fail for chosen indexes and which counts check-ins.
std::vector<int> g_failing;
int g_open = 0;
int g_checkins = 0;
PF_Err FakeCheckout(PF_ProgPtr, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* p) {
    for (int f : g_failing)
        if (f == index) {
            p->param_type = PF_Param_FLOAT_SLIDER;
            p->u.fs_d.value = 99;  // garbage a failing host may leave behind
            return PF_Err_INVALID_INDEX;
        }
    std::memset(p, 0, sizeof *p);
    p->param_type = PF_Param_FLOAT_SLIDER;
    p->u.fs_d.value = index;
    ++g_open;
    return PF_Err_NONE;
}
PF_Err FakeCheckin(PF_ProgPtr, PF_ParamDef*) {
    --g_open;
    ++g_checkins;
    return PF_Err_NONE;
}

TEST(ParamCheckouts, AFailedCheckoutIsNeverCheckedInAndHoldsNoValue) {
    PF_InData in{};
    in.inter.checkout_param = FakeCheckout;
    in.inter.checkin_param = FakeCheckin;
    g_failing = {ParamDropShadow};
    g_open = g_checkins = 0;
    {
        ParamCheckoutSet set(&in);
        EXPECT_EQ(CheckoutParamSlot(&set, ParamThickness), PF_Err_NONE);
        EXPECT_NE(CheckoutParamSlot(&set, ParamDropShadow), PF_Err_NONE);
        EXPECT_EQ(HeldParamCount(set), 1);
        EXPECT_DOUBLE_EQ(ParamNumber(set, ParamThickness), ParamThickness);
        EXPECT_DOUBLE_EQ(ParamNumber(set, ParamDropShadow), 0.0);
        // A second checkout of the same slot in the same command is not a second hold.
        EXPECT_EQ(CheckoutParamSlot(&set, ParamThickness), PF_Err_NONE);
        EXPECT_EQ(g_open, 1);
        CheckinParamSlot(&set, ParamDropShadow);  // nothing held: nothing checked in
        EXPECT_EQ(g_checkins, 0);
        EXPECT_EQ(CheckoutParamSlot(&set, ParamShadowSpread), PF_Err_NONE);
    }  // leaving the scope checks in what is held, once
    EXPECT_EQ(g_open, 0);
    EXPECT_EQ(g_checkins, 2);
    g_failing.clear();
}

TEST(RenderSettingsFill, ConversionsOfTheRecord) {
    PF_InData in{};
    in.inter.checkout_param = FakeCheckout;
    in.inter.checkin_param = FakeCheckin;
    g_open = 0;
    ParamCheckoutSet set(&in);
    for (PF_ParamIndex i = 1; i < ParamCount; ++i) CheckoutParamSlot(&set, i);
    // FakeCheckout hands every parameter its own index as a float value.
    RenderSettings rs{};
    FillParamFields(set, PostFxValues{96, 1, 98}, &rs);
    EXPECT_EQ(rs.distortMode, 1);        // P2 reads 2: Liquid Glass
    EXPECT_DOUBLE_EQ(rs.smoothness, 0.09);  // no 0.55 floor for Liquid Glass
    EXPECT_DOUBLE_EQ(rs.thickness, 0.08);
    EXPECT_EQ(rs.specularColorMode, 3);  // 36 clamped to 3
    EXPECT_DOUBLE_EQ(rs.fineDetailRoundness, 1.25);
    EXPECT_DOUBLE_EQ(rs.polishedEdge, 1.0);
    EXPECT_DOUBLE_EQ(rs.refractionSharpen, 0.98);
    EXPECT_EQ(rs.causticsMode, 5);
    EXPECT_EQ(rs.marble, 1);
    EXPECT_DOUBLE_EQ(rs.edgeBandBase, 8.0);
    EXPECT_NEAR(rs.lightSin * rs.lightSin + rs.lightNegCos * rs.lightNegCos, 1.0, 1e-12);
    EXPECT_EQ(MapDistortMode(2), 1);
    EXPECT_EQ(MapDistortMode(6), 0);
    EXPECT_EQ(MapBumpMode(3), 2);
    CheckinAllParams(&set);
    EXPECT_EQ(g_open, 0);
}

// Brute-force reference of the mask statistics over a small world.
TEST(MeasureMask, CountsAlphaBoundsAndHashInEveryLayout) {
    const int w = 5, h = 4;
    // Alpha pattern: pixels (1,1) and (3,2) covered.
    auto covered = [](int x, int y) { return (x == 1 && y == 1) || (x == 3 && y == 2); };
    for (int32_t code : {kPixelArgb8, kPixelBgra8, kPixelArgb16, kPixelArgbFloat}) {
        const int bpp = PixelBytesOf(code);
        std::vector<unsigned char> buf(static_cast<size_t>(w * h * bpp), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!covered(x, y)) continue;
                unsigned char* px = &buf[static_cast<size_t>((y * w + x) * bpp)];
                if (code == kPixelArgb8) px[0] = 200;
                if (code == kPixelBgra8) px[3] = 200;
                if (code == kPixelArgb16) {
                    const int16_t v = 32767;
                    std::memcpy(px, &v, 2);
                }
                if (code == kPixelArgbFloat) {
                    const float v = 0.5f;
                    std::memcpy(px, &v, 4);
                }
            }
        PF_EffectWorld world{};
        world.data = buf.data();
        world.width = w;
        world.height = h;
        world.rowbytes = w * bpp;
        const MaskMeasure m = MeasureMaskOf(&world, code);
        EXPECT_DOUBLE_EQ(m.coverage, 10.0) << code;
        EXPECT_EQ(m.left, 1);
        EXPECT_EQ(m.top, 1);
        EXPECT_EQ(m.right, 3);
        EXPECT_EQ(m.bottom, 2);
        uint64_t hash = 0x14650fb0739d0383ULL;
        const unsigned char on = code == kPixelArgb8 || code == kPixelBgra8 ? 200
                                 : code == kPixelArgb16                      ? 255
                                                                             : 127;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) hash = (hash ^ (covered(x, y) ? on : 0)) * 0x100000001b3ULL;
        EXPECT_EQ(m.hash, hash) << code;
    }
    const MaskMeasure none = MeasureMaskOf(nullptr, kPixelArgb8);
    EXPECT_EQ(none.coverage, 0.0);
    EXPECT_EQ(none.left, -1);
    EXPECT_EQ(none.hash, 0x14650fb0739d0383ULL);
}

}  // namespace

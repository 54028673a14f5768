// The one-layer glass of footage and composition layers, built through the
// simulated host's real suites: the layer matrix, the item render at the
// frame's downsample, the bilinear resampling and the release of everything
// the builder asked the host for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/host_png.h"
#include "host/host_render.h"
#include "platform/suite_handler.h"
#include "shapes/footage_glass.h"
#include "shapes/host_layer_matrix.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kW = 64, kH = 48;

// An alpha that differs between neighbours in both directions.
uint8_t PatternAlpha(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 37 + y * 91 + 11) % 256); }

int32_t BytesPerPixel(int32_t depth) { return depth == 2 ? 8 : depth == 3 ? 16 : 4; }

// The glass value of a pixel in its own units (255, 32768 or 1.0 at full
// coverage); NaN when the four channels disagree.
double Channel(const PF_EffectWorld& w, int32_t depth, int64_t x, int64_t y) {
    const auto* p = static_cast<const uint8_t*>(w.data) + y * w.rowbytes + x * BytesPerPixel(depth);
    double v[4];
    for (int k = 0; k < 4; ++k) {
        switch (BytesPerPixel(depth)) {
            case 8: {
                uint16_t c;
                std::memcpy(&c, p + 2 * k, 2);
                v[k] = c;
                break;
            }
            case 16: {
                float c;
                std::memcpy(&c, p + 4 * k, 4);
                v[k] = c;
                break;
            }
            default: v[k] = p[k]; break;
        }
    }
    return v[0] == v[1] && v[0] == v[2] && v[0] == v[3] ? v[0] : kNaN;
}
double Coverage(const PF_EffectWorld& w, int32_t depth, int64_t x, int64_t y) {
    const double full = depth == 2 ? 32768.0 : depth == 3 ? 1.0 : 255.0;
    return Channel(w, depth, x, y) / full;
}

// A composition of kW x kH holding the glass layer, an adjustment layer whose
// source is a patterned PNG of the same size, with the effect on it. Every
// test ends with nothing the builder opened still open.
class FootageGlassTest : public ::testing::Test {
public:  // the case tables' set-up functions reach in
    void SetUp() override {
        // The trace is on when its marker exists at the first line of the process.
        std::ofstream(host.TempFolder() + "/Vorel_SingleLayer.txt") << "1";
        std::vector<PF_Pixel8> px;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) px.push_back(PF_Pixel8{PatternAlpha(x, y), 200, 100, 50});
        const std::string path = host.TempFolder() + "/pattern.png";
        ASSERT_TRUE(vhost::WritePngArgb8(path, kW, kH, px));
        comp = host.project.AddComp("Main", kW, kH);
        footage = host.project.AddFootage("Pattern", path, kW, kH);
        layer = host.project.AddLayer(comp, "Glass",
                                      AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER, footage);
        instance = host.AddInstance(-1, layer);
        Reset();
    }
    // The fixture's footage layer untransformed, the command at full resolution.
    void Reset() {
        layer->objectType = AEGP_ObjectType_AV;
        layer->source = footage;
        footage->type = AEGP_ItemType_FOOTAGE;
        layer->transform.scale.SetConstant(100, 100);
        layer->transform.rotation.SetConstant(0);
        PlaceAt(0, 0);
        in = host.MakeInData(instance);
        templ = Template(kW, kH, 0, 0);
    }
    void TearDown() override {
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }

    static PF_EffectWorld Template(int32_t w, int32_t h, int32_t ox, int32_t oy) {
        PF_EffectWorld t{};
        t.width = w;
        t.height = h;
        t.rowbytes = w * 4;
        t.origin_x = ox;
        t.origin_y = oy;
        return t;
    }
    // Anchor at the source's centre, so a shift of (0, 0) is the identity.
    void PlaceAt(double dx, double dy) {
        layer->transform.anchor.SetConstant(kW / 2.0, kH / 2.0);
        layer->transform.position.SetConstant(kW / 2.0 + dx, kH / 2.0 + dy);
    }
    int Build(int32_t depth = 0) {
        glass = PF_EffectWorld{};
        return BuildFootageGlass(&in, &templ, depth, &glass);
    }
    std::string Trace() {
        std::ifstream f(host.TempFolder() + "/Vorel_SL_Trace.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool Has(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }
    size_t Count(const std::string& call) {
        size_t n = 0;
        for (const std::string& c : host.Calls()) n += c == call ? 1 : 0;
        return n;
    }
    // Sum of the coverage over the glass (float glass).
    double Area() {
        double sum = 0;
        for (int64_t y = 0; y < glass.height; ++y)
            for (int64_t x = 0; x < glass.width; ++x) sum += Coverage(glass, 3, x, y);
        return sum;
    }

    vhost::Host host;
    vhost::Comp* comp = nullptr;
    vhost::Item* footage = nullptr;
    vhost::Layer* layer = nullptr;
    vhost::EffectInstance* instance = nullptr;
    PF_InData in{};
    PF_EffectWorld templ{};
    PF_EffectWorld glass{};
};

// ---- The layer matrix ------------------------------------------------------------------

TEST_F(FootageGlassTest, LayerMatrixPlacesALayerPointOnThePixelGrid) {
    struct Case {
        const char* what;
        double posX, posY, scaleX, scaleY, rotation;
        double ds;
        int32_t originX, originY;
        const char* failingCall;
        double wantX, wantY;
    };
    const Case cases[] = {
        {"position", 100, 50, 100, 100, 0, 1.0, 0, 0, nullptr, 110, 60},
        {"half resolution", 100, 50, 100, 100, 0, 0.5, 0, 0, nullptr, 55, 30},
        {"scale 200,100", 100, 50, 200, 100, 0, 1.0, 0, 0, nullptr, 120, 60},
        {"rotation 90 turns clockwise on screen", 100, 50, 100, 100, 90, 1.0, 0, 0, nullptr, 90, 60},
        {"template origin", 100, 50, 100, 100, 0, 1.0, 30, -20, nullptr, 80, 80},
        {"unreadable position keeps 0", 100, 50, 100, 100, 0, 1.0, 0, 0, "AEGP_GetNewLayerStream 1", 10, 10},
        {"unreadable value keeps scale 100", 100, 50, 300, 300, 0, 1.0, 0, 0, "AEGP_GetNewStreamValue", 10, 10},
        {"NaN scale reads as 100", 100, 50, kNaN, 100, 0, 1.0, 0, 0, nullptr, 110, 60},
        {"infinite position reads as 0", kInf, 50, 100, 100, 0, 1.0, 0, 0, nullptr, 10, 10},
    };
    for (const Case& c : cases) {
        host.ClearFailures();
        if (c.failingCall != nullptr) host.FailCall(c.failingCall);
        layer->transform.anchor.SetConstant(0, 0);
        layer->transform.position.SetConstant(c.posX, c.posY);
        layer->transform.scale.SetConstant(c.scaleX, c.scaleY);
        layer->transform.rotation.SetConstant(c.rotation);
        AEGP_SuiteHandler suites(host.BasicSuite());
        const Affine2D h = BuildHostLayerMatrix(suites, 7, reinterpret_cast<AEGP_LayerH>(layer), A_Time{0, 24},
                                                Template(kW, kH, c.originX, c.originY), c.ds);
        double x = 0, y = 0;
        MapPoint(h, 10, 10, &x, &y);
        EXPECT_NEAR(x, c.wantX, 1e-9) << c.what;
        EXPECT_NEAR(y, c.wantY, 1e-9) << c.what;
        EXPECT_EQ(host.OpenObjects(), 0) << c.what;
    }
    host.ClearFailures();
}

// The host places layers with its own matrix code: the plug-in's reading of
// the same four streams must agree with it.
TEST_F(FootageGlassTest, LayerMatrixAgreesWithTheHostsOwnLayerTransform) {
    const double transforms[][7] = {
        // anchor x, y, position x, y, scale x, y, rotation
        {10, 20, 300, 200, 100, 100, 0},
        {-5, 7.5, 12, -40, 250, 60, 33},
        {32, 24, 0, 0, -100, 100, -135},
        {1e3, -2e3, 5e2, 7e2, 0.5, 1234, 721},
    };
    for (const auto& t : transforms) {
        layer->transform.anchor.SetConstant(t[0], t[1]);
        layer->transform.position.SetConstant(t[2], t[3]);
        layer->transform.scale.SetConstant(t[4], t[5]);
        layer->transform.rotation.SetConstant(t[6]);
        AEGP_SuiteHandler suites(host.BasicSuite());
        const Affine2D h = BuildHostLayerMatrix(suites, 7, reinterpret_cast<AEGP_LayerH>(layer), A_Time{0, 24},
                                                Template(kW, kH, 0, 0), 1.0);
        double m[4][4];
        vhost::LayerToWorldRows(*layer, 0.0, m);
        const double tol = 1e-9 * (1 + std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]) + std::fabs(t[3])) *
                           (1 + std::fabs(t[4]) + std::fabs(t[5])) * 0.01;
        EXPECT_NEAR(h.a, m[0][0], 1e-12);
        EXPECT_NEAR(h.b, m[0][1], 1e-12);
        EXPECT_NEAR(h.c, m[1][0], 1e-12);
        EXPECT_NEAR(h.d, m[1][1], 1e-12);
        EXPECT_NEAR(h.tx, m[3][0], tol);
        EXPECT_NEAR(h.ty, m[3][1], tol);
    }
}

// ---- The glass -------------------------------------------------------------------------

// With whole-pixel moves every glass pixel centre lands on a source pixel
// centre: the glass is the source alpha shifted, with margins where it overhangs.
TEST_F(FootageGlassTest, GlassIsTheSourceAlphaMovedWithTheLayerByWholePixels) {
    struct Case {
        int32_t shiftX, shiftY, originX, originY;
        A_long width, height, glassOriginX, glassOriginY;
    };
    const Case cases[] = {
        {0, 0, 0, 0, kW, kH, 0, 0},               // identity: pixel for pixel, no margins
        {-10, 0, 0, 0, kW + 58, kH, -58, 0},      // 10 to the left: a margin of 48 beyond it
        {7, -3, 5, -3, kW + 50, kH, 5, -3},       // the template's origin moves the grid
        {0, 20, 0, 0, kW, kH + 68, 0, 0},         // overhanging the bottom
    };
    for (const Case& c : cases) {
        PlaceAt(c.shiftX, c.shiftY);
        templ = Template(kW, kH, c.originX, c.originY);
        ASSERT_EQ(Build(), 1);
        EXPECT_EQ(glass.width, c.width);
        EXPECT_EQ(glass.height, c.height);
        EXPECT_EQ(glass.origin_x, c.glassOriginX);
        EXPECT_EQ(glass.origin_y, c.glassOriginY);
        EXPECT_EQ(glass.rowbytes, glass.width * 4);
        EXPECT_EQ(glass.extent_hint.right, glass.width);
        EXPECT_EQ(glass.extent_hint.bottom, glass.height);
        int wrong = 0;
        for (int64_t y = 0; y < glass.height; ++y) {
            for (int64_t x = 0; x < glass.width; ++x) {
                // Composition pixel under the glass pixel, then the source pixel under it.
                const int64_t sx = x + glass.origin_x - c.shiftX, sy = y + glass.origin_y - c.shiftY;
                const bool inside = sx >= 0 && sy >= 0 && sx < kW && sy < kH;
                const double want = inside ? PatternAlpha(static_cast<int32_t>(sx), static_cast<int32_t>(sy)) : 0;
                wrong += Channel(glass, 0, x, y) == want ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << "shift " << c.shiftX << "," << c.shiftY;
    }
    EXPECT_EQ(Count("AEGP_CheckinFrame"), 4u);
    EXPECT_EQ(Count("AEGP_DisposeRenderOptions"), 4u);
    EXPECT_TRUE(Has(Trace(), "SF: ok src=64x48 ds=1 out=122x48 origin=-58,0 pad=58,0,0,0"));
}

// At a downsample of 1/F the host renders at F, and each glass pixel centre
// falls on the centre of one rendered pixel: the box average of F x F source pixels.
TEST_F(FootageGlassTest, ReducedResolutionRendersAtTheMatchingFactor) {
    struct Case {
        A_u_long den;
        int32_t factor;
    };
    for (const Case c : {Case{2, 2}, Case{3, 3}, Case{4, 4}}) {
        host.ClearCalls();
        in.downsample_x = {1, c.den};
        in.downsample_y = {1, 1};  // never read: the horizontal factor serves both axes
        const int32_t w = (kW + c.factor - 1) / c.factor, h = (kH + c.factor - 1) / c.factor;
        templ = Template(kW / c.factor, kH / c.factor, 0, 0);
        ASSERT_EQ(Build(), 1);
        EXPECT_TRUE(host.Called("AEGP_SetDownsampleFactor " + std::to_string(c.factor) + "x" +
                                std::to_string(c.factor)));
        int wrong = 0;
        for (int32_t y = 0; y < glass.height; ++y) {
            for (int32_t x = 0; x < glass.width; ++x) {
                double want = 0;
                if (x < w && y < h) {
                    double sum = 0;
                    int n = 0;
                    for (int32_t v = y * c.factor; v < (y + 1) * c.factor && v < kH; ++v)
                        for (int32_t u = x * c.factor; u < (x + 1) * c.factor && u < kW; ++u, ++n)
                            sum += PatternAlpha(u, v);
                    want = std::trunc(sum / n + 0.5);
                }
                wrong += Channel(glass, 0, x, y) == want ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << "1/" << c.den;
        EXPECT_TRUE(Has(Trace(), "SF: ok src=" + std::to_string(w) + "x" + std::to_string(h) + " ds=" +
                                     std::to_string(c.factor)));
    }
}

// The host takes the factor as a 16-bit value: a finer downsample than it
// can express renders at the largest factor, not at a wrapped one.
TEST_F(FootageGlassTest, AFactorBeyondSixteenBitsIsHeldAtTheLargest) {
    in.downsample_x = {1, 100000};
    templ = Template(1, 1, 0, 0);
    ASSERT_EQ(Build(), 1);
    EXPECT_TRUE(host.Called("AEGP_SetDownsampleFactor 32767x32767"));
    EXPECT_TRUE(Has(Trace(), "SF: ok src=1x1 ds=32767"));
}

// An opaque solid placed off the pixel grid: coverage 1 inside, a one-pixel
// bilinear fade across each edge, and the glass holds exactly the solid's
// area. Full coverage is 255, 32768 or 1.0 by depth, in all four channels.
TEST_F(FootageGlassTest, OpaqueSourceFadesOverOnePixelAndKeepsItsArea) {
    vhost::Item* solid = host.project.AddSolid("White", PF_Pixel8{255, 255, 255, 255}, 20, 10);
    layer->source = solid;
    layer->transform.anchor.SetConstant(0, 0);
    layer->transform.position.SetConstant(10.5, 5.25);
    struct Case {
        int32_t depth;
        double full;
    };
    for (const Case c : {Case{0, 255}, Case{2, 32768}, Case{3, 1.0}}) {
        ASSERT_EQ(Build(c.depth), 1);
        EXPECT_EQ(glass.rowbytes, glass.width * BytesPerPixel(c.depth));
        EXPECT_EQ(Channel(glass, c.depth, 20, 8), c.full);
        // Along row 8: 0 left of the edge, half at it, 1 inside, half at the right edge.
        EXPECT_EQ(Coverage(glass, c.depth, 9, 8), 0.0);
        EXPECT_NEAR(Coverage(glass, c.depth, 10, 8), 0.5, 0.003);
        EXPECT_EQ(Coverage(glass, c.depth, 11, 8), 1.0);
        EXPECT_NEAR(Coverage(glass, c.depth, 30, 8), 0.5, 0.003);
        EXPECT_EQ(Coverage(glass, c.depth, 31, 8), 0.0);
        // Down column 20: the top edge lies a quarter into row 5.
        EXPECT_NEAR(Coverage(glass, c.depth, 20, 5), 0.75, 0.003);
        EXPECT_NEAR(Coverage(glass, c.depth, 20, 15), 0.25, 0.003);
    }
    EXPECT_NEAR(Area(), 200.0, 1e-3);
}

// Sources of odd sizes, at odd places, at full and half resolution: the glass
// holds the rendered frame's whole area (ceil(size / F) pixels of the grid).
TEST_F(FootageGlassTest, OddSizedSourcesKeepTheirAreaAtAnyDownsample) {
    struct Size {
        int32_t w, h;
    };
    for (const Size s : {Size{1, 1}, Size{3, 7}, Size{65, 49}}) {
        for (const int32_t factor : {1, 2}) {
            layer->source = host.project.AddSolid("Odd", PF_Pixel8{255, 0, 0, 0}, s.w, s.h);
            layer->transform.anchor.SetConstant(0.3, 0);
            layer->transform.position.SetConstant(17.1, 9.6);
            in.downsample_x = {1, static_cast<A_u_long>(factor)};
            templ = Template(kW / factor, kH / factor, 0, 0);
            ASSERT_EQ(Build(3), 1);
            const double frame = ((s.w + factor - 1) / factor) * ((s.h + factor - 1) / factor);
            EXPECT_NEAR(Area(), frame, 1e-3) << s.w << "x" << s.h << " at 1/" << factor;
        }
    }
}

// A composition source is rendered at the layer's own time, not the
// composition's: the layer starts 1 s into its composition.
TEST_F(FootageGlassTest, CompositionSourceRendersAtTheLayersTime) {
    vhost::Comp* pre = host.project.AddComp("Pre", kW, kH);
    vhost::Item* square = host.project.AddSolid("Square", PF_Pixel8{255, 9, 9, 9}, 8, 8);
    vhost::Layer* inner = host.project.AddLayer(pre, "Square", AEGP_LayerFlag_VIDEO_ACTIVE, square);
    inner->transform.position.keys.clear();
    inner->transform.position.AddKey(0.0, 8, 20);
    inner->transform.position.AddKey(2.0, 40, 20);  // at 1 s the square stands at x = 24
    layer->source = pre->item;
    layer->offsetSeconds = 1.0;
    in.current_time = 24;  // 1 s of the layer's time
    in.time_scale = 24;
    ASSERT_EQ(Build(), 1);
    EXPECT_EQ(Coverage(glass, 0, 27, 24), 1.0);
    EXPECT_EQ(Coverage(glass, 0, 43, 24), 0.0);  // where the composition's time would put it
    EXPECT_EQ(Coverage(glass, 0, 11, 24), 0.0);
}

// ---- When the builder does not apply ----------------------------------------------------

TEST_F(FootageGlassTest, LayersItDoesNotServeReturnZeroAndTouchNothing) {
    struct Case {
        const char* what;
        std::function<void(FootageGlassTest&)> setup;
        const char* trace;
    };
    const Case cases[] = {
        {"shape layer", [](FootageGlassTest& t) { t.layer->objectType = AEGP_ObjectType_VECTOR; }, nullptr},
        {"no source", [](FootageGlassTest& t) { t.layer->source = nullptr; }, nullptr},
        {"folder source", [](FootageGlassTest& t) { t.footage->type = AEGP_ItemType_FOLDER; },
         "SF: source is not footage/comp (type=1) -> fallback"},
        {"scaled to 0 % in x", [](FootageGlassTest& t) { t.layer->transform.scale.SetConstant(0, 100); }, nullptr},
        {"scaled to nothing", [](FootageGlassTest& t) { t.layer->transform.scale.SetConstant(1e-5, 1e-5); },
         nullptr},
        {"scaled beyond doubles", [](FootageGlassTest& t) { t.layer->transform.scale.SetConstant(1e200, 1e200); },
         nullptr},
        // The matrix is finite, but the source's far corner lands beyond the range of doubles.
        {"source beyond doubles",
         [](FootageGlassTest& t) {
             t.layer->transform.anchor.SetConstant(-170, 0);
             t.layer->transform.position.SetConstant(0, 0);
             t.layer->transform.scale.SetConstant(1e308, 1e-306);
         },
         nullptr},
        {"empty template", [](FootageGlassTest& t) { t.templ.width = 0; }, nullptr},
        {"no basic suite", [](FootageGlassTest& t) { t.in.pica_basicP = nullptr; }, nullptr},
    };
    for (const Case& c : cases) {
        Reset();
        host.ClearCalls();
        c.setup(*this);
        PF_EffectWorld out{};
        out.width = 12345;
        EXPECT_EQ(BuildFootageGlass(&in, &templ, 0, &out), 0) << c.what;
        EXPECT_EQ(out.width, 12345) << c.what;
        EXPECT_EQ(Count("AEGP_CheckinFrame"), Count("AEGP_RenderAndCheckoutFrame")) << c.what;
        EXPECT_EQ(host.OpenObjects(), 0) << c.what;
        if (c.trace != nullptr) {
            EXPECT_TRUE(Has(Trace(), c.trace)) << c.what;
        }
    }
}

// Transforms the host may hold that are no numbers at all, or absurd ones:
// never a crash, and a glass only where there is a placement to use.
TEST_F(FootageGlassTest, HostileTransformsBuildAWellFormedGlassOrNone) {
    struct Case {
        const char* what;
        double anchorX, posX, scaleX, rotation;
        int want;
    };
    const Case cases[] = {
        {"NaN anchor reads as 0", kNaN, 32, 100, 0, 1},
        {"infinite rotation reads as 0", 32, 32, 100, kInf, 1},
        {"huge rotation", 32, 32, 100, 1e300, 1},
        {"position far away", 32, 1e300, 100, 0, 1},
        {"NaN scale reads as 100", 32, 32, kNaN, 0, 1},
    };
    for (const Case& c : cases) {
        layer->transform.anchor.SetConstant(c.anchorX, kH / 2.0);
        layer->transform.position.SetConstant(c.posX, kH / 2.0);
        layer->transform.scale.SetConstant(c.scaleX, 100);
        layer->transform.rotation.SetConstant(c.rotation);
        ASSERT_EQ(Build(3), c.want) << c.what;
        // At most 4096 of margin on a side, and a value in 0..1 everywhere.
        EXPECT_LE(glass.width, kW + 2 * 4096) << c.what;
        EXPECT_LE(glass.height, kH + 2 * 4096) << c.what;
        int bad = 0;
        for (int64_t y = 0; y < glass.height; ++y)
            for (int64_t x = 0; x < glass.width; ++x) {
                const double v = Coverage(glass, 3, x, y);
                bad += v >= 0 && v <= 1 ? 0 : 1;
            }
        EXPECT_EQ(bad, 0) << c.what;
    }
}

// ---- Host calls that fail ---------------------------------------------------------------

TEST_F(FootageGlassTest, FailingHostCallsEndInAGlassOrNoneAndReleaseEverything) {
    struct Case {
        const char* call;
        int want;
        size_t checkins;  // receipts given back
        const char* trace;
    };
    const Case cases[] = {
        {"AEGP_GetEffectLayer", 0, 0, nullptr},
        {"AEGP_GetLayerObjectType", 0, 0, nullptr},
        {"AEGP_GetLayerSourceItem", 0, 0, nullptr},
        {"AEGP_GetItemType", 0, 0, "SF: source is not footage/comp (type=0) -> fallback"},
        {"AEGP_NewFromItem", 0, 0, nullptr},
        {"AEGP_RenderAndCheckoutFrame", 0, 0, "SF: RenderAndCheckoutFrame err="},
        {"AEGP_GetReceiptWorld", 0, 1, "SF: receipt world unavailable"},
        {"AEGP_FillOutPFEffectWorld", 0, 1, "SF: receipt world unavailable"},
        // The frame is still placed: the command's own time, neutral transform values.
        {"AEGP_ConvertEffectToCompTime", 1, 1, nullptr},
        {"AEGP_ConvertCompToLayerTime", 1, 1, nullptr},
        {"AEGP_GetNewStreamValue", 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        host.ClearCalls();
        host.ClearFailures();
        host.FailCall(c.call);
        EXPECT_EQ(Build(), c.want) << c.call;
        EXPECT_EQ(Count("AEGP_CheckinFrame"), c.checkins) << c.call;
        // Options exist only from a successful NewFromItem on, and always go back.
        EXPECT_EQ(Count("AEGP_DisposeRenderOptions"), host.Called("AEGP_SetTime") ? 1u : 0u) << c.call;
        EXPECT_EQ(host.OpenObjects(), 0) << c.call;
        if (c.trace != nullptr) {
            EXPECT_TRUE(Has(Trace(), c.trace)) << c.call;
        }
    }
    host.ClearFailures();
}

TEST_F(FootageGlassTest, AMissingSuiteStopsTheBuildWithNothingHeld) {
    struct Case {
        const char* suite;
        int32_t version;
    };
    const Case cases[] = {{"AEGP PF Interface Suite", 1}, {"AEGP Layer Suite", 15},
                          {"AEGP Item Suite", 14},        {"AEGP Stream Suite", 11},
                          {"AEGP Render Options Suite", 3}, {"AEGP Render Suite", 8},
                          {"AEGP World Suite", 3}};
    for (const Case& c : cases) {
        host.ClearCalls();
        host.RestoreSuites();
        host.Withhold(c.suite, c.version);
        PF_EffectWorld out{};
        try {
            BuildFootageGlass(&in, &templ, 0, &out);
            ADD_FAILURE() << c.suite << " withheld, yet the build went on";
        } catch (const MissingSuiteError& e) {
            EXPECT_EQ(e.code, 516) << c.suite;
        }
        EXPECT_FALSE(host.Called("AEGP_NewFromItem")) << c.suite;  // nothing made that needs giving back
        EXPECT_EQ(out.data, nullptr) << c.suite;
        EXPECT_EQ(host.OpenObjects(), 0) << c.suite;
        EXPECT_EQ(host.SuitesHeld(), 0) << c.suite;
    }
    host.RestoreSuites();
}

// ---- A receipt world the host describes badly -------------------------------------------

// A basic suite that hands out the host's suites, except that the world
// suite's header of a rendered frame goes through Mangle first.
const SPBasicSuite* g_hostBasic = nullptr;
AEGP_WorldSuite3 g_mangledWorlds{};
A_Err (*g_hostFill)(AEGP_WorldH, PF_EffectWorld*) = nullptr;
std::function<void(PF_EffectWorld*)> g_mangle;

A_Err MangledFill(AEGP_WorldH world, PF_EffectWorld* header) {
    const A_Err err = g_hostFill(world, header);
    if (err == 0) g_mangle(header);
    return err;
}
SPErr MangledAcquire(const char* name, int32_t version, const void** suite) {
    const SPErr err = g_hostBasic->AcquireSuite(name, version, suite);
    if (err == 0 && std::strcmp(name, kAEGPWorldSuite) == 0 && version == 3) {
        g_mangledWorlds = *static_cast<const AEGP_WorldSuite3*>(*suite);
        g_hostFill = g_mangledWorlds.AEGP_FillOutPFEffectWorld;
        g_mangledWorlds.AEGP_FillOutPFEffectWorld = MangledFill;
        *suite = &g_mangledWorlds;
    }
    return err;
}

TEST_F(FootageGlassTest, BadlyDescribedReceiptWorldsAreRefusedAndPaddedRowsHonoured) {
    g_hostBasic = host.BasicSuite();
    SPBasicSuite mangled = *g_hostBasic;
    mangled.AcquireSuite = MangledAcquire;
    in.pica_basicP = &mangled;
    std::vector<uint8_t> padded;
    struct Case {
        const char* what;
        std::function<void(PF_EffectWorld*)> mangle;
        int want;
    };
    const Case cases[] = {
        {"rows shorter than their pixels", [](PF_EffectWorld* w) { w->rowbytes = w->width * 4 - 1; }, 0},
        {"negative rows", [](PF_EffectWorld* w) { w->rowbytes = -w->rowbytes; }, 0},
        {"no pixels", [](PF_EffectWorld* w) { w->data = nullptr; }, 0},
        {"no width", [](PF_EffectWorld* w) { w->width = 0; }, 0},
        {"negative height", [](PF_EffectWorld* w) { w->height = -5; }, 0},
        {"rows with a gap",
         [&padded](PF_EffectWorld* w) {
             const int32_t gap = 12;
             padded.assign(static_cast<size_t>((w->rowbytes + gap) * w->height), 0xEE);
             for (A_long y = 0; y < w->height; ++y)
                 std::memcpy(padded.data() + y * (w->rowbytes + gap),
                             static_cast<const uint8_t*>(w->data) + y * w->rowbytes,
                             static_cast<size_t>(w->rowbytes));
             w->data = padded.data();
             w->rowbytes += gap;
         },
         1},
    };
    for (const Case& c : cases) {
        g_mangle = c.mangle;
        EXPECT_EQ(Build(), c.want) << c.what;
        EXPECT_EQ(host.OpenObjects(), 0) << c.what;
    }
    EXPECT_TRUE(Has(Trace(), "SF: receipt world unavailable"));
    // The gap is skipped: the identity glass is still the source, pixel for pixel.
    int wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) wrong += Channel(glass, 0, x, y) == PatternAlpha(x, y) ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

// ---- Threads ----------------------------------------------------------------------------

// Render threads build at once; each glass lives in its own thread's buffer.
TEST_F(FootageGlassTest, EachThreadBuildsIntoItsOwnBuffer) {
    const void* data[2] = {};
    int wrong[2] = {-1, -1};
    std::latch bothBuilt(2);
    auto build = [&](int k) {
        PF_EffectWorld out{};
        if (BuildFootageGlass(&in, &templ, 0, &out) == 1) {
            wrong[k] = 0;
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x) wrong[k] += Channel(out, 0, x, y) == PatternAlpha(x, y) ? 0 : 1;
            data[k] = out.data;
        }
        bothBuilt.arrive_and_wait();  // both buffers are alive while the other thread reads its own
    };
    std::thread a(build, 0);
    std::thread b(build, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    EXPECT_NE(data[0], data[1]);
}

}  // namespace

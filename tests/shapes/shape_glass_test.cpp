// The shape layer's one-layer glass through the simulated host: where the
// layer's shapes land in the effect input's grid, the root repeater, the
// trace lines, and what the builder does when the host fails or withholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "host/host.h"
#include "host/shape_contents.h"
#include "platform/suite_handler.h"
#include "shapes/shape_glass.h"

namespace {

using vhost::Property;

// Where a glass world is covered: the box of pixels above zero in world
// pixels, and the summed coverage.
struct Footprint {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;  // x1, y1 exclusive
    double area = 0;
};

double CoverageAt(const PF_EffectWorld& w, int32_t depth, int x, int y) {
    const uint8_t* row = static_cast<const uint8_t*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowbytes;
    if (depth == 2) {
        uint16_t v;
        std::memcpy(&v, row + 8 * x, sizeof v);
        return v / 32768.0;
    }
    if (depth == 3) {
        float v;
        std::memcpy(&v, row + 16 * x, sizeof v);
        return v;
    }
    return row[4 * x] / 255.0;
}

Footprint Measure(const PF_EffectWorld& w, int32_t depth = 0) {
    Footprint f;
    for (int y = 0; y < w.height; ++y) {
        for (int x = 0; x < w.width; ++x) {
            const double c = CoverageAt(w, depth, x, y);
            if (c <= 0) continue;
            f.area += c;
            f.x0 = std::min(f.x0, x);
            f.y0 = std::min(f.y0, y);
            f.x1 = std::max(f.x1, x + 1);
            f.y1 = std::max(f.y1, y + 1);
        }
    }
    return f;
}

// A shape layer carrying the effect, a 300 x 200 input template at the
// grid's origin, and the one-layer trace switched on.
class ShapeGlassTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(host.TempFolder() + "/Vorel_SingleLayer.txt") << "1";
        vhost::Comp* comp = host.project.AddComp("Comp");
        layer = host.project.AddLayer(comp, "Shapes", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr,
                                      AEGP_ObjectType_VECTOR);
        instance = host.AddInstance(-1, layer);
        in = host.MakeInData(instance);
        templ.width = 300;
        templ.height = 200;
        templ.rowbytes = 300 * 4;
        contents = vhost::ShapeContents(layer);
    }
    void TearDown() override { EXPECT_EQ(host.OpenObjects(), 0); }

    // A group holding a filled rectangle from (x0, y0) to (x1, y1) in layer units.
    Property* AddFilledRect(Property* parent, double x0, double y0, double x1, double y1) {
        Property* g = vhost::AddShapeGroup(parent);
        vhost::AddRect(g, x1 - x0, y1 - y0, (x0 + x1) / 2, (y0 + y1) / 2);
        vhost::AddFill(g);
        return g;
    }
    int Build(int32_t depth = 0) {
        out = PF_EffectWorld{};
        return BuildShapeGlass(&in, &templ, depth, &out);
    }
    std::string Trace() {
        std::ifstream f(host.TempFolder() + "/Vorel_SL_Trace.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool Traced(const std::string& line) { return Trace().find(line + "\n") != std::string::npos; }

    vhost::Host host;
    vhost::Layer* layer = nullptr;
    vhost::EffectInstance* instance = nullptr;
    PF_InData in{};
    PF_EffectWorld templ{};
    PF_EffectWorld out{};
    Property* contents = nullptr;
};

// ---- Placement ----------------------------------------------------------------------------

TEST_F(ShapeGlassTest, LayerTransformAndDownsamplePlaceTheShapeInTheInputGrid) {
    AddFilledRect(contents, 10, 10, 20, 20);
    layer->transform.position.SetConstant(100, 50);
    const struct {
        const char* name;
        double scaleX;
        A_long dsNum, dsDen, dsYDen;
        A_long originX, originY;
        int x0, y0, x1, y1;  // expected covered box, in glass world pixels
    } cases[] = {
        {"(10, 10) lands on (110, 60)", 100, 1, 1, 1, 0, 0, 110, 60, 120, 70},
        {"half resolution halves it; the vertical factor is not read", 100, 1, 2, 3, 0, 0, 55, 30, 60, 35},
        {"layer scale (200, 100) stretches about the anchor", 200, 1, 1, 1, 0, 0, 120, 60, 140, 70},
        {"a template origin moves the grid", 100, 1, 1, 1, -20, 10, 130, 50, 140, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->transform.scale.SetConstant(c.scaleX, 100);
        in.downsample_x = {c.dsNum, static_cast<A_u_long>(c.dsDen)};
        in.downsample_y = {c.dsNum, static_cast<A_u_long>(c.dsYDen)};
        templ.origin_x = c.originX;
        templ.origin_y = c.originY;
        ASSERT_EQ(Build(), 1);
        // Inside the template: the world is the template's own size and place.
        EXPECT_EQ(out.width, templ.width);
        EXPECT_EQ(out.height, templ.height);
        EXPECT_EQ(out.origin_x, templ.origin_x);
        EXPECT_EQ(out.origin_y, templ.origin_y);
        const Footprint f = Measure(out);
        EXPECT_EQ(f.x0, c.x0);
        EXPECT_EQ(f.y0, c.y0);
        EXPECT_EQ(f.x1, c.x1);
        EXPECT_EQ(f.y1, c.y1);
        EXPECT_NEAR(f.area, double(c.x1 - c.x0) * (c.y1 - c.y0), 1e-6);
    }
    EXPECT_TRUE(Traced("SS: groups=1 shapes=1 paints=1 unsupported=0")) << Trace();
}

TEST_F(ShapeGlassTest, EveryDepthHoldsTheSameCoverageInAllFourChannels) {
    AddFilledRect(contents, 10, 10, 20, 20);
    for (int32_t depth : {0, 2, 3}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(Build(depth), 1);
        EXPECT_EQ(out.rowbytes, out.width * (depth == 2 ? 8 : depth == 3 ? 16 : 4));
        EXPECT_NEAR(Measure(out, depth).area, 100, 1e-6);
        EXPECT_EQ(CoverageAt(out, depth, 15, 15), 1.0);
        const int bytes = depth == 2 ? 2 : depth == 3 ? 4 : 1;
        const uint8_t* px = static_cast<const uint8_t*>(out.data) + 15 * out.rowbytes + 15 * 4 * bytes;
        for (int ch = 1; ch < 4; ++ch) EXPECT_EQ(std::memcmp(px, px + ch * bytes, bytes), 0);
    }
}

TEST_F(ShapeGlassTest, AShapeLeftOfTheTemplateWidensTheWorldAndKeepsItsGridPlace) {
    AddFilledRect(contents, -30, 10, -10, 20);
    ASSERT_EQ(Build(), 1);
    EXPECT_LT(out.origin_x, templ.origin_x);
    EXPECT_EQ(out.width, templ.width + (templ.origin_x - out.origin_x));
    EXPECT_EQ(out.origin_y, templ.origin_y);
    const Footprint f = Measure(out);
    EXPECT_EQ(f.x0 + out.origin_x, -30);
    EXPECT_EQ(f.x1 + out.origin_x, -10);
    EXPECT_NEAR(f.area, 200, 1e-6);
}

// ---- Root repeater and root items -----------------------------------------------------------

TEST_F(ShapeGlassTest, RootRepeaterCopiesTheGroupsBeforeTheLayerTransform) {
    AddFilledRect(contents, 10, 10, 20, 20);
    Property* rt = vhost::AddRepeater(contents, 3, 0)->Child("ADBE Vector Repeater Transform");
    rt->Child("ADBE Vector Repeater Start Opacity")->track.SetConstant(30);
    rt->Child("ADBE Vector Repeater End Opacity")->track.SetConstant(90);
    layer->transform.scale.SetConstant(50, 100);  // the copies' 100-unit steps become 50 pixels
    ASSERT_EQ(Build(), 1);
    const double opacity[] = {0.3, 0.6, 0.9};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(CoverageAt(out, 0, 5 + 50 * k + 2, 15), opacity[k], 1.0 / 255);
    EXPECT_NEAR(Measure(out).area, 50 * (0.3 + 0.6 + 0.9), 3 * 50 * 1.0 / 255);
    EXPECT_TRUE(Traced("SS: groups=3 shapes=3 paints=3 unsupported=0")) << Trace();

    // With its eye off the repeater does nothing: one copy at full opacity.
    contents->children.back()->eyeball = false;
    ASSERT_EQ(Build(), 1);
    EXPECT_NEAR(Measure(out).area, 50, 1e-6);
    EXPECT_EQ(CoverageAt(out, 0, 7, 15), 1.0);

    // Start and end opacity 0: no copy is read, nothing is drawn.
    contents->children.back()->eyeball = true;
    rt->Child("ADBE Vector Repeater Start Opacity")->track.SetConstant(0);
    rt->Child("ADBE Vector Repeater End Opacity")->track.SetConstant(0);
    EXPECT_EQ(Build(), 0);
    EXPECT_TRUE(Traced("SS: no filled shapes (groups=0 shapes=0 unsupported=0) -> fallback")) << Trace();
}

TEST_F(ShapeGlassTest, ItemsOutsideAnyGroupAreNotDrawnAndRootOperatorsDoNothing) {
    vhost::AddRect(contents, 10, 10, 15, 15);
    vhost::AddFill(contents);
    EXPECT_EQ(Build(), 0);
    EXPECT_TRUE(Traced("SS: no filled shapes (groups=0 shapes=0 unsupported=2) -> fallback")) << Trace();

    // A trim at the root leaves the group whole; the same trim in the group
    // keeps half the outline, filled as the triangle it closes to.
    contents->children.clear();
    Property* g = AddFilledRect(contents, 10, 10, 20, 20);
    vhost::AddTrim(contents, 0, 50);
    ASSERT_EQ(Build(), 1);
    EXPECT_NEAR(Measure(out).area, 100, 1e-6);
    vhost::AddTrim(g, 0, 50);
    ASSERT_EQ(Build(), 1);
    EXPECT_NEAR(Measure(out).area, 50, 10 * 0.5 / 255);  // ten half-covered bytes on the diagonal
}

// ---- Other layers, host failures, missing suites -------------------------------------------

TEST_F(ShapeGlassTest, OnlyAShapeLayerBuildsAndFailingQueriesGiveZeroSilently) {
    AddFilledRect(contents, 10, 10, 20, 20);
    for (AEGP_ObjectType type : {AEGP_ObjectType_AV, AEGP_ObjectType_TEXT}) {
        layer->objectType = type;
        EXPECT_EQ(Build(), 0);
        EXPECT_TRUE(Traced("SS: host is not a shape layer (type=" + std::to_string(static_cast<int>(type)) + ") -> fallback"))
            << Trace();
    }
    layer->objectType = AEGP_ObjectType_VECTOR;
    for (const char* failing : {"AEGP_GetEffectLayer", "AEGP_GetLayerObjectType", "AEGP_GetNewStreamRefForLayer"}) {
        SCOPED_TRACE(failing);
        const std::string before = Trace();
        host.FailCall(failing);
        EXPECT_EQ(Build(), 0);
        host.ClearFailures();
        EXPECT_EQ(Trace(), before);  // no line
    }
    // A template without pixels to cover, or no in_data: 0 before any host call.
    host.ClearCalls();
    PF_EffectWorld empty = templ;
    empty.height = 0;
    EXPECT_EQ(BuildShapeGlass(&in, &empty, 0, &out), 0);
    EXPECT_EQ(BuildShapeGlass(nullptr, &templ, 0, &out), 0);
    EXPECT_EQ(BuildShapeGlass(&in, nullptr, 0, &out), 0);
    EXPECT_FALSE(host.Called("AEGP_GetEffectLayer"));
}

// A withheld suite ends the build with 516 and leaves no stream open, also
// when it is first needed deep in the walk (the mask outline suite, for a
// free path inside a group under a root repeater).
TEST_F(ShapeGlassTest, AMissingSuiteEndsTheBuildWithNothingLeftOpen) {
    Property* g = AddFilledRect(contents, 10, 10, 20, 20);
    vhost::AddPath(g, {{{0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}}, false});
    vhost::AddRepeater(contents, 2);
    ASSERT_EQ(Build(), 1);  // the tree is readable
    for (const auto& [suite, version] : {std::pair<const char*, int32_t>{kAEGPMaskOutlineSuite, 5},
                                         {kAEGPDynamicStreamSuite, 5},
                                         {kAEGPStreamSuite, 11},
                                         {kAEGPLayerSuite, 15},
                                         {kAEGPPFInterfaceSuite, 1}}) {
        SCOPED_TRACE(suite);
        host.Withhold(suite, version);
        try {
            Build();
            ADD_FAILURE() << "no error";
        } catch (const MissingSuiteError& e) {
            EXPECT_EQ(e.code, PF_Err_BAD_CALLBACK_PARAM);
        }
        host.RestoreSuites();
        EXPECT_EQ(host.OpenObjects(), 0);
        EXPECT_EQ(host.SuitesHeld(), 0);
    }
}

// Values no drawing has: a stroke and a layer scale near the largest double,
// repeater offsets beyond any copy. The build ends with a world or with 0.
TEST_F(ShapeGlassTest, HostileValuesEndInAWorldOrZero) {
    Property* g = AddFilledRect(contents, 10, 10, 20, 20);
    vhost::AddStroke(g, 1e300);
    vhost::AddRepeater(contents, 1e9, -1e300);
    layer->transform.scale.SetConstant(1e300, 1e-300);
    const int built = Build();
    if (built == 1) {
        EXPECT_GE(out.width, templ.width);
        EXPECT_LE(out.width, templ.width + 2 * 4096);
    }
}

}  // namespace

// The mapping from the effect layer's pixels into another layer's pixels.
#include <cmath>
#include <string>

#include "mapping_fixture.h"
#include "render/background_mapping.h"
#include "render/environment_pan.h"
#include "render/layer_space_mapping.h"
#include "shell/host_layer_queries.h"
#include "shell/thread_scratch.h"

namespace {

TEST(LayerMatrixTest, TranslationRuleAndNormalisation) {
    // Row form: translation in m30, m31 stays as it is.
    LayerMatrix4 row = IdentityLayerMatrix();
    row.m[kM01] = 0.5;
    row.m[kM30] = 10;
    row.m[kM31] = 20;
    EXPECT_FALSE(TranslationInLastColumn(row));
    // Column form of the same transform: transposed, translation in m03, m13.
    LayerMatrix4 column = IdentityLayerMatrix();
    column.m[kM10] = 0.5;
    column.m[kM03] = 10;
    column.m[kM13] = 20;
    EXPECT_TRUE(TranslationInLastColumn(column));
    NormalizeLayerMatrix(&column);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(column.m[i], row.m[i]) << i;

    // The rule's threshold: the column wins only above 1.25 x the row sum plus 1.
    LayerMatrix4 close = IdentityLayerMatrix();
    close.m[kM30] = 4;
    close.m[kM03] = 6;  // 6 = 4 * 1.25 + 1: not above
    EXPECT_FALSE(TranslationInLastColumn(close));
    close.m[kM03] = 6.001;
    EXPECT_TRUE(TranslationInLastColumn(close));
}

// Points of the effect layer against an independent reference: through the
// effect layer's transform into the composition, back through the other's.
TEST_F(MappingFixture, MapsPointsLikeTheLayerTransforms) {
    struct Case {
        const char* name;
        Transform2D own, other;
    } cases[] = {
        {"identity", {}, {}},
        {"translation", {0, 0, 30, 12}, {0, 0, -7, 40}},
        {"scale", {10, 5, 100, 80, 50, 200}, {0, 0, 60, 60, 25, 25}},
        {"rotation", {20, 10, 150, 120, 100, 100, 30}, {60, 40, 200, 150, 100, 100, -75}},
        {"everything", {3, 4, 50, 60, 80, 120, 10}, {8, 9, 70, 30, 150, 90, 200}},
    };
    for (const Case& c : cases) {
        c.own.ApplyTo(own);
        c.other.ApplyTo(other);
        for (bool columns : {false, true}) {
            host.xformTranslationInColumn = columns;
            for (bool streams : {true, false}) {
                host.ClearFailures();
                if (!streams) host.FailCall("AEGP_GetNewLayerStream 0");  // no anchor: host matrices
                LayerSpaceMapping m;
                ASSERT_EQ(BuildLayerSpaceMappingCode(&in, nullptr, 0, 0, &m, 3), kMappingOk) << c.name;
                EXPECT_EQ(m.fromStreams, streams ? 1 : 0);
                for (double x : {0.0, 17.0, 120.5})
                    for (double y : {0.0, -9.0, 64.25}) {
                        double cx, cy, rx, ry, mx, my;
                        c.own.ToComp(x, y, &cx, &cy);
                        c.other.FromComp(cx, cy, &rx, &ry);
                        MapPointThroughLayers(m, x, y, &mx, &my);
                        EXPECT_NEAR(mx, rx, 1e-9) << c.name << " columns=" << columns;
                        EXPECT_NEAR(my, ry, 1e-9) << c.name << " columns=" << columns;
                    }
            }
        }
    }
}

TEST_F(MappingFixture, RecordsPositionsTranslationsAndSourceSize) {
    Transform2D{5, 6, 100, 50}.ApplyTo(own);
    Transform2D{0, 0, 30, 40}.ApplyTo(other);
    PF_EffectWorld world{};
    world.width = 120;
    world.height = 80;
    world.origin_x = -3;
    world.origin_y = 4;
    LayerSpaceMapping m;
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, &world, 11, 12, &m, 3));
    EXPECT_EQ(m.valid, 1);
    EXPECT_EQ(m.hostPosX, 100);
    EXPECT_EQ(m.otherPosY, 40);
    EXPECT_EQ(m.hostTx, 95);
    EXPECT_EQ(m.hostTy, 44);
    EXPECT_EQ(m.otherTx, 30);
    EXPECT_EQ(m.originX, 11);
    EXPECT_EQ(m.worldOriginX, -3);
    EXPECT_EQ(m.worldOriginY, 4);
    EXPECT_EQ(m.sourceW, 120);
    EXPECT_EQ(m.sourceH, 80);
    EXPECT_EQ(m.worldW, 120);
    EXPECT_EQ(m.scaleX, 1);
}

TEST_F(MappingFixture, ParentedLayerAtTheOriginTakesTheHostMatrices) {
    // The streams place the other layer at the origin; its parent moves it.
    vhost::Layer* parent = host.project.AddLayer(comp, "Null", AEGP_LayerFlag_NULL_LAYER);
    Transform2D{0, 0, 50, 40}.ApplyTo(parent);
    other->parent = parent;
    LayerSpaceMapping m;
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, nullptr, 0, 0, &m, 3));
    EXPECT_EQ(m.fromStreams, 0);
    double x, y;
    MapPointThroughLayers(m, 60, 50, &x, &y);
    EXPECT_DOUBLE_EQ(x, 10);
    EXPECT_DOUBLE_EQ(y, 10);

    // Once the streams themselves move a layer, they are believed.
    Transform2D{0, 0, 3, 0}.ApplyTo(own);
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, nullptr, 0, 0, &m, 3));
    EXPECT_EQ(m.fromStreams, 1);
}

TEST_F(MappingFixture, CollapsedEffectLayerMapsFromTheComposition) {
    Transform2D{0, 0, 500, 500, 50, 50, 45}.ApplyTo(own);
    Transform2D{0, 0, 20, 30}.ApplyTo(other);
    own->flags |= AEGP_LayerFlag_COLLAPSE;
    LayerSpaceMapping m;
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, nullptr, 0, 0, &m, 3));
    EXPECT_EQ(m.hostCollapsed, 1);
    const LayerMatrix4 identity = IdentityLayerMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.layerA.m[i], identity.m[i]);
    double x, y;
    MapPointThroughLayers(m, 25, 35, &x, &y);
    EXPECT_DOUBLE_EQ(x, 5);
    EXPECT_DOUBLE_EQ(y, 5);
}

TEST_F(MappingFixture, EveryFailureHasItsCode) {
    struct Case {
        int code;
        void (*arrange)(MappingFixture&);
    } cases[] = {
        {kMappingNoEffectLayer, [](MappingFixture& f) { f.host.FailCall("AEGP_GetEffectLayer"); }},
        {kMappingNoComp, [](MappingFixture& f) { f.host.FailCall("AEGP_GetLayerParentComp"); }},
        {kMappingNoLayerChosen, [](MappingFixture& f) { f.instance->layerChoices[3] = 0; }},
        {kMappingOwnLayer, [](MappingFixture& f) { f.instance->layerChoices[3] = f.own->id; }},
        {kMappingLayerNotFound, [](MappingFixture& f) { f.instance->layerChoices[3] = 42; }},
        // The parameter's own value still needs one conversion; the mapping's fails.
        {kMappingNoCompTime,
         [](MappingFixture& f) { f.host.FailCallAfter("AEGP_ConvertEffectToCompTime", 1); }},
        {kMappingNoMatrices,
         [](MappingFixture& f) {
             f.host.FailCall("AEGP_GetNewLayerStream 2");
             f.host.FailCall("AEGP_GetLayerToWorldXform");
         }},
        {kMappingNotInvertible,
         [](MappingFixture& f) { f.other->transform.scale.SetConstant(0, 0); }},
        {kMappingNotInvertible,
         [](MappingFixture& f) { f.other->transform.position.SetConstant(NAN, 0); }},
    };
    // Register first, so the failing calls below hit the mapping itself.
    AEGP_PluginID plugin = 0;
    ASSERT_EQ(EnsureAegpPluginId(&in, &plugin), 0);
    for (const Case& c : cases) {
        host.ClearFailures();
        instance->layerChoices[3] = other->id;
        Transform2D{}.ApplyTo(other);
        c.arrange(*this);
        LayerSpaceMapping m;
        m.valid = 7;
        EXPECT_EQ(BuildLayerSpaceMappingCode(&in, nullptr, 0, 0, &m, 3), c.code);
        EXPECT_EQ(m.valid, 0) << c.code;
    }
    LayerSpaceMapping m;
    EXPECT_EQ(BuildLayerSpaceMappingCode(nullptr, nullptr, 0, 0, &m, 3), kMappingNoHost);
    EXPECT_EQ(BuildLayerSpaceMappingCode(&in, nullptr, 0, 0, nullptr, 3), kMappingNoHost);
    PF_InData noSuite = in;
    noSuite.pica_basicP = nullptr;
    EXPECT_EQ(BuildLayerSpaceMappingCode(&noSuite, nullptr, 0, 0, &m, 3), kMappingNoHost);
}

TEST_F(MappingFixture, FailedRegistrationIsCodeTwo) {
    if (CachedAegpPluginId() != 0) GTEST_SKIP() << "registered earlier in this process";
    host.FailCall("AEGP_RegisterWithAEGP");
    LayerSpaceMapping m;
    EXPECT_EQ(BuildLayerSpaceMappingCode(&in, nullptr, 0, 0, &m, 3), kMappingNoPluginId);
}

TEST_F(MappingFixture, FullResolutionOriginRule) {
    struct Case {
        int num;
        unsigned den;
        int32_t ox, oy;
        double downsampleY, scale;
    } cases[] = {
        {1, 2, 0, 300, 1.0, 0.5},     // far origin at a small scaled x: full-resolution coordinates
        {1, 2, 300, 0, 0.5, 0.5},     // 300 * 0.5 is not below 48
        {1, 2, 0, 255, 0.5, 0.5},     // not far enough
        {1, 4, 190, 0, 0.25, 0.25},   // 190 < 256
        {1, 4, -256, 0, 0.25, 0.25},  // |-256| * 0.25 = 64: not below 48
        {1, 8, -256, 0, 1.0, 0.125},  // 32 < 48
        {1, 1, 0, 300, 1.0, 1.0},     // full resolution: nothing to do
        {1, 0, 0, 0, 1.0, 1.0},       // no denominator reads as 1
    };
    for (const Case& c : cases) {
        SetDownsample(c.num, c.den);
        LayerSpaceMapping m;
        ASSERT_TRUE(BuildLayerSpaceMapping(&in, nullptr, c.ox, c.oy, &m, 3));
        const double d = c.den == 0 ? 1.0 : static_cast<double>(c.num) / c.den;
        EXPECT_EQ(m.downsample, d);
        EXPECT_EQ(m.downsampleY, c.downsampleY)
            << c.num << "/" << c.den << " origin " << c.ox << "," << c.oy;
        EXPECT_EQ(m.downsampleX, m.downsampleY);
        EXPECT_EQ(m.scaleX, m.downsampleY >= 0.999 ? 1.0 : c.scale);
    }
}

TEST_F(MappingFixture, SmallWorldOfALargeSourceScalesTheMappedPoints) {
    PF_EffectWorld world{};
    world.width = 48;   // 0.4 of 120, and 2 * 48 <= 120
    world.height = 32;  // 0.4 of 80
    LayerSpaceMapping m;
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, &world, 0, 0, &m, 3));
    EXPECT_DOUBLE_EQ(m.scaleX, 0.4);
    EXPECT_DOUBLE_EQ(m.scaleY, 0.4);
    world.width = 61;  // 2 * 61 > 120
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, &world, 0, 0, &m, 3));
    EXPECT_EQ(m.scaleX, 1);
    world.width = 48;
    world.origin_x = 3;  // only worlds at the layer's corner
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, &world, 0, 0, &m, 3));
    EXPECT_EQ(m.scaleX, 1);
}

// The host makes a layer at a reduced Resolution ceil(size / n) pixels on a
// side: 27 rows of 80 at Third hold 26.67 rows' worth. Its points are at 1/n
// of the full layer's; the world's size ratio (0.3375) would put the bottom
// row most of a pixel low. A world of another size (a proxy) keeps its ratio.
TEST_F(MappingFixture, AWorldAtTheDownsampleScalesByIt) {
    struct Case {
        unsigned den;
        int32_t w, h;
        double scaleX, scaleY;
    } cases[] = {
        {3, 40, 27, 1.0 / 3, 1.0 / 3},  // Third of 120 x 80
        {3, 40, 26, 1.0 / 3, 1.0 / 3},  // rounded down
        {2, 60, 40, 0.5, 0.5},          // Half: exact already
        {3, 30, 20, 0.25, 0.25},        // a quarter-size proxy at Third keeps its own ratio
    };
    for (const Case& c : cases) {
        SetDownsample(1, c.den);
        PF_EffectWorld world{};
        world.width = c.w;
        world.height = c.h;
        LayerSpaceMapping m;
        ASSERT_TRUE(BuildLayerSpaceMapping(&in, &world, 0, 0, &m, 3));
        EXPECT_DOUBLE_EQ(m.scaleX, c.scaleX) << "1/" << c.den << ", " << c.w << " x " << c.h;
        EXPECT_DOUBLE_EQ(m.scaleY, c.scaleY) << "1/" << c.den << ", " << c.w << " x " << c.h;
    }
}

TEST_F(MappingFixture, TrivialMappingsAndBounds) {
    Transform2D{0, 0, 10, 20}.ApplyTo(own);
    Transform2D{0, 0, 4, 5}.ApplyTo(other);
    LayerSpaceMapping m;
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, nullptr, 0, 0, &m, 3));
    EXPECT_FALSE(MappingIsNonTrivial(m, 100, 80, 6, 15));  // a pure offset of (6, 15)
    EXPECT_TRUE(MappingIsNonTrivial(m, 100, 80, 6, 16));
    EXPECT_FALSE(MappingIsNonTrivial(m, 0, 80, 0, 0));
    PF_Rect r{};
    ASSERT_TRUE(TransformedLayerBounds(&in, PF_Rect{0, 0, 100, 50}, &r));
    EXPECT_EQ(r.left, 6 - 512);
    EXPECT_EQ(r.top, 15 - 512);
    EXPECT_EQ(r.right, 106 + 512);
    EXPECT_EQ(r.bottom, 65 + 512);

    other->transform.scale.SetConstant(100.1, 100);  // a scale shows at the far corners
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, nullptr, 0, 0, &m, 3));
    EXPECT_TRUE(MappingIsNonTrivial(m, 1000, 80, 6, 15));
    EXPECT_FALSE(MappingIsNonTrivial(m, 100, 80, 6, 15));
}

TEST_F(MappingFixture, BackgroundWithTheEffectLayersTransformIsAPlainOffset) {
    Transform2D{60, 40, 200, 150}.ApplyTo(own);
    Transform2D{60, 40, 200, 150}.ApplyTo(other);
    PF_EffectWorld bg{}, out{};
    bg.width = 120;
    bg.height = 80;
    bg.origin_x = -5;
    bg.origin_y = 7;
    out.origin_x = 12;
    out.origin_y = 3;
    RenderSettings rs{};
    rs.bgMapOn = 1;
    ASSERT_TRUE(MapBackgroundLayer(&in, &bg, &out, &rs));
    EXPECT_EQ(rs.bgMapOn, 0);
    EXPECT_DOUBLE_EQ(rs.bgScale, 1);
    EXPECT_DOUBLE_EQ(rs.bgOffsetX, 12 - (-5));
    EXPECT_DOUBLE_EQ(rs.bgOffsetY, 3 - 7);
    const BgMapDetails& d = CurrentThreadScratch().bgMapDetails;
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.fromStreams, 1);
    EXPECT_EQ(d.otherPosX, 200);
    EXPECT_EQ(d.worldW, 120);

    // The effect's own layer: nothing is mapped.
    instance->layerChoices[3] = own->id;
    RenderSettings untouched{};
    untouched.bgOffsetX = 99;
    EXPECT_FALSE(MapBackgroundLayer(&in, &bg, &out, &untouched));
    EXPECT_EQ(untouched.bgMapOn, 0);
    EXPECT_EQ(untouched.bgOffsetX, 99);
}

TEST_F(MappingFixture, RotatedBackgroundGoesThroughTheAffine) {
    Transform2D{10, 10, 200, 150, 100, 100, 0}.ApplyTo(own);
    Transform2D{60, 40, 190, 160, 80, 80, 25}.ApplyTo(other);
    PF_EffectWorld bg{}, out{};
    bg.origin_x = 3;
    bg.origin_y = -4;
    in.output_origin_x = 8;  // the output world's origin is (0, 0): in_data's stands in
    in.output_origin_y = 6;
    RenderSettings rs{};
    ASSERT_TRUE(MapBackgroundLayer(&in, &bg, &out, &rs));
    EXPECT_EQ(rs.bgMapOn, 1);
    EXPECT_EQ(rs.bgScale, 0);
    LayerSpaceMapping m;
    ASSERT_TRUE(BuildLayerSpaceMapping(&in, &bg, 8, 6, &m, 3));
    for (double x : {0.0, 50.0})
        for (double y : {0.0, 33.0}) {
            double ex, ey, gx, gy;
            MapPointThroughLayers(m, x + 8, y + 6, &ex, &ey);
            MapToBackground(&rs, x, y, &gx, &gy);
            EXPECT_NEAR(gx, ex - 3, 1e-9);
            EXPECT_NEAR(gy, ey + 4, 1e-9);
        }
    double px, py;
    MapPointThroughLayers(m, 0, 0, &px, &py);
    EXPECT_EQ(CurrentThreadScratch().bgMapDetails.probeX, px);
    EXPECT_EQ(CurrentThreadScratch().bgMapDetails.probeY, py);
}

// The background affine is row by row (x' = m0 x + m1 y); the bump affine too.
TEST_F(MappingFixture, BumpAffineOnlyForMoreThanAnOffset) {
    PF_EffectWorld bump{}, out{};
    bump.width = 120;
    bump.height = 80;
    out.width = 100;
    out.height = 60;
    RowAffine a{};
    // The same transform as the effect layer: the bump world is used as it is.
    Transform2D{5, 5, 10, 0}.ApplyTo(other);
    Transform2D{5, 5, 10, 0}.ApplyTo(own);
    EXPECT_FALSE(MapBumpLayer(&in, &bump, &out, &a));
    Transform2D{}.ApplyTo(own);
    Transform2D{0, 0, 0, 0, 100, 100, 90}.ApplyTo(other);
    ASSERT_TRUE(MapBumpLayer(&in, &bump, &out, &a));
    // A quarter turn of the bump layer: effect x runs along the bump layer's -y.
    EXPECT_NEAR(a.m0, 0, 1e-12);
    EXPECT_NEAR(a.m1, 1, 1e-12);
    EXPECT_NEAR(a.m2, -1, 1e-12);
    EXPECT_NEAR(a.m3, 0, 1e-12);
}

TEST(EnvironmentPanTest, SoftClampPan) {
    EXPECT_NEAR(SoftClampPan(2), 0.85 + 0.3 * std::tanh(1.265), 1e-15);
    // The formula gives 1.1057310...; the figure 1.10575 quoted beside it is rounded wrongly.
    EXPECT_NEAR(SoftClampPan(2), 1.105731, 1e-6);
    EXPECT_EQ(SoftClampPan(0.5), 0.5);
    EXPECT_EQ(SoftClampPan(0.85), 0.85);
    EXPECT_EQ(SoftClampPan(-2), -SoftClampPan(2));
    EXPECT_LT(SoftClampPan(1e9), 1.15 + 1e-12);
    EXPECT_GT(SoftClampPan(-1e9), -1.15 - 1e-12);
}

TEST(EnvironmentPanTest, LensCentreAgainstTheReferenceSize) {
    RenderSettings rs{};
    rs.shapeCx = 50;
    rs.shapeCy = 25;
    rs.outputOriginX = 100;
    rs.glassOffsetX = 50;  // lens centre x = 200 in a 400-wide layer: centred
    rs.layerWidth = 400;
    rs.layerHeight = 0;  // falls back to the output height
    rs.outputHeight = 100;
    rs.studioParallax = 1;
    rs.envOffsetX = 10;
    rs.cutPad = 4;
    rs.envLayerOffsetY = 0.25;
    ComputeEnvironmentPan(&rs);
    EXPECT_NEAR(rs.studioPanU, 6 * 0.0006, 1e-15);
    EXPECT_NEAR(rs.studioPanV, SoftClampPan(-0.25) * 0.9 - 4 * 0.0006 + 0.25, 1e-15);
    // Large layer offsets replace the frame offsets.
    rs.layerPosOffsetX = 13;
    ComputeEnvironmentPan(&rs);
    EXPECT_NEAR(rs.studioPanU, SoftClampPan((63 - 200) / 400.0) * 0.9 + 6 * 0.0006, 1e-15);
}

TEST_F(MappingFixture, EnvironmentLayerOffset) {
    Transform2D{10, 10, 110, 60}.ApplyTo(other);
    Transform2D{0, 0, 50, 50}.ApplyTo(own);
    double x = 1, y = 1;
    ASSERT_TRUE(EnvMapLayerOffset(&in, false, &x, &y));
    EXPECT_NEAR(x, 50 * 0.0006, 1e-15);
    EXPECT_NEAR(y, 0, 1e-15);
    EXPECT_FALSE(EnvMapLayerOffset(&in, true, &x, &y));
    EXPECT_EQ(x, 0);
    host.FailCall("AEGP_GetNewLayerStream 1");
    EXPECT_FALSE(EnvMapLayerOffset(&in, false, &x, &y));
}

}  // namespace

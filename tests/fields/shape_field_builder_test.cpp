// The shape field builder end to end: statistics, empty and full-frame
// glasses, the rotated half extent, supersampling, the cache and the second
// field, and its fallbacks when memory is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fields/distance_field_cpu.h"
#include "fields/field_cache.h"
#include "fields/field_cache_use.h"
#include "fields/shape_field_builder.h"
#include "fields/supersampled_field.h"
#include "tests/fields/field_world_support.h"

using fieldtest::FloatWorld;
using fieldtest::Image;

namespace {

RenderSettings Frame(int w, int h) {
    RenderSettings rs{};
    rs.glassFormat = 3;
    rs.glassWidth = w;
    rs.glassHeight = h;
    rs.smoothness = 0.6;
    rs.qualityFactor = 0.65;
    rs.minHalf = 30;
    rs.pxs = 1;
    rs.shapeCx = w / 2.0;
    rs.shapeCy = h / 2.0;
    rs.halfW = w / 2.0;
    rs.halfH = h / 2.0;
    return rs;
}

void FreePlanes(RenderSettings& rs) {
    FieldFree(rs.distField);
    FieldFree(rs.unblurredField);
    FieldFree(rs.causticsField);
    FieldFree(rs.shadowAlpha);
    rs.distField = rs.unblurredField = rs.causticsField = rs.shadowAlpha = nullptr;
}

class ShapeFieldTest : public ::testing::Test {
protected:
    void SetUp() override { FieldCacheReleaseAll(); }
    void TearDown() override { FieldCacheReleaseAll(); }
    fieldtest::TempFolder temp;  // no switch files, no stray logs
};

}  // namespace

TEST_F(ShapeFieldTest, DiscStatistics) {
    Image alpha = fieldtest::DiscCoverage(120, 100, 50.5, 47.25, 30.0);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    RenderSettings rs = Frame(120, 100);
    rs.smoothness = 0.0;  // blur 3: the centre keeps nearly the full radius
    BuildDomeCPU(&rs, &glass.world, nullptr);
    ASSERT_NE(rs.distField, nullptr);
    EXPECT_EQ(rs.fieldWidth, 120);
    ASSERT_EQ(rs.centroidValid, 1);
    EXPECT_NEAR(rs.centroidX, 50.5, 0.01);
    EXPECT_NEAR(rs.centroidY, 47.25, 0.01);
    // The smoothing lowers the apex of the cone a little, never raises it.
    EXPECT_LT(rs.maxD, 30.5);
    EXPECT_GT(rs.maxD, 30.0 - 2 * 3.0);
    EXPECT_NEAR(rs.shapeCx, 50.5, 0.1);
    EXPECT_NEAR(rs.halfW, 30.0, 0.1);
    EXPECT_EQ(rs.lensHalfH, rs.halfH);
    EXPECT_DOUBLE_EQ(rs.domeInflate, std::max(4.0, 0.92 * rs.maxD));
    EXPECT_EQ(rs.unblurredField, nullptr);
    EXPECT_EQ(rs.bgPyramid, nullptr);
    FreePlanes(rs);
}

TEST_F(ShapeFieldTest, EmptyGlass) {
    FloatWorld glass(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) glass.set(x, y, 0.04f);
    RenderSettings rs = Frame(64, 48);
    rs.smoothness = 0.5;
    BuildDomeCPU(&rs, &glass.world, nullptr);
    ASSERT_NE(rs.distField, nullptr);
    for (int k = 0; k < 64 * 48; ++k) ASSERT_EQ(rs.distField[k], 0.0f);
    EXPECT_EQ(rs.maxD, 4.0);
    EXPECT_DOUBLE_EQ(rs.domeInflate, std::max(4.0, 4 * (0.22 * 0.5 + 0.92)));
    EXPECT_EQ(rs.centroidValid, 1);  // coverage above 0 still weighs
    EXPECT_EQ(rs.shapeCx, 32.0);     // no pixel above 0.05: no axis fit
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 0);
    FreePlanes(rs);
}

TEST_F(ShapeFieldTest, NothingToBuild) {
    FloatWorld glass = FloatWorld::FromAlpha(fieldtest::DiscCoverage(20, 20, 10, 10, 6));
    RenderSettings rs = Frame(20, 20);
    rs.marble = 0;
    BuildDomeCPU(&rs, &glass.world, nullptr);
    EXPECT_EQ(rs.distField, nullptr);
    EXPECT_EQ(rs.maxD, 1.0);
    rs = Frame(20, 20);
    BuildDomeCPU(&rs, nullptr, nullptr);
    EXPECT_EQ(rs.domeInflate, 1.0);
    fieldtest::ScopedAllocPlan plan(0, 0);  // the field plane itself is refused
    rs = Frame(20, 20);
    BuildDomeCPU(&rs, &glass.world, nullptr);
    EXPECT_EQ(rs.distField, nullptr);
    EXPECT_EQ(rs.maxD, 1.0);
    EXPECT_EQ(plan.live(), 0);
}

TEST_F(ShapeFieldTest, FullFrameReachesDomeSynth) {
    // Glass over the whole frame continues past every side: the transform
    // finds no outside at all, the field is 0 and the dome replaces it.
    FloatWorld glass = FloatWorld::FromAlpha(Image(200, 100, 1.0f));
    RenderSettings rs = Frame(200, 100);
    BuildDomeCPU(&rs, &glass.world, nullptr);
    ASSERT_NE(rs.distField, nullptr);
    EXPECT_EQ(rs.maxD, 50.0);  // the buffer's ellipse: the smaller half axis
    EXPECT_NEAR(rs.distField[49 * 200 + 99], 49.44, 0.01);
    EXPECT_EQ(rs.distField[0], 0.0f);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 0);  // the transform's 0 is never cached
    FreePlanes(rs);
    // With every side suppressed the borders cap the field: deep, no dome.
    fieldtest::ScopedFrameFlags flags(0, 15);
    rs = Frame(200, 100);
    BuildDomeCPU(&rs, &glass.world, nullptr);
    EXPECT_GT(rs.maxD, 40.0);
    EXPECT_LE(rs.distField[0], 1.0f);  // a corner: capped at 1, then smoothed
    EXPECT_GT(rs.distField[0], 0.0f);
    FreePlanes(rs);
}

TEST_F(ShapeFieldTest, RotatedLayerSetsMinHalf) {
    // A 60 x 20 bar seen at 90 degrees: the rotated extents are 20 and 60.
    FloatWorld glass(80, 40);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 70; ++x) glass.set(x, y, 1.0f);
    RenderSettings rs = Frame(80, 40);
    rs.minHalf = 77;
    rs.layerRotation = 0.0;
    BuildDomeCPU(&rs, &glass.world, nullptr);
    EXPECT_EQ(rs.minHalf, 77);  // unrotated: untouched
    FreePlanes(rs);
    rs = Frame(80, 40);
    rs.layerRotation = M_PI / 2;
    BuildDomeCPU(&rs, &glass.world, nullptr);
    // Coverage at the corner points (x + 1/2, y + 1/2) reaches one pixel
    // before the bar: positions 9..29 span 20, 9..69 span 60.
    EXPECT_NEAR(rs.minHalf, 10.0, 1e-9);
    FreePlanes(rs);
    rs = Frame(80, 40);
    rs.layerRotation = M_PI / 4;
    BuildDomeCPU(&rs, &glass.world, nullptr);
    // Projections on the diagonal axes: (60 + 20) / sqrt(2) for both.
    EXPECT_NEAR(rs.minHalf, (60.0 + 20.0) / std::sqrt(2.0) / 2, 1e-9);
    FreePlanes(rs);
}

TEST_F(ShapeFieldTest, SupersampledAgainstNative) {
    // A small disc: at High quality factor 3, and 3 x its half size stays
    // below 64, so both builds keep the sub-pixel edge.
    Image alpha = fieldtest::DiscCoverage(50, 44, 24.3, 21.6, 14.0);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    RenderSettings hi = Frame(50, 44);
    hi.minHalf = 14;
    hi.qualityFactor = 1.0;
    hi.smoothness = 0.0;
    BuildDomeCPU(&hi, &glass.world, nullptr);
    RenderSettings native = Frame(50, 44);
    native.minHalf = 14;
    native.smoothness = 0.0;
    BuildDomeCPU(&native, &glass.world, nullptr);
    ASSERT_NE(hi.distField, nullptr);
    ASSERT_NE(native.distField, nullptr);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 2);  // factors 3 and 1: two keys
    double worst = 0.0;
    for (int k = 0; k < 50 * 44; ++k) worst = std::max(worst, std::fabs(double(hi.distField[k]) - native.distField[k]));
    EXPECT_LT(worst, 0.5);
    EXPECT_NEAR(hi.maxD, native.maxD, 0.5);
    FreePlanes(hi);
    FreePlanes(native);
}

TEST_F(ShapeFieldTest, EvenFactorAveragesTheCentralFour) {
    Image alpha = fieldtest::DiscCoverage(30, 24, 15.2, 11.7, 9.0);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    fieldtest::ScopedFrameFlags flags(1, 0);
    Image field(30, 24), big(60, 48), up(60, 48);
    const float v = BuildSupersampledField(&glass.world, 3, field.v.data(), 30, 24, 2, 3.0, 1.0, 20.0);
    UpsampleCoverage(&glass.world, 3, up.v.data(), 30, 24, 2);
    const float bigMax = BuildDistanceFieldPadded(nullptr, 0, up.v.data(), big.v.data(), 60, 48, 6.0, 1.0, 40.0);
    EXPECT_EQ(v, bigMax / 2.0f);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) {
            const float sum = big.at(2 * x, 2 * y) + big.at(2 * x + 1, 2 * y) + big.at(2 * x, 2 * y + 1) +
                              big.at(2 * x + 1, 2 * y + 1);
            ASSERT_EQ(field.at(x, y), sum * 0.25f / 2.0f);
        }
}

TEST_F(ShapeFieldTest, CacheHitEqualsRebuild) {
    Image alpha = fieldtest::DiscCoverage(70, 60, 33, 29, 20);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    RenderSettings first = Frame(70, 60);
    BuildDomeCPU(&first, &glass.world, nullptr);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 1);
    RenderSettings second = Frame(70, 60);
    BuildDomeCPU(&second, &glass.world, nullptr);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 1);  // a hit stores nothing
    for (int k = 0; k < 70 * 60; ++k) ASSERT_EQ(first.distField[k], second.distField[k]);
    EXPECT_EQ(first.maxD, second.maxD);
    FreePlanes(first);
    FreePlanes(second);
}

// A hit hands out the cached plane itself, which is the plane the missing
// frame built, and it outlives the cache and that frame. A shape that reaches
// every side of the layer may have its field overwritten by the dome: such a
// frame keeps a copy of its own and never writes into the cache's.
TEST_F(ShapeFieldTest, AHitReadsTheCachedPlaneWithoutACopy) {
    FloatWorld disc = FloatWorld::FromAlpha(fieldtest::DiscCoverage(70, 60, 33, 29, 20));
    // Glass over the whole layer but for a hole: the dome may take its field.
    Image holed(120, 100, 1.0f);
    for (int y = 45; y < 55; ++y)
        for (int x = 55; x < 65; ++x) holed.at(x, y) = 0.0f;
    FloatWorld frame = FloatWorld::FromAlpha(holed);
    struct Case {
        FloatWorld* glass;
        int w, h;
        bool shared;
    };
    for (const Case& c : {Case{&disc, 70, 60, true}, Case{&frame, 120, 100, false}}) {
        FieldCacheReleaseAll();
        RenderSettings first = Frame(c.w, c.h);
        BuildDomeCPU(&first, &c.glass->world, nullptr);
        const std::vector<float> built(first.distField, first.distField + c.w * c.h);
        RenderSettings second = Frame(c.w, c.h);
        BuildDomeCPU(&second, &c.glass->world, nullptr);
        EXPECT_EQ(FieldCacheCurrentUsage().fields, 1);
        EXPECT_EQ(second.distField == first.distField, c.shared) << c.w;
        FreePlanes(first);
        FieldCacheReleaseAll();
        for (int k = 0; k < c.w * c.h; ++k) ASSERT_EQ(second.distField[k], built[k]) << c.w << " at " << k;
        FreePlanes(second);
    }
}

TEST_F(ShapeFieldTest, OtherBuildRulesMiss) {
    // A field built at low quality must not be handed to a frame at normal quality.
    Image alpha = fieldtest::DiscCoverage(70, 60, 33, 29, 20);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    RenderSettings low = Frame(70, 60);
    {
        fieldtest::ScopedFrameFlags flags(1, 0);
        BuildDomeCPU(&low, &glass.world, nullptr);
    }
    RenderSettings normal = Frame(70, 60);
    BuildDomeCPU(&normal, &glass.world, nullptr);
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 2);
    FieldCacheReleaseAll();
    RenderSettings fresh = Frame(70, 60);
    BuildDomeCPU(&fresh, &glass.world, nullptr);
    for (int k = 0; k < 70 * 60; ++k) ASSERT_EQ(normal.distField[k], fresh.distField[k]);
    FreePlanes(low);
    FreePlanes(normal);
    FreePlanes(fresh);
}

TEST_F(ShapeFieldTest, BlurKeyWordIsWholePixels) {
    FieldRequest r{};
    r.width = r.height = 8;
    r.format = 3;
    r.supersample = 1;
    r.blur = 10.2;
    const FieldCacheKey a = FieldKeyFor(r, 1);
    r.blur = 10.7;
    EXPECT_TRUE(FieldCacheKeysEqual(a, FieldKeyFor(r, 1)));
    r.keyWordBase = kFieldKeyPerShape;
    EXPECT_EQ(FieldKeyFor(r, 1).keyWord, kFieldKeyPerShape + 10);
}

TEST_F(ShapeFieldTest, SecondUnsmoothedField) {
    Image alpha = fieldtest::DiscCoverage(70, 60, 33, 29, 20);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    struct Case { double outline, edgeWidth; bool want; } cases[] = {
        {0.0, 0.5, false}, {0.0011, 0.0, true}, {0.0, 0.51, true}};
    for (const Case& c : cases) {
        RenderSettings rs = Frame(70, 60);
        rs.outlineWidth = c.outline;
        rs.edgeRefractionWidth = c.edgeWidth;
        BuildDomeCPU(&rs, &glass.world, nullptr);
        EXPECT_EQ(rs.unblurredField != nullptr, c.want);
        if (rs.unblurredField != nullptr) {
            // The exact distance with blur 0: no smoothing, no refinement.
            Image want(70, 60);
            BuildDistanceFieldPadded(&glass.world, 3, nullptr, want.v.data(), 70, 60, 0.0, -1.0, 30.0);
            for (int k = 0; k < 70 * 60; ++k) ASSERT_EQ(rs.unblurredField[k], want.v[k]);
        }
        FreePlanes(rs);
    }
}

TEST_F(ShapeFieldTest, RefusedSupersamplePlanesBuildNatively) {
    Image alpha = fieldtest::DiscCoverage(40, 40, 20, 20, 12);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    RenderSettings ref = Frame(40, 40);
    BuildDomeCPU(&ref, &glass.world, nullptr);  // Normal quality: native
    FieldCacheReleaseAll();
    RenderSettings hi = Frame(40, 40);
    hi.qualityFactor = 1.0;
    {
        fieldtest::ScopedAllocPlan plan(-1, sizeof(float) * 120 * 120);  // every 3x plane
        BuildDomeCPU(&hi, &glass.world, nullptr);
    }
    ASSERT_NE(hi.distField, nullptr);
    for (int k = 0; k < 40 * 40; ++k) ASSERT_EQ(hi.distField[k], ref.distField[k]);
    // Stored under factor 1, like the native build.
    EXPECT_EQ(FieldCacheCurrentUsage().fields, 1);
    FreePlanes(ref);
    FreePlanes(hi);
}

TEST_F(ShapeFieldTest, CausticsAndShadowFollowTheField) {
    Image alpha = fieldtest::DiscCoverage(70, 60, 33, 29, 20);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    RenderSettings rs = Frame(70, 60);
    rs.causticsIntensity = 0.5;
    rs.causticsSize = 5;
    rs.dropShadow = 0.5;
    rs.shadowSpread = 0.5;
    BuildDomeCPU(&rs, &glass.world, nullptr);
    ASSERT_NE(rs.causticsField, nullptr);
    ASSERT_NE(rs.shadowAlpha, nullptr);
    EXPECT_EQ(rs.causticsFieldW, 70 + 2 * rs.causticsFieldPad);
    EXPECT_GT(rs.shadowAlphaSize, 12.0);
    FreePlanes(rs);
}

TEST_F(ShapeFieldTest, NonFiniteCoverageDoesNotPoisonTheStatistics) {
    Image alpha = fieldtest::DiscCoverage(50, 50, 25, 25, 15);
    FloatWorld glass = FloatWorld::FromAlpha(alpha);
    glass.set(25, 25, std::numeric_limits<float>::infinity());
    glass.set(26, 25, std::numeric_limits<float>::quiet_NaN());
    RenderSettings rs = Frame(50, 50);
    BuildDomeCPU(&rs, &glass.world, nullptr);
    ASSERT_EQ(rs.centroidValid, 1);
    EXPECT_TRUE(std::isfinite(rs.centroidX));
    EXPECT_TRUE(std::isfinite(rs.maxD));
    EXPECT_NEAR(rs.centroidY, 25.0, 0.1);
    FreePlanes(rs);
}

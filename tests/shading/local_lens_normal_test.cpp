// The local lens's surface normal: ring slope, flat interiors and the dome
// without a field; the bevel, march and edge cases with a field; the lens
// ellipse; refraction smoothing; and the mirror symmetry of a centred disc.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "shading/local_lens_normal.h"
#include "shading/surface_normal.h"
#include "tests/shading/lens_scene.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LensNormal, RingCountsAndRadii) {
    EXPECT_EQ(LensRingCount(0.25), 8);
    EXPECT_EQ(LensRingCount(0.65), 18);
    EXPECT_EQ(LensRingCount(1.0), 28);
    EXPECT_EQ(LensRingCount(0.1), 8);
    EXPECT_EQ(LensRingCount(kNaN), 28);

    // Each product is truncated before the sum.
    EXPECT_EQ(LensRingRadius(0.019, 0.555), 55);
    EXPECT_EQ(LensRingRadius(0.0, 0.0), 1);
    EXPECT_EQ(LensRingRadius(10.0, 10.0), 200);
    EXPECT_EQ(LensRingRadius(kNaN, -kNaN), 1);
    EXPECT_EQ(LensRingRadius(1e300, 1e300), 200);

    // Reach above the ring count: rings spread over 1..R, weights are the gaps.
    int prev = 0, weightSum = 0;
    for (int i = 0; i < 28; ++i) {
        const int r = LensRingRadiusAt(i, 28, 100);
        EXPECT_GT(r, prev);
        weightSum += std::max(1, r - prev);
        prev = r;
    }
    EXPECT_EQ(LensRingRadiusAt(0, 28, 100), 1);
    EXPECT_EQ(prev, 100);
    EXPECT_EQ(weightSum, 100);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(LensRingRadiusAt(i, 28, 10), i + 1);

    // Sixteen directions 22.5 degrees apart, turning towards +y.
    for (int k = 0; k < kLensRingDirectionCount; ++k) {
        const Vec2d d = LensRingDirection<double>(k);
        EXPECT_NEAR(d.x, std::cos(k * M_PI / 8), 5e-6) << k;
        EXPECT_NEAR(d.y, std::sin(k * M_PI / 8), 5e-6) << k;
    }
    EXPECT_EQ(kLensRingDirectionCount, 16);
    // A single ring sits at radius 1 instead of dividing by zero.
    EXPECT_EQ(LensRingRadiusAt(0, 1, 40), 1);
}

TEST(LensNormal, WithoutAFieldCoveredInteriorsTakeTheDome) {
    LensScene s = MakeLensScene(kPixelArgb8, 96, 40.0);
    s.rs.thickness = 0.0;
    s.rs.smoothness = 0.1;  // ring reach 10: the four probes stay inside the disc
    const int c = 47;
    const LocalLensPixel p = LensNormalAt(s.rs, c + 6, c - 3);
    EXPECT_TRUE(p.flat);
    EXPECT_EQ(p.baseSlopeX, 0.0);
    EXPECT_EQ(p.baseNz, 1.0);
    EXPECT_EQ(p.d0, -1.0);
    EXPECT_EQ(p.core, -1.0);
    const Normal3 dome =
        DomeNormal<double>(48, 48, 0.98 * 48, 0.98 * 48, c + 6.5, c - 2.5, s.rs.thickness, s.rs.smoothness);
    EXPECT_NEAR(p.slopeX, dome.x, 1e-12);
    EXPECT_NEAR(p.slopeY, dome.y, 1e-12);
    EXPECT_NEAR(p.nz, dome.z, 1e-12);

    // Near the rim the ring slope points outwards and leans into the result.
    const LocalLensPixel rim = LensNormalAt(s.rs, static_cast<int>(s.Centre() + 39), c);
    EXPECT_FALSE(rim.flat);
    EXPECT_GT(rim.baseSlopeX, 0.05);
    EXPECT_GT(rim.slopeX, 0.0);
    EXPECT_NEAR(rim.slopeX * rim.slopeX + rim.slopeY * rim.slopeY + rim.nz * rim.nz, 1.0, 1e-12);
}

TEST(LensNormal, AFieldIsUsedOnlyWhenItHasSize) {
    LensScene s = MakeLensScene();
    const LocalLensPixel none = LensNormalAt(s.rs, 40, 30);
    for (const auto& wh : {std::pair{64, 0}, std::pair{0, 64}, std::pair{-3, 64}}) {
        s.rs.distField = s.field.data();
        s.rs.fieldWidth = wh.first;
        s.rs.fieldHeight = wh.second;
        s.rs.perShapeField = 1;
        EXPECT_FALSE(LensFieldUsable(s.rs));
        const LocalLensPixel p = LensNormalAt(s.rs, 40, 30);
        EXPECT_EQ(p.d0, -1.0);
        EXPECT_EQ(p.slopeX, none.slopeX);
        EXPECT_EQ(p.slopeY, none.slopeY);
        EXPECT_EQ(p.lensCx, none.lensCx);
    }
    UseField(s);
    EXPECT_TRUE(LensFieldUsable(s.rs));
    EXPECT_GE(LensNormalAt(s.rs, 40, 30).d0, 0.0);
}

TEST(LensNormal, FieldBevelRisesToTheRidge) {
    LensScene s = MakeLensScene();
    UseField(s);
    for (int x = 32; x <= 55; ++x) {  // from the core out to the rim
        const LocalLensPixel p = LensNormalAt(s.rs, x, 31);
        EXPECT_GE(p.nz, 0.02);
        EXPECT_NEAR(p.slopeX * p.slopeX + p.slopeY * p.slopeY + p.nz * p.nz, 1.0, 1e-12);
        EXPECT_GE(p.slopeX, 0.0) << x;  // leaning outwards on the right half
        EXPECT_NEAR(p.depthBelowMax, std::max(0.0, s.radius - p.d0), 1e-12);
        if (x > 36) {
            EXPECT_GT(p.core, p.d0) << x;  // the march climbed
            EXPECT_LE(p.edgeFactor, 1.0);
        }
    }
    // A strong bump cannot push nz below its floor.
    s.rs.bumpMode = 3;
    s.rs.bumpStrength = 5.0;
    s.rs.bumpScale = 10.0;
    for (int x = 10; x < 54; x += 3) EXPECT_GE(LensNormalAt(s.rs, x, 20).nz, 0.02);
}

TEST(LensNormal, FlatFieldRunsNoMarch) {
    // A plateau: the field is flat within 10 pixels of the centre.
    LensScene s = MakeLensScene();
    for (float& v : s.field) v = std::fmin(v, 14.0f);
    UseField(s);
    s.rs.thickness = 0.0;
    const LocalLensPixel p = LensNormalAt(s.rs, 36, 31);
    EXPECT_EQ(p.gradMag, 0.0);
    EXPECT_EQ(p.core, -1.0);
    const double D = std::max(1.0, s.rs.domeInflate);
    EXPECT_DOUBLE_EQ(p.edgeFactor, LensEase(Clamp01((D - p.d0) / D)));
    EXPECT_EQ(p.slopeX, 0.0);  // no slope where the field is flat
    EXPECT_EQ(p.nz, 1.0);
}

TEST(LensNormal, MarchStopsAtADropAndAfterTwelveSteps) {
    // A field that rises along +x only; one-pixel march steps (low dome).
    auto coreOver = [](auto&& rowValue) {
        LensScene s = MakeLensScene();
        for (int y = 0; y < s.size; ++y)
            for (int x = 0; x < s.size; ++x) s.field[size_t(y) * s.size + x] = rowValue(x);
        UseField(s);
        s.rs.domeInflate = 4.0;
        return LensNormalAt(s.rs, 5, 30).core;
    };
    // A steady ramp: twelve steps from 5 climb to 17 and no further.
    EXPECT_DOUBLE_EQ(coreOver([](int x) { return float(x); }), 17.0);
    // A drop of more than 1.25 ends the march, even with higher ground beyond.
    EXPECT_DOUBLE_EQ(coreOver([](int x) { return x <= 9 ? float(x) : (x <= 11 ? 2.0f : 50.0f); }),
                     9.0);
    // A dip of at most 1.25 does not.
    EXPECT_DOUBLE_EQ(coreOver([](int x) { return x <= 9 ? float(x) : (x <= 11 ? 8.0f : 50.0f); }),
                     50.0);
}

TEST(LensNormal, EdgeBandAndRoundnessCases) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.thickness = 0.0;
    const LocalLensPixel base = LensNormalAt(s.rs, 50, 35);
    for (double band : {0.0, -3.0}) {
        s.rs.edgeBandBase = band;  // not above 0 acts as 8
        const LocalLensPixel p = LensNormalAt(s.rs, 50, 35);
        EXPECT_EQ(p.slopeX, base.slopeX);
        EXPECT_EQ(p.edgeFactor, base.edgeFactor);
    }
    s.rs.edgeBandBase = 8.0;

    // Custom roundness 0: every pixel takes the band depth 8 x core.
    s.rs.edgeRoundnessMode = 2;
    s.rs.roundness = 0.0;
    for (int x : {40, 46, 52}) {
        const LocalLensPixel p = LensNormalAt(s.rs, x, 35);
        ASSERT_GT(p.core, 0.0);
        const double D = std::max(1.0, 8.0 * p.core);
        EXPECT_DOUBLE_EQ(p.edgeFactor, LensEase(Clamp01((D - p.d0) / D))) << x;
    }
}

TEST(LensNormal, RealGlassNeedsTheField) {
    LensScene s = MakeLensScene();
    s.rs.edgeRoundnessMode = 2;  // Custom roundness leaves room for Real Glass's own rounding
    s.rs.roundness = 30.0;
    s.rs.refractionSmoothing = 0.4;
    for (int x : {10, 20, 31, 50}) {
        s.rs.distortMode = 0;
        const LocalLensPixel solid = LensNormalAt(s.rs, x, 27);
        s.rs.distortMode = 4;
        const LocalLensPixel real = LensNormalAt(s.rs, x, 27);
        EXPECT_EQ(solid.slopeX, real.slopeX);
        EXPECT_EQ(solid.slopeY, real.slopeY);
        EXPECT_EQ(solid.nz, real.nz);
    }
    UseField(s);
    s.rs.distortMode = 0;
    const LocalLensPixel solid = LensNormalAt(s.rs, 44, 27);
    s.rs.distortMode = 4;
    EXPECT_NE(LensNormalAt(s.rs, 44, 27).slopeX, solid.slopeX);
}

TEST(LensNormal, LensEllipseFollowsTheCore) {
    LensScene s = MakeLensScene();
    s.rs.lensHalfW = 2.0;  // radii never below 8
    s.rs.lensHalfH = 100.0;
    LocalLensPixel p = LensNormalAt(s.rs, 40, 31);
    EXPECT_EQ(p.lensRmin, 8.0);
    EXPECT_EQ(p.lensR, 1.0);
    EXPECT_FALSE(p.lensOnCore);

    UseField(s);
    s.rs.perShapeField = 1;
    p = LensNormalAt(s.rs, 40, 31);
    EXPECT_TRUE(p.lensOnCore);
    EXPECT_NEAR(p.lensCx, 32.0, 0.1);  // the cone's tip plus half a pixel
    EXPECT_NEAR(p.lensRmin, 0.98 * p.coreRadius, 1e-12);
    EXPECT_LT(p.lensR, 1.0);
    // No core near a glass pixel whose field is 0: the lens is the pixel itself.
    p = LensNormalAt(s.rs, 2, 2);
    EXPECT_FALSE(p.lensOnCore);
    EXPECT_EQ(p.lensCx, 2.0);
    EXPECT_EQ(p.lensRmin, 8.0);
    EXPECT_EQ(p.lensR, 0.0);
}

// A Half frame measures the shape's centre as the middle of its own layer's
// edges, as the full frame does; its pixel reaches the lens centre as the two
// full-size pixels across it do on the whole, on either side and both axes.
TEST(LensNormal, AHalfFramesPixelReachesTheCentreAsTheFullPixelsAcrossIt) {
    LensScene full = MakeLensScene(kPixelArgbFloat, 64, 24.0);
    LensScene half = MakeLensScene(kPixelArgbFloat, 32, 12.0);
    for (LensScene* s : {&full, &half}) {
        const double middle = s->Centre() + 0.5;
        s->rs.shapeCx = s->rs.shapeCy = s->rs.lensCenterX = s->rs.lensCenterY = middle;
    }
    half.rs.pxs = 0.5;
    const int points[][2] = {{10, 15}, {15, 16}, {16, 20}, {22, 9}};
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << pt[0] << "," << pt[1]);
        const LocalLensPixel h = LensNormalAt(half.rs, pt[0], pt[1]);
        double dx = 0, dy = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const LocalLensPixel f = LensNormalAt(full.rs, 2 * pt[0] + i, 2 * pt[1] + j);
                dx += f.lensDx / 4;
                dy += f.lensDy / 4;
            }
        EXPECT_NEAR(2 * h.lensDx, dx, 1e-12);
        EXPECT_NEAR(2 * h.lensDy, dy, 1e-12);
    }
    // At full size the centre is where it is measured.
    EXPECT_EQ(LensNormalAt(full.rs, 40, 31).lensCx, full.Centre() + 0.5);
}

TEST(LensNormal, RefractionSmoothingFlattensBothSlopes) {
    LensScene s = MakeLensScene();
    s.rs.bumpMode = 3;
    s.rs.bumpStrength = 0.5;
    s.rs.bumpScale = 20;
    const LocalLensPixel sharp = LensNormalAt(s.rs, 52, 40);
    s.rs.refractionSmoothing = 0.005;  // below its threshold: nothing changes
    EXPECT_EQ(LensNormalAt(s.rs, 52, 40).slopeX, sharp.slopeX);
    s.rs.refractionSmoothing = 1.0;
    const LocalLensPixel soft = LensNormalAt(s.rs, 52, 40);
    const double k = 1.0 - 0.6 * std::hypot(sharp.slopeX, sharp.slopeY);
    EXPECT_NEAR(soft.slopeX, sharp.slopeX * k, 1e-12);
    const double kb = 1.0 - 0.6 * std::hypot(sharp.baseSlopeX, sharp.baseSlopeY);
    EXPECT_NEAR(soft.baseSlopeX, sharp.baseSlopeX * kb, 1e-12);
    EXPECT_GT(soft.baseNz, sharp.baseNz);
}

// The field path only: the ring taps of the path without a field sample the
// coverage half a pixel right of and below the pixel (pixel centres at whole
// coordinates), while its dome is centred on the layer, so that path is not
// mirror-exact on a pixel grid. Rim pixels whose neighbours see no field are
// left out too: a Crystal sub-sample without a field slope faces angle 0 (+x).
// The tolerance covers the sector angle, which is a turn rounded to 6.2831853.
TEST(LensNormal, CentredDiscGivesAMirroredNormal) {
    for (int mode : {0, 2, 3, 4}) {
        for (bool field : {true}) {
            for (double quality : {1.0, 0.65}) {
                LensScene s = MakeLensScene();
                if (field) UseField(s);
                s.rs.distortMode = mode;
                s.rs.qualityFactor = quality;
                s.rs.perShapeField = 1;
                s.rs.facetEdge = 0.7;  // sectors: 12 at facet size 1, symmetric about the y axis
                for (int y = 4; y < 60; y += 3)
                    for (int x = 4; x < 32; x += 2) {
                        const LocalLensPixel a = LensNormalAt(s.rs, x, y);
                        const LocalLensPixel b = LensNormalAt(s.rs, 63 - x, y);
                        if (a.d0 < 2.0) continue;
                        ASSERT_NEAR(a.slopeX, -b.slopeX, 1e-7) << mode << field << x << "," << y;
                        ASSERT_NEAR(a.slopeY, b.slopeY, 1e-7) << mode << field << x << "," << y;
                        ASSERT_NEAR(a.nz, b.nz, 1e-7) << mode << field << x << "," << y;
                    }
            }
        }
    }
}

}  // namespace

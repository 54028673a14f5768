// The local-lens kernel's stages after the normal: refraction offset (fine
// detail, edge band, flips), backdrop (frost, dispersion, tap counts,
// environment), colour and reflections; zero refraction seen through a whole
// frame, the three depths against each other, and wild inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "shading/edge_band_refraction.h"
#include "shading/field_reads.h"
#include "shading/inner_light_shadow.h"
#include "shading/kernel_entry_points.h"
#include "shading/local_lens_backdrop.h"
#include "shading/local_lens_colour.h"
#include "shading/local_lens_refraction.h"
#include "tests/shading/lens_scene.h"

namespace {

template <class Pixel>
using IterFn = PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*);

template <class Pixel>
std::vector<Pixel> Render(IterFn<Pixel> fn, RenderSettings& rs, int w, int h) {
    std::vector<Pixel> out(static_cast<size_t>(w) * h);
    std::memset(static_cast<void*>(out.data()), 0xAB, out.size() * sizeof(Pixel));
    Pixel in{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fn(&rs, x, y, &in, &out[size_t(y) * w + x]);
    return out;
}

// A background of random colours in 0.1..0.6, one per pixel.
TestWorld RandomBackground(int32_t code, int size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.1, 0.6);
    return MakeTestWorld(code, size, size, [&](int, int) { return RefPixel{1, u(rng), u(rng), u(rng)}; });
}

void UseBackground(LensScene& s, TestWorld& back) {
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
}

// Prologue, normal and refraction of one pixel.
LocalLensPixel RefractedAt(const RenderSettings& rs, int x, int y) {
    LocalLensPixel p = LensNormalAt(rs, x, y);
    LensRefractionOffset(rs, p);
    return p;
}

// ---- Refraction offset ---------------------------------------------------------

TEST(LensRefraction, IndexOneGivesNoOffsetExceptRealGlassLensTerms) {
    for (bool field : {false, true}) {
        for (int mode : {0, 2, 3, 4}) {
            LensScene s = MakeLensScene();
            if (field) UseField(s);
            s.rs.refractionIndex = 1.0;
            s.rs.distortMode = mode;
            int moved = 0;
            for (int y = 8; y < 56; y += 3)
                for (int x = 8; x < 56; x += 3) {
                    const LocalLensPixel p = RefractedAt(s.rs, x, y);
                    if (!LensPixelInsideGlass(p.coverage)) continue;
                    if (mode != 4) {
                        ASSERT_EQ(p.offX, 0.0) << mode << field << x << "," << y;
                        ASSERT_EQ(p.offY, 0.0) << mode << field << x << "," << y;
                        continue;
                    }
                    // Real Glass keeps its index-free terms: without a field the
                    // radial lens pull (along the lens offset), with one the push
                    // down the slope. Either is a multiple of its direction.
                    const double ax = field ? p.slopeX : p.lensDx, ay = field ? p.slopeY : p.lensDy;
                    const double cross = p.offX * ay - p.offY * ax;
                    ASSERT_NEAR(cross, 0.0, 1e-9 * (1.0 + std::hypot(p.offX, p.offY)));
                    if (std::hypot(p.offX, p.offY) > 1e-9) ++moved;
                }
            if (mode == 4 && !field) {
                EXPECT_GT(moved, 20);
            }
        }
    }
}

TEST(LensRefraction, FineDetailAtOneHundredPercentChangesNothing) {
    LensScene s = MakeLensScene(kPixelArgbFloat, 64, 10.0);  // a small lens: fine detail acts
    UseField(s);
    s.rs.fineDetailSize = 40.0;
    s.rs.fineDetailAmount = 1.0;
    const LocalLensPixel base = RefractedAt(s.rs, 27, 30);
    ASSERT_GT(std::hypot(base.offX, base.offY), 0.05);
    for (double fa : {1.0, 1.0005, 0.9995}) {
        s.rs.fineDetailAmount = fa;
        const LocalLensPixel p = RefractedAt(s.rs, 27, 30);
        EXPECT_EQ(p.offX, base.offX) << fa;
        EXPECT_EQ(p.offY, base.offY) << fa;
    }
    s.rs.fineDetailAmount = 0.5;
    const LocalLensPixel half = RefractedAt(s.rs, 27, 30);
    EXPECT_LT(std::hypot(half.offX, half.offY), std::hypot(base.offX, base.offY));
    s.rs.fineDetailAmount = 2.0;
    const LocalLensPixel twice = RefractedAt(s.rs, 27, 30);
    EXPECT_GT(std::hypot(twice.offX, twice.offY), std::hypot(base.offX, base.offY));
}

TEST(LensRefraction, FlipsMirrorTheSampleThroughTheLensCentre) {
    LensScene s = MakeLensScene();
    UseField(s);
    const LocalLensPixel plain = RefractedAt(s.rs, 22, 37);
    s.rs.flipX = s.rs.flipY = 1;
    const LocalLensPixel flipped = RefractedAt(s.rs, 22, 37);
    // Sample point relative to the lens centre: d + off becomes -(d + off).
    EXPECT_NEAR(flipped.lensDx + flipped.offX, -(plain.lensDx + plain.offX), 1e-9);
    EXPECT_NEAR(flipped.lensDy + flipped.offY, -(plain.lensDy + plain.offY), 1e-9);
    s.rs.flipY = 0;
    const LocalLensPixel onlyX = RefractedAt(s.rs, 22, 37);
    EXPECT_NEAR(onlyX.offY, plain.offY, 1e-12);
}

TEST(LensRefraction, PostRotationTurnsTheOffset) {
    LensScene s = MakeLensScene();
    UseField(s);
    const LocalLensPixel plain = RefractedAt(s.rs, 22, 37);
    s.rs.postRotAngle = 0.0;  // as the frame sets it: no change at all
    const LocalLensPixel same = RefractedAt(s.rs, 22, 37);
    EXPECT_EQ(same.offX, plain.offX);
    EXPECT_EQ(same.offY, plain.offY);
    s.rs.postRotAngle = M_PI / 2;
    const LocalLensPixel turned = RefractedAt(s.rs, 22, 37);
    EXPECT_NEAR(turned.offX, -plain.offY, 1e-9);
    EXPECT_NEAR(turned.offY, plain.offX, 1e-9);
}

TEST(EdgeBand, GainIsLargestAtTheEdgeAndOneAtTheBandsEnd) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.edgeRefractionWidth = 16.0;
    s.rs.edgeRefractionIntensity = 10.0;  // clamped to 4
    const int cx = 31;
    // Field at (cx, y) is 24 - |y - 31.5|: 0.5 at the rim row 8, 16.5 at row 24.
    struct Case {
        int y;
        double band;
    };
    for (const Case c : {Case{8, 1.0}, Case{24, 0.0}}) {
        Vec2d off{1.0, -2.0};
        Normal3 n{0.1, 0.2, 0.97};
        const double band = ApplyEdgeBandRefraction(s.rs, cx, c.y, 1.0, off, n);
        const double t = Clamp01(SampleDistanceMapAlt(s.rs, cx, c.y) / 16.0);
        EXPECT_NEAR(band, 1.0 - t * t * (3 - 2 * t), 1e-12);
        EXPECT_NEAR(band, c.band, 0.01);
        EXPECT_NEAR(off.x, 1.0 + 3.2 * band, 1e-12) << c.y;
        EXPECT_NEAR(off.y, -2.0 * (1.0 + 3.2 * band), 1e-12) << c.y;
        EXPECT_EQ(n.z, 0.97);  // no roundness overdrive: the normal is kept
    }
    s.rs.edgeRefractionWidth = 0.5;  // at or below half a pixel: no band at all
    Vec2d off{1.0, -2.0};
    Normal3 n{0.1, 0.2, 0.97};
    EXPECT_EQ(ApplyEdgeBandRefraction(s.rs, cx, 8, 1.0, off, n), 0.0);
    EXPECT_EQ(off.x, 1.0);
}

TEST(EdgeBand, RoundnessOverdriveFlattensToAUnitNormal) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.edgeRefractionWidth = 8.0;
    s.rs.edgeRoundnessMode = 2;
    s.rs.roundness = 190.0;
    Vec2d off{1.0, 1.0};
    Normal3 n{0.6, 0.0, 0.8};
    ApplyEdgeBandRefraction(s.rs, 31, 20, 1.0, off, n);  // deep inside: t = 1
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-12);
    EXPECT_LT(n.x, 0.6);
    EXPECT_GT(n.z, 0.8);
}

// The bevel refraction enters the glass from air, so it can never be total:
// every index (below 1 it counts as 1.0001) gives a finite bevel offset.
TEST(EdgeBand, CurvedEdgeRefractionIsNeverTotalAndHasAFloorOnTheIndex) {
    RenderSettings rs{};
    rs.thickness = 1.0;
    for (double bd : {0.0, 30.0}) {
        rs.backdropDistance = bd;
        for (double t : {0.0, 0.0001, 0.3, 1.0}) {
            Vec2d low{}, floor{};
            rs.refractionIndex = 0.2;
            ASSERT_TRUE(CurvedEdgeOffset(rs, t, 0.6, 0.8, 12.0, 1.0, &low));
            rs.refractionIndex = 1.0001;
            ASSERT_TRUE(CurvedEdgeOffset(rs, t, 0.6, 0.8, 12.0, 1.0, &floor));
            EXPECT_EQ(low.x, floor.x);
            EXPECT_EQ(low.y, floor.y);
            for (double ior : {1.5, 3.0, 1e6}) {
                rs.refractionIndex = ior;
                Vec2d q{};
                ASSERT_TRUE(CurvedEdgeOffset(rs, t, 0.6, 0.8, 12.0, 1.0, &q));
                ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
                // The bevel rises inward; like a convex lens it bends the view
                // inward, towards the thicker glass (along u).
                if (t < 1.0 && bd == 0.0) {
                    EXPECT_GT(q.x * 0.6 + q.y * 0.8, 0.0) << ior << " " << t;
                }
            }
        }
    }
}

// Curved Edge Refraction finds the edge's direction across the field a
// stretch of the full-size layer either side. On a bar 20 pixels wide, a Half
// pixel near its rim bends the view as the two full-size pixels across it do:
// read ten of its own pixels away (twenty full-size), both reads fell past the
// 10-pixel bar and the bevel was lost.
TEST(EdgeBand, CurvedEdgeRefractionReadsTheEdgeAcrossTheFullSizeStretchAtHalf) {
    // The bar's distance field at a pixel scale: full-size columns 22..41.
    const auto bar = [](int32_t w, double scale) {
        std::vector<float> f(size_t(w) * 8);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double c = (x + 0.5) / scale - 0.5;  // the column's full-size point
                f[size_t(y) * w + x] = float(scale * std::max(0.0, std::min(c - 21.5, 42.5 - c)));
            }
        return f;
    };
    std::vector<float> full = bar(64, 1.0), half = bar(32, 0.5);
    const auto offset = [](std::vector<float>& field, int32_t w, double k, int32_t x) {
        RenderSettings rs{};
        rs.distField = rs.unblurredField = field.data();
        rs.fieldWidth = w, rs.fieldHeight = 8;
        rs.pxs = k;
        rs.thickness = 0.3, rs.refractionIndex = 1.5;
        rs.edgeRefractionWidth = 12.0, rs.curvedEdgeRefraction = 1.0;
        Vec2d off{0.0, 0.0};
        Normal3 n{0.0, 0.0, 1.0};
        ApplyEdgeBandRefraction(rs, x, 4, k, off, n);
        return off;
    };
    for (int32_t X : {11, 12, 13}) {
        SCOPED_TRACE(X);
        const Vec2d h = offset(half, 32, 0.5, X);
        const double f = (offset(full, 64, 1.0, 2 * X).x + offset(full, 64, 1.0, 2 * X + 1).x) / 2;
        EXPECT_GT(f, 0.1);  // the bevel bends the view inward, towards the bar's middle
        EXPECT_NEAR(2 * h.x, f, 0.15 * f);
        EXPECT_EQ(h.y, 0.0);
    }
}

// ---- Backdrop ---------------------------------------------------------------------

TEST(LensBackdrop, FrostTapCountLimits) {
    struct Case {
        double F, Q, q;
        int32_t n;
    };
    const Case cases[] = {
        {0.1, 0.0, 1.0, 20},      // the floor at High quality
        {0.1, 0.0, 0.25, 10},     // Draft: 0.25 x 20 = 5, floored at 10
        {13.0, 0.0, 1.0, 96},     // beyond 12 px at least 96 (74 from the radius)
        {13.0, 0.0, 0.65, 62},    // ... before the quality scaling
        {1e9, 0.0, 1.0, 640},     // the High-quality ceiling
        {1e9, 0.0, 0.999, 192},   // not High quality, not scaled either
        {1e9, 0.0, 0.65, 124},    // 0.65 x 192
        {2.0, 100.0, 1.0, 272},   // the dispersion spread sets the count: 85 x 3.2
        {2.0, 0.25, 1.0, 20},     // a spread of 0.25 counts as none
        {std::numeric_limits<double>::infinity(), 0.0, 1.0, 640},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.65, 13},
    };
    for (const Case& c : cases) EXPECT_EQ(LensFrostTapCount(c.F, c.Q, c.q), c.n) << c.F << " " << c.Q << " " << c.q;
}

TEST(LensBackdrop, DispersionIsNoneOrAboveAQuarterPixelAndAtMost110) {
    LensScene s = MakeLensScene();
    UseField(s);
    LocalLensPixel p = RefractedAt(s.rs, 14, 31);  // steep rim pixel
    ASSERT_GT(std::hypot(p.slopeX, p.slopeY), 0.3);
    const double te = LensTransmission(p.nz);
    int small = 0, large = 0;
    for (double prism = 0.0; prism < 2.0; prism += 0.00003) {
        s.rs.prism = prism;
        const double Q = LensDispersionSpread(s.rs, p, te);
        ASSERT_TRUE(Q == 0.0 || (Q > 0.25 && Q <= 110.0)) << prism << " " << Q;
        if (Q > 0.0 && Q < 0.3) ++small;
        if (Q == 110.0) ++large;
    }
    EXPECT_GT(small, 0);  // the threshold itself was crossed, not jumped over
    EXPECT_GT(large, 0);
    // A normal facing the viewer spreads nothing.
    p.slopeX = p.slopeY = 0.0;
    p.nz = 1.0;
    s.rs.prism = 1.0;
    EXPECT_EQ(LensDispersionSpread(s.rs, p, LensTransmission(1.0)), 0.0);
}

// Frost at or below 0.08 px is the sharp path, bit for bit; just above it is not.
TEST(LensBackdrop, FrostBelowEightHundredthsOfAPixelIsNone) {
    TestWorld back = RandomBackground(kPixelArgbFloat, 64, 7);
    LensScene s = MakeLensScene();
    UseField(s);
    UseBackground(s, back);
    auto shade = [&](double glassBlur, double* F) {
        s.rs.glassBlur = glassBlur;
        LocalLensPixel p = RefractedAt(s.rs, 30, 28);
        *F = LensFrostRadius(s.rs, p);
        LensBackdropFromBackground(s.rs, p);
        return Rgb{p.bgR, p.bgG, p.bgB};
    };
    double F = 0.0;
    const Rgb sharp = shade(0.0, &F);
    const Rgb below = shade(std::sqrt(0.0799 / 106.0), &F);
    EXPECT_NEAR(F, 0.0799, 1e-9);
    EXPECT_EQ(below.r, sharp.r);
    EXPECT_EQ(below.g, sharp.g);
    const Rgb above = shade(std::sqrt(0.0801 / 106.0), &F);
    EXPECT_NEAR(F, 0.0801, 1e-9);
    EXPECT_GT(std::fabs(above.r - sharp.r) + std::fabs(above.g - sharp.g), 1e-4);
}

// Both branches use the same transmission term: the environment spread of a
// glass without background is the full prism spread, not one made with 0.
TEST(LensBackdrop, TransmissionIsDefinedWithoutABackground) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.prism = 0.02;
    s.rs.studioLight = 1;
    s.rs.studioRefl = 1.0;
    LocalLensPixel p = RefractedAt(s.rs, 12, 31);
    const double te = LensTransmission(p.nz);
    ASSERT_GT(te, 0.08);
    LensBackdropFromEnvironment(s.rs, p);
    const Rgb spread = LensEnvironmentColour(s.rs, p, te, 11, 0.008, true);
    const Rgb unspread = LensEnvironmentColour(s.rs, p, 0.0, 11, 0.008, true);
    EXPECT_EQ(p.bgR, spread.r);
    EXPECT_EQ(p.bgB, spread.b);
    EXPECT_GT(std::fabs(spread.r - unspread.r) + std::fabs(spread.b - unspread.b), 1e-4);
}

TEST(LensBackdrop, MissingBackgroundIsFilledFromTheEnvironment) {
    // Transparent left half: there the colour is the environment (black with
    // the studio off and no map), on the opaque right half the background.
    TestWorld back = MakeTestWorld(kPixelArgbFloat, 64, 64, [](int x, int) {
        return RefPixel{x < 32 ? 0.0 : 1.0, 0.5, 0.5, 0.5};
    });
    LensScene s = MakeLensScene();
    UseBackground(s, back);
    s.rs.refractionIndex = 1.0;
    s.rs.qualityFactor = 0.65;
    s.rs.studioOff = 1;
    LocalLensPixel left = RefractedAt(s.rs, 16, 31), right = RefractedAt(s.rs, 47, 31);
    LensFrameFill(s.rs, left, LensBackdropFromBackground(s.rs, left));
    LensFrameFill(s.rs, right, LensBackdropFromBackground(s.rs, right));
    EXPECT_NEAR(left.bgG, 0.0, 1e-9);
    EXPECT_NEAR(right.bgG, 0.5, 1e-6);
}

// ---- Colour and reflections ---------------------------------------------------------

TEST(LensColour, InnerShadowNeverTakesARootOfANegativeBase) {
    RenderSettings rs{};
    rs.innerShadow = 1.0;
    rs.innerShadowSpread = 0.3;  // exponent 3.8: a negative base would be NaN
    rs.thickness = 0.5;
    rs.refractionIndex = 1.5;
    for (double nz : {1.0 + 1e-12, 1.0 + 1e-6, 2.0}) {
        for (double L : {-0.5, 0.0, 0.5}) {
            Rgb c{0.5, 0.5, 0.5};
            ApplyInnerShadow(rs, nz, L, c);
            ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << nz << " " << L;
        }
    }
    // Facing away from the light: lifted and darkened; with the shadow off neither.
    Rgb c{0.5, 0.5, 0.5};
    rs.innerShadowSpread = 0.0;
    ApplyInnerShadow(rs, 1.0, -0.05, c);
    EXPECT_NE(c.r, 0.5);
    rs.innerShadow = 0.0;
    Rgb d{0.5, 0.5, 0.5};
    ApplyInnerShadow(rs, 0.5, -0.8, d);
    EXPECT_EQ(d.r, 0.5);
}

TEST(LensColour, TintOfMidGreyKeepsTheColourAndBlueAbsorbsMore) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.thickness = 1.0;
    LocalLensPixel p = RefractedAt(s.rs, 31, 31);
    p.bgR = p.bgG = p.bgB = 0.6;
    p.source = {0.5, 0.5, 0.5};
    LensColour(s.rs, p);
    const Rgb plain{p.colR, p.colG, p.colB};
    EXPECT_LT(plain.b, plain.r);  // grey through thick glass turns warm
    EXPECT_EQ(plain.r, plain.g);
    s.rs.glassTint = 1.0;
    LensColour(s.rs, p);
    EXPECT_NEAR(p.colR, plain.r, 1e-12);
    p.source = {1.0, 0.0, 0.5};
    LensColour(s.rs, p);
    EXPECT_NEAR(p.colR, 2.0 * plain.r, 1e-12);
    EXPECT_NEAR(p.colG, 0.0, 1e-12);
}

// At Half a pixel half covered by a straight edge holds one whole full-size
// pixel, which the full frame tints fully; taken at the pixel's own coverage
// the tint would be half as strong (1.5 times the plain red, not twice).
TEST(LensColour, AHalfPixelAnEdgeCutsIsTintedAsTheFullSizePixelUnderIt) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.thickness = 1.0;
    s.rs.pxs = 0.5;
    LocalLensPixel p = RefractedAt(s.rs, 31, 31);
    p.bgR = p.bgG = p.bgB = 0.6;
    p.source = {1.0, 0.0, 0.5};
    p.coverage = 0.5;
    LensColour(s.rs, p);
    const double plain = p.colR;
    s.rs.glassTint = 1.0;
    LensColour(s.rs, p);
    EXPECT_NEAR(p.colR, 2.0 * plain, 1e-12);
    EXPECT_NEAR(p.colG, 0.0, 1e-12);
}

// Reflections apply exactly when their weight exceeds 0.004.
TEST(LensReflections, WeightThresholdDecidesTheMix) {
    LensScene s = MakeLensScene();
    UseField(s);
    s.rs.studioLight = 1;
    int below = 0, above = 0;
    for (double refl = 0.0011; refl < 1.0; refl *= 1.15) {
        s.rs.studioRefl = refl;
        LocalLensPixel p = RefractedAt(s.rs, 31, 31);
        p.colR = p.colG = p.colB = 0.3;
        p.alphaOut = 1.0;
        p.innerGlow = 0.0;
        const double Rw = LensReflectionWeight<double>(s.rs, p, nullptr);
        LensReflections(s.rs, p);
        if (Rw <= 0.004) {
            ++below;
            EXPECT_EQ(p.colG, 0.3) << refl;
        } else {
            ++above;
            EXPECT_NE(p.colG, 0.3) << refl;
        }
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
    s.rs.studioOff = 1;
    const LocalLensPixel p = RefractedAt(s.rs, 31, 31);
    EXPECT_EQ(LensReflectionWeight<double>(s.rs, p, nullptr), 0.0);
}

// ---- Whole frames ----------------------------------------------------------------------

// With refraction index 1, Solid, Chaos and Crystal look straight through: on a
// background of random colours every output pixel is a gain and a grey lift of
// the background pixel at the same place. A sample from anywhere else (or a
// blend of neighbours) cannot fit three unrelated channels with two numbers.
TEST(LensFrame, ZeroRefractionShowsTheBackgroundInPlace) {
    // Larger than the frame by more than the border band on every side, where
    // the extended reads blend in a mirrored lookup.
    constexpr int kPad = 20;
    TestWorld back = RandomBackground(kPixelArgbFloat, 64 + 2 * kPad, 99);
    for (double ior : {1.0, 1.5}) {
        for (int mode : {0, 2, 3}) {
            LensScene s = MakeLensScene();
            UseField(s);
            UseBackground(s, back);
            s.rs.distortMode = mode;
            s.rs.refractionIndex = ior;
            s.rs.qualityFactor = 0.65;  // below High quality: no anti-aliasing disc
            s.rs.clarity = 1.0;         // no absorption, whose blue differs
            s.rs.fresnelIntensity = 1.0;
            s.rs.specular = 50.0;
            s.rs.bgOffsetX = s.rs.bgOffsetY = kPad;
            const auto out = Render<PF_PixelFloat>(IterLocalLensFloat, s.rs, 64, 64);
            int tested = 0, misfit = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const RefPixel& b = back.At(x + kPad, y + kPad);
                    const PF_PixelFloat& o = out[size_t(y) * 64 + x];
                    if (o.alpha < 0.99 || std::fabs(b.r - b.g) < 0.15) continue;
                    const double g = (o.red - o.green) / (b.r - b.g);
                    const double lift = o.red - g * b.r;
                    ++tested;
                    if (std::fabs(o.blue - (g * b.b + lift)) > 2e-5 || g < 0.83 || g > 1.11 ||
                        lift < -1e-5) {
                                    ++misfit;
                    }
                }
            ASSERT_GT(tested, 300);
            if (ior == 1.0) {
                EXPECT_EQ(misfit, 0) << mode;
            } else {
                EXPECT_GT(misfit, tested / 2) << mode;  // the test tells refraction apart
            }
        }
    }
}

// A scene that runs most stages at once.
LensScene RichScene(TestWorld& back, TestWorld& env) {
    LensScene s = MakeLensScene(kPixelArgbFloat, 64, 22.0);
    UseField(s);
    UseBackground(s, back);
    s.rs.envWorld = &env.world;
    s.rs.envFormat = env.code;
    s.rs.envReflection = 0.4;
    s.rs.studioLight = 1;
    s.rs.studioRefl = 0.5;
    s.rs.fresnelIntensity = 1.5;
    s.rs.prism = 0.02;
    s.rs.chromaticAberration = 20.0;
    s.rs.roughness = 0.05;
    s.rs.dropShadow = 0.6;
    s.rs.shadowDistance = 4.0;
    s.rs.causticsIntensity = 0.5;
    s.rs.innerShadow = 0.4;
    s.rs.innerLight = 0.5;
    s.rs.innerLightColor[0] = 1.0;
    s.rs.specular = 80.0;
    s.rs.edgeDarkness = 0.3;
    s.rs.edgeRefractionWidth = 6.0;
    s.rs.edgeRefractionIntensity = 1.0;
    s.rs.curvedEdgeRefraction = 0.5;
    s.rs.lightSin = 0.6;
    s.rs.lightNegCos = 0.8;
    return s;
}

TEST(LensFrame, EightAndSixteenBitAreTheFloatResultQuantised) {
    TestWorld back = RandomBackground(kPixelArgbFloat, 64, 3);
    TestWorld env = MakeTestWorld(kPixelArgbFloat, 32, 16, [](int x, int y) {
        return RefPixel{1, x / 32.0, y / 16.0, 0.4};
    });
    LensScene s = RichScene(back, env);
    for (double q : {0.65, 1.0}) {
        s.rs.qualityFactor = q;
        const auto p8 = Render<PF_Pixel8>(IterLocalLens8, s.rs, 64, 64);
        const auto p16 = Render<PF_Pixel16>(IterLocalLens16, s.rs, 64, 64);
        const auto pf = Render<PF_PixelFloat>(IterLocalLensFloat, s.rs, 64, 64);
        for (size_t i = 0; i < pf.size(); ++i) {
            const double f[4] = {pf[i].alpha, pf[i].red, pf[i].green, pf[i].blue};
            const double e8[4] = {double(p8[i].alpha), double(p8[i].red), double(p8[i].green),
                                  double(p8[i].blue)};
            const double e16[4] = {double(p16[i].alpha), double(p16[i].red), double(p16[i].green),
                                   double(p16[i].blue)};
            for (int c = 0; c < 4; ++c) {
                ASSERT_LE(std::fabs(e8[c] - f[c] * 255.0), 1.0) << i << " " << c;
                ASSERT_LE(std::fabs(e16[c] - f[c] * 32768.0), 1.0) << i << " " << c;
            }
        }
    }
}

TEST(LensFrame, WildInputsGiveFiniteInRangePixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TestWorld back = MakeTestWorld(kPixelArgbFloat, 64, 64, [&](int x, int y) {
        const double v = (x + y) % 3 == 0 ? nan : ((x * y) % 5 == 0 ? inf : -inf);
        return RefPixel{(x % 4 == 0) ? nan : 1.0, v, 0.5, -v};
    });
    TestWorld env = MakeConstantWorld(kPixelArgbFloat, 16, 8, {1, 1e30, nan, -inf});
    double RenderSettings::*fields[] = {
        &RenderSettings::refractionIndex, &RenderSettings::thickness, &RenderSettings::prism,
        &RenderSettings::chromaticAberration, &RenderSettings::roughness, &RenderSettings::glassBlur,
        &RenderSettings::fineDetailAmount, &RenderSettings::edgeRefractionWidth,
        &RenderSettings::curvedEdgeRefraction, &RenderSettings::backdropDistance,
        &RenderSettings::innerShadow, &RenderSettings::innerShadowSpread, &RenderSettings::specular,
        &RenderSettings::fresnelIntensity, &RenderSettings::envReflection, &RenderSettings::studioRefl,
        &RenderSettings::postRotAngle, &RenderSettings::qualityFactor, &RenderSettings::causticsIntensity,
        &RenderSettings::dropShadow, &RenderSettings::glassTint, &RenderSettings::refractionSharpen};
    for (auto field : fields) {
        for (double v : {nan, inf, -inf, 1e300, -1e300}) {
            TestWorld back2 = RandomBackground(kPixelArgbFloat, 64, 1);
            LensScene s = RichScene(back2, env);
            s.rs.*field = v;
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 1) UseBackground(s, back);
                for (int y = 4; y < 60; y += 5)
                    for (int x = 4; x < 60; x += 5) {
                        PF_PixelFloat in{0.5f, float(nan), float(inf), -2.0f}, out{};
                        IterLocalLensFloat(&s.rs, x, y, &in, &out);
                        for (float c : {out.alpha, out.red, out.green, out.blue})
                            ASSERT_TRUE(c >= 0.0f && c <= 1.0f) << v << " at " << x << "," << y;
                    }
            }
        }
    }
}

}  // namespace

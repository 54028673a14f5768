// Crystal facets: which cutting runs at the Facet Random threshold, the seed's
// rounding, the cell hash checked against an independent formulation, the caps
// on sectors and terraces, rotation with the layer, and the facet outputs'
// ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "shading/crystal_facets.h"
#include "shading/local_lens_normal.h"
#include "tests/shading/lens_scene.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LensScene CrystalScene(double facetRandom, double quality = 1.0) {
    LensScene s = MakeLensScene(kPixelArgbFloat, 96, 40.0);
    UseField(s);
    s.rs.distortMode = 3;
    s.rs.facetRandom = facetRandom;
    s.rs.facetSize = 0.5;
    s.rs.facetSeed = 3.0;
    s.rs.qualityFactor = quality;
    return s;
}

// The facet stage over a grid of glass pixels, as the bevel hands them in.
template <class Fn>
void ForGlassPixels(const LensScene& s, Fn&& fn) {
    for (int y = 12; y < 84; y += 5)
        for (int x = 12; x < 84; x += 5) {
            const LocalLensPixel p = LensNormalAt(s.rs, x, y);
            if (p.d0 > 0.0) fn(x, y, p);
        }
}

bool SameNormals(const LensScene& a, const LensScene& b) {
    bool same = true;
    ForGlassPixels(a, [&](int x, int y, const LocalLensPixel& p) {
        const LocalLensPixel q = LensNormalAt(b.rs, x, y);
        same = same && p.slopeX == q.slopeX && p.slopeY == q.slopeY && p.facetBorder == q.facetBorder;
    });
    return same;
}

TEST(CrystalFacets, OnePercentRandomIsTheThresholdOfTheCells) {
    const LensScene sectors = CrystalScene(0.0);
    EXPECT_TRUE(SameNormals(sectors, CrystalScene(0.01)));    // 1 %: still the regular cut
    EXPECT_FALSE(SameNormals(sectors, CrystalScene(0.0101))); // 1.01 %: the cells
    // Above the threshold the amount matters: two amounts give different cells.
    EXPECT_FALSE(SameNormals(CrystalScene(0.3), CrystalScene(0.9)));
}

TEST(CrystalFacets, SeedsRoundTowardsZeroInThousandths) {
    EXPECT_EQ(FacetSeedOf(1.0004), 1000);
    EXPECT_EQ(FacetSeedOf(1.0009), 1000);
    EXPECT_EQ(FacetSeedOf(0.0004), 0);
    EXPECT_EQ(FacetSeedOf(0.0009), 0);
    EXPECT_EQ(FacetSeedOf(-0.0009), 0);
    EXPECT_EQ(FacetSeedOf(-2.5), -2500);
    EXPECT_EQ(FacetSeedOf(kNaN), 0);
    EXPECT_EQ(FacetSeedOf(1e12), INT32_MAX);
    EXPECT_EQ(FacetSeedOf(-1e12), INT32_MIN);

    LensScene a = CrystalScene(0.8), b = CrystalScene(0.8), c = CrystalScene(0.8);
    a.rs.facetSeed = 1.0004;
    b.rs.facetSeed = 1.0009;
    c.rs.facetSeed = 1.0011;
    EXPECT_TRUE(SameNormals(a, b));
    EXPECT_FALSE(SameNormals(a, c));
}

// The cell jitter written the other way round: signed constants, the seed's
// term subtracted, each step in unsigned 32-bit arithmetic.
FacetJitter ReferenceJitter(int32_t i, int32_t j, int32_t s0) {
    const uint32_t ui = uint32_t(i), uj = uint32_t(j), us = uint32_t(s0);
    uint32_t hA = us * 1274126177u + uj * 668265263u + ui * 374761393u;
    hA ^= hA >> 13;
    hA *= 1274126177u;
    hA ^= hA >> 16;
    uint32_t hB = ui * 668265263u + uj * 374761393u - us * 2048144777u;
    hB ^= hB >> 13;
    hB *= 2246822519u;
    hB ^= hB >> 16;
    return {(hA & 0xFFFFFFu) / 16777216.0, (hB & 0xFFFFFFu) / 16777216.0};
}

TEST(CrystalFacets, CellHashMatchesAnIndependentFormulation) {
    for (int32_t seed : {0, 1000, -2500, INT32_MAX, INT32_MIN})
        for (int32_t j = -3; j <= 3; ++j)
            for (int32_t i : {-70000, -1, 0, 1, 2, 123456, INT32_MAX}) {
                const FacetJitter a = FacetCellJitter<double>(i, j, seed);
                const FacetJitter b = ReferenceJitter(i, j, seed);
                ASSERT_EQ(a.x, b.x) << i << "," << j << "," << seed;
                ASSERT_EQ(a.y, b.y) << i << "," << j << "," << seed;
                ASSERT_TRUE(a.x >= 0.0 && a.x < 1.0 && a.y >= 0.0 && a.y < 1.0);
            }
}

TEST(CrystalFacets, SectorAndTerraceCounts) {
    struct Case {
        double size;
        int sectors, rings;
    };
    const Case cases[] = {
        {0.1, 24, 10},  // acts as 0.4
        {0.4, 24, 10},  // 30 sectors capped, 13 terraces capped
        {1.0, 12, 5},
        {2.0, 6, 3},    // 2.5 + 0.5 floors to 3
        {6.0, 3, 2},    // 2 sectors and 1 terrace raised
        {1000.0, 3, 2},
        {kNaN, 24, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FacetSectorCount(c.size), c.sectors) << c.size;
        EXPECT_EQ(FacetRingCount(c.size), c.rings) << c.size;
    }
}

TEST(CrystalFacets, CellsTurnWithTheLayer) {
    // A quarter turn maps whole pixels onto whole pixels about a whole-pixel
    // centre, so the borders of the turned cells land on the turned pixels.
    LensScene flat = CrystalScene(0.8, 0.65), turned = CrystalScene(0.8, 0.65);
    for (LensScene* s : {&flat, &turned}) s->rs.shapeCx = s->rs.shapeCy = 47.0;
    turned.rs.layerRotation = M_PI / 2;
    int compared = 0;
    for (int y = 20; y < 76; y += 3)
        for (int x = 20; x < 76; x += 3) {
            const FacetInput in{1.0, 0.0, 0.5, 30.0, 20.0, 0.5, 0.0, 0.0, x, y};
            const int qx = 47 - (y - 47), qy = 47 + (x - 47);
            const FacetInput inTurned{1.0, 0.0, 0.5, 30.0, 20.0, 0.5, 0.0, 0.0, qx, qy};
            const double a = CutCrystalFacets(flat.rs, in).facetBorder;
            const double b = CutCrystalFacets(turned.rs, inTurned).facetBorder;
            ASSERT_NEAR(a, b, 1e-9) << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, 300);
}

// A cell takes its height and lean from the field at its site, at the
// full-size pixel the site lies in. A Half frame reads the same point of the
// layer (between its own pixels), so with the same bevel handed in, a Half
// pixel inside a cell is cut as each full-size pixel under it inside that
// cell: a disc of 40 and its half of 20, every cell of a jittered grid.
TEST(CrystalFacets, AHalfPixelsCellRisesAndLeansAsTheFullSizePixelsUnderIt) {
    LensScene full = MakeLensScene(kPixelArgbFloat, 96, 40.0), half = MakeLensScene(kPixelArgbFloat, 48, 20.0);
    for (LensScene* s : {&full, &half}) {
        UseField(*s);
        s->rs.distortMode = 3;
        s->rs.facetRandom = 0.8;
        s->rs.facetSeed = 3.0;
        s->rs.facetSize = 0.5;
        s->rs.qualityFactor = 0.65;
        s->rs.shapeCx = s->rs.shapeCy = s->Centre() + 0.5;  // the middle of the layer's edges
    }
    half.rs.pxs = 0.5;
    const double depthHalf = 15.0;
    int compared = 0;
    for (int y = 6; y < 42; ++y)
        for (int x = 6; x < 42; ++x) {
            const double d0 = half.field[size_t(y) * 48 + size_t(x)];
            const double rx = x - half.Centre(), ry = y - half.Centre(), r = std::hypot(rx, ry);
            if (d0 < 2.0 || r < 2.0) continue;
            const FacetResult h =
                CutCrystalFacets(half.rs, FacetInput{rx / r, ry / r, 0.5, depthHalf, d0, 1.0, 0.0, 0.0, x, y});
            if (h.facetBorder > 0.0) continue;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const FacetResult f = CutCrystalFacets(
                        full.rs, FacetInput{rx / r, ry / r, 0.5, 2 * depthHalf, 2 * d0, 1.0, 0.0, 0.0, 2 * x + i, 2 * y + j});
                    if (f.facetBorder > 0.0) continue;
                    SCOPED_TRACE(testing::Message() << x << "," << y << " under it " << 2 * x + i << "," << 2 * y + j);
                    // Read half a pixel or more off, a cell rose or fell by up
                    // to 0.08 and leaned some 30 degrees away.
                    ASSERT_NEAR(h.height, f.height, 0.006);
                    ASSERT_LT(std::hypot(h.l - f.l, h.m - f.m), 0.05);
                    ++compared;
                }
        }
    EXPECT_GT(compared, 2000);
}

TEST(CrystalFacets, SectorsWithoutFacetEdgeFollowTheFieldSlope) {
    LensScene s = CrystalScene(0.0, 0.65);
    s.rs.facetEdge = 0.0;
    const double A = 2 * M_PI / FacetSectorCount(s.rs.facetSize);  // 10 sectors
    for (int k = 0; k < 10; ++k) {
        const double a = (k + 0.3) * A;
        // A strong field slope snaps the direction to the sector's middle...
        FacetInput in{std::cos(a), std::sin(a), 0.33, 30.0, 20.0, 1.0, 0.0, 0.0, 40, 40};
        FacetResult r = CutCrystalFacets(s.rs, in);
        EXPECT_NEAR(std::atan2(r.m, r.l), std::remainder((k + 0.5) * A, 2 * M_PI), 1e-6) << k;
        // ...and still cuts terraces: the height moves towards its step (0.35).
        EXPECT_GT(r.height, 0.33);
        EXPECT_LT(r.height, 0.35);
        // Where the field is flat nothing snaps.
        in.gradMag = 0.0;
        r = CutCrystalFacets(s.rs, in);
        EXPECT_NEAR(std::atan2(r.m, r.l), std::remainder(a, 2 * M_PI), 1e-12) << k;
    }
}

TEST(CrystalFacets, SectorNeighboursAreReadOnlyNearBordersAtHighQuality) {
    std::vector<float> zeros(96 * 96, 0.0f);
    for (double quality : {1.0, 0.65}) {
        LensScene s = CrystalScene(0.0, quality);
        RenderSettings flat = s.rs;
        flat.distField = zeros.data();
        int changed = 0;
        for (int i = 0; i < 64; ++i) {
            const double a = i * 0.0981;
            const FacetInput in{std::cos(a), std::sin(a), (i % 9) / 9.0, 30.0, 20.0, 0.6,
                                0.0, 0.0, 30 + i % 7, 50 - i % 5};
            const FacetResult r = CutCrystalFacets(s.rs, in);
            const FacetResult z = CutCrystalFacets(flat, in);
            const bool same = r.l == z.l && r.m == z.m && r.height == z.height;
            if (quality < 0.999 || r.facetBorder <= 0.2) {
                EXPECT_TRUE(same) << quality << " " << i;
            } else if (!same) {
                ++changed;
            }
        }
        if (quality > 0.999) {
            EXPECT_GT(changed, 0);
        }
    }
}

TEST(CrystalFacets, OutputsStayInRange) {
    for (double fr : {0.0, 0.5}) {
        for (double quality : {1.0, 0.25}) {
            for (double edge : {0.0, 1.0}) {
                LensScene s = CrystalScene(fr, quality);
                s.rs.facetEdge = edge;
                s.rs.layerRotation = 0.3;
                s.rs.bumpMode = 3;
                s.rs.bumpStrength = 0.3;
                s.rs.bumpScale = 30;
                bool sawBorder = false;
                ForGlassPixels(s, [&](int x, int y, const LocalLensPixel& p) {
                    EXPECT_TRUE(p.crystalNzValid);
                    EXPECT_GE(p.crystalNz, 0.02);
                    EXPECT_LE(p.crystalNz, 1.0);
                    EXPECT_GE(p.facetBorder, 0.0);
                    EXPECT_LE(p.facetBorder, 1.0);
                    EXPECT_GE(p.nz, 0.02) << x << "," << y;
                    sawBorder = sawBorder || p.facetBorder > 0.5;
                });
                EXPECT_TRUE(sawBorder) << fr << quality << edge;
            }
        }
    }
    // Other modes leave the Crystal values unset.
    LensScene solid = CrystalScene(0.5);
    solid.rs.distortMode = 0;
    EXPECT_FALSE(LensNormalAt(solid.rs, 40, 40).crystalNzValid);
}

TEST(CrystalFacets, WildSettingsStayFinite) {
    LensScene s = CrystalScene(0.7);
    s.rs.shapeCx = 1e300;
    s.rs.facetSeed = kNaN;
    s.rs.layerRotation = kNaN;
    s.rs.facetSize = -5;
    s.rs.domeInflate = kNaN;
    for (int x = 0; x < 96; x += 7) {
        const LocalLensPixel p = LensNormalAt(s.rs, x, 50);
        EXPECT_TRUE(std::isfinite(p.slopeX) && std::isfinite(p.slopeY) && std::isfinite(p.nz)) << x;
    }
}

}  // namespace

// The three-box Gaussian, the caustics plane and the shadow alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fields/caustics_field.h"
#include "fields/gauss_blur3_box.h"
#include "fields/shadow_alpha.h"
#include "fields/shadow_extent.h"
#include "shading/pixel_access.h"
#include "tests/fields/field_world_support.h"

using fieldtest::FloatWorld;
using fieldtest::Image;

namespace {

// Direct (non-running) fractional box along every row, then every column,
// three times, zeros outside.
Image DirectThreeBox(Image img, double r) {
    // The radius splits into n whole samples on either side and a fraction f that weights one more
    // sample at both ends. With r = 2.7, n is 2 and f is 0.7, so the weights add up to 5 + 1.4 =
    // 6.4, which is K = 2r + 1.
    const int n = static_cast<int>(r);
    const double f = r - n, K = 2 * r + 1;
    // Builds a new image per direction, so a pass never reads samples it has already overwritten.
    auto pass = [&](const Image& in, bool rows) {
        Image out(in.w, in.h);
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x) {
                auto at = [&](int k) {
                    const int xx = rows ? k : x, yy = rows ? y : k;
                    // The divisor K stays the same at the borders, so samples read as 0 there
                    // darken the result instead of being left out of the average.
                    return (xx >= 0 && xx < in.w && yy >= 0 && yy < in.h) ? double(in.at(xx, yy)) : 0.0;
                };
                const int c = rows ? x : y;
                // Every sample sums its window afresh. That is slow, but no rounding error is
                // carried from one sample to the next, which makes it a fair reference for a
                // running sum.
                double s = f * (at(c - n - 1) + at(c + n + 1));
                for (int k = c - n; k <= c + n; ++k) s += at(k);
                out.at(x, y) = static_cast<float>(s / K);
            }
        return out;
    };
    for (int round = 0; round < 3; ++round) img = pass(pass(img, true), false);
    return img;
}

}  // namespace

TEST(GaussBlur3Box, EqualsDirectConvolution) {
    Image img = fieldtest::RandomBlobs(41, 23, 4, 7);
    // A lone value of 5 three samples from the corner makes the blur spread a sharp peak across
    // the border, where zeros are read.
    img.at(3, 3) = 5.0f;
    // 0.4 has no whole part, 1, 6 and 30 have no fraction, and 2.7 has both. At 30 the window of
    // 61 samples is wider than the image in both directions.
    for (double r : {0.4, 1.0, 2.7, 6.0, 30.0}) {
        Image got = img, scratch(41, 23);
        GaussBlur3Box(got.v.data(), scratch.v.data(), 41, 23, r);
        EXPECT_LT(fieldtest::MaxAbsDiff(got, DirectThreeBox(img, r)), 2e-6) << "radius " << r;
    }
}

// Three boxes of radius 1 reach 3 samples from the centre, hence 7 by 7. The smallest weight is at
// the corners, (1/3)^6 = 1/729, still well above zero. The impulse at 7 in a 15 sample image stays
// clear of the borders, so no weight is lost and the sum must be 1.
TEST(GaussBlur3Box, ImpulseSpreadsToSevenBySevenWithSumOne) {
    Image img(15, 15), scratch(15, 15);
    img.at(7, 7) = 1.0f;
    GaussBlur3Box(img.v.data(), scratch.v.data(), 15, 15, 1.0);
    double sum = 0.0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            const bool inside = std::abs(x - 7) <= 3 && std::abs(y - 7) <= 3;
            if (inside) {
                EXPECT_GT(img.at(x, y), 0.0f);
            } else {
                // The comparison is exact: a running sum that leaves even a tiny rounding residue
                // behind the window fails here.
                EXPECT_EQ(img.at(x, y), 0.0f);
            }
            sum += img.at(x, y);
        }
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(GaussBlur3Box, ConstantInteriorAndNoOps) {
    // Radius 3.5 touches 4 samples on either side per round, so zeros from outside reach 12
    // samples inwards after three rounds. Only the part they can't reach keeps 0.75.
    Image img(60, 50, 0.75f), scratch(60, 50);
    GaussBlur3Box(img.v.data(), scratch.v.data(), 60, 50, 3.5);
    for (int y = 12; y < 38; ++y)  // beyond 3 x 4 samples from every edge
        for (int x = 12; x < 48; ++x) EXPECT_NEAR(img.at(x, y), 0.75f, 1e-6);
    Image keep = fieldtest::RandomBlobs(20, 20, 3, 1), copy = keep;
    // A radius near zero, a null scratch and a NaN radius must all leave the image as it is. The
    // calls run on the same image, so the one comparison at the end covers all three.
    GaussBlur3Box(keep.v.data(), scratch.v.data(), 20, 20, 0.0009);
    GaussBlur3Box(keep.v.data(), nullptr, 20, 20, 2.0);
    GaussBlur3Box(keep.v.data(), scratch.v.data(), 20, 20, std::nan(""));
    EXPECT_EQ(fieldtest::MaxAbsDiff(keep, copy), 0.0);
}

TEST(CausticsField, PlaneShapes) {
    // k: the frame's pixels per pixel of the full-size layer; the inflate's
    // floor and the blur's bounds are full-size lengths.
    struct Case { double size, inflate, k, r; int pad; double p; } cases[] = {
        {0.1, 4, 1, 1.0, 5, 15.0},
        {0.1, 1, 1, 1.0, 5, 15.0},  // inflate below 4 counts as 4
        {10, 200, 1, 72.0, 218, 1.0},
        {5, 40, 1, (0.1 + 0.55 * (4.9 / 9.9)) * 40, 47, 14 * (5 / 9.9) * (5 / 9.9) + 1},
        {0.1, 2, 2, 2.0, 8, 15.0},       // supersampled twice: the floor is 8 samples, the blur at least 2
        {10, 8, 2, 0.65 * 8, 18, 1.0},  // an inflate of 8 samples is the full frame's 4
        {10, 200, 0.5, 36.0, 110, 1.0},  // at Half the blur stops at 36 pixels
        {0.1, 1, 0.5, 0.5, 4, 15.0},     // ... and the floor is 2 pixels
    };
    // In these rows the pad is three radii rounded up, plus 2: a radius of 5.2 gives 15.6, then
    // 16, then 18. The radius factor runs from 0.1 at size 0.1 to 0.65 at size 10, while the
    // exponent falls from 15 to 1.
    for (const Case& c : cases) {
        const CausticsPlaneShape s = CausticsPlaneShapeFor(c.size, c.inflate, c.k);
        EXPECT_NEAR(s.radius, c.r, 1e-12);
        EXPECT_EQ(s.pad, c.pad);
        EXPECT_NEAR(s.exponent, c.p, 1e-12);
    }
    // Plain decimals check the size 5 row without repeating its formula: (0.1 + 0.2722) x 40 =
    // 14.89. Leaving out the scale must give the same shape as a scale of 1.
    EXPECT_NEAR(CausticsPlaneShapeFor(5, 40).radius, 14.89, 0.005);
    EXPECT_NEAR(CausticsPlaneShapeFor(5, 40).exponent, 4.571, 0.0005);
}

namespace {

// Settings for a 40 by 30 field with a 20 by 14 plateau of height peak. The settings point into
// the field's own buffer and the destructor frees the built plane, so a frame must not be copied:
// two copies would free the same plane.
struct CausticsFrame {
    Image field;
    RenderSettings rs{};
    explicit CausticsFrame(double peak) : field(40, 30) {
        for (int y = 8; y < 22; ++y)
            for (int x = 10; x < 30; ++x) field.at(x, y) = static_cast<float>(peak);
        rs.distField = field.v.data();
        rs.fieldWidth = 40;
        rs.fieldHeight = 30;
        rs.domeInflate = 10;
        rs.causticsSize = 10;  // exponent 1, radius 6.5
        rs.causticsIntensity = 0.5;
    }
    ~CausticsFrame() { FieldFree(rs.causticsField); }
    // Starts from 0, so a frame without a plane, whose sizes are 0, gives 0 and never reads the
    // null pointer.
    float Max() const {
        float m = 0;
        for (int64_t k = 0; k < int64_t{rs.causticsFieldW} * rs.causticsFieldH; ++k) m = std::max(m, rs.causticsField[k]);
        return m;
    }
};

}  // namespace

TEST(CausticsField, BuildNormaliseAndThreshold) {
    CausticsFrame full(10.0);  // v = 1 inside: the blurred peak stays below 1 and is raised to 1
    BuildCausticsField(&full.rs);
    ASSERT_NE(full.rs.causticsField, nullptr);
    // Radius 6.5 gives 19.5, rounded up to 20, plus 2. The pad is added on both sides, hence the
    // 44 below.
    EXPECT_EQ(full.rs.causticsFieldPad, 22);
    EXPECT_EQ(full.rs.causticsFieldW, 40 + 44);
    EXPECT_EQ(full.rs.causticsFieldH, 30 + 44);
    EXPECT_FLOAT_EQ(full.Max(), 1.0f);

    CausticsFrame faint(0.02);  // peak 0.002 after blurring: raised twelvefold, no more
    BuildCausticsField(&faint.rs);
    ASSERT_NE(faint.rs.causticsField, nullptr);
    // 0.02 / 10 is 0.002, and twelve times that is at most 0.024. Raising the peak to 1 without a
    // limit would fail here.
    EXPECT_LT(faint.Max(), 0.03f);
    CausticsFrame raw(0.02);
    raw.rs.causticsIntensity = 0.5;
    // Same plane without normalising: build with a tiny threshold reference.
    Image plane(84, 74), scratch(84, 74);
    // Repeats the builder's input by hand: the field divided by the inflate of 10 and moved in by
    // the pad of 22. At size 10 the exponent is 1, so no power is needed.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) plane.at(x + 22, y + 22) = raw.field.at(x, y) / 10.0f;
    GaussBlur3Box(plane.v.data(), scratch.v.data(), 84, 74, CausticsPlaneShapeFor(10, 10).radius);
    float m = 0;
    for (float v : plane.v) m = std::max(m, v);
    // The gain is whatever brings the peak to 1, but at most 12, so the expected peak is the
    // smaller of 1 and 12 m.
    EXPECT_NEAR(faint.Max(), std::min(1.0, m * 12.0), 1e-6);

    CausticsFrame off(10.0);
    off.rs.causticsIntensity = 0.001;
    BuildCausticsField(&off.rs);
    EXPECT_EQ(off.rs.causticsField, nullptr);
    EXPECT_EQ(off.rs.causticsFieldW, 0);
}

// The plan is declared after the frame and so ends first; the build runs while it is in force.
// Besides the null plane, the live count must return to 0, so giving up must not keep a buffer.
TEST(CausticsField, RefusedScratchLeavesNoPlane) {
    CausticsFrame frame(10.0);
    fieldtest::ScopedAllocPlan plan(1, 0);
    BuildCausticsField(&frame.rs);
    EXPECT_EQ(frame.rs.causticsField, nullptr);
    EXPECT_EQ(plan.live(), 0);
}

namespace {

// The caustics intensity stays 0 from the initialiser, so only the drop shadow asks for a plane
// unless a test changes that.
RenderSettings ShadowSettings(double spread, double thickness, double inflate) {
    RenderSettings rs{};
    rs.dropShadow = 0.5;
    rs.shadowSpread = spread;
    rs.thickness = thickness;
    rs.pxs = 1.0;
    rs.domeInflate = inflate;
    rs.glassFormat = 3;
    return rs;
}

}  // namespace

TEST(ShadowAlpha, WorkedSizes) {
    FloatWorld glass = FloatWorld::FromAlpha(fieldtest::DiscCoverage(30, 20, 15, 10, 8));
    struct Case { double spread, thickness, inflate; int radius, pad; } cases[] = {
        {0.5, 0, 4, 24, 74}, {0.5, 0, 10, 21, 65}, {2.5, 1, 4, 96, 290}};
    // The pad is three radii plus 2 in all rows: 24 gives 74, and the plane is then 30 + 148 = 178
    // wide.
    for (const Case& c : cases) {
        RenderSettings rs = ShadowSettings(c.spread, c.thickness, c.inflate);
        PrepareShadowAlpha(&rs, &glass.world);
        ASSERT_NE(rs.shadowAlpha, nullptr);
        EXPECT_EQ(rs.shadowAlphaPad, c.pad);
        EXPECT_EQ(ShadowPlaneRadius(rs.shadowAlphaSize), c.radius);
        EXPECT_EQ(rs.shadowAlphaW, 30 + 2 * c.pad);
        EXPECT_EQ(rs.shadowAlphaH, 20 + 2 * c.pad);
        // The extent is the one the shading recomputes, bit for bit.
        const ShadowRadii r = ShadowRadiiFor(c.spread, c.thickness, 1.0, c.inflate);
        // Exact equality matters because the extent is computed in two places, and a plane built
        // for one size must not be read with another.
        EXPECT_EQ(rs.shadowAlphaSize, ShadowBlurExtent(r.blur, r.spread));
        FieldFree(rs.shadowAlpha);
    }
    RenderSettings rs = ShadowSettings(0.5, 0, 4);
    PrepareShadowAlpha(&rs, &glass.world);
    EXPECT_DOUBLE_EQ(rs.shadowAlphaSize, 50.5);
    // The blur keeps the coverage total (the pad holds the whole spread).
    double total = 0, want = 0;
    for (int64_t k = 0; k < int64_t{rs.shadowAlphaW} * rs.shadowAlphaH; ++k) total += rs.shadowAlpha[k];
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 30; ++j) want += WorldAlphaBilinear(&glass.world, 3, j + 0.5, i + 0.5);
    // The expected total samples the glass at pixel centres, hence the added 0.5. A pad that is
    // too small would cut off the tail of the blur and lower the total.
    EXPECT_NEAR(total, want, 1e-3);
    FieldFree(rs.shadowAlpha);
}

TEST(ShadowAlpha, NoPlane) {
    FloatWorld glass = FloatWorld::FromAlpha(fieldtest::DiscCoverage(30, 20, 15, 10, 8));
    RenderSettings small = ShadowSettings(0, 0, 4);  // a = 6, b = 4
    PrepareShadowAlpha(&small, &glass.world);
    EXPECT_EQ(small.shadowAlpha, nullptr);
    RenderSettings off = ShadowSettings(0.5, 0, 4);
    off.dropShadow = 0.001;
    PrepareShadowAlpha(&off, &glass.world);
    EXPECT_EQ(off.shadowAlpha, nullptr);
    off.causticsIntensity = 0.01;  // caustics alone ask for it too
    PrepareShadowAlpha(&off, &glass.world);
    EXPECT_NE(off.shadowAlpha, nullptr);
    FieldFree(off.shadowAlpha);
    RenderSettings rs = ShadowSettings(0.5, 0, 4);
    // Calls the blur directly with an extent just too small for a plane, without the checks on the
    // shadow settings.
    BuildShadowAlphaBlur(&rs, &glass.world, 11.9);
    EXPECT_EQ(rs.shadowAlpha, nullptr);
    // An extent of 50 is large enough, so here the pixel format alone is what refuses the plane.
    // The stored size must be 0 as well.
    rs.glassFormat = 4;
    BuildShadowAlphaBlur(&rs, &glass.world, 50);
    EXPECT_EQ(rs.shadowAlpha, nullptr);
    EXPECT_EQ(rs.shadowAlphaSize, 0.0);
    // Back to a format that works, so that the null plane below can only come from the allocation
    // plan.
    rs.glassFormat = 3;
    fieldtest::ScopedAllocPlan plan(1, 0);
    BuildShadowAlphaBlur(&rs, &glass.world, 50);
    EXPECT_EQ(rs.shadowAlpha, nullptr);
    EXPECT_EQ(plan.live(), 0);
}

TEST(ShadowAlpha, NonFiniteCoverageReadsAsZero) {
    Image alpha = fieldtest::DiscCoverage(30, 20, 15, 10, 8);
    FloatWorld clean = FloatWorld::FromAlpha(alpha);
    FloatWorld bad = FloatWorld::FromAlpha(alpha);
    // The pixel is at the disc's centre, where a NaN entering the blur's sums would spread far.
    // The twin world holds 0 at the same place, and both planes must match exactly.
    bad.set(15, 10, std::numeric_limits<float>::quiet_NaN());
    clean.set(15, 10, 0.0f);
    RenderSettings a = ShadowSettings(0.5, 0, 4), b = ShadowSettings(0.5, 0, 4);
    PrepareShadowAlpha(&a, &bad.world);
    PrepareShadowAlpha(&b, &clean.world);
    ASSERT_NE(a.shadowAlpha, nullptr);
    for (int64_t k = 0; k < int64_t{a.shadowAlphaW} * a.shadowAlphaH; ++k) {
        ASSERT_TRUE(std::isfinite(a.shadowAlpha[k]));
        ASSERT_EQ(a.shadowAlpha[k], b.shadowAlpha[k]);
    }
    FieldFree(a.shadowAlpha);
    FieldFree(b.shadowAlpha);
}

// The outline band: its width in pixels and as a share of the shape, blending,
// the lit and shadowed sides, and the cases that leave the pixel alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/render_settings.h"
#include "shading/outline_edge.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A field whose value along row 0 is the column / 2: distance d at column 2d.
struct OutlineFixture {
    std::vector<float> field;
    RenderSettings rs{};
    OutlineFixture() {
        field.resize(64 * 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 64; ++x) field[static_cast<size_t>(y) * 64 + x] = x / 2.0f;
        }
        rs.distField = field.data();
        rs.fieldWidth = 64;
        rs.fieldHeight = 4;
        rs.pxs = 1;
        rs.outlineWidth = 4;
        rs.outlineSoftness = 0;
        rs.outlineOpacity = 1;
        rs.outlineColor[0] = 1;
        rs.outlineColor[1] = 0.5;
        rs.outlineColor[2] = 0;
    }
    Rgb At(double d, Rgb c = {0, 0, 0}) const {
        ShadeOutlineEdge(rs, static_cast<int32_t>(2 * d), 0, 0, 0, 0.3, 0.2, 0.9, c);
        return c;
    }
};

TEST(OutlineEdge, BandInPixels) {
    OutlineFixture f;
    EXPECT_DOUBLE_EQ(f.At(3.5).r, 1.0);
    EXPECT_DOUBLE_EQ(f.At(3.5).g, 0.5);
    EXPECT_DOUBLE_EQ(f.At(4).r, 0.5);
    EXPECT_DOUBLE_EQ(f.At(4.5).r, 0.0);
    EXPECT_DOUBLE_EQ(f.At(10).r, 0.0);
    f.rs.pxs = 2;  // a downsampled layer: the band doubles in glass pixels
    EXPECT_DOUBLE_EQ(f.At(8).r, 0.5);
}

TEST(OutlineEdge, BandFollowingTheShapeScale) {
    OutlineFixture f;
    f.rs.outlineFlags = 2;
    f.rs.maxD = 50;
    f.rs.outlineWidth = 10;  // 10 % of 50: a five-pixel band
    EXPECT_DOUBLE_EQ(f.At(5).r, 0.5);
    EXPECT_DOUBLE_EQ(f.At(4.5).r, 1.0);
    // A tiny shape falls back to 30 % of its larger half size: 10 % of 30 = 3.
    f.rs.maxD = 0.5;
    f.rs.halfW = 100;
    f.rs.halfH = 20;
    EXPECT_DOUBLE_EQ(f.At(3).r, 0.5);
}

TEST(OutlineEdge, NothingChangesWithoutWidthOpacityOrField) {
    const Rgb start{0.2, 0.3, 0.4};
    for (int variant = 0; variant < 5; ++variant) {
        OutlineFixture f;
        if (variant == 0) f.rs.outlineWidth = 0;
        if (variant == 1) f.rs.outlineOpacity = 0.0005;
        if (variant == 2) f.rs.distField = nullptr;
        if (variant == 3) f.rs.outlineWidth = kNaN;
        if (variant == 4) f.rs.outlineOpacity = kNaN;
        const Rgb c = f.At(1, start);
        EXPECT_EQ(c.r, start.r) << variant;
        EXPECT_EQ(c.b, start.b) << variant;
    }
}

TEST(OutlineEdge, AddNeverPassesOneAndLightSidesDiffer) {
    OutlineFixture f;
    f.rs.outlineOpacity = -1;  // Add
    const Rgb added = f.At(1, {0.9, 0.9, 0.9});
    EXPECT_EQ(added.r, 1.0);
    EXPECT_DOUBLE_EQ(added.b, 0.9);

    // Normal (0.3, 0.2): lit from that side, Outline Edge Light 1.
    f.rs.outlineOpacity = 1;
    f.rs.outlineLight = 1;
    const double l = std::hypot(0.3, 0.2);
    f.rs.outlineLightSin = -0.3 / l;  // facing away: L = 0, the band vanishes
    f.rs.outlineLightNegCos = -0.2 / l;
    const Rgb shadowed = f.At(1, {0.2, 0.3, 0.4});
    EXPECT_NEAR(shadowed.r, 0.2, 1e-12);
    f.rs.outlineLightSin = 0.3 / l;  // facing the light: brighter, full opacity
    f.rs.outlineLightNegCos = 0.2 / l;
    const Rgb lit = f.At(1, {0.2, 0.3, 0.4});
    EXPECT_NEAR(lit.r, 2.0, 1e-12);
}

TEST(OutlineEdge, SceneMixesInTheStudio) {
    OutlineFixture f;
    f.rs.outlineScene = 1;
    f.rs.studioLight = 4;  // Off still reads the Big Softbox
    f.rs.envSize = 1;
    f.rs.qualityFactor = 1;
    const Rgb c = f.At(1);
    EXPECT_TRUE(std::isfinite(c.g));
    EXPECT_NEAR(c.r / c.g, 0.99, 1e-9);  // the studio's cool white replaced the colour
}

}  // namespace

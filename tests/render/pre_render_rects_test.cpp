// The numbers of smart pre-render, from the worked examples and rules of the
// pad, the background, environment, glass shape and bump rectangles.
#include <gtest/gtest.h>

#include <cmath>

#include "render/pre_render_rects.h"

namespace {

bool Same(const PF_Rect& a, const PF_Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
#define EXPECT_RECT(a, l, t, r, b) EXPECT_TRUE(Same((a), PF_Rect{l, t, r, b})) \
    << (a).left << "," << (a).top << "," << (a).right << "," << (a).bottom

PadInputs Shadow(double drop, double spread, double thick, double dist) {
    return PadInputs{true, drop, true, thick, true, spread, true, dist, true, 0};
}

TEST(PreRenderPad, WorkedExamples) {
    struct Row {
        PadInputs in;
        double d;
        int32_t padBase, pad;
    };
    const Row rows[] = {
        {Shadow(0, 50, 100, 70), 1.0, 512, 16},     // shadow off at full resolution
        {Shadow(20, 50, 100, 70), 1.0, 512, 512},   // reach 126, base 126
        {Shadow(20, 250, 100, 208), 1.0, 512, 512}, // reach 303.6: 208 + 303.6 rounds to 512
        {Shadow(20, 250, 100, 209), 1.0, 512, 513},
        {Shadow(0, 50, 100, 70), 0.5, 256, 8},      // half resolution: floor 256, pad 8
        {Shadow(0.001, 50, 100, 70), 1.0, 512, 16}, // at most 0.001 is off
    };
    for (const Row& r : rows) {
        const PadResult p = ComputePad(r.in, r.d);
        EXPECT_EQ(p.padBase, r.padBase) << r.in.dropShadow << " " << r.in.distance << " d=" << r.d;
        EXPECT_EQ(p.pad, r.pad) << r.in.dropShadow << " " << r.in.distance << " d=" << r.d;
    }
}

// Caustics fall up to Shadow Distance from the glass, blurred at most by the
// caustics plane's largest radius, 72 pixels of the full-size layer (a pad
// of 3 x 72 + 2): the pad is not cut and holds that reach. Both switch on as
// the render counts them, above 0.001 of the slider's 100.
TEST(PreRenderPad, CausticsKeepTheirReach) {
    struct Row {
        double drop, caustics, distance, d;
        int32_t pad;
    };
    const Row rows[] = {
        {0, 80, 70, 1.0, 512},       // 70 + 218 within the uncut pad
        {0, 80, 400, 1.0, 618},      // 400 + 218
        {0, 80, 400, 0.5, 310},      // 200 + (ceil(3 x 36) + 2)
        {20, 80, 400, 1.0, 618},     // beyond the shadow's 400 + 71
        {0, 0.1, 400, 1.0, 16},      // 0.001: off
        {0, 0.11, 400, 1.0, 618},
        {0.1, 0, 70, 1.0, 16},       // a drop shadow of 0.1 draws nothing either
        {0.11, 0, 70, 1.0, 512},
    };
    for (const Row& r : rows) {
        PadInputs in = Shadow(r.drop, 0, 0, r.distance);
        in.caustics = r.caustics;
        EXPECT_EQ(ComputePad(in, r.d).pad, r.pad) << r.drop << " " << r.caustics << " " << r.distance << " d=" << r.d;
    }
}

TEST(PreRenderPad, BaseIsCappedAndAFailedCheckoutCountsAsShadowOn) {
    // A huge spread reaches far beyond 1536 d: the base stays at the cap.
    const PadResult big = ComputePad(Shadow(50, 100000, 100, 0), 0.5);
    EXPECT_DOUBLE_EQ(big.base, 768.0);
    EXPECT_EQ(big.padBase, 768);
    // Drop Shadow failed to check out: on. Without the other three the base is 16 d.
    PadInputs failed{false, 0, false, 0, false, 0, false, 0, true, 0};
    const PadResult p = ComputePad(failed, 1.0);
    EXPECT_TRUE(p.shadowOn);
    EXPECT_DOUBLE_EQ(p.base, 16.0);
    EXPECT_EQ(p.pad, 512);
    // The shadow-off pad is max(2, round(16 d)) whatever the scale.
    for (double d : {1.0, 0.5, 0.25, 0.125, 0.01})
        EXPECT_EQ(ComputePad(Shadow(0, 0, 0, 0), d).pad, std::max(2, RoundHalfTrunc(16 * d))) << d;
    EXPECT_EQ(CutPadForScale(1.0), 496);
    EXPECT_EQ(CutPadForScale(0.01), 6);  // floor 8 minus 2
}

TEST(PreRenderRects, UnitingWithAnEmptyRectangleKeepsTheOther) {
    const PF_Rect zero{0, 0, 0, 0};
    const PF_Rect far{1000, 2000, 1100, 2100};
    EXPECT_RECT(UniteRect(zero, far), 1000, 2000, 1100, 2100);
    EXPECT_RECT(UniteRect(far, zero), 1000, 2000, 1100, 2100);
    EXPECT_RECT(UniteRect(far, PF_Rect{5, 5, 3, 9}), 1000, 2000, 1100, 2100);
    EXPECT_RECT(UniteRect(far, PF_Rect{-10, 2050, 0, 2300}), -10, 2000, 1100, 2300);
}

TEST(PreRenderRects, AlignmentUsesTrueFloorAndCeiling) {
    EXPECT_RECT(AlignOutward64(PF_Rect{-1, -65, 1, 65}), -64, -128, 64, 128);
    EXPECT_RECT(AlignOutward64(PF_Rect{-64, 0, 64, 128}), -64, 0, 64, 128);
    EXPECT_RECT(AlignOutward64(PF_Rect{-129, 63, -127, 127}), -192, 0, -64, 128);
}

TEST(PreRenderRects, BackgroundWithoutMappingIsAnAlignedSquare) {
    BackgroundRectInputs in{};
    in.rect = PF_Rect{-384, -384, 200 + 384, 100 + 384};  // wide request of 0,0,200,100
    in.d = 1.0;
    in.highQuality = false;
    // Centre (100, 50), half 384: -284..484 x -334..434, aligned outward.
    EXPECT_RECT(BackgroundRequestRect(in), -320, -384, 512, 448);
    in.highQuality = true;  // half 640: -540..740 x -590..690, aligned; 1344 wide stays under the cap
    EXPECT_RECT(BackgroundRequestRect(in), -576, -640, 768, 704);
}

TEST(PreRenderRects, MappedBackgroundIsGrownAlignedCappedAndCovers) {
    BackgroundRectInputs in{};
    in.d = 0.5;
    in.highQuality = true;
    in.mapped = true;
    in.mappedRect = PF_Rect{10, 10, 100, 100};
    // m = max(8, round(128 * 0.5)) = 64.
    EXPECT_RECT(BackgroundRequestRect(in), -64, -64, 192, 192);

    // Too wide: centred on the mapped output request, cap 1600 at high quality.
    in.mappedRect = PF_Rect{0, 0, 5000, 100};
    in.outputMapped = true;
    in.outputMappedRect = PF_Rect{1000, 0, 1200, 100};
    EXPECT_RECT(BackgroundRequestRect(in), 300, -64, 1900, 192);
    in.highQuality = false;  // cap 1400, m = 32 -> -32 aligned to -64
    EXPECT_RECT(BackgroundRequestRect(in), 400, -64, 1800, 192);

    // The mapped output shrunk by 400 is covered even past the cap.
    in.highQuality = true;
    in.outputMappedRect = PF_Rect{0, 0, 3000, 1000};
    const PF_Rect r = BackgroundRequestRect(in);
    EXPECT_LE(r.left, 400);
    EXPECT_GE(r.right, 2600);
    EXPECT_LE(r.top, 400);
    EXPECT_GE(r.bottom, 600);
}

TEST(PreRenderRects, RotationAndWorldLockWidenTheRectangle) {
    int32_t px = 0, py = 0;
    const PF_Rect r = RotationPaddedRect(PF_Rect{0, 0, 100, 100}, M_PI / 4, &px, &py);
    // c = s = 0.7071: (141.42 - 100) / 2 = 20.7 -> 21, + 2.
    EXPECT_EQ(px, 23);
    EXPECT_EQ(py, 23);
    EXPECT_RECT(r, -23, -23, 123, 123);
    EXPECT_RECT(WorldLockShiftedRect(PF_Rect{0, 0, 10, 10}, -5, 7), -5, 0, 10, 17);
    EXPECT_RECT(WorldLockShiftedRect(PF_Rect{0, 0, 10, 10}, 5, -7), 0, -7, 15, 10);
}

TEST(PreRenderRects, EnvironmentSquareAroundTheRequestCentre) {
    EXPECT_RECT(EnvironmentRequestRect(PF_Rect{0, 0, 200, 100}, true), -284, -334, 484, 434);
    EXPECT_RECT(EnvironmentRequestRect(PF_Rect{0, 0, 200, 100}, false), -156, -206, 356, 306);
}

TEST(PreRenderRects, GlassShapeRectangleThroughTheLinearMapWithItsGuard) {
    const ColumnLinearMap twice{2, 0, 0, 2, 10, -10};
    PF_Rect out{};
    ASSERT_TRUE(MapRectThroughLinear(twice, PF_Rect{0, 0, 50, 40}, &out));
    EXPECT_RECT(out, 8, -12, 112, 72);
    PF_Rect back{};
    ASSERT_TRUE(MapRectBackThroughLinear(twice, PF_Rect{10, -10, 110, 70}, &back));
    EXPECT_RECT(back, 0, 0, 50, 40);
    // A rotation of 90 degrees: x' = -y, y' = x.
    const ColumnLinearMap quarter{0, 1, -1, 0, 0, 0};
    ASSERT_TRUE(MapRectThroughLinear(quarter, PF_Rect{0, 0, 30, 10}, &out));
    EXPECT_RECT(out, -12, -2, 2, 32);
    // Coordinates at or beyond 1e7 are refused; a singular map has no way back.
    EXPECT_FALSE(MapRectThroughLinear(ColumnLinearMap{1e6, 0, 0, 1, 0, 0}, PF_Rect{0, 0, 10, 10}, &out));
    EXPECT_FALSE(MapRectBackThroughLinear(ColumnLinearMap{1, 2, 2, 4, 0, 0}, PF_Rect{0, 0, 10, 10}, &out));
    EXPECT_FALSE(MapRectThroughLinear(ColumnLinearMap{NAN, 0, 0, 1, 0, 0}, PF_Rect{0, 0, 10, 10}, &out));
}

TEST(PreRenderRects, BumpRequestIsClippedAndCapped) {
    EXPECT_RECT(BumpRequestRect(PF_Rect{-512, -512, 712, 612}, PF_Rect{0, 0, 100, 100}), -512, -512,
                712, 612);
    EXPECT_RECT(BumpRequestRect(PF_Rect{-5000, -5000, 5000, 5000}, PF_Rect{0, 0, 100, 100}), -640,
                -640, 740, 740);
    EXPECT_RECT(BumpRequestRect(PF_Rect{-5000, 0, 5000, 10}, PF_Rect{0, 0, 0, 0}), -4096, 0, 4096, 10);
}

TEST(PreRenderRects, ResultFallsBackToARectangleThatIsNeverEmpty) {
    bool fell = false;
    EXPECT_RECT(NonEmptyResultRect(PF_Rect{0, 0, 5, 5}, PF_Rect{}, PF_Rect{}, &fell), 0, 0, 5, 5);
    EXPECT_FALSE(fell);
    EXPECT_RECT(NonEmptyResultRect(PF_Rect{9, 9, 3, 3}, PF_Rect{1, 2, 3, 4}, PF_Rect{}, &fell), 1, 2, 3, 4);
    EXPECT_TRUE(fell);
    EXPECT_RECT(NonEmptyResultRect(PF_Rect{}, PF_Rect{7, 7, 7, 7}, PF_Rect{0, 0, 4, 4}, &fell), 0, 0, 4, 4);
    EXPECT_RECT(NonEmptyResultRect(PF_Rect{}, PF_Rect{7, 8, 7, 8}, PF_Rect{}, &fell), 7, 8, 8, 9);
    EXPECT_TRUE(fell);
}

TEST(PreRenderRects, RoundingAddsAHalfAndTruncates) {
    EXPECT_EQ(RoundHalfTrunc(2.5), 3);
    EXPECT_EQ(RoundHalfTrunc(-2.5), -2);  // -2.0 truncated
    EXPECT_EQ(RoundHalfTrunc(-2.7), -2);  // toward zero
    EXPECT_EQ(RoundHalfTrunc(NAN), 0);
    EXPECT_EQ(RoundHalfTrunc(1e300), INT32_MAX);
}

}  // namespace

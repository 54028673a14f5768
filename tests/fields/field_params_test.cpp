// Field parameters, shape bounds, dome synthesis, edge contacts and the
// distance-field readings.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "fields/box_blur.h"
#include "fields/dome_height.h"
#include "fields/dome_synth.h"
#include "fields/edge_contact.h"
#include "fields/field_handover.h"
#include "fields/field_params.h"
#include "fields/shadow_extent.h"
#include "fields/shape_bounds.h"
#include "tests/fields/field_world_support.h"

using fieldtest::FloatWorld;

TEST(FieldParams, WorkedNumbers) {
    EXPECT_DOUBLE_EQ(FieldBlurRadius(0, 30), 3.0);
    EXPECT_DOUBLE_EQ(FieldBlurRadius(1, 60), 14.0);
    EXPECT_DOUBLE_EQ(FieldBlurRadius(1, 360), 57.0);
    EXPECT_DOUBLE_EQ(FieldBlurRadius(1, 5000), 57.0);
    EXPECT_DOUBLE_EQ(FieldBlurRadius(1000, 360), 4000.0);
    EXPECT_EQ(EdtPadding(0), 8);
    EXPECT_EQ(EdtPadding(3.2), 12);
    EXPECT_EQ(EdtPadding(500), 128);
    EXPECT_EQ(EdtPadding(-100), 0);
    EXPECT_EQ(EdtSupersampleFactor(1.0, 63.9), 3);
    EXPECT_EQ(EdtSupersampleFactor(1.0, 64), 1);
    EXPECT_EQ(EdtSupersampleFactor(0.65, 10), 1);
}

// The hand-over record of worked cases: the largest distance floored at 4
// pixels of the full-size layer, the dome from it, and a Liquid Glass lens
// wider than the field reaches shaped by a field of its own.
TEST(FieldHandover, WorkedRecords) {
    struct Case {
        const char* what;
        double fieldMax, scale, half;
        int32_t mode, sides;
        bool perShape;
        double maxD, inflate;
        int32_t mask;
    };
    // Smoothness 0.5: the dome is 1.03 times the largest distance.
    const Case cases[] = {
        {"a deep field", 20, 1, 40, 0, 0, false, 20, 20.6, 0},
        {"a shallow field takes the floor", 0.4, 1, 100, 0, 0, false, 4, 4.12, 0},
        {"at Half the floor is 2", 1.09, 0.5, 10, 0, 0, false, 2, 2.06, 0},
        {"no field", 0, 1, 10, 0, 5, true, 4, 4.12, 5 | kHandoverPerShape},
        // 0.75 x 5 = 3.75 is not beyond the floor of 4, unfloored 0.4 it is.
        {"Liquid Glass, a small shape within the floor", 0.4, 1, 5, 1, 0, false, 4, 4.12, 0},
        {"Liquid Glass, a wide shape", 0.4, 1, 6, 1, 0, false, 4, 4.12, kHandoverLiquidOwnField},
        {"only Liquid Glass takes a field of its own", 0.4, 1, 60, 2, 0, false, 4, 4.12, 0},
        {"the sides keep to their bits", 30, 1, 60, 1, 0x3F, false, 30, 30.9, 0xF | kHandoverLiquidOwnField},
    };
    for (const Case& c : cases) {
        const FieldHandover h = HandOverField(
            FieldHandoverInputs{c.fieldMax, 0.5, c.scale, 7, 50, 40, c.half, c.half + 5, c.mode, c.sides, c.perShape});
        EXPECT_DOUBLE_EQ(h.fieldMax, c.fieldMax) << c.what;
        EXPECT_DOUBLE_EQ(h.maxD, c.maxD) << c.what;
        EXPECT_NEAR(h.domeInflate, c.inflate, 1e-12) << c.what;
        EXPECT_EQ(h.mask, c.mask) << c.what;
        EXPECT_EQ(PerShapeFieldOf(h), (c.mask & (kHandoverPerShape | kHandoverLiquidOwnField)) != 0) << c.what;
    }
}

// A frame supersampled n times measures every length n times longer: its
// record is the processor's with those lengths times n and the same bits,
// whatever the inputs.
TEST(FieldHandover, ASupersampledFramesRecordIsTheProcessorsScaled) {
    uint32_t seed = 12345;
    const auto next = [&seed](double lo, double hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * double(seed >> 8) / double(1u << 24);
    };
    for (int trial = 0; trial < 500; ++trial) {
        const FieldHandoverInputs in{next(0, 12), next(0, 1), next(0.25, 1), next(0, 30), next(0, 300), next(0, 300),
                                     next(0, 12), next(0, 12), int32_t(next(0, 4)), int32_t(next(0, 16)),
                                     next(0, 1) < 0.3};
        const FieldHandover p = HandOverField(in);
        for (double n : {2.0, 4.0}) {
            FieldHandoverInputs m = in;
            m.fieldMax *= n, m.pixelScale *= n, m.blurRadius *= n;
            m.shapeCx *= n, m.shapeCy *= n, m.halfW *= n, m.halfH *= n;
            const FieldHandover q = HandOverField(m);
            EXPECT_EQ(q.mask, p.mask) << trial;
            EXPECT_NEAR(q.maxD, n * p.maxD, 1e-9 * q.maxD) << trial;
            EXPECT_NEAR(q.domeInflate, n * p.domeInflate, 1e-9 * q.domeInflate) << trial;
        }
    }
}

TEST(FieldParams, SupersampleBudget) {
    struct Case { int64_t w, h; int32_t want; } cases[] = {
        {1920, 1080, 3},  // 2 Mi after rounding: 9 x 2 Mi fits
        {2048, 3072, 3},  // exactly 6 Mi
        {2049, 3072, 2},  // just above 6 Mi
        {3000, 3000, 2},  // 9 Mi: 9 x 9 Mi too much, 4 x 9 Mi fits
        {4000, 4000, 1},  // 16 Mi: 4 x 16 Mi > 6.4e7
        {3840, 4096, 2},  // exactly 15 Mi
    };
    for (const Case& c : cases) EXPECT_EQ(SupersampleFactorForBudget(3, c.w, c.h), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(SupersampleFactorForBudget(1, 100, 100), 1);
}

// The spread of one smoothing pass, measured by running the box over an
// impulse: at a pixel scale the radius BoxRadiusAt gives spreads s^2 times as
// far in the frame's pixels as the full-size radius does in the layer's (the
// same stretch of glass), and it is the radius itself at scale 1.
TEST(FieldParams, ABoxRadiusAtAPixelScaleSpreadsOverTheSameGlass) {
    auto measured = [](double r) {
        constexpr int32_t w = 401;
        std::vector<float> line(w, 0.0f), scratch(w, 0.0f);
        line[w / 2] = 1.0f;
        BoxBlurField(BoxBlurContext{scratch.data(), 1, 1, 1, w}, line.data(), r);
        double sum = 0, moment = 0;
        for (int32_t x = 0; x < w; ++x) {
            sum += line[static_cast<size_t>(x)];
            moment += line[static_cast<size_t>(x)] * double(x - w / 2) * double(x - w / 2);
        }
        return moment / sum;
    };
    for (double r : {0.3, 1.0, 2.5, 6.0, 13.9, 40.0}) {
        EXPECT_EQ(BoxRadiusAt(r, 1.0), r);
        EXPECT_NEAR(BoxPassVariance(r), measured(r), 1e-4 * (1 + measured(r))) << r;
        for (double s : {0.5, 1.0 / 3.0, 0.25, 2.0, 3.0, 4.0}) {
            const double at = BoxRadiusAt(r, s);
            EXPECT_NEAR(measured(at), s * s * measured(r), 2e-4 * (1 + s * s * measured(r))) << r << " at " << s;
        }
    }
    EXPECT_EQ(BoxRadiusAt(0.0, 0.5), 0.0);
}

TEST(FieldParams, ShadowExtentMatchesTheWorkedShadowSizes) {
    ShadowRadii r = ShadowRadiiFor(0.5, 0, 1, 4);
    EXPECT_DOUBLE_EQ(r.spread, 30.0);
    EXPECT_DOUBLE_EQ(r.blur, 40.0);
    EXPECT_DOUBLE_EQ(ShadowBlurExtent(r.blur, r.spread), 50.5);
    r = ShadowRadiiFor(0.5, 0, 1, 10);  // knee at 22
    EXPECT_DOUBLE_EQ(r.blur, 22 + 0.7 * 18);
    EXPECT_DOUBLE_EQ(r.spread, 22 + 0.7 * 8);
    EXPECT_NEAR(ShadowBlurExtent(r.blur, r.spread), 44.26, 0.005);
    r = ShadowRadiiFor(0, 0, 0, 4);  // pxs 0 counts as 1
    EXPECT_DOUBLE_EQ(r.spread, 6.0);
    EXPECT_DOUBLE_EQ(r.blur, 4.0);
}

namespace {

RenderSettings Settings() {
    RenderSettings rs{};
    return rs;
}

}  // namespace

TEST(ShapeBounds, CentreAndHalfSizes) {
    RenderSettings rs = Settings();
    double cx, cy, hw, hh;
    ASSERT_TRUE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 10, 20, 110, 60, &cx, &cy, &hw, &hh));
    EXPECT_EQ(cx, 60);
    EXPECT_EQ(cy, 40);
    EXPECT_EQ(hw, 50);
    EXPECT_EQ(hh, 20);
    EXPECT_TRUE(ShapeBoundsCentre(&rs, 0.0, 200, 100, 10, 20, 110, 60, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 10, 20, 12, 60, &cx, &cy, &hw, &hh));
    EXPECT_FALSE(ShapeBoundsCentre(nullptr, 1.0, 200, 100, 10, 20, 110, 60, &cx, &cy, &hw, &hh));
    EXPECT_FALSE(ShapeBoundsCentre(&rs, 1.0, 0, 100, 10, 20, 110, 60, &cx, &cy, &hw, &hh));
    EXPECT_FALSE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 110, 20, 10, 60, &cx, &cy, &hw, &hh));
}

TEST(ShapeBounds, LensBoxOverhangPullsTheBound) {
    RenderSettings rs = Settings();
    rs.lensBoxValid = 1;
    rs.outputOriginX = 5;
    rs.glassOffsetX = 3;  // buffer x = box x - 8
    rs.lensBoxLeft = 8 - 12;  // overhangs by 12 = half the band of 24
    rs.lensBoxTop = 0;
    rs.lensBoxRight = 8 + 150;
    rs.lensBoxBottom = 100;
    double cx, cy, hw, hh;
    // A shape the buffer cuts off at its left border goes on in the box.
    ASSERT_TRUE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 0, 20, 110, 60, &cx, &cy, &hw, &hh));
    const double left = 0 + (-12 - 0) * 0.5;  // halfway toward the box edge
    EXPECT_DOUBLE_EQ(cx, (left + 110) / 2);
    EXPECT_DOUBLE_EQ(hw, (110 - left) / 2);
    EXPECT_EQ(cy, 40);  // no overhang at the top or bottom
    // A shape that ends inside the buffer ends there, however far the box
    // (a layer's whole frame turned or scaled past the buffer) reaches; so
    // does one that reaches a border the box does not overhang.
    rs.lensBoxTop = -40;
    rs.lensBoxBottom = 140;
    rs.lensBoxRight = 8 + 260;
    ASSERT_TRUE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 10, 20, 110, 60, &cx, &cy, &hw, &hh));
    EXPECT_EQ(cx, 60);
    EXPECT_EQ(cy, 40);
    EXPECT_EQ(hw, 50);
    EXPECT_EQ(hh, 20);
    ASSERT_TRUE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 10, 0, 200, 100, &cx, &cy, &hw, &hh));
    EXPECT_DOUBLE_EQ(hw, (8 + 260 - 8 - 10) / 2.0);  // right: cut off, and the box goes on
    EXPECT_DOUBLE_EQ(hh, 90);                         // top and bottom: cut off, the box goes on
    // A box beyond eight buffer widths is ignored.
    rs.lensBoxRight = 8 + 1700;
    ASSERT_TRUE(ShapeBoundsCentre(&rs, 1.0, 200, 100, 0, 20, 110, 60, &cx, &cy, &hw, &hh));
    EXPECT_EQ(cx, 55);
}

TEST(DomeSynth, EllipseOfAFullFrame) {
    RenderSettings rs = Settings();
    std::vector<float> field(200 * 100, 1.0f);
    float maxD = 1.5f;
    ASSERT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, 1.0, &maxD), 1);
    EXPECT_EQ(maxD, 50.0f);
    EXPECT_NEAR(field[49 * 200 + 99], 49.44, 0.01);
    EXPECT_EQ(field[0], 0.0f);  // corner: outside the ellipse
    for (int x = 100; x < 199; ++x) EXPECT_GE(field[49 * 200 + x], field[49 * 200 + x + 1]);
}

TEST(DomeSynth, Declines) {
    RenderSettings rs = Settings();
    std::vector<float> field(200 * 100, 1.0f);
    float maxD = 1.5f;
    EXPECT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, 0.9, &maxD), 0);     // coverage below 0.95
    EXPECT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, -1.0, &maxD), 1);    // negative: not tested
    maxD = 2.0f;                                                               // 2 % of 100
    EXPECT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, 1.0, &maxD), 0);
    EXPECT_EQ(maxD, 2.0f);
    maxD = 0.0f;
    EXPECT_EQ(domeSynth(&rs, field.data(), 4, 4, 1.0, 1.0, &maxD), 0);         // half axes of 2
    EXPECT_EQ(domeSynth(&rs, nullptr, 200, 100, 1.0, 1.0, &maxD), 0);
    EXPECT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, 1.0, nullptr), 0);
}

TEST(DomeSynth, LensBoxBeyondTheBufferIsTheEllipse) {
    RenderSettings rs = Settings();
    rs.lensBoxValid = 1;
    rs.lensBoxLeft = -100;
    rs.lensBoxTop = -50;
    rs.lensBoxRight = 300;
    rs.lensBoxBottom = 150;
    std::vector<float> field(200 * 100, 0.0f);
    float maxD = 0.0f;
    ASSERT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, 1.0, &maxD), 1);
    EXPECT_EQ(maxD, 100.0f);
    EXPECT_GT(field[0], 0.0f);  // the corner lies inside the larger ellipse
}

// A frame at another pixel scale: at Half (pixel scale 1/2), on a buffer the
// GPU supersamples 4 times, and both at once; k buffer pixels per pixel of
// the full-size layer.
struct ScaledFrame {
    double pxs, buffer, k;
};
constexpr ScaledFrame kScaledFrames[] = {{0.5, 1.0, 0.5}, {1.0, 4.0, 4.0}, {0.5, 2.0, 1.0}, {0.5, 4.0, 2.0}};

TEST(ShapeBounds, OwnLensFromTheSameSpanOfTheFullSizeLayer) {
    // A shape has its own lens, and how far it takes over, by its span on
    // the full-size layer: a stroke 3 pixels across keeps its lens at Half.
    for (const ScaledFrame& f : kScaledFrames) {
        for (const double span : {1.5, 2.0, 2.1, 2.25, 2.4, 2.5, 3.0, 40.0}) {
            SCOPED_TRACE(testing::Message() << "pxs " << f.pxs << " buffer " << f.buffer << " span " << span);
            RenderSettings full = Settings(), scaled = Settings();
            scaled.pxs = f.pxs;
            double cx = 0, cy = 0, hw = 0, hh = 0, share = -1;
            double scx = 0, scy = 0, shw = 0, shh = 0, sshare = -1;
            const bool own = ShapeBoundsCentre(&full, 1.0, 200, 100, 10, 20, 10 + span, 60, &cx, &cy, &hw, &hh, &share);
            EXPECT_EQ(own, span > 2.0);
            const bool scaledOwn = ShapeBoundsCentre(&scaled, f.buffer, 200, 100, 10 * f.k, 20 * f.k,
                                                     (10 + span) * f.k, 60 * f.k, &scx, &scy, &shw, &shh, &sshare);
            EXPECT_EQ(scaledOwn, own);
            if (!own || !scaledOwn) continue;
            EXPECT_DOUBLE_EQ(sshare, share);
            EXPECT_DOUBLE_EQ(shw, hw * f.k);
            EXPECT_DOUBLE_EQ(scx, cx * f.k);
        }
    }
}

// The whole way is the bounds found to the bit, none of it what the caller
// had, and a share between lies between; on a grid of pixel coordinates,
// where from + (to - from) misses `to` by a bit for many (0.7 to 3.9).
TEST(ShapeBounds, AShareOfTheWayEndsExactlyAtEitherEnd) {
    int inexact = 0;
    for (int a = 0; a < 3000; a += 7)
        for (int b = 0; b < 3000; b += 13) {
            const double from = a / 10.0, to = b / 10.0;
            inexact += from + (to - from) != to ? 1 : 0;
            ASSERT_EQ(ShareOfTheWay(from, to, 1.0), to) << from << " to " << to;
            ASSERT_EQ(ShareOfTheWay(from, to, 0.0), from);
            const double half = ShareOfTheWay(from, to, 0.5);
            ASSERT_TRUE(half >= std::min(from, to) && half <= std::max(from, to));
        }
    EXPECT_GT(inexact, 0) << "the grid holds pairs whose difference is inexact";
}

TEST(DomeSynth, SameDomeAtEveryPixelScale) {
    // A full-size buffer and the same glass at another pixel scale: the dome
    // is synthesised or declined alike and is the full-size dome at the
    // scale, whether its half axes are short (a 6-pixel glass) or it is a
    // lens box running 4 pixels past the buffer on every side.
    const struct {
        int w, h;
        double overhang;  // the lens box's, past each side; 0 for no box
    } cases[] = {{4, 4, 0.0}, {6, 6, 0.0}, {8, 8, 0.0}, {200, 100, 2.0}, {200, 100, 4.0}, {200, 100, 6.0}};
    for (const ScaledFrame& f : kScaledFrames) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "pxs " << f.pxs << " buffer " << f.buffer << " " << c.w << "x" << c.h
                                            << " overhang " << c.overhang);
            const auto dome = [&](RenderSettings rs, double k, double buffer, float* maxD) {
                const int w = static_cast<int>(c.w * k), h = static_cast<int>(c.h * k);
                if (c.overhang > 0.0) {
                    // The box in the frame's whole pixels, which the buffer
                    // samples `buffer` times.
                    rs.lensBoxValid = 1;
                    const double frame = k / buffer, o = c.overhang * frame;
                    rs.lensBoxLeft = -o, rs.lensBoxTop = -o;
                    rs.lensBoxRight = c.w * frame + o, rs.lensBoxBottom = c.h * frame + o;
                }
                std::vector<float> field(static_cast<size_t>(w) * h, 0.0f);
                return domeSynth(&rs, field.data(), w, h, buffer, 1.0, maxD);
            };
            float fullD = 0.0f, scaledD = 0.0f;
            RenderSettings scaled = Settings();
            scaled.pxs = f.pxs;
            const int made = dome(Settings(), 1.0, 1.0, &fullD);
            EXPECT_EQ(made, c.w > 4 ? 1 : 0);
            EXPECT_EQ(dome(scaled, f.k, f.buffer, &scaledD), made);
            EXPECT_FLOAT_EQ(scaledD, static_cast<float>(fullD * f.k));
        }
    }
}

TEST(DomeSynth, MarkerFileLiftsTheCoverageTest) {
    fieldtest::TempFolder temp;
    temp.Touch("Vorel_OldSynth.txt");
    RenderSettings rs = Settings();
    std::vector<float> field(200 * 100, 1.0f);
    float maxD = 1.5f;
    EXPECT_EQ(domeSynth(&rs, field.data(), 200, 100, 1.0, 0.9, &maxD), 1);
    EXPECT_EQ(DomeSynthCoverageThreshold(), 0.0);
}

namespace {

FloatWorld Opaque(int w, int h, auto inside) {
    FloatWorld fw(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fw.set(x, y, inside(x, y) ? 1.0f : 0.0f);
    return fw;
}

}  // namespace

TEST(EdgeContact, WorkedExamples) {
    fieldtest::TempFolder temp;  // no switch files
    FloatWorld left30 = Opaque(200, 100, [](int x, int) { return x < 30; });
    EXPECT_EQ(EdgeContactFlags(&left30.world, 3), 13);
    FloatWorld sparse = Opaque(200, 100, [](int x, int y) {
        return (x == 0 && y >= 40 && y <= 49) || (x == 1 && y >= 30 && y <= 69);
    });
    EXPECT_EQ(EdgeContactFlags(&sparse.world, 3), 0);
    FloatWorld all = Opaque(20, 10, [](int, int) { return true; });
    EXPECT_EQ(EdgeContactFlags(&all.world, 3), 15);
    FloatWorld nan = Opaque(20, 10, [](int, int) { return true; });
    for (int y = 0; y < 10; ++y) nan.set(0, y, std::nanf(""));
    EXPECT_EQ(EdgeContactFlags(&nan.world, 3), 14);
    fieldtest::ScopedFrameFlags flags(0, 1 | 8);
    EXPECT_EQ(EdgeContactFlags(&all.world, 3), 6);
    EXPECT_EQ(EdgeContactFlags(nullptr, 3), 0);
}

TEST(EdgeContact, OldMaskSkipsTheInnerLineTest) {
    fieldtest::TempFolder temp;
    temp.Touch("Vorel_OldMask.txt");
    FloatWorld sparse = Opaque(200, 100, [](int x, int y) {
        return (x == 0 && y >= 40 && y <= 49) || (x == 1 && y >= 30 && y <= 69);
    });
    EXPECT_EQ(EdgeContactFlags(&sparse.world, 3), 1);
}

TEST(FieldReadings, DomeHeightAndRidgeWalk) {
    const float one[1] = {10.0f};
    EXPECT_NEAR(DomeHeight(one, 1, 1, 5.5, -3, 20.0), 20.0 * std::sqrt(0.75), 1e-12);
    EXPECT_EQ(DomeHeight(one, 1, 1, 0, 0, 5.0), 5.0);
    EXPECT_EQ(DomeHeight(nullptr, 1, 1, 0, 0, 5.0), 0.0);

    std::vector<float> flat(16 * 16, 3.0f);
    RenderSettings rs = Settings();
    rs.distField = flat.data();
    rs.fieldWidth = rs.fieldHeight = 16;
    EXPECT_EQ(DistanceRidgeWalk(rs, 7.2, 8.9), 3.0);
    // A cone: the walk climbs to (near) its apex and never overshoots it.
    std::vector<float> cone(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) cone[y * 64 + x] = static_cast<float>(std::max(0.0, 30 - std::hypot(x - 32, y - 32)));
    rs.distField = cone.data();
    rs.fieldWidth = rs.fieldHeight = 64;
    const double t = DistanceRidgeWalk(rs, 20, 32);
    EXPECT_GT(t, cone[32 * 64 + 20]);
    EXPECT_LE(t, 30.0);
    rs.distField = nullptr;
    EXPECT_EQ(DistanceRidgeWalk(rs, 1, 1), 0.0);
}

// Render threads may make the first call together; the threshold is read
// once and every thread sees the same value (the thread sanitizer build
// checks the first read).
TEST(DomeSynth, ThresholdSetOnceAcrossThreads) {
    fieldtest::TempFolder temp;
    std::vector<std::thread> threads;
    std::vector<double> seen(8, -1.0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen] {
            RenderSettings rs{};
            std::vector<float> field(50 * 50, 0.0f);
            float maxD = 0.0f;
            domeSynth(&rs, field.data(), 50, 50, 1.0, 1.0, &maxD);
            seen[t] = DomeSynthCoverageThreshold();
        });
    }
    for (std::thread& th : threads) th.join();
    for (double v : seen) EXPECT_EQ(v, 0.95);
}

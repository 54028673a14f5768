// The Liquid Glass kernel: straight-colour output inside and outside the glass,
// the brightness cap, the surface (rings, interior shortcut, lens radius), the
// backdrop routes and their tap limits, the spectral correction, the Fresnel
// rim and reflection weights, the prism reflection, the outline, hostile host
// input, depth agreement and thread independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shading/kernel_entry_points.h"
#include "shading/liquid_backdrop.h"
#include "shading/liquid_pixel.h"
#include "shading/liquid_reflections.h"
#include "shading/reflection_lighting.h"
#include "shell/diagnostics.h"
#include "tests/shading/lens_scene.h"
#include "tests/shading/trace_files.h"

namespace {

template <class Pixel>
using IterFn = PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*);

template <class Pixel>
std::vector<Pixel> RenderAll(IterFn<Pixel> fn, RenderSettings& rs, int w, int h) {
    std::vector<Pixel> out(static_cast<size_t>(w) * h);
    Pixel in{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(fn(&rs, x, y, &in, &out[size_t(y) * w + x]), 0);
    return out;
}

PF_PixelFloat LiquidFloat(RenderSettings& rs, int x, int y) {
    PF_PixelFloat in{}, out{-1, -1, -1, -1};
    EXPECT_EQ(IterLiquidFloat(&rs, x, y, &in, &out), 0);
    return out;
}

LensScene LiquidScene(int32_t code = kPixelArgbFloat) {
    LensScene s = MakeLensScene(code);
    s.rs.distortMode = 1;
    return s;
}

// A scene with most stages on: background, shadow, caustics, frost-free prism,
// reflections of the studio, specular, inner light and shadow, outline.
LensScene BusyLiquidScene(TestWorld& back) {
    LensScene s = LiquidScene(kPixelArgb16);
    UseField(s);
    s.rs.perShapeField = 1;
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    s.rs.dropShadow = 0.6;
    s.rs.shadowDistance = 6.0;
    s.rs.lightSin = 0.6;
    s.rs.lightNegCos = 0.8;
    s.rs.causticsIntensity = 0.4;
    s.rs.fresnelIntensity = 1.3;
    s.rs.studioRefl = 0.4;
    s.rs.envReflection = 0.3;
    s.rs.specular = 60.0;
    s.rs.specularColorMode = 1;
    s.rs.innerShadow = 0.3;
    s.rs.innerLight = 0.4;
    s.rs.innerLightColor[0] = s.rs.innerLightColor[1] = s.rs.innerLightColor[2] = 1.0;
    s.rs.prism = 0.2;
    s.rs.chromaticAberration = 3.0;
    s.rs.edgeRefractionWidth = 8.0;
    s.rs.edgeRefractionIntensity = 1.0;
    s.rs.outlineWidth = 3.0;
    s.rs.outlineOpacity = 0.7;
    s.rs.outlineColor[0] = 1.0;
    s.rs.glassOffsetX = -3;
    s.rs.glassOffsetY = -2;
    s.rs.qualityFactor = 0.5;
    return s;
}

TestWorld Gradient(int32_t code, int size = 80) {
    return MakeTestWorld(code, size, size, [size](int x, int y) {
        return RefPixel{1, x / double(size), y / double(size), 0.5};
    });
}

// ---- Frame ----------------------------------------------------------------

TEST(LiquidKernel, OutsideWithoutShadowOrCausticsIsTransparent) {
    LensScene s = LiquidScene();
    const PF_PixelFloat p = LiquidFloat(s.rs, 0, 0);
    EXPECT_TRUE(p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0);
    // A shadow cast far from any glass is transparent too.
    s.rs.dropShadow = 1.0;
    s.rs.shadowDistance = -200.0;
    const PF_PixelFloat q = LiquidFloat(s.rs, 0, 0);
    EXPECT_TRUE(q.alpha == 0 && q.red == 0);
}

TEST(LiquidKernel, OutsideShadowIsTheShadowColourAtItsDensity) {
    LensScene s = LiquidScene();
    s.rs.dropShadow = 1.0;
    s.rs.shadowDistance = 6.0;
    const double c = s.Centre();
    // Just outside the rim, on the side the shadow falls to.
    const int x = static_cast<int>(c), y = static_cast<int>(c + s.radius + 3);
    const PF_PixelFloat p = LiquidFloat(s.rs, x, y);
    ASSERT_GT(p.alpha, 0.01f);
    // No background: straight colour = the shadow colour, alpha = U.
    EXPECT_NEAR(p.red, s.rs.shadowColor[0], 1e-6);
    EXPECT_NEAR(p.green, s.rs.shadowColor[1], 1e-6);
    EXPECT_NEAR(p.blue, s.rs.shadowColor[2], 1e-6);
}

TEST(LiquidKernel, CoverageThresholdAndAlphaEqualsCoverage) {
    TestWorld glass = MakeTestWorld(kPixelArgbFloat, 4, 1, [](int x, int) {
        const double a[4] = {0.004, 0.0039, 0.5, 1.0};
        return RefPixel{a[x], 0.5, 0.5, 0.5};
    });
    LensScene s = LiquidScene();
    s.rs.glassWorld = &glass.world;
    s.rs.glassWidth = 4;
    s.rs.glassHeight = 1;
    const PF_PixelFloat in = LiquidFloat(s.rs, 0, 0), out = LiquidFloat(s.rs, 1, 0);
    EXPECT_FLOAT_EQ(in.alpha, 0.004f);
    EXPECT_EQ(out.alpha, 0.0f);
    EXPECT_FLOAT_EQ(LiquidFloat(s.rs, 2, 0).alpha, 0.5f);
    EXPECT_FLOAT_EQ(LiquidFloat(s.rs, 3, 0).alpha, 1.0f);

    // Over the disc: alpha is the coverage, each channel at most the cap.
    LensScene d = LiquidScene();
    TestWorld back = Gradient(kPixelArgbFloat);
    d.rs.backgroundWorld = &back.world;
    d.rs.backgroundFormat = back.code;
    for (int y = 0; y < d.size; ++y)
        for (int x = 0; x < d.size; ++x) {
            const double a = d.glass.At(x, y).a;
            const PF_PixelFloat p = LiquidFloat(d.rs, x, y);
            if (a < 0.004) continue;
            ASSERT_FLOAT_EQ(p.alpha, static_cast<float>(a));
            ASSERT_LE(p.red, LiquidBrightnessCap(a) + 1e-6);
        }
}

TEST(LiquidKernel, BrightnessCapKeepsTheHue) {
    struct Case {
        double a, cap;
    };
    for (const Case& k : {Case{1.0, 1.0}, Case{0.0, 0.12}, Case{0.5, 0.88 * std::pow(0.5, 0.55) + 0.12},
                          Case{2.0, 1.0}}) {
        EXPECT_NEAR(LiquidBrightnessCap(k.a), k.cap, 1e-12) << k.a;
    }
    Rgb c{2.0, 1.0, 0.5};
    CapLiquidBrightness(LiquidBrightnessCap(0.25), c);
    const double cap = LiquidBrightnessCap(0.25);
    EXPECT_NEAR(c.r, cap, 1e-12);
    EXPECT_NEAR(c.g, cap / 2, 1e-12);
    EXPECT_NEAR(c.b, cap / 4, 1e-12);
    Rgb dim{0.1, 0.05, 0.0};
    CapLiquidBrightness(LiquidBrightnessCap(0.25), dim);
    EXPECT_EQ(dim.r, 0.1);
}

// ---- Surface --------------------------------------------------------------

TEST(LiquidSurface, RingCountAndRingsSampled) {
    LensScene s = LiquidScene();
    s.rs.thickness = 0.0;
    s.rs.smoothness = 0.0;
    EXPECT_EQ(LiquidRingCount(s.rs, 30, 30), 1);
    s.rs.thickness = 0.3;
    s.rs.smoothness = 0.6;
    EXPECT_EQ(LiquidRingCount(s.rs, 30, 30), 75);
    s.rs.thickness = 9.0;
    EXPECT_EQ(LiquidRingCount(s.rs, 30, 30), 200);
    s.rs.thickness = 0.3;
    UseField(s);  // field at (31, 31) is about 24 - 0.7: 8 + int(2 dv)
    const int dv = static_cast<int>(2.0 * s.field[31 * 64 + 31]);
    EXPECT_EQ(LiquidRingCount(s.rs, 31, 31), 8 + dv);
    EXPECT_EQ(LiquidRingCount(s.rs, 0, 0), 8);  // field 0 outside

    EXPECT_EQ(LiquidRingsSampled(1.0), 28);
    EXPECT_EQ(LiquidRingsSampled(0.999), 28);
    EXPECT_EQ(LiquidRingsSampled(0.8), 22);
    EXPECT_EQ(LiquidRingsSampled(0.5), 18);
    EXPECT_EQ(LiquidRingsSampled(std::numeric_limits<double>::quiet_NaN()), 18);
}

TEST(LiquidSurface, InteriorShortcutAndLensRadius) {
    LensScene s = MakeLensScene(kPixelArgbFloat, 128, 56.0);
    s.rs.distortMode = 1;
    s.rs.thickness = 0.1;
    s.rs.smoothness = 0.1;  // N = 15
    const int c = 64;
    LiquidPixel deep = BeginLiquidPixel(s.rs, c, c, Rgb{0, 0, 0});
    LiquidSurface(s.rs, deep);
    EXPECT_TRUE(deep.flat);
    EXPECT_EQ(deep.slope.x, 0.0);
    EXPECT_EQ(deep.slope.y, 0.0);
    EXPECT_EQ(deep.slope.z, 1.0);

    // Near the rim the slope points outwards (towards lower coverage).
    LiquidPixel rim = BeginLiquidPixel(s.rs, c + 52, c, Rgb{0, 0, 0});
    LiquidSurface(s.rs, rim);
    EXPECT_FALSE(rim.flat);
    EXPECT_GT(rim.slope.x, 0.05);
    EXPECT_LT(std::fabs(rim.slope.y), 0.5 * rim.slope.x);

    // A tiny shape never gets a lens below 8 pixels.
    LensScene t = MakeLensScene(kPixelArgbFloat, 16, 3.0);
    LiquidPixel p = BeginLiquidPixel(t.rs, 8, 8, Rgb{0, 0, 0});
    LiquidSurface(t.rs, p);
    EXPECT_GE(p.lensR, 8.0);
    UseField(t);
    t.rs.perShapeField = 1;
    LiquidPixel q = BeginLiquidPixel(t.rs, 8, 8, Rgb{0, 0, 0});
    LiquidSurface(t.rs, q);
    EXPECT_GE(q.lensR, 8.0);
    EXPECT_TRUE(std::isfinite(q.coreX) && std::isfinite(q.coreY));
}

// The ring reach is 8 + trunc(2 dv): where the field crosses a whole ring the
// count steps, but the slope takes the next ring over the last tenth of the
// step. A straight stroke whose edges lie on pixel rows has whole distances on
// its rows, and the last bit of a coverage at another depth must not decide
// between two slopes there.
TEST(LiquidSurface, TheSlopeHasNoStepWhereTheFieldCrossesAWholeRing) {
    LensScene s = LiquidScene();
    UseField(s);
    const int x = 40, y = 31;
    auto at = [&](float dv) {
        s.field[static_cast<size_t>(y * s.size + x)] = dv;
        LiquidPixel p = BeginLiquidPixel(s.rs, x, y, Rgb{0, 0, 0});
        LiquidSurface(s.rs, p);
        return p;
    };
    auto apart = [](const LiquidPixel& a, const LiquidPixel& b) {
        return std::hypot(a.slope.x - b.slope.x, a.slope.y - b.slope.y);
    };
    const LiquidPixel fewer = at(11.9f), more = at(12.0f);
    EXPECT_EQ(fewer.rings, 31);
    EXPECT_EQ(more.rings, 32);
    const double step = apart(fewer, more);
    ASSERT_GT(step, 1e-3);  // one ring more is another slope
    // Just below and just above the whole ring: counts one apart, one slope.
    const LiquidPixel below = at(12.0f - 1e-5f), above = at(12.0f + 1e-5f);
    EXPECT_EQ(above.rings, below.rings + 1);
    EXPECT_LT(apart(below, above), 1e-3 * step);
    // In between, no jump: 100 even steps, none more than a twentieth of it.
    LiquidPixel last = fewer;
    for (int i = 1; i <= 100; ++i) {
        const LiquidPixel p = at(11.9f + 0.001f * static_cast<float>(i));
        EXPECT_LT(apart(last, p), 0.05 * step) << "dv " << 11.9 + 0.001 * i;
        last = p;
    }
    EXPECT_EQ(LiquidNextRingWeight(s.rs, x, y), 0.0);  // a whole ring: its own count alone
    // Where thickness and smoothness hold the count, the field changes nothing.
    s.rs.thickness = 0.0;
    s.rs.smoothness = 0.2;  // 20 rings, below 8 + 2 x 12
    EXPECT_EQ(at(11.99f).rings, 20);
    EXPECT_EQ(LiquidNextRingWeight(s.rs, x, y), 0.0);
}

// A frame the GPU supersamples n times holds each host pixel's glass on all
// its n x n samples. Its ring slope is the processor's at that pixel on every
// sample: the rings reach as many pixels of the full-size layer and ring the
// host pixel's centre, so the taps read what the processor's read (only the
// gradient blended in a little reads between the host's pixels). Rings
// counted or spread in the frame's own pixels, or around each sample, give
// other slopes, steeper at a hard edge and spread over the pixel's samples.
TEST(LiquidSurface, EverySampleOfASupersampledPixelHasTheProcessorsSlope) {
    constexpr int kW = 120, kH = 24;
    // A bar with hard edges on pixel boundaries, the rings crossing them.
    auto bar = [](int x, int y) { return x >= 30 && x < 90 && y >= 4 && y < 20 ? 1.0 : 0.0; };
    LensScene s = LiquidScene();
    s.glass = MakeTestWorld(kPixelArgb8, kW, kH, [&](int x, int y) { return RefPixel{bar(x, y), 0.5, 0.5, 0.5}; });
    RenderSettings& rs = s.rs;
    rs.glassWorld = &s.glass.world;
    rs.glassFormat = kPixelArgb8;
    rs.glassWidth = rs.outputWidth = kW;
    rs.glassHeight = rs.outputHeight = kH;
    rs.smoothness = 0.05;  // no dome mix: the slope alone
    for (const double thickness : {0.3, 1.2}) {  // 20 rings, and 65 spread over 28
        rs.thickness = thickness;
        for (const int n : {2, 4}) {
            // As the GPU's upsampling kernel makes it.
            TestWorld fine = MakeTestWorld(kPixelArgbFloat, kW * n, kH * n, [&](int x, int y) {
                return RefPixel{s.glass.At(x / n, y / n).a, 0.5, 0.5, 0.5};
            });
            RenderSettings rf = rs;
            rf.glassWorld = &fine.world;
            rf.glassFormat = kPixelArgbFloat;
            rf.glassWidth = rf.outputWidth = kW * n;
            rf.glassHeight = rf.outputHeight = kH * n;
            rf.pxs = n;
            rf.layerPixelScale = 1.0 / n;
            rf.shapeCx *= n, rf.shapeCy *= n, rf.halfW *= n, rf.halfH *= n, rf.minHalf *= n;
            for (const int y : {4, 10})
                for (int x = 30; x < 60; ++x) {
                    LiquidPixel p = BeginLiquidPixel(rs, x, y, Rgb{0, 0, 0});
                    LiquidSurface(rs, p);
                    for (int v = 0; v < n; ++v)
                        for (int u = 0; u < n; ++u) {
                            LiquidPixel q = BeginLiquidPixel(rf, n * x + u, n * y + v, Rgb{0, 0, 0});
                            LiquidSurface(rf, q);
                            EXPECT_EQ(q.rings, p.rings);
                            EXPECT_NEAR(q.slope.x, p.slope.x, 1e-3)
                                << "thickness " << thickness << ", " << n << "x, pixel " << x << ", " << y;
                            EXPECT_NEAR(q.slope.y, p.slope.y, 1e-3)
                                << "thickness " << thickness << ", " << n << "x, pixel " << x << ", " << y;
                        }
                }
        }
    }
}

// At Half the host hands over the field of the full-size layer at half size:
// each value the mean of its 2 x 2 block, halved. The rings reach as far into
// the full-size layer as there: a Half pixel counts, on the whole, as many as
// the four full-size pixels it covers (the count steps by about two rings a
// pixel inside the disc, so no block agrees on one). Read as though it held
// half of its own pixel more, a Half pixel counted one ring fewer.
TEST(LiquidSurface, TheRingReachAtHalfIsTheFullSizeLayers) {
    constexpr int kFull = 128, kHalf = kFull / 2;
    LensScene s = MakeLensScene(kPixelArgbFloat, kFull, 56.0);  // 75 rings, held by the field within 33.5
    s.rs.distortMode = 1;
    UseField(s);
    std::vector<float> half(size_t(kHalf) * kHalf);
    for (int y = 0; y < kHalf; ++y)
        for (int x = 0; x < kHalf; ++x) {
            double sum = 0;
            for (int v = 0; v < 2; ++v)
                for (int u = 0; u < 2; ++u) sum += s.field[size_t(2 * y + v) * kFull + size_t(2 * x + u)];
            half[size_t(y) * kHalf + size_t(x)] = static_cast<float>(sum / 8);
        }
    RenderSettings rh = s.rs;
    rh.distField = half.data();
    rh.fieldWidth = rh.fieldHeight = kHalf;
    rh.pxs = 0.5;
    double apart = 0;
    int blocks = 0;
    for (int y = 0; y < kHalf; ++y)
        for (int x = 0; x < kHalf; ++x) {
            double full = 0;
            int most = 0;
            for (int v = 0; v < 2; ++v)
                for (int u = 0; u < 2; ++u) {
                    const int n = LiquidRingCount(s.rs, 2 * x + u, 2 * y + v);
                    full += n / 4.0;
                    most = std::max(most, n);
                }
            if (half[size_t(y) * kHalf + size_t(x)] < 1.0f || most >= 75) continue;  // the rim; thickness's cap
            const int n = LiquidRingCount(rh, x, y);
            EXPECT_LE(std::fabs(n - full), 2.5) << "Half pixel " << x << ", " << y;
            apart += n - full;
            ++blocks;
        }
    ASSERT_GT(blocks, 500);
    EXPECT_LT(std::fabs(apart / blocks), 0.2) << "rings a Half pixel counts beyond the full-size ones, on the whole";
}

// The interior shortcut at Half: a Half pixel is flat where the full-size
// pixels it covers are. Its four taps reach as far into the full-size layer,
// but a Half glass holds an edge blurred over twice the full-size layer's
// pixels; read as it is, a tap near a rounded edge fell short of full coverage
// a pixel further in, and the flat middle of the glass shrank.
TEST(LiquidSurface, TheInteriorShortcutAtHalfSetsInWhereTheFullSizeLayers) {
    constexpr int kFull = 128, kHalf = kFull / 2;
    LensScene s = MakeLensScene(kPixelArgbFloat, kFull, 56.3);
    s.rs.distortMode = 1;
    s.rs.smoothness = 0.05;  // 20 rings
    TestWorld half = MakeTestWorld(kPixelArgbFloat, kHalf, kHalf, [&](int x, int y) {
        double a = 0;
        for (int v = 0; v < 2; ++v)
            for (int u = 0; u < 2; ++u) a += s.glass.At(2 * x + u, 2 * y + v).a / 4;
        return RefPixel{a, 0.5, 0.5, 0.5};
    });
    RenderSettings rh = s.rs;
    rh.glassWorld = &half.world;
    rh.glassWidth = rh.glassHeight = rh.outputWidth = rh.outputHeight = kHalf;
    rh.pxs = 0.5;
    rh.shapeCx = rh.shapeCy = (s.rs.shapeCx + 0.5) / 2 - 0.5;
    rh.halfW = rh.halfH = rh.minHalf = s.rs.halfW / 2;
    const auto flat = [](const RenderSettings& rs, int x, int y) {
        LiquidPixel p = BeginLiquidPixel(rs, x, y, Rgb{0, 0, 0});
        LiquidSurface(rs, p);
        return p.flat;
    };
    int blocks = 0, apart = 0;
    for (int y = 0; y < kHalf; ++y)
        for (int x = 0; x < kHalf; ++x) {
            int fullFlat = 0;
            for (int v = 0; v < 2; ++v)
                for (int u = 0; u < 2; ++u) fullFlat += flat(s.rs, 2 * x + u, 2 * y + v) ? 1 : 0;
            if (fullFlat != 0 && fullFlat != 4) continue;  // the block straddles the boundary
            ++blocks;
            if (flat(rh, x, y) != (fullFlat == 4)) ++apart;
        }
    ASSERT_GT(blocks, 3000);
    EXPECT_LE(apart, blocks / 500) << apart << " of " << blocks << " Half pixels flat where the full-size ones are not, or not where they are";
}

// The rim at Half, across a straight edge: the host's Half pixel is the mean
// of the full-size pixels across it, the outer one part-covered, the inner
// one fuller. The Fresnel rim brightens steeply as the coverage falls (and the
// brightness cap rises with it), so the full-size layer's outer pixel is a
// bright line; the rim and cap taken once at the Half pixel's mean coverage
// were a dimmer, grey line, up to 38 levels darker. For the same surface, the
// Half pixel's colour (premultiplied) is the full-size pixels' averaged,
// shaded one by one, within a few levels (what is left: the reflection's
// share, which takes the coverage in as well, and pixels capped on one side).
TEST(LiquidReflections, TheRimAtHalfIsTheFullSizePixelsAcrossItAveraged) {
    LensScene s = LiquidScene();
    UseField(s);
    // Liquid Glass as the mode sets it; a bright rim, no reflection.
    s.rs.refractionIndex = 1.05;
    s.rs.thickness = 0.5;
    s.rs.smoothness = 0.1;
    s.rs.fresnelIntensity = 4.0;
    s.rs.fresnelWidth = 0.4;
    s.rs.rimWrap = 1.0;
    s.rs.studioRefl = 0.5;
    RenderSettings rh = s.rs;
    rh.pxs = 0.5;
    // The colour of a pixel of coverage a, surface normal n, after the rim and
    // the cap, premultiplied.
    const auto shaded = [&](const RenderSettings& rs, double a, const Normal3& n) {
        LiquidPixel p = BeginLiquidPixel(rs, 8, 32, Rgb{0, 0, 0});
        p.coverage = a;
        p.slope = p.normal = n;
        p.flat = false;
        p.colour = {0.2, 0.3, 0.4};
        LiquidReflections(rs, p);
        CapLiquidBrightness(LiquidBrightnessCapOnFrame(rs, a), p.colour);
        return Rgb{a * p.colour.r, a * p.colour.g, a * p.colour.b};
    };
    struct Case {
        double outer, inner;  // the full-size pixels' coverages
    };
    for (const double nz : {0.05, 0.3, 0.7})
        for (const Case& k : {Case{0.0, 0.3}, Case{0.0, 0.8}, Case{0.3, 1.0}, Case{0.8, 1.0}}) {
            const Normal3 n{-std::sqrt(1 - nz * nz), 0, nz};
            const Rgb o = shaded(s.rs, k.outer, n), i = shaded(s.rs, k.inner, n);
            const Rgb h = shaded(rh, (k.outer + k.inner) / 2, n);
            EXPECT_NEAR(255 * h.r, 255 * (o.r + i.r) / 2, 6) << "nz " << nz << ", " << k.outer << " | " << k.inner;
            EXPECT_NEAR(255 * h.g, 255 * (o.g + i.g) / 2, 6) << "nz " << nz << ", " << k.outer << " | " << k.inner;
            EXPECT_NEAR(255 * h.b, 255 * (o.b + i.b) / 2, 6) << "nz " << nz << ", " << k.outer << " | " << k.inner;
        }
}

// The interior shortcut (no slope deep inside fully covered glass) sets in
// over the last 0.02 of coverage at the pixel and its four taps N away, not
// at one coverage: the rings here see a hole that the four taps miss, and a
// tap of one 8-bit level more or less must not switch their slope on or off.
TEST(LiquidSurface, TheInteriorShortcutSetsInWithoutAStep) {
    constexpr int kSize = 128, c = 64, N = 15;
    LensScene s = LiquidScene();
    s.rs.thickness = 0.1;
    s.rs.smoothness = 0.1;  // N = 15, no field
    auto at = [&](double q) {
        s.glass = MakeTestWorld(kPixelArgbFloat, kSize, kSize, [&](int x, int y) {
            const bool hole = x >= c + 6 && x < c + 10 && y > c - 10 && y <= c - 6;
            const bool tap = (x == c + N || x == c + N + 1) && (y == c || y == c + 1);
            return RefPixel{hole ? 0.0 : (tap ? q : 1.0), 0.5, 0.5, 0.5};
        });
        s.rs.glassWorld = &s.glass.world;
        s.rs.glassWidth = s.rs.glassHeight = kSize;
        LiquidPixel p = BeginLiquidPixel(s.rs, c, c, Rgb{0, 0, 0});
        LiquidSurface(s.rs, p);
        EXPECT_EQ(p.rings, N);
        return p;
    };
    const LiquidPixel rings = at(0.98), full = at(1.0);
    EXPECT_FALSE(rings.flat);
    EXPECT_TRUE(full.flat);
    EXPECT_EQ(full.slope.x, 0.0);
    EXPECT_EQ(full.slope.y, 0.0);
    const double slope = std::hypot(rings.slope.x, rings.slope.y);
    ASSERT_GT(slope, 0.01);
    // Below the ramp the rings alone.
    EXPECT_NEAR(std::hypot(at(0.95).slope.x, at(0.95).slope.y), slope, 0.01 * slope);
    LiquidPixel last = at(0.97);
    for (int i = 1; i <= 60; ++i) {
        const LiquidPixel p = at(0.97 + 0.0005 * i);
        EXPECT_LT(std::hypot(p.slope.x - last.slope.x, p.slope.y - last.slope.y), 0.06 * slope)
            << "tap coverage " << 0.97 + 0.0005 * i;
        last = p;
    }
}

TEST(LiquidSurface, CustomRoundnessSetsTheDomeShare) {
    LensScene s = LiquidScene();
    s.rs.smoothness = 0.0;  // no dome mix without Custom
    LiquidPixel p = BeginLiquidPixel(s.rs, 40, 31, Rgb{0, 0, 0});
    LiquidSurface(s.rs, p);
    EXPECT_EQ(p.normal.x, p.slope.x);
    s.rs.edgeRoundnessMode = 2;
    s.rs.roundness = 100.0;
    LiquidPixel q = BeginLiquidPixel(s.rs, 40, 31, Rgb{0, 0, 0});
    LiquidSurface(s.rs, q);
    EXPECT_NE(q.normal.x, q.slope.x);
    EXPECT_NEAR(q.normal.x * q.normal.x + q.normal.y * q.normal.y + q.normal.z * q.normal.z, 1.0,
                1e-9);
}

// ---- Refraction -----------------------------------------------------------

TEST(LiquidRefraction, FlipMirrorsTheSamplePointThroughTheCore) {
    LensScene s = LiquidScene();
    LiquidPixel p = BeginLiquidPixel(s.rs, 40, 36, Rgb{0, 0, 0});
    LiquidSurface(s.rs, p);
    LiquidPixel f = p;
    LiquidRefraction(s.rs, p);
    s.rs.flipX = 1;
    LiquidRefraction(s.rs, f);
    EXPECT_NEAR(f.offX, -2.0 * p.dx - p.offX, 1e-9);
    EXPECT_NEAR(f.offY, p.offY, 1e-12);
    EXPECT_NEAR(f.sx, (40 + f.offX) * f.bgScale, 1e-9);
}

// Across an alpha edge of the background the glass bends less; the border of
// the background world is no such edge, the background continues past it.
TEST(LiquidRefraction, TheBackgroundsBorderIsNoAlphaEdge) {
    LensScene s = LiquidScene();
    TestWorld wide = MakeConstantWorld(kPixelArgbFloat, 120, 64, {1.0, 0.5, 0.5, 0.5});
    TestWorld narrow = MakeConstantWorld(kPixelArgbFloat, 42, 64, {1.0, 0.5, 0.5, 0.5});
    TestWorld cut = MakeTestWorld(kPixelArgbFloat, 120, 64, [](int x, int) {
        return RefPixel{x < 42 ? 1.0 : 0.0, 0.5, 0.5, 0.5};
    });
    auto offset = [&s](TestWorld& back) {
        s.rs.backgroundWorld = &back.world;
        s.rs.backgroundFormat = back.code;
        LiquidPixel p = BeginLiquidPixel(s.rs, 40, 36, Rgb{0, 0, 0});  // 3 pixels beside column 43
        LiquidSurface(s.rs, p);
        LiquidRefraction(s.rs, p);
        return std::pair{p.offX, p.offY};
    };
    const auto [wx, wy] = offset(wide);
    ASSERT_GT(std::hypot(wx, wy), 0.5);
    const auto [nx, ny] = offset(narrow);
    EXPECT_EQ(nx, wx);
    EXPECT_EQ(ny, wy);
    const auto [cx, cy] = offset(cut);
    EXPECT_LT(std::hypot(cx, cy), 0.9 * std::hypot(wx, wy));
}

// ---- Backdrop -------------------------------------------------------------

TEST(LiquidBackdrop, RouteChoice) {
    using R = LiquidBackdropRoute;
    struct Case {
        double frost;
        bool bg;
        double prism, t;
        R route;
    };
    for (const Case& k : {Case{0.6, false, 0.0, 0.0, R::kFrosted}, Case{0.5, true, 0.5, 10, R::kPrismLine},
                          Case{0.0, false, 0.5, 10, R::kSharp}, Case{0.0, true, 0.005, 10, R::kSharp},
                          Case{0.0, true, 0.1, 0.25, R::kSharp}}) {
        EXPECT_EQ(LiquidRouteFor(k.frost, k.bg, k.prism, k.t), k.route)
            << k.frost << " " << k.bg << " " << k.prism << " " << k.t;
    }
}

TEST(LiquidBackdrop, TapLimits) {
    struct Frost {
        double rf;
        bool bg, high;
        int n;
    };
    for (const Frost& k : {Frost{50, false, true, 1}, Frost{1, true, false, 24}, Frost{12, true, false, 26},
                           Frost{13, true, false, 96}, Frost{100, true, false, 192},
                           Frost{100, true, true, 380}, Frost{1000, true, true, 640}}) {
        EXPECT_EQ(LiquidFrostTapCount(k.rf, k.bg, k.high), k.n) << k.rf;
    }
    struct Line {
        double t, q;
        int n;
    };
    for (const Line& k : {Line{5, 1.0, 17}, Line{30, 1.0, 27}, Line{100, 1.0, 48}, Line{100, 0.5, 24},
                          Line{5, 0.5, 12}}) {
        EXPECT_EQ(LiquidPrismLineTapCount(k.t, k.q), k.n) << k.t << " " << k.q;
    }
    struct Sharp {
        double A, rd, q;
        int n;
    };
    for (const Sharp& k : {Sharp{3.5, 9, 0.8, 10}, Sharp{3.5, 9, 0.5, 8}, Sharp{3.5, 9, 0.2, 6},
                           Sharp{12, 20, 1.0, 72}, Sharp{0.5, 20, 1.0, 24}, Sharp{12, 0.16, 1.0, 4},
                           Sharp{12, 3, 1.0, 9}}) {
        EXPECT_EQ(LiquidSharpTapCount(k.A, k.rd, k.q), k.n) << k.A << " " << k.rd << " " << k.q;
    }
}

// Fault: a float background may read below -1/255; the correction's
// denominator (plain + 1/255) then reached zero or went negative.
TEST(LiquidBackdrop, SpectralCorrectionNeverDividesByZero) {
    const double e = 1.0 / 255.0;
    Rgb c{0.5, 0.5, 0.5};
    ApplySpectralCorrection(Rgb{0.2, 0.2, 0.2}, Rgb{-e, -0.5, -e}, c);
    for (double v : {c.r, c.g, c.b}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.5 * 0.51 - 1e-12);
        EXPECT_LE(v, 0.5 * 2.4 + 1e-12);
    }
    // The denominator is floored at 1/255: a plain read of -0.5/255 counts as 0
    // there, so a spectral read of 0 leaves the colour as it is (unfloored the
    // ratio would be 2), and equal reads of exactly -1/255 give 0 / (1/255).
    Rgb floored{0.5, 0.5, 0.5};
    ApplySpectralCorrection(Rgb{0.0, -e, 0.0}, Rgb{-0.5 * e, -e, -0.9999 * e}, floored);
    EXPECT_NEAR(floored.r, 0.5, 1e-12);
    EXPECT_NEAR(floored.g, 0.5 * (0.7 * 0.3 + 0.3), 1e-12);
    EXPECT_NEAR(floored.b, 0.5, 1e-12);
    Rgb same{0.4, 0.3, 0.2};
    ApplySpectralCorrection(Rgb{0.7, 0.1, 0.0}, Rgb{0.7, 0.1, 0.0}, same);
    EXPECT_NEAR(same.r, 0.4, 1e-12);
    EXPECT_NEAR(same.b, 0.2, 1e-12);
    Rgb hi{1.0, 1.0, 1.0};
    ApplySpectralCorrection(Rgb{10.0, 0.0, std::numeric_limits<double>::quiet_NaN()},
                            Rgb{0.1, 1.0, 0.5}, hi);
    EXPECT_NEAR(hi.r, 0.7 * 3 + 0.3, 1e-12);  // ratio held at 3
    EXPECT_NEAR(hi.g, 0.7 * 0.3 + 0.3, 1e-12);  // and at 0.3
    EXPECT_NEAR(hi.b, 0.7 * 0.3 + 0.3, 1e-12);  // a NaN ratio counts as 0.3
}

TEST(LiquidBackdrop, FrostedPrismAndSharpRoutesStayInRange) {
    TestWorld back = Gradient(kPixelArgbFloat);
    struct Setup {
        double roughness, glassBlur, prism, ca, q;
    };
    for (const Setup& k : {Setup{0.5, 0, 0, 0, 1.0}, Setup{0, 0.4, 0, 20, 0.5}, Setup{0.3, 0, 0.3, 0, 0.5},
                           Setup{0, 0, 0.3, 0, 1.0}, Setup{0, 0, 0.3, 0, 0.3}, Setup{0, 0, 0, 40, 1.0}}) {
        LensScene s = LiquidScene();
        s.rs.backgroundWorld = &back.world;
        s.rs.backgroundFormat = back.code;
        s.rs.roughness = k.roughness;
        s.rs.glassBlur = k.glassBlur;
        s.rs.prism = k.prism;
        s.rs.chromaticAberration = k.ca;
        s.rs.qualityFactor = k.q;
        for (int y = 4; y < 60; y += 5)
            for (int x = 4; x < 60; x += 5) {
                const PF_PixelFloat p = LiquidFloat(s.rs, x, y);
                for (float v : {p.red, p.green, p.blue}) ASSERT_TRUE(v >= 0.0f && v <= p.alpha + 1e-6f);
            }
    }
}

// ---- Reflections ----------------------------------------------------------

// Fault: coverage above 1 (16-bit alpha above 32768) must not make the rim NaN.
TEST(LiquidReflections, RimStaysFiniteForCoverageAboveOne) {
    for (double a : {1.0, 1.0001, 1.5, 2.0}) {
        for (double nz : {1.0, 0.5, 0.0}) {
            const double nx = std::sqrt(1 - nz * nz);
            const double r = RimHighlight<double>(nx, 0, nz, a, 0.6, 0.3, 1.5, 1.2, 0, 1, 0.5, 0.4);
            EXPECT_TRUE(std::isfinite(r)) << a << " " << nz;
            EXPECT_GE(r, 0.0);
        }
    }
    EXPECT_EQ(RimHighlight<double>(1, 0, 0, 1, 0.6, 0.3, 1.5, 0.001, 0, 1, 0.5, 0.4), 0.0);
}

TEST(LiquidReflections, FresnelWeightGainAndPrismSteps) {
    EXPECT_NEAR(LiquidFresnelF0(1.5), 0.04, 1e-12);
    EXPECT_EQ(LiquidFresnelF0(1.0), 0.0);
    const double F0 = 0.04;
    const double headOn = 0.95 * (F0 * F0 * (3 - 2 * F0)) + 0.05;
    EXPECT_NEAR(LiquidReflectionWeight(Normal3{0, 0, 1}, F0, 0.0), headOn, 1e-12);
    EXPECT_NEAR(LiquidReflectionWeight(Normal3{1, 0, 0}, F0, 0.0), 1.0, 1e-12);
    // The rim wrap only raises the weight near the rim.
    EXPECT_NEAR(LiquidReflectionWeight(Normal3{0, 0, 1}, F0, 1.0), headOn, 1e-12);
    EXPECT_NEAR(LiquidReflectionWeight(Normal3{0.99, 0, 0.141}, F0, 1.0),
                std::max(0.85, LiquidReflectionWeight(Normal3{0.99, 0, 0.141}, F0, 0.0)), 0.02);

    LensScene s = LiquidScene();
    s.rs.fresnelIntensity = 0.7;
    EXPECT_EQ(LiquidReflectionGain(s.rs, 0.2, 30, 30), 0.7);
    s.rs.fresnelIntensity = 1.5;
    EXPECT_NEAR(LiquidReflectionGain(s.rs, 1.0, 30, 30), 1.0, 1e-12);  // head-on: no excess
    EXPECT_NEAR(LiquidReflectionGain(s.rs, 0.0, 30, 30), 1.5, 1e-12);
    UseField(s);  // on the shape's edge the excess applies in full
    EXPECT_NEAR(LiquidReflectionGain(s.rs, 1.0, 0, 0), 1.5, 1e-12);

    EXPECT_EQ(LiquidPrismReflectionSteps(1.0), 11);
    EXPECT_EQ(LiquidPrismReflectionSteps(0.999), 7);
    EXPECT_NEAR(LiquidPrismEdgeWeight(1.0, 0.5), 0.075, 1e-12);
    EXPECT_NEAR(LiquidPrismEdgeWeight(1.0, 3.0), 0.15, 1e-12);
    EXPECT_NEAR(LiquidPrismEdgeWeight(0.02, 0.0), std::pow(0.98, 1.45), 1e-12);
}

TEST(LiquidReflections, NoReflectionWithoutSources) {
    LensScene s = LiquidScene();
    s.rs.studioOff = 1;
    s.rs.fresnelIntensity = 0.0;
    LiquidPixel p = BeginLiquidPixel(s.rs, 40, 33, Rgb{0, 0, 0});
    LiquidSurface(s.rs, p);
    p.colour = {0.3, 0.4, 0.5};
    LiquidReflections(s.rs, p);
    EXPECT_EQ(p.colour.r, 0.3);
    EXPECT_EQ(p.colour.b, 0.5);
    // A studio reflection replaces at most 58 % of the colour. The stage is
    // linear in the colour it is given: shading the same pixel from black and
    // from white, the difference is the share of the colour kept, 1 - 0.58 s
    // with s the clamped reflection weight. Where the weight saturates (a
    // normal turned towards the rim, a strong Fresnel gain) exactly 42 % is kept.
    s.rs.studioOff = 0;
    s.rs.studioRefl = 1.0;
    int saturated = 0, partial = 0;
    for (double fresnel : {1.0, 4.0}) {
        s.rs.fresnelIntensity = fresnel;
        for (double nz = 1.0; nz > 0.0; nz -= 0.05) {
            LiquidPixel q = BeginLiquidPixel(s.rs, 40, 33, Rgb{0, 0, 0});
            LiquidSurface(s.rs, q);
            q.normal = {0.8 * std::sqrt(1 - nz * nz), -0.6 * std::sqrt(1 - nz * nz), nz};
            LiquidPixel white = q;
            q.colour = {0.0, 0.0, 0.0};
            white.colour = {1.0, 1.0, 1.0};
            LiquidReflections(s.rs, q);
            LiquidReflections(s.rs, white);
            for (double kept : {white.colour.r - q.colour.r, white.colour.g - q.colour.g, white.colour.b - q.colour.b}) {
                ASSERT_GE(kept, 0.42 - 1e-12) << fresnel << " " << nz;
                ASSERT_LE(kept, 1.0 + 1e-12) << fresnel << " " << nz;
            }
            const double kept = white.colour.r - q.colour.r;
            saturated += std::fabs(kept - 0.42) < 1e-12;
            partial += kept > 0.43 && kept < 0.99;
        }
    }
    EXPECT_GT(saturated, 3);
    EXPECT_GT(partial, 3);
}

TEST(LiquidReflections, OutlineBandColoursTheEdge) {
    LensScene s = LiquidScene();
    UseField(s);
    const double c = s.Centre();
    const int x = static_cast<int>(c + s.radius - 2), y = static_cast<int>(c);
    const PF_PixelFloat plain = LiquidFloat(s.rs, x, y);
    s.rs.outlineWidth = 4.0;
    s.rs.outlineOpacity = 1.0;
    s.rs.outlineColor[0] = 1.0;
    const PF_PixelFloat lined = LiquidFloat(s.rs, x, y);
    EXPECT_EQ(plain.alpha, lined.alpha);
    EXPECT_GT(lined.red - lined.green, plain.red - plain.green + 0.05f);
    // Deep inside the band has nothing to draw.
    const PF_PixelFloat centre = LiquidFloat(s.rs, static_cast<int>(c), static_cast<int>(c));
    s.rs.outlineOpacity = 0.0;
    EXPECT_EQ(centre.red, LiquidFloat(s.rs, static_cast<int>(c), static_cast<int>(c)).red);
}

// ---- Whole kernel -----------------------------------------------------------

TEST(LiquidKernel, HostileFloatInputStaysInRange) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    TestWorld glass = MakeTestWorld(kPixelArgbFloat, 12, 12, [&](int x, int y) {
        const double a[5] = {nan, inf, 1.0, -1.0, 1e30};
        return RefPixel{a[(x + y) % 5], nan, inf, -inf};
    });
    TestWorld back = MakeTestWorld(kPixelArgbFloat, 12, 12, [&](int x, int) {
        const double v[4] = {nan, inf, -1.0, 1e30};
        return RefPixel{x % 3 ? 1.0 : nan, v[x % 4], v[(x + 1) % 4], -1.0};
    });
    TestWorld back2 = Gradient(kPixelArgbFloat);
    for (int variant = 0; variant < 3; ++variant) {
        LensScene s = LiquidScene();
        UseField(s);
        s.rs.perShapeField = 1;
        if (variant < 2) {
            s.rs.glassWorld = &glass.world;
            s.rs.glassWidth = s.rs.glassHeight = 12;
        }
        s.rs.backgroundWorld = variant == 1 ? &back2.world : &back.world;
        s.rs.backgroundFormat = kPixelArgbFloat;
        s.rs.fresnelIntensity = 1.5;
        s.rs.dropShadow = 0.5;
        s.rs.causticsIntensity = 0.5;
        s.rs.chromaticAberration = 30;
        s.rs.roughness = variant == 2 ? 0.4 : 0.0;
        s.rs.prism = 0.3;
        s.rs.studioRefl = 0.5;
        s.rs.specular = 50;
        s.rs.glassTint = 1.0;
        if (variant == 0) {
            s.rs.thickness = nan;
            s.rs.smoothness = inf;
            s.rs.refractionIndex = nan;
        }
        PF_PixelFloat in{float(nan), float(nan), float(inf), float(-inf)};
        for (int y = -2; y < 66; y += variant == 2 ? 3 : 1)
            for (int x = -2; x < 66; x += variant == 2 ? 3 : 1) {
                PF_PixelFloat out{};
                IterLiquidFloat(&s.rs, x, y, &in, &out);
                for (float v : {out.alpha, out.red, out.green, out.blue})
                    ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << variant << ": " << x << "," << y;
            }
    }
}

TEST(LiquidKernel, SixteenBitCoverageAboveOneIsFinite) {
    TestWorld glass = MakeConstantWorld(kPixelArgb16, 16, 16, RefPixel{1, 0.5, 0.5, 0.5});
    // Words above 32768 read as coverage above 1.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint16_t w = 60000;
            std::memcpy(glass.buffer.data() + (y * 16 + x) * 8, &w, 2);
        }
    LensScene s = LiquidScene();
    s.rs.glassWorld = &glass.world;
    s.rs.glassFormat = kPixelArgb16;
    s.rs.glassWidth = s.rs.glassHeight = 16;
    s.rs.fresnelIntensity = 2.0;
    s.rs.studioRefl = 0.5;
    s.rs.specular = 80;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const PF_PixelFloat p = LiquidFloat(s.rs, x, y);
            ASSERT_EQ(p.alpha, 1.0f);
            for (float v : {p.red, p.green, p.blue}) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
        }
}

TEST(LiquidKernel, DepthsAgreeWithinOneStep) {
    TestWorld back = Gradient(kPixelArgbFloat);
    LensScene s = BusyLiquidScene(back);
    const int w = 64, h = 64;
    const auto p8 = RenderAll<PF_Pixel8>(IterLiquid8, s.rs, w, h);
    const auto p16 = RenderAll<PF_Pixel16>(IterLiquid16, s.rs, w, h);
    const auto pf = RenderAll<PF_PixelFloat>(IterLiquidFloat, s.rs, w, h);
    int inside = 0;
    for (size_t i = 0; i < pf.size(); ++i) {
        ASSERT_NEAR(p8[i].alpha / 255.0, pf[i].alpha, 1.0 / 255 + 1e-6) << i;
        ASSERT_NEAR(p8[i].red / 255.0, pf[i].red, 1.0 / 255 + 1e-6) << i;
        ASSERT_NEAR(p8[i].blue / 255.0, pf[i].blue, 1.0 / 255 + 1e-6) << i;
        ASSERT_NEAR(p16[i].alpha / 32768.0, pf[i].alpha, 1.0 / 32768 + 1e-6) << i;
        ASSERT_NEAR(p16[i].green / 32768.0, pf[i].green, 1.0 / 32768 + 1e-6) << i;
        if (pf[i].alpha > 0.5f) ++inside;
    }
    EXPECT_GT(inside, 1000);
}

// The host hands every layer over at the project's depth, converted from the
// same 8-bit footage. Rendered at each depth from its own worlds and source
// pixels, with the glass tint reading the source and the spectral dispersion
// reading a greenish backdrop whose green guard is met at places, the frames
// agree within one 8-bit level.
TEST(LiquidKernel, DepthsAgreeWhenEveryWorldAndTheTintSourceHaveThatDepth) {
    constexpr int kPadBg = 20, kBg = 64 + 2 * kPadBg;
    // 8-bit footage values: red and blue 155, green 185 to 191 in slow steps, so
    // that the spectral green crosses its guard (green above 1.18 x 155 + 5.1 =
    // 188) between neighbouring taps again and again.
    auto footage = [](int x, int y) {
        return RefPixel{1, 155 / 255.0, (185 + (x / 5 + y / 7) % 7) / 255.0, 155 / 255.0};
    };
    auto sourceColour = [](int x, int y) {
        return RefPixel{1, ((x * 5) % 256) / 255.0, ((y * 3) % 256) / 255.0, (((x + y) * 2) % 256) / 255.0};
    };
    struct Frame {
        std::vector<double> v;  // alpha, red, green, blue in working units
    };
    auto render = [&](int32_t code) {
        LensScene s = MakeLensScene(code);
        // The glass from 8-bit coverage too.
        s.glass = MakeTestWorld(code, 64, 64, [&](int x, int y) {
            const double a = std::lround(DiscCoverage(x, y, s.Centre(), s.radius) * 255) / 255.0;
            return RefPixel{a, 0.5, 0.5, 0.5};
        });
        s.rs.glassWorld = &s.glass.world;
        UseField(s);
        s.rs.distortMode = 1;
        s.rs.perShapeField = 1;
        TestWorld back = MakeTestWorld(code, kBg, kBg, footage);
        s.rs.backgroundWorld = &back.world;
        s.rs.backgroundFormat = code;
        s.rs.bgOffsetX = s.rs.bgOffsetY = kPadBg;
        s.rs.chromaticAberration = 2.0;
        s.rs.glassTint = 0.6;
        s.rs.qualityFactor = 0.65;
        const TestWorld source = MakeTestWorld(code, 64, 64, sourceColour);
        Frame f;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t* in = static_cast<const uint8_t*>(source.world.data) + y * source.world.rowbytes +
                                    x * PixelBytesOf(code);
                double px[4];
                if (code == kPixelArgb8) {
                    PF_Pixel8 i8, o8{};
                    std::memcpy(&i8, in, sizeof i8);
                    IterLiquid8(&s.rs, x, y, &i8, &o8);
                    const double v[4] = {o8.alpha / 255.0, o8.red / 255.0, o8.green / 255.0, o8.blue / 255.0};
                    std::copy(v, v + 4, px);
                } else if (code == kPixelArgb16) {
                    PF_Pixel16 i16, o16{};
                    std::memcpy(&i16, in, sizeof i16);
                    IterLiquid16(&s.rs, x, y, &i16, &o16);
                    const double v[4] = {o16.alpha / 32768.0, o16.red / 32768.0, o16.green / 32768.0,
                                         o16.blue / 32768.0};
                    std::copy(v, v + 4, px);
                } else {
                    PF_PixelFloat iF, oF{};
                    std::memcpy(&iF, in, sizeof iF);
                    IterLiquidFloat(&s.rs, x, y, &iF, &oF);
                    const double v[4] = {oF.alpha, oF.red, oF.green, oF.blue};
                    std::copy(v, v + 4, px);
                }
                f.v.insert(f.v.end(), px, px + 4);
            }
        return f;
    };
    const Frame f8 = render(kPixelArgb8), f16 = render(kPixelArgb16), fF = render(kPixelArgbFloat);
    int tinted = 0;
    for (size_t i = 0; i < fF.v.size(); ++i) {
        ASSERT_NEAR(f8.v[i], fF.v[i], 1.0 / 255 + 1e-6) << "8-bit, pixel " << i / 4 << " channel " << i % 4;
        ASSERT_NEAR(f16.v[i], fF.v[i], 1.0 / 255) << "16-bit, pixel " << i / 4 << " channel " << i % 4;
        if (i % 4 == 1 && fF.v[i - 1] > 0.99) ++tinted;
    }
    EXPECT_GT(tinted, 1000);
}

TEST(LiquidKernel, ThreadsDoNotChangeABit) {
    TestWorld back = Gradient(kPixelArgb8);
    LensScene s = BusyLiquidScene(back);
    s.rs.roughness = 0.2;  // the frosted route too
    const int w = 70, h = 68;
    const auto ref = RenderAll<PF_Pixel16>(IterLiquid16, s.rs, w, h);
    std::vector<int> rows(h);
    for (int i = 0; i < h; ++i) rows[size_t(i)] = i;
    std::mt19937 rng(7);
    std::shuffle(rows.begin(), rows.end(), rng);
    std::vector<PF_Pixel16> out(ref.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&] {
            PF_Pixel16 in{};
            for (size_t i = next++; i < rows.size(); i = next++) {
                const int y = rows[i];
                for (int x = 0; x < w; ++x) IterLiquid16(&s.rs, x, y, &in, &out[size_t(y) * w + x]);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    ASSERT_EQ(0, std::memcmp(ref.data(), out.data(), ref.size() * sizeof(PF_Pixel16)));
    int shadow = 0;
    for (const PF_Pixel16& p : ref)
        if (p.alpha > 0 && p.alpha < 16000) ++shadow;
    EXPECT_GT(shadow, 20);
}

TEST(LiquidKernel, LensCoreLinesGoToTheirOwnFileTwelveForTheProcess) {
    const TempFolderForTest temp("vorel_liquid_trace");
    std::ofstream(temp.dir / "Vorel_B900.txt") << "FIELD earlier line\n";
    LensScene s = LiquidScene(kPixelArgb16);
    UseField(s);
    s.rs.perShapeField = 1;
    s.rs.traceOn = 1;
    // Every depth member draws from one allowance.
    RenderAll<PF_Pixel8>(IterLiquid8, s.rs, 64, 64);
    RenderAll<PF_Pixel16>(IterLiquid16, s.rs, 64, 64);
    RenderAll<PF_PixelFloat>(IterLiquidFloat, s.rs, 64, 64);
    FlushProfLog();

    const std::vector<std::string> lines = temp.Lines("Vorel_B900.txt");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "FIELD earlier line");  // appended, never started anew
    // Shape centre 31.5, radius max(0.94 x 24, 8) = 22.56, largest distance 24.
    const std::regex format(R"(liq px=(\d+),(\d+) d=(\d+\.\d\d) core=\d+\.\d,\d+\.\d r=\d+\.\d\d )"
                            R"(-> R=\d+\.\d \| old c=31\.5,31\.5 R=22\.6 maxD=24\.00)");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
        const int px = std::stoi(m[1]), py = std::stoi(m[2]);
        char d[32];
        std::snprintf(d, sizeof d, "%.2f", s.field[size_t(py) * 64 + px]);
        EXPECT_EQ(m[3].str(), d) << lines[i];  // the field at the pixel
    }
    // None of them went to the profiling log.
    for (const std::string& line : temp.Lines("Vorel_Prof.txt")) EXPECT_NE(line.rfind("liq ", 0), 0u) << line;
}

TEST(LiquidKernel, EntriesForwardToTheKernel) {
    LensScene s = LiquidScene();
    PF_Pixel8 in{}, a{}, b{};
    EXPECT_EQ(IterLiquid8(&s.rs, 31, 31, &in, &a), 0);
    EXPECT_EQ(ShadeLiquidPixel8(&s.rs, 31, 31, &in, &b), 0);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(a.alpha, 255);
    PF_PixelFloat f{1, 1, 1, 1};
    EXPECT_EQ(IterLiquidFloat(nullptr, 0, 0, nullptr, &f), 0);
    EXPECT_TRUE(f.alpha == 0 && f.red == 0);
    EXPECT_EQ(IterLiquid16(&s.rs, 0, 0, nullptr, nullptr), 0);
}

}  // namespace

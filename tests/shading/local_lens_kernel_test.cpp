// The local-lens kernel frame: the inside/outside decision, transparent glass,
// the drop shadow and caustics cast outside the glass, the straight-colour
// output, the six entry points, determinism across threads and row orders, and
// the mirror symmetry of a centred disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shading/kernel_entry_points.h"
#include "shading/local_lens_kernel.h"
#include "shading/soft_shadow.h"
#include "shading/stage_vectors.h"
#include "shading/stage_diagnostics.h"
#include "shell/diagnostics.h"
#include "tests/shading/lens_scene.h"
#include "tests/shading/trace_files.h"

namespace {

template <class Pixel>
using IterFn = PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*);

// Runs a pixel function over a w x h output the way the host iteration does.
template <class Pixel>
std::vector<Pixel> RenderRows(IterFn<Pixel> fn, RenderSettings& rs, int w, int h,
                              const std::vector<int>& rows) {
    std::vector<Pixel> out(static_cast<size_t>(w) * h);
    std::memset(static_cast<void*>(out.data()), 0xAB, out.size() * sizeof(Pixel));
    Pixel in{};
    for (int y : rows)
        for (int x = 0; x < w; ++x) EXPECT_EQ(fn(&rs, x, y, &in, &out[size_t(y) * w + x]), 0);
    return out;
}

std::vector<int> AllRows(int h) {
    std::vector<int> rows(static_cast<size_t>(h));
    for (int i = 0; i < h; ++i) rows[size_t(i)] = i;
    return rows;
}

PF_PixelFloat ShadeFloat(RenderSettings& rs, int x, int y) {
    PF_PixelFloat in{}, out{-1, -1, -1, -1};
    EXPECT_EQ(IterLocalLensFloat(&rs, x, y, &in, &out), 0);
    return out;
}

TEST(LocalLensKernel, TransparentGlassIsTransparentAtEveryDepth) {
    for (int32_t code : kSupportedCodes) {
        TestWorld empty = MakeConstantWorld(code, 40, 30, {0, 0.7, 0.7, 0.7});
        LensScene s = MakeLensScene();
        s.rs.glassWorld = &empty.world;
        s.rs.glassFormat = code;
        s.rs.glassOffsetX = -5;  // the output is larger than the glass on every side
        s.rs.glassOffsetY = 7;
        const int w = 60, h = 50;
        for (const PF_Pixel8& p : RenderRows<PF_Pixel8>(IterLocalLens8, s.rs, w, h, AllRows(h)))
            ASSERT_TRUE(p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0) << code;
        for (const PF_Pixel16& p : RenderRows<PF_Pixel16>(IterLocalLens16, s.rs, w, h, AllRows(h)))
            ASSERT_TRUE(p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0) << code;
        for (const PF_PixelFloat& p :
             RenderRows<PF_PixelFloat>(IterLocalLensFloat, s.rs, w, h, AllRows(h)))
            ASSERT_TRUE(p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0) << code;
    }
}

TEST(LocalLensKernel, CoverageThresholdAndWorldBounds) {
    EXPECT_TRUE(LensPixelInsideGlass(0.004));
    EXPECT_FALSE(LensPixelInsideGlass(0.0039));
    EXPECT_FALSE(LensPixelInsideGlass(std::numeric_limits<double>::quiet_NaN()));

    // Float coverage holds the two values exactly enough to sit either side of 0.004.
    TestWorld glass = MakeTestWorld(kPixelArgbFloat, 8, 8, [](int x, int) {
        return RefPixel{x == 1 ? 0.004 : (x == 2 ? 0.0039 : 1.0), 0, 0, 0};
    });
    TestWorld back = MakeConstantWorld(kPixelArgb8, 64, 64, {1, 0.2, 0.4, 0.6});
    LensScene s = MakeLensScene();
    s.rs.glassWorld = &glass.world;
    s.rs.glassWidth = s.rs.glassHeight = 8;
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    s.rs.glassOffsetX = 2;  // output x = glass x + 2

    s.rs.clarity = 1.0;  // no absorption: the colour is the backdrop times the light gain
    const PF_PixelFloat in = ShadeFloat(s.rs, 3, 4);
    EXPECT_NEAR(in.alpha, 0.004, 1e-6);
    // Straight colour, not scaled by alpha: within the light gain of the backdrop.
    EXPECT_GE(in.red, 0.84 * back.At(0, 0).r - 1e-6);
    EXPECT_LE(in.red, 1.10 * back.At(0, 0).r + 0.01);
    EXPECT_NEAR(in.red / in.blue, back.At(0, 0).r / back.At(0, 0).b, 0.01);
    const PF_PixelFloat out = ShadeFloat(s.rs, 4, 4);
    EXPECT_TRUE(out.alpha == 0 && out.red == 0 && out.green == 0 && out.blue == 0);
    // The faintest 8-bit coverage, 1/255, lies below the threshold.
    TestWorld faint = MakeConstantWorld(kPixelArgb8, 8, 8, {1.0 / 255, 0, 0, 0});
    s.rs.glassWorld = &faint.world;
    s.rs.glassFormat = faint.code;
    EXPECT_EQ(ShadeFloat(s.rs, 4, 4).alpha, 0.0f);
    s.rs.glassWorld = &glass.world;
    s.rs.glassFormat = glass.code;

    // Full coverage right next to the world: positions off the world are outside.
    for (const auto& xy : {std::pair{1, 4}, std::pair{10, 4}, std::pair{5, -1}, std::pair{5, 8}}) {
        EXPECT_EQ(ShadeFloat(s.rs, xy.first, xy.second).alpha, 0.0f) << xy.first << "," << xy.second;
    }
    // Fully covered, no edge light: alpha exactly full scale.
    PF_Pixel8 in8{}, out8{};
    IterLocalLens8(&s.rs, 7, 4, &in8, &out8);
    EXPECT_EQ(out8.alpha, 255);
    // A missing context or output is tolerated.
    EXPECT_EQ(IterLocalLens8(nullptr, 0, 0, &in8, &out8), 0);
    EXPECT_EQ(out8.alpha, 0);
    EXPECT_EQ(IterLocalLens8(&s.rs, 0, 0, &in8, nullptr), 0);
    // Positions at the ends of the 32-bit range do not wrap into the glass.
    s.rs.glassOffsetX = INT32_MAX;
    s.rs.glassOffsetY = INT32_MIN;
    IterLocalLens8(&s.rs, INT32_MIN, INT32_MAX, &in8, &out8);
    EXPECT_EQ(out8.alpha, 0);
}

TEST(LocalLensKernel, HostNaNsNeverReachThePixel) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    TestWorld glass = MakeTestWorld(kPixelArgbFloat, 8, 8, [&](int x, int) {
        return RefPixel{x < 2 ? nan : (x < 4 ? inf : 1.0), nan, inf, -inf};
    });
    TestWorld back = MakeTestWorld(kPixelArgbFloat, 8, 8, [&](int x, int) {
        return RefPixel{1, x % 2 ? nan : inf, -inf, nan};
    });
    LensScene s = MakeLensScene();
    s.rs.glassWorld = &glass.world;
    s.rs.glassWidth = s.rs.glassHeight = 8;
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    s.rs.fresnelIntensity = 1.0;
    s.rs.dropShadow = 0.5;
    s.rs.causticsIntensity = 0.5;
    s.rs.thickness = nan;
    s.rs.smoothness = inf;
    PF_PixelFloat in{float(nan), float(nan), float(inf), float(-inf)};
    for (int y = -2; y < 10; ++y)
        for (int x = -2; x < 10; ++x) {
            PF_PixelFloat out{};
            IterLocalLensFloat(&s.rs, x, y, &in, &out);
            for (float v : {out.alpha, out.red, out.green, out.blue})
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y;
        }
}

TEST(LocalLensKernel, EdgeLightThinsOnlyTheAlpha) {
    LensScene s = MakeLensScene();
    TestWorld back = MakeConstantWorld(kPixelArgbFloat, 64, 64, {1, 0.8, 0.6, 0.4});
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    UseField(s);
    int rimX = 0, y = 0;  // a partly covered pixel
    for (int yy = 0; yy < s.size; ++yy)
        for (int xx = 0; xx < s.size; ++xx)
            if (std::fabs(s.glass.At(xx, yy).a - 0.5) < 0.2) {
                rimX = xx;
                y = yy;
            }
    const double cov = s.glass.At(rimX, y).a;
    ASSERT_GT(cov, 0.1);
    ASSERT_LT(cov, 0.9);

    PF_PixelFloat plain = ShadeFloat(s.rs, rimX, y);
    EXPECT_NEAR(plain.alpha, cov, 1e-6);
    s.rs.fresnelIntensity = 2.0;
    PF_PixelFloat lit = ShadeFloat(s.rs, rimX, y);
    EXPECT_LT(lit.alpha, plain.alpha);
    EXPECT_GE(lit.alpha, cov * (1.0 - 0.24) - 1e-6);
    // Nothing to reflect (no map, studio off): the colour does not change.
    EXPECT_NEAR(lit.red, plain.red, 1e-6);
}

// The thinning is not linear in the coverage: a Half pixel an edge cuts holds
// the mean of the two full-size pixels across it (a pixel of coverage 0.9
// holds one at 0.8 and one whole; of 0.7, one at 0.4 and one whole), as the
// box-averaged full frame does, not the thinning at its own coverage.
TEST(LocalLensKernel, AHalfPixelsEdgeLightIsTheFullSizePixelsMean) {
    RenderSettings full{};
    full.fresnelIntensity = 2.0;
    full.smoothness = 0.5;
    full.thickness = 0.5;
    RenderSettings half = full;
    half.pxs = 0.5;
    const double nz = 0.6;
    const double rows[][3] = {{0.9, 0.8, 1.0}, {0.85, 0.7, 1.0}, {0.7, 0.4, 1.0}};
    for (const auto& r : rows) {
        const double mean = (EdgeLitAlpha(full, r[1], nz) + EdgeLitAlpha(full, r[2], nz)) / 2;
        EXPECT_NEAR(EdgeLitAlpha(half, r[0], nz), mean, 1e-12) << "coverage " << r[0];
        EXPECT_GT(std::fabs(EdgeLitAlpha(full, r[0], nz) - mean), 1e-3) << "coverage " << r[0];
    }
    EXPECT_EQ(EdgeLitAlpha(half, 1.0, nz), EdgeLitAlpha(full, 1.0, nz));
}

// Shadow cast by the disc to the pixel below it (the light shines from below,
// so the shadow falls upwards: choose the pixel above the disc).
struct ShadowCase {
    LensScene s = MakeLensScene();
    int x = 0, y = 0;
    double r1 = 0, r2 = 0;
    std::vector<float> plane;
    ShadowCase() {
        s.rs.dropShadow = 1.0;
        s.rs.shadowSpread = 0.25;
        s.rs.shadowDistance = 6.0;
        s.rs.thickness = 0.3;
        x = static_cast<int>(s.Centre());
        y = static_cast<int>(s.Centre() - s.radius - 3);
        r1 = AtLeast(72 * 0.25 + 8 * 0.3 + 4, 2.0);
        r2 = 48 * 0.25 + 10 * 0.3 + 6;
        plane.assign(static_cast<size_t>(200) * 200, 0.3f);
    }
    void UsePlane(double size) {
        s.rs.shadowAlpha = plane.data();
        s.rs.shadowAlphaW = s.rs.shadowAlphaH = 200;
        s.rs.shadowAlphaPad = 60;
        s.rs.shadowAlphaSize = size;
    }
};

TEST(LocalLensKernel, DropShadowReadsThePlaneOrBlursTheDisc) {
    ShadowCase c;
    c.UsePlane(SoftAlphaRadius(c.r1, c.r2));
    // Plane path: the constant plane gives s = 0.3, Z = 1.5 x 0.8 x 0.3.
    const double zPlane = 1.5 * 0.8 * 0.3;
    const PF_PixelFloat p = ShadeFloat(c.s.rs, c.x, c.y);
    EXPECT_NEAR(p.alpha, zPlane, 0.5 * (0.01 * zPlane + 0.008) * 0.4 + 1e-6);
    EXPECT_NEAR(p.red, 0.1, 1e-6);  // the shadow colour itself, not darkened
    EXPECT_NEAR(p.green, 0.2, 1e-6);
    EXPECT_NEAR(p.blue, 0.3, 1e-6);

    // A plane made for another radius is not used: the disc blur runs instead.
    c.UsePlane(SoftAlphaRadius(c.r1, c.r2) + 1.0);
    const double sDisc = SampleSoftAlpha<double>(c.s.rs.glassWorld, c.s.rs.glassFormat, c.x, c.y, c.r1, c.r2,
                                                 0.0, 1.0, 6.0, c.x, c.y, 1.0, nullptr, 0, 0, 0, 0);
    const double zDisc = Clamp01(1.5 * 0.8 * sDisc);
    ASSERT_GT(std::fabs(zDisc - zPlane), 0.05);
    const PF_PixelFloat d = ShadeFloat(c.s.rs, c.x, c.y);
    EXPECT_NEAR(d.alpha, zDisc, 0.5 * (0.01 * zDisc + 0.008) * 0.4 + 1e-6);
    EXPECT_NEAR(d.red, 0.1, 1e-6);
}

TEST(LocalLensKernel, ShadowDitherStaysWithinItsBound) {
    for (double quality : {1.0, 0.65}) {
        ShadowCase c;
        c.s.rs.qualityFactor = quality;
        c.UsePlane(SoftAlphaRadius(c.r1, c.r2));
        const double z = 1.5 * 0.8 * 0.3;
        const double bound = 0.5 * (0.01 * z + 0.008) * (quality > 0.999 ? 0.4 : 1.0);
        double lo = 1, hi = 0;
        for (int x = 0; x < 40; ++x) {
            const double a = ShadeFloat(c.s.rs, x, 2).alpha;
            EXPECT_LE(std::fabs(a - z), bound + 1e-6) << x;
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        EXPECT_GT(hi - lo, 0.5 * bound);  // it does dither
    }
    for (int i = 0; i < 1000; ++i) {
        const double n = ShadowDitherNoise<double>(i * 37 - 500, i * 11 - 300);
        ASSERT_TRUE(n >= 0.0 && n <= 1.0);
    }
    EXPECT_EQ(ShadowDitherNoise<double>(INT32_MIN, INT32_MAX),
              ShadowDitherNoise<double>(INT32_MIN, INT32_MAX));
}

TEST(LocalLensKernel, ShadowWithoutNearbyGlassIsTransparent) {
    ShadowCase c;
    EXPECT_EQ(ShadeFloat(c.s.rs, 300, 300).alpha, 0.0f);  // far from the disc
    c.s.rs.dropShadow = 0.001;                         // at the threshold: off
    EXPECT_EQ(ShadeFloat(c.s.rs, c.x, c.y).alpha, 0.0f);
}

TEST(LocalLensKernel, CausticsComeFromTheirPlaneOrTheShadowGate) {
    ShadowCase c;
    c.s.rs.dropShadow = 0.0;
    c.s.rs.causticsIntensity = 1.0;
    UseField(c.s);
    std::vector<float> caustics(static_cast<size_t>(100) * 100, 1.0f);
    // Without a caustics plane the light is gated by the soft shadow (0 here,
    // far to the side of the disc): nothing.
    const int sx = static_cast<int>(c.s.Centre() + c.s.radius + 4);
    const int sy = static_cast<int>(c.s.Centre());
    EXPECT_EQ(ShadeFloat(c.s.rs, sx, sy).alpha, 0.0f);
    // With the plane the gate is 1 and the caustic shows.
    c.s.rs.causticsField = caustics.data();
    c.s.rs.causticsFieldW = c.s.rs.causticsFieldH = 100;
    c.s.rs.causticsFieldPad = 18;
    const PF_PixelFloat lit = ShadeFloat(c.s.rs, sx, sy);
    EXPECT_GT(lit.alpha, 0.0f);
    EXPECT_GT(lit.green, 0.0f);
    // Far outside the caustics box, and without a shadow, nothing.
    c.s.rs.causticsFieldW = c.s.rs.causticsFieldH = 100;
    EXPECT_EQ(ShadeFloat(c.s.rs, 4000, 4000).alpha, 0.0f);
    // Over a background the kernel composites the caustic itself.
    TestWorld back = MakeConstantWorld(kPixelArgb8, 64, 64, {1, 0.5, 0.5, 0.5});
    c.s.rs.backgroundWorld = &back.world;
    c.s.rs.backgroundFormat = back.code;
    const PF_PixelFloat over = ShadeFloat(c.s.rs, sx, sy);
    EXPECT_GT(over.alpha, 0.0f);
    EXPECT_TRUE(std::isfinite(over.red) && over.red >= 0.0f && over.red <= 1.0f);
}

TEST(LocalLensKernel, LiquidEntriesShadeTheGlassInsteadOfCopying) {
    // The liquid set runs its own kernel: the source pixel no longer shows through.
    LensScene s = MakeLensScene();
    PF_Pixel8 in8{10, 20, 30, 40}, out8{};
    EXPECT_EQ(IterLiquid8(&s.rs, 3, 3, &in8, &out8), 0);
    EXPECT_EQ(out8.alpha, 0);  // (3, 3) lies outside the disc
    PF_PixelFloat inF{0.5f, 2.0f, -1.0f, 0.25f}, outF{};
    EXPECT_EQ(IterLiquidFloat(nullptr, 0, 0, &inF, &outF), 0);
    EXPECT_EQ(outF.red, 0.0f);
    EXPECT_EQ(IterLiquidFloat(nullptr, 0, 0, nullptr, &outF), 0);

    // Inside, over a flat backdrop with clear glass and no light: the pixel is
    // the backdrop seen through the glass, not the source; with Glass Tint 50 %
    // each channel c becomes c (s + 0.5) for the source's channel s, and the
    // float member reads its source unclamped.
    TestWorld back = MakeConstantWorld(kPixelArgbFloat, 64, 64, {1, 0.4, 0.5, 0.6});
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    s.rs.clarity = 1.0;
    const double bg[3] = {back.At(0, 0).r, back.At(0, 0).g, back.At(0, 0).b};
    in8 = PF_Pixel8{255, 51, 102, 204};  // 0.2, 0.4, 0.8
    EXPECT_EQ(IterLiquid8(&s.rs, 32, 32, &in8, &out8), 0);
    EXPECT_EQ(out8.alpha, 255);
    EXPECT_EQ(out8.red, std::lround(255 * bg[0]));
    EXPECT_EQ(out8.green, std::lround(255 * bg[1]));
    EXPECT_EQ(out8.blue, std::lround(255 * bg[2]));

    s.rs.glassTint = 0.5;
    EXPECT_EQ(IterLiquid8(&s.rs, 32, 32, &in8, &out8), 0);
    EXPECT_EQ(out8.red, std::lround(255 * bg[0] * 0.7));
    EXPECT_EQ(out8.green, std::lround(255 * bg[1] * 0.9));
    EXPECT_EQ(out8.blue, std::lround(255 * bg[2] * 1.3));

    inF = PF_PixelFloat{1.0f, 1.5f, -1.0f, 0.25f};
    EXPECT_EQ(IterLiquidFloat(&s.rs, 32, 32, &inF, &outF), 0);
    EXPECT_EQ(outF.alpha, 1.0f);
    EXPECT_NEAR(outF.red, bg[0] * 2.0, 1e-6);  // 1.5 as it is, not held at 1
    EXPECT_EQ(outF.green, 0.0f);                // a negative product, clamped by the writer
    EXPECT_NEAR(outF.blue, bg[2] * 0.75, 1e-6);
}

// A scene that exercises most paths: Crystal at High quality with its border
// smoothing, a shadow with dither, a background, a per-shape field.
LensScene BusyScene(TestWorld& back) {
    LensScene s = MakeLensScene(kPixelArgb16, 64, 22.0);
    UseField(s);
    s.rs.distortMode = 3;
    s.rs.perShapeField = 1;
    s.rs.dropShadow = 0.7;
    s.rs.shadowDistance = 5.0;
    s.rs.lightSin = 0.6;
    s.rs.lightNegCos = 0.8;
    s.rs.fresnelIntensity = 1.0;
    s.rs.bumpMode = 3;
    s.rs.bumpStrength = 0.2;
    s.rs.bumpScale = 50;
    s.rs.refractionSmoothing = 0.3;
    s.rs.glassOffsetX = -4;
    s.rs.glassOffsetY = -3;
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    return s;
}

TEST(LocalLensKernel, ThreadsAndRowOrderDoNotChangeABit) {
    TestWorld back = MakeTestWorld(kPixelArgb8, 80, 80, [](int x, int y) {
        return RefPixel{1, x / 80.0, y / 80.0, 0.5};
    });
    LensScene s = BusyScene(back);
    const int w = 72, h = 70;
    const std::vector<PF_Pixel8> ref = RenderRows<PF_Pixel8>(IterLocalLens8, s.rs, w, h, AllRows(h));

    std::vector<int> rows = AllRows(h);
    std::mt19937 rng(12345);
    std::shuffle(rows.begin(), rows.end(), rng);
    std::vector<PF_Pixel8> out(ref.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&] {
            PF_Pixel8 in{};
            for (size_t i = next++; i < rows.size(); i = next++) {
                const int y = rows[i];
                for (int x = 0; x < w; ++x) IterLocalLens8(&s.rs, x, y, &in, &out[size_t(y) * w + x]);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    ASSERT_EQ(0, std::memcmp(ref.data(), out.data(), ref.size() * sizeof(PF_Pixel8)));

    // Something was drawn both inside and outside the glass.
    int inside = 0, shadow = 0;
    for (const PF_Pixel8& p : ref) {
        if (p.alpha > 200) ++inside;
        if (p.alpha > 0 && p.alpha < 100) ++shadow;
    }
    EXPECT_GT(inside, 500);
    EXPECT_GT(shadow, 20);
}

TEST(LocalLensKernel, DepthsAgreeUpToTheirQuantisation) {
    TestWorld back = MakeTestWorld(kPixelArgbFloat, 80, 80, [](int x, int y) {
        return RefPixel{1, x / 80.0, y / 80.0, 0.5};
    });
    LensScene s = BusyScene(back);
    const int w = 64, h = 64;
    const auto p8 = RenderRows<PF_Pixel8>(IterLocalLens8, s.rs, w, h, AllRows(h));
    const auto p16 = RenderRows<PF_Pixel16>(IterLocalLens16, s.rs, w, h, AllRows(h));
    const auto pf = RenderRows<PF_PixelFloat>(IterLocalLensFloat, s.rs, w, h, AllRows(h));
    for (size_t i = 0; i < pf.size(); ++i) {
        ASSERT_NEAR(p8[i].alpha / 255.0, pf[i].alpha, 0.5 / 255 + 1e-6) << i;
        ASSERT_NEAR(p8[i].red / 255.0, pf[i].red, 0.5 / 255 + 1e-6) << i;
        ASSERT_NEAR(p16[i].alpha / 32768.0, pf[i].alpha, 0.5 / 32768 + 1e-6) << i;
        ASSERT_NEAR(p16[i].green / 32768.0, pf[i].green, 0.5 / 32768 + 1e-6) << i;
    }
}

TEST(LocalLensKernel, CentredDiscOverAMirroredBackgroundIsMirrored) {
    TestWorld back = MakeTestWorld(kPixelArgbFloat, 64, 64, [](int x, int y) {
        const double u = std::fabs(x - 31.5) / 32.0;
        return RefPixel{1, u, 0.3 + 0.4 * u * u, y / 64.0};
    });
    for (int mode : {0, 2, 3, 4}) {
        for (bool field : {false, true}) {
            LensScene s = MakeLensScene();
            if (field) UseField(s);
            s.rs.distortMode = mode;
            s.rs.fresnelIntensity = 1.0;
            // Below High quality: the anti-aliasing discs of High quality are
            // golden-angle spirals, which have no mirror symmetry of their own.
            s.rs.qualityFactor = 0.65;
            s.rs.backgroundWorld = &back.world;
            s.rs.backgroundFormat = back.code;
            const auto out = RenderRows<PF_PixelFloat>(IterLocalLensFloat, s.rs, 64, 64, AllRows(64));
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 32; ++x) {
                    const PF_PixelFloat& a = out[size_t(y) * 64 + x];
                    const PF_PixelFloat& b = out[size_t(y) * 64 + (63 - x)];
                    ASSERT_NEAR(a.alpha, b.alpha, 1e-6) << mode << field << x << "," << y;
                    // The colour follows the refracted view, so it is mirrored
                    // only where the normal is: on the field path (the ring path
                    // samples half a pixel off centre, see the normal's tests).
                    if (field) {
                        ASSERT_NEAR(a.red, b.red, 1e-6) << mode << field << x << "," << y;
                    }
                }
        }
    }
}

TEST(LocalLensKernel, TracedFramesFillTheirTimersWithBoundedLines) {
    const TempFolderForTest temp("vorel_lens_trace");
    TestWorld back = MakeConstantWorld(kPixelArgb8, 80, 80, {1, 0.5, 0.5, 0.5});
    LensScene s = BusyScene(back);
    s.rs.traceOn = 1;
    ResetShadeMixTimers();
    // Two frames on the 8-bit member: its twelve lines are used up by the first.
    for (int frame = 0; frame < 2; ++frame) RenderRows<PF_Pixel8>(IterLocalLens8, s.rs, 64, 64, AllRows(64));
    for (int slot : {0, 1, 2, 3, 5}) EXPECT_GT(ShadeMixTicks(slot), 0u) << slot;
    EXPECT_EQ(ShadeMixTicks(4), 0u);
    ResetShadeMixTimers();
    // The float member has its own twelve; wild values must not overrun a line.
    s.rs.lensCenterX = 1e300;
    s.rs.lensHalfW = -1e300;
    RenderRows<PF_PixelFloat>(IterLocalLensFloat, s.rs, 64, 64, AllRows(64));
    FlushProfLog();

    const std::regex full(
        R"(LOCAL900 sol px=\d+,\d+ core=\d+\.\d,\d+\.\d r=\d+\.\d \| old c=31\.5,31\.5 R=21\.6)");
    int plain = 0, cut = 0;
    for (const std::string& line : temp.Lines("Vorel_Prof.txt")) {
        if (line.rfind("LOCAL900 ", 0) != 0) continue;
        EXPECT_LE(line.size(), 191u) << line;
        if (std::regex_match(line, full)) {
            ++plain;
        } else {
            EXPECT_EQ(line.size(), 191u) << line;  // the wild centre, cut to the line's room
            EXPECT_NE(line.find("| old c=1000000"), std::string::npos) << line;
            ++cut;
        }
    }
    EXPECT_EQ(plain, 12);
    EXPECT_EQ(cut, 12);
}

}  // namespace

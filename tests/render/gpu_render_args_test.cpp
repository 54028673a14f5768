// The main GPU render's parameter record as the road fills it from a frame's
// settings, and its one rescale once supersampling is settled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/render_settings.h"
#include "gpu/kernels/main_kernel_settings.h"
#include "render/gpu_render_args_fill.h"
#include "shading/background_point.h"
#include "shading/pixel_scale.h"

namespace {

// A record with every scaled quantity non-zero and distinct.
RenderSettings Settings() {
    RenderSettings rs{};
    rs.outputWidth = 120, rs.outputHeight = 90;
    rs.glassWidth = 100, rs.glassHeight = 80;
    rs.glassOffsetX = 7, rs.glassOffsetY = -3;
    rs.shapeCx = 50.5, rs.shapeCy = 40.25;
    rs.halfW = 30, rs.halfH = 20;
    rs.pxs = 0.5;
    rs.bgScale = 1.5;
    rs.bgAffine[0] = 2, rs.bgAffine[1] = 0.5, rs.bgAffine[2] = -0.25, rs.bgAffine[3] = 3;
    rs.bgAffine[4] = 11, rs.bgAffine[5] = 13;
    rs.outlineWidth = 4, rs.outlineSoftness = 3;
    rs.outline2[0] = 5, rs.outline2[1] = 0.7, rs.outline2[2] = 6;
    rs.edgeRefractionWidth = 9;
    rs.reservedZero[2] = 2;
    rs.backdropDistance = 12;
    rs.smoothness = 0.6;
    return rs;
}

GpuArgsDevice GlassOnly() {
    GpuArgsDevice d{};
    d.glass = 0x1000, d.glassPitch = 128;
    d.output = 0x9000, d.outputPitch = 120;
    return d;
}

// The settings the main kernel unpacks from the record's values, as the
// launch passes them (the device pointers left null).
template <typename P>
void Take(P**, CUdeviceptr) {}
void Take(int* to, int32_t v) { *to = v; }
void Take(float* to, float v) { *to = v; }

RenderSettings KernelSettings(const GpuRenderArgs& a) {
    MainKernelArgs k{};
#define VOREL_TAKE_block(name) Take(&k.name, a.name);
#define VOREL_TAKE_launch(name)
#define VOREL_TAKE_state(name)
#define VOREL_TAKE_constant(name)
#define VOREL_TAKE(position, letter, name, source) VOREL_TAKE_##source(name)
    VOREL_MAIN_KERNEL_PARAMS(VOREL_TAKE)
#undef VOREL_TAKE
#undef VOREL_TAKE_block
#undef VOREL_TAKE_launch
#undef VOREL_TAKE_state
#undef VOREL_TAKE_constant
    MainKernelWorlds worlds;
    RenderSettings rs;
    MainKernelSettings(k, &worlds, &rs);
    return rs;
}

}  // namespace

TEST(GpuRenderArgs, WithoutBackgroundEnvironmentOrBumpTheKernelReadsTheGlass) {
    RenderSettings rs = Settings();
    rs.bumpMode = 2;  // a bump layer asked for, but no world on the device
    GpuRenderArgs a;
    FillGpuRenderArgs(rs, GlassOnly(), &a);
    EXPECT_EQ(a.background, 0x1000u);
    EXPECT_EQ(a.environment, 0x1000u);
    EXPECT_EQ(a.bump, 0x1000u);
    EXPECT_EQ(a.bgPitch + a.bgW + a.bgH + a.hasBackground, 0);
    EXPECT_EQ(a.envPitch + a.envW + a.envH + a.hasEnvironment, 0);
    EXPECT_EQ(a.bumpW + a.bumpH + a.bumpPitch + a.hasBump, 0);

    // With them on the device, their own pointers, pitches and sizes.
    PF_EffectWorld bumpWorld{};
    rs.bumpWorld = &bumpWorld;
    GpuArgsDevice d = GlassOnly();
    d.background = 0x2000, d.backgroundPitch = 64, d.backgroundW = 60, d.backgroundH = 50;
    d.environment = 0x3000, d.environmentPitch = 32, d.environmentW = 30, d.environmentH = 20;
    d.bump = 0x4000, d.bumpPitch = 16, d.bumpW = 16, d.bumpH = 8;
    FillGpuRenderArgs(rs, d, &a);
    EXPECT_EQ(a.background, 0x2000u);
    EXPECT_EQ(a.environment, 0x3000u);
    EXPECT_EQ(a.bump, 0x4000u);
    EXPECT_EQ(a.bgPitch, 64);
    EXPECT_EQ(a.envH, 20);
    EXPECT_EQ(a.bumpW, 16);
    EXPECT_EQ(a.hasBackground + a.hasEnvironment + a.hasBump, 3);
    // The field, mip, normals and studio map are left to the later stages.
    EXPECT_EQ(a.hostField, nullptr);
    EXPECT_EQ(a.fieldOnGpu + a.mipLevels + a.studioW, 0);
    EXPECT_EQ(a.gradNormals, 0u);
    EXPECT_EQ(a.fieldW, 100);
    EXPECT_EQ(a.fieldH, 80);
}

// Every field in pixels follows the supersampled buffers: n times the sizes,
// offsets, half sizes and downsample, 1/n the background scale and linear
// terms, and the outline, edge and backdrop terms, which read the downsample
// value, rescaled with them. Translations and everything else stay (the
// shape's centre and the background's offsets are placed below).
TEST(GpuRenderArgs, RescaleAtNMultipliesSizesAndDividesTheBackgroundTerms) {
    const RenderSettings rs = Settings();
    GpuRenderArgs one;
    FillGpuRenderArgs(rs, GlassOnly(), &one);
    for (int n : {2, 4}) {
        GpuRenderArgs a = one;
        ScaleGpuRenderArgs(rs, n, &a);
        struct Row {
            const char* name;
            double at1, atN, factor;
        };
        const std::vector<Row> rows = {
            {"outW", double(one.outW), double(a.outW), double(n)},
            {"outH", double(one.outH), double(a.outH), double(n)},
            {"glassOffsetX", double(one.glassOffsetX), double(a.glassOffsetX), double(n)},
            {"glassOffsetY", double(one.glassOffsetY), double(a.glassOffsetY), double(n)},
            {"glassW", double(one.glassW), double(a.glassW), double(n)},
            {"glassH", double(one.glassH), double(a.glassH), double(n)},
            {"halfW", one.halfW, a.halfW, double(n)},
            {"halfH", one.halfH, a.halfH, double(n)},
            {"pixelScale", one.pixelScale, a.pixelScale, double(n)},
            {"superInv", one.superInv, a.superInv, 1.0 / n},
            {"worldLockScale", one.worldLockScale, a.worldLockScale, 1.0 / n},
            {"bgScale", one.bgScale, a.bgScale, 1.0 / n},
            {"bgAffine1", one.bgAffine1, a.bgAffine1, 1.0 / n},
            {"bgAffine2", one.bgAffine2, a.bgAffine2, 1.0 / n},
            {"bgAffine3", one.bgAffine3, a.bgAffine3, 1.0 / n},
            {"bgAffine4", one.bgAffine4, a.bgAffine4, 1.0 / n},
            {"bgAffine5", one.bgAffine5, a.bgAffine5, 1.0},
            {"bgAffine6", one.bgAffine6, a.bgAffine6, 1.0},
            {"outlineWidth", one.outlineWidth, a.outlineWidth, double(n)},
            {"outlineSoftness", one.outlineSoftness, a.outlineSoftness, double(n)},
            {"outline2Width", one.outline2Width, a.outline2Width, double(n)},
            {"outline2Opacity", one.outline2Opacity, a.outline2Opacity, 1.0},
            {"outline2Softness", one.outline2Softness, a.outline2Softness, double(n)},
            {"edgeRefractionWidth", one.edgeRefractionWidth, a.edgeRefractionWidth, double(n)},
            {"reservedZero3", one.reservedZero3, a.reservedZero3, double(n)},
            {"backdropDistance", one.backdropDistance, a.backdropDistance, double(n)},
        };
        for (const Row& r : rows) {
            EXPECT_NE(r.at1, 0.0) << r.name;
            EXPECT_FLOAT_EQ(r.atN, r.at1 * r.factor) << r.name << " at n=" << n;
        }
        // Scaling from the settings, not from the record: a second rescale
        // at the same n changes nothing.
        GpuRenderArgs again = a;
        ScaleGpuRenderArgs(rs, n, &again);
        EXPECT_EQ(std::memcmp(&again, &a, sizeof a), 0);
    }
    EXPECT_FLOAT_EQ(one.superInv, 1.0f);
    // Hand-worked at n = 1: widths times the downsample 0.5, softness and
    // distances times it too.
    EXPECT_FLOAT_EQ(one.outlineWidth, 2.0f);
    EXPECT_FLOAT_EQ(one.backdropDistance, 6.0f);
}

TEST(GpuRenderArgs, BackgroundScaleFallsBackToTheWorldLockScaleThenOne) {
    struct Case {
        double bgScale;
        int32_t worldLock;
        double lockScale;
        float expected;
    } cases[] = {
        {1.5, 1, 3.0, 1.5f},  // the background's own scale wins
        {0.0, 1, 3.0, 3.0f},  // else the world lock's
        {0.0, 1, 0.01, 1.0f}, // a lock scale of 0.01 or less does not count
        {0.0, 0, 3.0, 1.0f},  // nor one without the lock
    };
    for (const Case& c : cases) {
        RenderSettings rs = Settings();
        rs.bgScale = c.bgScale, rs.worldLock = c.worldLock, rs.worldLockScale = c.lockScale;
        GpuRenderArgs a;
        FillGpuRenderArgs(rs, GlassOnly(), &a);
        EXPECT_FLOAT_EQ(a.worldLockScale, c.expected) << c.bgScale << " " << c.worldLock << " " << c.lockScale;
    }
}

// Where the kernels of both roads take an output point in the background:
// the point times the background scale (the layer's own, else the world
// lock's, else 1), then through the affine map or the plain offset.
void BackgroundPoint(const RenderSettings& rs, double x, double y, double* bx, double* by) {
    double s = 1.0;
    if (rs.bgScale > 0.000001)
        s = rs.bgScale;
    else if (rs.worldLock != 0 && rs.worldLockScale > 0.01)
        s = rs.worldLockScale;
    MapToBackground(&rs, x * s, y * s, bx, by);
}

// A supersampled frame is the processor's picture sampled finer: sample
// (i, j) of pixel (x, y) lies at the point (x + (i + 0.5) / n - 0.5,
// y + (j + 0.5) / n - 0.5), so the n x n samples average to the pixel's own
// point: measured from the shape's centre, and in the background, where the
// processor's mapping takes that point. For a background the host maps by an
// affine map (a turned layer) and by scale and offset alike, with and without
// the world lock. The kernel also knows the background layer's own scale
// apart from the world lock's, as the processor does: a backdrop scaled
// against the glass changes Real Glass's second image and Liquid Glass's
// sharp disc, a world-lock scale neither.
TEST(GpuRenderArgs, EachSampleOfASupersampledPixelLiesWhereItsPointDoes) {
    struct Case {
        const char* name;
        int32_t mapOn;
        double bgScale;
        int32_t worldLock;
        double lockScale;
    } cases[] = {
        {"turned background", 1, 0.0, 0, 0.0},
        {"turned background, world lock", 1, 0.0, 1, 1.25},
        {"scaled and moved background", 0, 1.5, 0, 0.0},
        {"moved background, world lock", 0, 0.0, 1, 2.0},
    };
    for (const Case& c : cases) {
        RenderSettings rs = Settings();
        rs.bgMapOn = c.mapOn, rs.bgScale = c.bgScale, rs.worldLock = c.worldLock, rs.worldLockScale = c.lockScale;
        rs.bgOffsetX = -17.5, rs.bgOffsetY = 9.25;
        for (int n : {2, 4}) {
            GpuRenderArgs a;
            FillGpuRenderArgs(rs, GlassOnly(), &a);
            ScaleGpuRenderArgs(rs, n, &a);
            const RenderSettings k = KernelSettings(a);
            EXPECT_NEAR(BackgroundLayerScale(k), c.bgScale, 1e-6) << c.name << " n=" << n;
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{37, 12}, std::pair{119, 89}})
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        // Its offset from the shape's centre, which the
                        // lens, the facets and the noise measure from, as
                        // the Half frame's own pixels place it.
                        const double cx = ShapeCentreOnFrame(rs, rs.shapeCx), cy = ShapeCentreOnFrame(rs, rs.shapeCy);
                        EXPECT_NEAR((n * x + i - k.shapeCx) / n, x + (i + 0.5) / n - 0.5 - cx, 1e-5)
                            << c.name << " n=" << n;
                        EXPECT_NEAR((n * y + j - k.shapeCy) / n, y + (j + 0.5) / n - 0.5 - cy, 1e-5)
                            << c.name << " n=" << n;
                        double want[2], got[2];
                        BackgroundPoint(rs, x + (i + 0.5) / n - 0.5, y + (j + 0.5) / n - 0.5, &want[0], &want[1]);
                        BackgroundPoint(k, double(n * x + i), double(n * y + j), &got[0], &got[1]);
                        EXPECT_NEAR(got[0], want[0], 2e-4 * std::max(1.0, std::fabs(want[0])))
                            << c.name << " n=" << n << " pixel " << x << "," << y << " sample " << i << "," << j;
                        EXPECT_NEAR(got[1], want[1], 2e-4 * std::max(1.0, std::fabs(want[1])))
                            << c.name << " n=" << n << " pixel " << x << "," << y << " sample " << i << "," << j;
                    }
        }
    }
}

TEST(GpuRenderArgs, EnvironmentOffsetLosesTheCutPadUnlessFlat) {
    RenderSettings rs = Settings();
    rs.envOffsetX = 20, rs.envOffsetY = 30, rs.cutPad = 8;
    GpuRenderArgs a;
    FillGpuRenderArgs(rs, GlassOnly(), &a);
    EXPECT_FLOAT_EQ(a.envOffsetX, 12.0f);
    EXPECT_FLOAT_EQ(a.envOffsetY, 22.0f);
    rs.envFlat = 1;
    FillGpuRenderArgs(rs, GlassOnly(), &a);
    EXPECT_FLOAT_EQ(a.envOffsetX, 20.0f);
    EXPECT_FLOAT_EQ(a.envOffsetY, 30.0f);
}

// The kernel places an environment map with the processor's values, in both
// mappings: the output's origin, the pad of cut edges, the offsets with the
// pad in them, and the environment layer's offset, of which the map reads
// only the fraction of one repeat.
TEST(GpuRenderArgs, TheKernelPlacesTheEnvironmentWithTheProcessorsValues) {
    struct Case {
        double layerX, layerY;  // the environment layer's offset, in map widths and heights
        double readX, readY;    // what the kernel reads
    } cases[] = {
        {-0.0168, 0.0108, -0.0168, 0.0108},  // a layer 28 and 18 pixels from the glass layer
        {1.3, -2.75, 0.3, 0.25},             // more than a repeat away: its fraction
        {0.5, -0.5, -0.5, -0.5},             // half a repeat either way is the same place
        {NAN, INFINITY, 0.0, 0.0},           // no offset for a value that is not one
    };
    for (int32_t flat : {0, 1}) {
        for (const Case& c : cases) {
            RenderSettings rs = Settings();
            rs.envFlat = flat;
            rs.outputOriginX = -16, rs.outputOriginY = 1 << 30;
            rs.cutPad = 496;
            rs.envOffsetX = 12.3 + 496, rs.envOffsetY = -40 + 496;
            rs.envLayerOffsetX = c.layerX, rs.envLayerOffsetY = c.layerY;
            GpuRenderArgs a;
            FillGpuRenderArgs(rs, GlassOnly(), &a);
            const RenderSettings k = KernelSettings(a);
            EXPECT_EQ(k.outputOriginX, -16);
            EXPECT_EQ(k.outputOriginY, 1 << 30);
            EXPECT_EQ(k.cutPad, 496.0);
            EXPECT_NEAR(k.envOffsetX, rs.envOffsetX, 1e-9) << "flat " << flat;
            EXPECT_NEAR(k.envOffsetY, rs.envOffsetY, 1e-9) << "flat " << flat;
            EXPECT_NEAR(k.envLayerOffsetX, c.readX, 1e-9) << c.layerX;
            EXPECT_NEAR(k.envLayerOffsetY, c.readY, 1e-9) << c.layerY;
        }
    }
}

// The 78 fixed values after the blur radius, read by their slot in the
// record, so a value landing in the wrong slot shows.
TEST(GpuRenderArgs, TuningSlotsHoldTheirValuesAndFollowCustomRoundness) {
    static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);
    auto slots = [](const GpuRenderArgs& a) {
        std::vector<float> out(79);  // 1-based
        const char* base = reinterpret_cast<const char*>(&a) + offsetof(GpuRenderArgs, fieldBlurRadius) + 4;
        for (int i = 1; i <= 78; ++i) std::memcpy(&out[i], base + 4 * (i - 1), 4);
        return out;
    };
    auto asInt = [](float f) {
        int32_t v;
        std::memcpy(&v, &f, 4);
        return v;
    };
    RenderSettings rs = Settings();
    rs.fineDetailAmount = 0.3, rs.fineDetailSize = 2, rs.fineDetailRoundness = 1.5;
    rs.edgeRoundnessMode = 2, rs.roundness = 60;
    GpuRenderArgs a;
    FillGpuRenderArgs(rs, GlassOnly(), &a);
    const std::vector<float> s = slots(a);
    EXPECT_FLOAT_EQ(s[1], 130.0f);
    EXPECT_FLOAT_EQ(s[42], 0.54f);
    EXPECT_FLOAT_EQ(s[3], 0.3f);
    EXPECT_FLOAT_EQ(s[4], 2.0f);
    EXPECT_FLOAT_EQ(s[5], 1.5f);
    const std::vector<std::pair<int, float>> floats = {
        {2, 0},     {6, 0},     {7, 1},    {8, 1},     {9, 0.01f}, {10, 0},  {11, 0},  {12, 8},     {13, 0},
        {14, 0},    {15, 0.92f}, {16, 0},  {17, 0},    {18, 1},    {19, 1},  {20, 1},  {21, -1},    {22, 0.8f},
        {23, 0.9f}, {24, 0.15f}, {25, 0},  {26, 1},    {27, 0},    {28, 400}, {29, 0.15f}, {30, 0}, {31, 1},
        {32, 0},    {33, 0},    {34, 0},   {35, 0},    {36, 3},    {37, 0},  {38, 0},  {39, 0},     {40, 0},
        {41, 0},    {43, 0},    {44, 0},   {45, 1},    {46, 0.65f}, {47, 0}, {48, 1},  {49, 0},     {50, 0},
        {51, 3},    {52, 0},    {53, 1},   {54, 0},    {55, 1},    {56, 0.05f}, {57, 0}, {58, 4},   {59, 1},
        {60, 0},    {61, 0.7f}, {63, 0},   {67, 0},    {69, 0},    {71, 0},  {72, 0},  {73, 0.15f}, {74, 0},
        {75, 0},    {77, 0.06f}, {78, 0}};
    for (const auto& [slot, value] : floats) EXPECT_FLOAT_EQ(s[slot], value) << "slot " << slot;
    const std::vector<std::pair<int, int32_t>> ints = {{62, 0}, {64, 1}, {65, 1}, {66, 1}, {68, 1},
                                                       {70, 0}, {76, 1}};
    for (const auto& [slot, value] : ints) EXPECT_EQ(asInt(s[slot]), value) << "slot " << slot;

    // Auto roundness: no custom value, the full 0.9; Custom clamps its scale.
    struct Case {
        int32_t mode;
        double roundness;
        float first, scaled;
    } cases[] = {{1, 60, 0.0f, 0.9f}, {2, 0.4, 0.0f, 0.0036f}, {2, 150, 175.0f, 0.9f}, {2, -5, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        rs.edgeRoundnessMode = c.mode, rs.roundness = c.roundness;
        FillGpuRenderArgs(rs, GlassOnly(), &a);
        const std::vector<float> t = slots(a);
        EXPECT_FLOAT_EQ(t[1], c.first) << c.mode << " " << c.roundness;
        EXPECT_FLOAT_EQ(t[42], c.scaled) << c.mode << " " << c.roundness;
    }
}

// The small image stages of the GPU road on both back ends, each against a
// plain reference worked in double on the same small images: the affine warp,
// supersampling up and down, the shift of the kept field and the composite
// over a background; and the buffers each keeps.
#include <algorithm>
#include <cmath>
#include <random>

#include "backend_fixture.h"
#include "common/pixel_format.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/warp/image_stages.h"
#include "shading/backdrop_samplers.h"

namespace {

// Feeds seeded random pixels to each image stage on the device and compares the downloaded result
// with a reference worked out on the host. A test uploads its inputs, launches a stage with the
// fixture's shared state, then reads the outcome both from the buffers and from the handles and
// byte counts the state keeps. Because the state owns the stage targets, order matters:
// supersampling down resolves the target that supersampling up set up, and a shift swaps the field
// with its scratch plane. A pixel is four floats, which is where the factor 16 in the byte counts
// comes from. Most tests end with inputs the stage must refuse.
struct Px {
    float c[4];  // colour, then alpha
};

// The fixed seed gives the same pixels on every run. About a fifth of them get alpha 0 but keep
// their random colour, so a stage that forgets to weight by alpha shows a wrong colour instead of
// passing on black.
std::vector<Px> RandomImage(int n, uint32_t seed, bool someTransparent = true) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Px> image(n);
    for (Px& p : image) {
        for (float& v : p.c) v = unit(random);
        if (someTransparent && unit(random) < 0.2f) p.c[3] = 0.0f;
    }
    return image;
}

// The size is asserted first because the loop indexes both vectors by the length of got. An ASSERT
// here leaves only this helper, so the calling test goes on to its next check.
void ExpectNear(const std::vector<Px>& got, const std::vector<Px>& want, double tolerance, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(got[i].c[k], want[i].c[k], tolerance) << what << " pixel " << i << " channel " << k;
}

using ImageStagesTest = BackendTest;

// The glass layer's warp is 0 outside the layer; the bump layer's reads it as
// the processor's warp does, through the edge-extended sampler, opaque, so the
// bump does not fall off a cliff where the layer ends.
TEST_P(ImageStagesTest, WarpsResampleBilinearlyIntoTheirOwnTargets) {
    // The pitch is two pixels wider than the image, and those gap pixels hold random values too. A
    // kernel that steps rows by the width, or reads into the gap, therefore differs from the
    // reference.
    constexpr int sw = 9, sh = 7, spitch = 11;
    const std::vector<Px> source = RandomImage(spitch * sh, 3);
    const uint64_t src = Upload(source);
    // The matrix maps a target pixel back to a source position, with m[0] and m[1] the step along
    // x, m[2] and m[3] the step along y. For the fractional shift, target (0, 0) reads u = -0.25,
    // v = 0.6: column -1 is outside and gives 0, so the result is 0.75 of column 0, mixed 0.4 to
    // 0.6 between rows 0 and 1.
    auto reference = [&](int dw, int dh, const float m[6]) {
        std::vector<Px> out(static_cast<size_t>(dw) * dh);
        // The bounds are those of the image, not of the pitch, so a gap pixel counts as outside.
        auto tap = [&](int64_t x, int64_t y, int k) {
            return x < 0 || y < 0 || x >= sw || y >= sh ? 0.0 : double(source[y * spitch + x].c[k]);
        };
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const double u = double(m[0]) * x + double(m[2]) * y + m[4];
                const double v = double(m[1]) * x + double(m[3]) * y + m[5];
                const double fu = std::floor(u), fv = std::floor(v);
                // Positions this far out touch no source pixel, and the target is already zero. A
                // floor of -1 must pass, since its right or lower neighbour is pixel 0. Testing
                // before the cast also keeps huge values from being converted to an integer.
                if (fu < -1 || fv < -1 || fu > sw || fv > sh) continue;
                const int64_t i = int64_t(fu), j = int64_t(fv);
                const double ax = u - fu, ay = v - fv;
                for (int k = 0; k < 4; ++k)
                    out[y * dw + x].c[k] = float((tap(i, j, k) * (1 - ax) + tap(i + 1, j, k) * ax) * (1 - ay) +
                                                 (tap(i, j + 1, k) * (1 - ax) + tap(i + 1, j + 1, k) * ax) * ay);
            }
        return out;
    };
    // The processor's sampler in double over the same float B G R A image.
    PF_EffectWorld layer{};
    // The layer borrows the storage of source, so source has to outlive every call of extended.
    // Its row size is in bytes: 11 pixels of 16 bytes make 176.
    layer.data = const_cast<Px*>(source.data());
    layer.rowbytes = spitch * static_cast<A_long>(sizeof(Px));
    layer.width = sw;
    layer.height = sh;
    auto extended = [&](int dw, int dh, const float m[6]) {
        std::vector<Px> out(static_cast<size_t>(dw) * dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const double u = double(m[0]) * x + double(m[2]) * y + m[4];
                const double v = double(m[1]) * x + double(m[3]) * y + m[5];
                const RgbOf<double> c = SampleBilinearExtended<double>(&layer, kPixelBgraFloat, u, v);
                // The sampler returns named colours, which go back in the B, G, R order of the
                // image. Alpha is fixed at 1 because the bump target is expected to be opaque
                // everywhere.
                out[y * dw + x] = Px{{float(c.b), float(c.g), float(c.r), 1.0f}};
            }
        return out;
    };
    struct Case {
        const char* name;
        int dw, dh;
        float m[6];
    };
    // The target grows from 10 x 8 to 12 x 9 and then shrinks to 6 x 5, so the byte counts are
    // checked in both directions. In the last case u is at least 40 and v at most -26, far from
    // the 9 x 7 source: the glass warp must be all zero while the bump warp still returns edge
    // colours.
    const Case cases[] = {
        {"shift by a fraction", 10, 8, {1, 0, 0, 1, -0.25f, 0.6f}},
        {"scale and turn", 12, 9, {0.6f, 0.3f, -0.3f, 0.6f, 2.5f, -1.0f}},
        {"past every edge", 6, 5, {1, 0, 0, 1, 40.0f, -30.0f}},
    };
    for (const Case& c : cases) {
        uint64_t bump = 0, self = 0;
        // Both warps get the same source and matrix, so any difference between their results comes
        // from how they treat the outside.
        ASSERT_EQ(LaunchShapeWarp(&state, nullptr, src, sw, sh, spitch, c.dw, c.dh, c.m[0], c.m[1], c.m[2], c.m[3],
                                  c.m[4], c.m[5], &bump),
                  1)
            << c.name;
        ASSERT_EQ(LaunchShapeWarpAlt(&state, nullptr, src, sw, sh, spitch, c.dw, c.dh, c.m[0], c.m[1], c.m[2],
                                     c.m[3], c.m[4], c.m[5], &self),
                  1)
            << c.name;
        // The returned handles are the state's own buffers, not new ones for the caller to free.
        // They must differ, or the second warp would overwrite the first before it is downloaded.
        EXPECT_EQ(bump, state.shapeWarpBuffer);
        EXPECT_EQ(self, state.selfWarpBuffer);
        EXPECT_NE(bump, self);
        // Exactly the target's size, whatever it held before.
        EXPECT_EQ(state.shapeWarpBytes, uint64_t(c.dw) * c.dh * 16) << c.name;
        EXPECT_EQ(state.selfWarpBytes, uint64_t(c.dw) * c.dh * 16) << c.name;
        const std::vector<Px> want = reference(c.dw, c.dh, c.m);
        ExpectNear(Download<Px>(self, want.size()), want, 2e-5, c.name);
        const std::vector<Px> bumpWant = extended(c.dw, c.dh, c.m);
        ExpectNear(Download<Px>(bump, bumpWant.size()), bumpWant, 1e-5, std::string(c.name) + ", bump");
    }
    // A NaN coefficient reads nothing rather than converting NaN to a pixel index.
    uint64_t out = 0;
    // Only m[0] is NaN, but NaN times 0 is NaN as well, so u is NaN even in column 0 and all 16
    // pixels are affected.
    const float nan = std::nanf("");
    ASSERT_EQ(LaunchShapeWarpAlt(&state, nullptr, src, sw, sh, spitch, 4, 4, nan, 0, 0, 1, 0, 0, &out), 1);
    for (const Px& p : Download<Px>(out, 16))
        for (float v : p.c) EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(LaunchShapeWarp(&state, nullptr, src, sw, sh, spitch, 4, 4, nan, 0, 0, 1, 0, 0, &out), 1);
    // Only the colour is compared here; alpha is left open, as this target is otherwise written
    // opaque.
    for (const Px& p : Download<Px>(out, 16)) EXPECT_TRUE(p.c[0] == 0.0f && p.c[1] == 0.0f && p.c[2] == 0.0f);
    // Missing pieces fail without touching the output pointer.
    uint64_t untouched = 77;
    // First a null source, then a target of width 0.
    EXPECT_EQ(LaunchShapeWarp(&state, nullptr, 0, sw, sh, spitch, 4, 4, 1, 0, 0, 1, 0, 0, &untouched), 0);
    EXPECT_EQ(LaunchShapeWarp(&state, nullptr, src, sw, sh, spitch, 0, 4, 1, 0, 0, 1, 0, 0, &untouched), 0);
    EXPECT_EQ(untouched, 77u);
}

// The up stage sets up two buffers: A with the enlarged glass and B as the larger render target.
// The down stage is not handed B but takes it from the state, so the test writes its rendered
// frame into the returned target handle before resolving.
TEST_P(ImageStagesTest, SupersamplingUpsamplesTheGlassAndResolvesByCoverage) {
    constexpr int w = 5, h = 4, pitch = 7, f = 3, outW = 4, outH = 3;
    const std::vector<Px> glass = RandomImage(pitch * h, 5);
    const uint64_t g = Upload(glass);
    uint64_t up = 0, target = 0;
    int32_t upPitch = 0, targetPitch = 0;
    ASSERT_EQ(LaunchSuperSampleUp(&state, nullptr, g, w, h, pitch, outW, outH, f, &up, &upPitch, &target,
                                  &targetPitch),
              1);
    EXPECT_EQ(up, state.ssBufferA);
    EXPECT_EQ(target, state.ssBufferB);
    // Both pitches are in pixels and tight: 5 x 3 = 15 and 4 x 3 = 12. The glass pitch of 7 does
    // not carry over to the enlarged copy.
    EXPECT_EQ(upPitch, w * f);
    EXPECT_EQ(targetPitch, outW * f);
    EXPECT_EQ(state.ssBufferABytes, uint64_t(w * f) * (h * f) * 16);
    EXPECT_EQ(state.ssBufferBBytes, uint64_t(outW * f) * (outH * f) * 16);
    // Upsampled: each sample is the glass pixel it lies in, so every f x f
    // block averages back to that pixel.
    std::vector<Px> want(size_t(w * f) * (h * f));
    // Integer division picks the pixel: sample (7, 4) lies in glass pixel (2, 1), which is element
    // 1 * 7 + 2 = 9 of the source.
    for (int y = 0; y < h * f; ++y)
        for (int x = 0; x < w * f; ++x) want[y * w * f + x] = glass[(y / f) * pitch + x / f];
    ExpectNear(Download<Px>(up, want.size()), want, 2e-6, "upsampled");

    // Resolved: per block the coverage-weighted colour and the mean coverage.
    // The render target holds a rendered frame; block (1, 0) is transparent.
    std::vector<Px> rendered = RandomImage(outW * f * outH * f, 9);
    // Block (1, 0) covers columns 3 to 5 of rows 0 to 2. Clearing just its alpha leaves random
    // colour behind, which the resolve must not let through.
    for (int y = 0; y < f; ++y)
        for (int x = f; x < 2 * f; ++x) rendered[y * outW * f + x].c[3] = 0.0f;
    ASSERT_EQ(T().cuMemcpyHtoD(target, rendered.data(), rendered.size() * sizeof(Px)), CUDA_SUCCESS);
    constexpr int dpitch = outW + 2;
    // The value 9 lies outside the 0 to 1 range of the image, so a pixel the resolve leaves alone
    // can be told from one it wrote.
    const uint64_t out = Upload(std::vector<Px>(dpitch * outH, Px{{9, 9, 9, 9}}));
    // Drops the waits counted so far, so the next reading holds only those of the resolve.
    TakeSyncCount();
    ASSERT_EQ(LaunchSuperSampleDown(&state, nullptr, out, outW, outH, outW * f, outH * f, targetPitch, dpitch, f), 1);
    EXPECT_EQ(TakeSyncCount(), 1) << "the resolve waits for the stream";
    const std::vector<Px> got = Download<Px>(out, dpitch * outH);
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            // A sums the alpha of the block and S the colour weighted by it. Dividing S by A
            // rather than by the sample count keeps transparent samples from darkening an edge:
            // with one opaque sample of 0.6 among nine, the colour stays 0.6 and alpha becomes
            // 1/9.
            double A = 0, S[3] = {0, 0, 0};
            for (int k = 0; k < f; ++k)
                for (int j = 0; j < f; ++j) {
                    const Px& p = rendered[(f * y + k) * outW * f + f * x + j];
                    A += p.c[3];
                    for (int c = 0; c < 3; ++c) S[c] += double(p.c[c]) * p.c[3];
                }
            const Px& g2 = got[y * dpitch + x];
            // With no coverage there is nothing to divide by, so the expected pixel is exactly
            // zero in all four channels.
            if (A <= 1e-6) {
                for (float v : g2.c) EXPECT_EQ(v, 0.0f) << "a transparent block is transparent black";
                continue;
            }
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(g2.c[c], S[c] / A, 1e-5) << x << "," << y;
            EXPECT_NEAR(g2.c[3], A / (f * f), 1e-6) << x << "," << y;
        }
    // Element 4 is the first gap pixel of row 0, since the rows are 6 apart and 4 wide.
    EXPECT_EQ(got[outW].c[0], 9.0f) << "the pitch's gap is not written";
    EXPECT_EQ(got[1].c[3], 0.0f) << "block (1, 0)";

    // A resolve that would read past the render target is refused.
    EXPECT_EQ(LaunchSuperSampleDown(&state, nullptr, out, outW, outH, outW * f, outH * f + 1, targetPitch, dpitch, f),
              0);
    // Factors below 2 are not supersampling; the buffers stay until freed.
    EXPECT_EQ(LaunchSuperSampleUp(&state, nullptr, g, w, h, pitch, outW, outH, 1, &up, &upPitch, &target,
                                  &targetPitch),
              0);
    FreeSuperSampleBuffers(&state);
    // All four values are unsigned, so one sum shows that handles and sizes were cleared together.
    // The next call relies on this to see that there is no target.
    EXPECT_EQ(state.ssBufferA + state.ssBufferB + state.ssBufferABytes + state.ssBufferBBytes, 0u);
    EXPECT_EQ(LaunchSuperSampleDown(&state, nullptr, out, outW, outH, outW * f, outH * f, targetPitch, dpitch, f), 0)
        << "no render target";
}

TEST_P(ImageStagesTest, SupersamplingBeyondTheMemoryBudgetLeavesNoBuffers) {
    if (GetParam() != Backend::kCuda) GTEST_SKIP() << "the stand-in sets the free memory it reports";
    const std::vector<Px> glass = RandomImage(64, 1);
    const uint64_t g = Upload(glass);
    uint64_t up = 0, target = 0;
    int32_t upPitch = 0, targetPitch = 0;
    // Factor 2 of 8 x 8 with a 6 x 6 output: 30 x 256 + 16 x 144 = 9,984 bytes,
    // which must stay within 70 % of what is free and held.
    CudaStandInSetFreeMemory(14262);  // 70 % is 9,983
    EXPECT_EQ(LaunchSuperSampleUp(&state, nullptr, g, 8, 8, 8, 6, 6, 2, &up, &upPitch, &target, &targetPitch), 0);
    EXPECT_EQ(state.ssBufferA + state.ssBufferB, 0u);
    // 70 % of 14,263 is 9,984.1, so one byte more of free memory is enough to let the 9,984 byte
    // estimate pass.
    CudaStandInSetFreeMemory(14263);
    EXPECT_EQ(LaunchSuperSampleUp(&state, nullptr, g, 8, 8, 8, 6, 6, 2, &up, &upPitch, &target, &targetPitch), 1);
    // Held buffers count as available for the next frame's setup.
    CudaStandInSetFreeMemory(0);
    // The buffers held are 16 x 16 x 16 = 4,096 and 12 x 12 x 16 = 2,304 bytes. With nothing free,
    // 70 % of their 6,400 bytes is 4,480, short of the 9,984 needed.
    EXPECT_EQ(LaunchSuperSampleUp(&state, nullptr, g, 8, 8, 8, 6, 6, 2, &up, &upPitch, &target, &targetPitch), 0)
        << "4,096 + 2,304 held bytes are below the estimate";
    EXPECT_EQ(state.ssBufferA + state.ssBufferB, 0u) << "a refused setup gives the held buffers back";
    // Lifts the budget limit, so that the next refusal can come only from the failing allocation.
    CudaStandInSetFreeMemory(UINT64_MAX);
    // A failed allocation of either buffer leaves neither.
    FreeSuperSampleBuffers(&state);
    CudaStandInFailEntry("cuMemAlloc", 2);
    EXPECT_EQ(LaunchSuperSampleUp(&state, nullptr, g, 8, 8, 8, 6, 6, 2, &up, &upPitch, &target, &targetPitch), 0);
    CudaStandInFailEntry("cuMemAlloc", 0);
    EXPECT_EQ(state.ssBufferA + state.ssBufferB, 0u);
    // Sizes of 2e9 pixels and more are refused before anything is asked.
    EXPECT_EQ(LaunchSuperSampleUp(&state, nullptr, g, 40000, 25000, 40000, 6, 6, 2, &up, &upPitch, &target,
                                  &targetPitch),
              0);
}

// The launch returns 1 when only the field moved and 3 when the normals moved with it. It does not
// shift in place: the result goes to another buffer and the old one becomes scratch, so handles
// read before a launch no longer name the current field.
TEST_P(ImageStagesTest, ShiftMapMovesTheFieldAndNormalsByWholePixels) {
    constexpr int srcW = 6, srcH = 5;
    std::vector<float> field(srcW * srcH), normals(2 * srcW * srcH);
    // The field starts at 1 and the normals at -0.5, so no source value is 0 and the fill for
    // uncovered pixels cannot be mistaken for data. The shift copies whole pixels, which is why
    // the checks below ask for exact equality.
    for (size_t i = 0; i < field.size(); ++i) field[i] = 1.0f + float(i);
    for (size_t i = 0; i < normals.size(); ++i) normals[i] = -float(i) - 0.5f;
    struct Case {
        const char* name;
        int dstW, dstH, dx, dy;
    };
    // A target pixel reads the source at its own position less the shift: with (2, -1), target (2,
    // 0) takes source (0, 1). With dx = -7 every source column is 7 or more in a frame 6 wide, so
    // the whole result is zero.
    const Case cases[] = {
        {"right and up", 6, 5, 2, -1},
        {"into a larger frame", 8, 7, 1, 2},
        {"out of the frame", 6, 5, -7, 0},
    };
    for (const Case& c : cases) {
        // The case before has swapped the buffers and sized them for its target, so each case sets
        // up the source size again and uploads fresh data.
        ASSERT_EQ(EnsureDeviceBuffer(&state.fieldBuffer, &state.fieldBytes, field.size() * 4), 1);
        ASSERT_EQ(T().cuMemcpyHtoD(state.fieldBuffer, field.data(), field.size() * 4), CUDA_SUCCESS);
        ASSERT_EQ(EnsureDeviceBuffer(&state.gradNormals, &state.gradNormalsBytes, normals.size() * 4), 1);
        ASSERT_EQ(T().cuMemcpyHtoD(state.gradNormals, normals.data(), normals.size() * 4), CUDA_SUCCESS);
        const uint64_t oldField = state.fieldBuffer, oldNormals = state.gradNormals;
        const uint64_t generation = state.fieldGeneration;
        // Set by hand so that the check after the launch can see it being cleared.
        state.localDepthValid = 1;
        ASSERT_EQ(LaunchShiftMap(&state, nullptr, srcW, srcH, c.dstW, c.dstH, c.dx, c.dy, 1), 3) << c.name;
        EXPECT_EQ(state.fieldGeneration, generation + 1);
        EXPECT_EQ(state.localDepthValid, 0);
        EXPECT_EQ(state.edtScratch, oldField) << "the old field is the scratch plane now";
        EXPECT_EQ(state.shiftScratch, oldNormals);
        const std::vector<float> moved = Download<float>(state.fieldBuffer, size_t(c.dstW) * c.dstH);
        const std::vector<float> movedNormals = Download<float>(state.gradNormals, size_t(2) * c.dstW * c.dstH);
        for (int y = 0; y < c.dstH; ++y)
            for (int x = 0; x < c.dstW; ++x) {
                const int sx = x - c.dx, sy = y - c.dy;
                const bool inside = sx >= 0 && sy >= 0 && sx < srcW && sy < srcH;
                // For a negative sx or sy the index s wraps round to a huge value, so it may be
                // used only where inside holds.
                const size_t i = size_t(y) * c.dstW + x, s = size_t(sy) * srcW + sx;
                EXPECT_EQ(moved[i], inside ? field[s] : 0.0f) << c.name << " " << x << "," << y;
                EXPECT_EQ(movedNormals[2 * i], inside ? normals[2 * s] : 0.0f) << c.name;
                EXPECT_EQ(movedNormals[2 * i + 1], inside ? normals[2 * s + 1] : 0.0f) << c.name;
            }
    }
    // Without normals, or not asked for them, only the field moves.
    const uint64_t normalsBefore = state.gradNormals;
    // The last case left a 6 x 5 field, so these launches have a source of the right size. The
    // final argument of 0 leaves the normals out, and their handle must not change.
    EXPECT_EQ(LaunchShiftMap(&state, nullptr, 6, 5, 6, 5, 1, 1, 0), 1);
    EXPECT_EQ(state.gradNormals, normalsBefore);
    // With the buffer gone, asking for the normals must still succeed for the field alone and must
    // not create a normals buffer.
    ReleaseDeviceBuffer(&state.gradNormals, &state.gradNormalsBytes);
    EXPECT_EQ(LaunchShiftMap(&state, nullptr, 6, 5, 6, 5, 1, 1, 1), 1);
    EXPECT_EQ(state.gradNormals, 0u);
    // A source larger than the kept field is refused, but still counts as a
    // new field.
    const uint64_t generation = state.fieldGeneration;
    // The kept field has 30 values, while 60 x 50 would read 3,000.
    EXPECT_EQ(LaunchShiftMap(&state, nullptr, 60, 50, 6, 5, 1, 1, 0), 0);
    EXPECT_EQ(state.fieldGeneration, generation + 1);
    ReleaseDeviceBuffer(&state.fieldBuffer, &state.fieldBytes);
    EXPECT_EQ(LaunchShiftMap(&state, nullptr, 6, 5, 6, 5, 1, 1, 0), 0) << "no field";
}

// The stage writes into the output itself, so the host copy in out serves as the input for the
// reference. With the offset (1, 2) and a 4 x 4 background, only columns 0 to 2 of rows 0 and 1
// lie over it; column 3 and row 2 fall past its edges.
TEST_P(ImageStagesTest, CompositeOverTheBackgroundKeepsOpaqueAndOffBackgroundPixels) {
    constexpr int outW = 4, outH = 3, outPitch = 5, bgW = 4, bgH = 4, bgPitch = 6, offX = 1, offY = 2;
    std::vector<Px> out = RandomImage(outPitch * outH, 21);
    const std::vector<Px> bg = RandomImage(bgPitch * bgH, 22);
    // Row 0 lies over the background's row 2: opaque, nearly opaque, and
    // transparent over a transparent background pixel.
    out[0].c[3] = 1.0f;
    // Just above the 0.9999 at which a pixel counts as opaque, so it must come back bit for bit
    // although its alpha is not quite 1.
    out[1].c[3] = 0.99995f;
    std::vector<Px> bgEdited = bg;
    out[2].c[3] = 0.0f;
    // Output pixel (2, 0) lies over background pixel (3, 2), so both alphas are 0 there and the
    // result has no coverage.
    bgEdited[2 * bgPitch + 3].c[3] = 0.0f;
    const uint64_t o = Upload(out), b = Upload(bgEdited);
    ASSERT_EQ(LaunchCompositeOverBg(&state, nullptr, o, outPitch, outW, outH, b, bgPitch, bgW, bgH, offX, offY), 1);
    const std::vector<Px> got = Download<Px>(o, out.size());
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outPitch; ++x) {
            const Px& c = out[y * outPitch + x];
            const Px& g = got[y * outPitch + x];
            const int bx = x + offX, by = y + offY;
            if (x >= outW || bx >= bgW || by >= bgH || c.c[3] >= 0.9999f) {
                for (int k = 0; k < 4; ++k) EXPECT_EQ(g.c[k], c.c[k]) << x << "," << y << " stays";
                continue;
            }
            const Px& u = bgEdited[by * bgPitch + bx];
            // The background shows through what the pixel leaves open. With alpha 0.5 over alpha
            // 0.5, t is 0.25 and A is 0.75, so the colours mix 2/3 to 1/3. Colour is not
            // premultiplied, hence the division by A.
            const double t = (1.0 - c.c[3]) * u.c[3], A = c.c[3] + t;
            if (A <= 1e-6) {
                for (float v : g.c) EXPECT_EQ(v, 0.0f) << x << "," << y << " covers nothing";
                continue;
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(g.c[k], (double(c.c[k]) * c.c[3] + double(u.c[k]) * t) / A, 1e-6) << x << "," << y;
            EXPECT_NEAR(g.c[3], std::min(A, 1.0), 1e-6) << x << "," << y;
        }
    // Over a fully transparent background a pixel keeps its colour and alpha.
    const uint64_t clear = Upload(std::vector<Px>(4, Px{{0.3f, 0.3f, 0.3f, 0.0f}}));
    const uint64_t one = Upload(std::vector<Px>{Px{{0.2f, 0.4f, 0.6f, 0.5f}}});
    ASSERT_EQ(LaunchCompositeOverBg(&state, nullptr, one, 1, 1, 1, clear, 2, 2, 2, 0, 0), 1);
    const Px kept = Download<Px>(one, 1)[0];
    EXPECT_FLOAT_EQ(kept.c[0], 0.2f);
    EXPECT_FLOAT_EQ(kept.c[1], 0.4f);
    EXPECT_FLOAT_EQ(kept.c[2], 0.6f);
    EXPECT_FLOAT_EQ(kept.c[3], 0.5f);
    EXPECT_EQ(LaunchCompositeOverBg(&state, nullptr, o, 3, outW, outH, b, bgPitch, bgW, bgH, 0, 0), 0)
        << "a pitch below the width";
}

// Two kernels no launcher calls, launched directly: the fractional shift and
// the smoothing of the normals along the contour, against plain double
// references with the same clamped bilinear read.
TEST_P(ImageStagesTest, FractionalShiftAndContourSmoothingKernels) {
    // Each entry of params is the address of an argument, in the order of the kernel's parameter
    // list, and must stay valid until the launch call returns. The thread count is rounded up to
    // whole groups of 256: 54 pixels still launch 256 threads, so there are more threads than
    // pixels.
    auto launch = [&](const char* name, uint64_t count, std::vector<void*> params) {
        CUfunction f = nullptr;
        ASSERT_EQ(T().cuModuleGetFunction(&f, reinterpret_cast<CUmodule>(state.module), name), CUDA_SUCCESS);
        const unsigned grid = static_cast<unsigned>((count + 255) / 256);
        ASSERT_EQ(T().cuLaunchKernel(f, grid, 1, 1, 256, 1, 1, 0, nullptr, params.data(), nullptr), CUDA_SUCCESS);
    };
    // Not const, because their addresses are passed to the launch as plain void pointers.
    int w = 7, h = 5;
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::vector<float> field(2 * w * h);
    for (float& v : field) v = value(random);
    // Channel k of the field at (px, py), clamped, in double.
    auto sample = [&](double px, double py, int ch, int k) {
        // Clamping comes before the floor, so both indices stay in range. At px = 8 the position
        // becomes 6, i0 and i1 are both 6 and fx is 0, which repeats the edge column.
        px = std::clamp(px, 0.0, w - 1.0);
        py = std::clamp(py, 0.0, h - 1.0);
        const int i0 = int(std::floor(px)), j0 = int(std::floor(py));
        const int i1 = std::min(i0 + 1, w - 1), j1 = std::min(j0 + 1, h - 1);
        const double fx = px - i0, fy = py - j0;
        auto at = [&](int i, int j) { return double(field[(j * w + i) * ch + k]); };
        return (at(i0, j0) * (1 - fx) + at(i1, j0) * fx) * (1 - fy) + (at(i0, j1) * (1 - fx) + at(i1, j1) * fx) * fy;
    };
    const uint64_t src = Upload(field);
    {
        // Target column 0 reads x = -1.25 and column 8 reads 6.75, both outside 0 to 6. Unlike the
        // whole-pixel shift, which fills with zero, this kernel repeats the edge there.
        int dw = 9, dh = 6, ch = 2;
        float dx = 1.25f, dy = -0.6f;
        // 7 is outside the -2 to 2 range of the field, so a pixel left unwritten fails the
        // comparison.
        const uint64_t dst = Upload(std::vector<float>(2 * dw * dh, 7.0f));
        uint64_t s0 = src, d0 = dst;
        launch("VorelShiftMapFracCUDA", uint64_t(dw) * dh, {&s0, &d0, &w, &h, &dw, &dh, &dx, &dy, &ch});
        const std::vector<float> got = Download<float>(dst, size_t(2) * dw * dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                for (int k = 0; k < 2; ++k)
                    EXPECT_NEAR(got[(y * dw + x) * 2 + k], sample(x - dx, y - dy, 2, k), 1e-5) << x << "," << y;
    }
    {
        float k = 0.7f;
        int n = 3;
        field[2 * 3] = field[2 * 3 + 1] = 0.0f;  // no direction: kept as it is
        // The first upload predates the edit. The reference reads the host copy, so the device
        // copy has to be brought level with it.
        ASSERT_EQ(T().cuMemcpyHtoD(src, field.data(), field.size() * 4), CUDA_SUCCESS);
        const uint64_t dst = Upload(std::vector<float>(field.size(), 7.0f));
        uint64_t s0 = src, d0 = dst;
        launch("VorelGradTangSmoothCUDA", uint64_t(w) * h, {&s0, &d0, &w, &h, &k, &n});
        const std::vector<float> got = Download<float>(dst, field.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double gx = field[(y * w + x) * 2], gy = field[(y * w + x) * 2 + 1];
                const double len = std::hypot(gx, gy);
                double want[2] = {gx, gy};
                if (len >= 1e-5) {
                    // The gradient turned by a quarter and scaled to length 1, so the samples
                    // below lie whole pixel lengths along the contour. Dividing by len is why
                    // shorter vectors were left out.
                    const double tx = -gy / len, ty = gx / len;
                    double S[2] = {gx, gy}, W = 1;
                    // Samples s2 steps away on either side weigh 1 / (s2 + 1), against 1 for the
                    // centre. For n = 3 the weights add up to 1 + 1 + 2/3 + 1/2, about 3.17.
                    for (int s2 = 1; s2 <= n; ++s2) {
                        for (int c = 0; c < 2; ++c)
                            S[c] += (sample(x + s2 * tx, y + s2 * ty, 2, c) + sample(x - s2 * tx, y - s2 * ty, 2, c)) /
                                    (s2 + 1);
                        W += 2.0 / (s2 + 1);
                    }
                    // k blends between the input and the mean along the contour: at 0.7 the result
                    // keeps 0.3 of the original vector. It is not scaled back to unit length.
                    for (int c = 0; c < 2; ++c) want[c] = want[c] + k * (S[c] / W - want[c]);
                }
                for (int c = 0; c < 2; ++c) EXPECT_NEAR(got[(y * w + x) * 2 + c], want[c], 2e-5) << x << "," << y;
            }
        EXPECT_EQ(got[6], 0.0f);
        EXPECT_EQ(got[7], 0.0f);
    }
}

VOREL_ON_BOTH_BACKENDS(ImageStagesTest);

}  // namespace

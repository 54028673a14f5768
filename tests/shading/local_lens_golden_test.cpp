// Reviewed images of the local-lens kernel: one 64 x 64 float frame per
// distortion mode and per major look (frost, prism, caustics, shadow,
// environment map, studio, outline, bump), kept as 16-bit PNG files in
// tests/shading/golden/ and compared within a small tolerance (the maths
// library may round differently elsewhere). A changed image is re-approved
// only after looking at it: run this test with VOREL_REGEN_GOLDEN=1 to rewrite
// the files, look at the changed ones, then keep them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shading/kernel_entry_points.h"
#include "tests/shading/golden_images.h"
#include "tests/shading/lens_scene.h"

namespace {

// Each case starts from a freshly built disc scene, gets the shared base settings and then its own
// overrides, and is rendered pixel by pixel through the float entry point. The 16-bit result goes
// to the image comparison under a file name made from the case name. The background and
// environment worlds are built once per test and must outlive the rendering, because the settings
// hold plain pointers to them. A second test checks the PNG reader and writer that such images
// depend on.
constexpr int kSize = kGoldenSize;
constexpr int kPad = kGoldenPad;

// Red waves along x, green rises with y from 0 to 15/16 and blue falls with x from 1 to 1/32, so a
// shifted, flipped or channel-swapped lookup changes the picture.
TestWorld GoldenEnvironment() {
    return MakeTestWorld(kPixelArgbFloat, 32, 16, [](int x, int y) {
        return RefPixel{1, 0.5 + 0.5 * std::sin(x * 0.4), y / 16.0, 1.0 - x / 32.0};
    });
}

struct GoldenCase {
    // Becomes part of the file name, "frost" giving lens_frost.png, so renaming a case points it
    // at another image.
    const char* name;
    std::function<void(RenderSettings&)> set;
};

// The envmap case captures env by reference and stores its address in the settings, so env must
// outlive the returned list.
std::vector<GoldenCase> Cases(TestWorld& env) {
    return {
        {"solid", [](RenderSettings&) {}},
        {"chaos", [](RenderSettings& rs) { rs.distortMode = 2; }},
        {"crystal", [](RenderSettings& rs) {
             rs.distortMode = 3;
             rs.facetEdge = 0.7;
         }},
        {"realglass", [](RenderSettings& rs) { rs.distortMode = 4; }},
        {"frost", [](RenderSettings& rs) { rs.glassBlur = 0.25; }},
        {"prism", [](RenderSettings& rs) {
             rs.prism = 0.01;
             rs.chromaticAberration = 10.0;
         }},
        {"caustics", [](RenderSettings& rs) {
             rs.causticsIntensity = 0.9;
             // No caustics plane is set here, so the light cast outside the glass is gated by the
             // soft shadow.
             rs.dropShadow = 0.5;
             rs.shadowDistance = 6.0;
         }},
        {"shadow", [](RenderSettings& rs) {
             rs.dropShadow = 0.9;
             rs.shadowDistance = 8.0;
             rs.shadowSpread = 0.2;
             rs.innerShadow = 0.5;
         }},
        {"envmap", [&env](RenderSettings& rs) {
             rs.envWorld = &env.world;
             rs.envFormat = env.code;
             rs.envReflection = 0.6;
             rs.fresnelIntensity = 1.5;
         }},
        {"studio", [](RenderSettings& rs) {
             // With no environment map, the studio light is what gives the edge light something to
             // reflect.
             rs.studioLight = 1;
             rs.studioRefl = 0.8;
             rs.fresnelIntensity = 1.0;
             rs.specular = 120.0;
         }},
        {"outline", [](RenderSettings& rs) {
             rs.outlineWidth = 3.0;
             rs.outlineOpacity = 1.0;
             rs.outlineColor[0] = 1.0;
             rs.outlineColor[1] = 0.8;
             rs.outlineColor[2] = 0.1;
         }},
        {"bump", [](RenderSettings& rs) {
             rs.bumpMode = 3;
             rs.bumpStrength = 0.3;
             rs.bumpScale = 40.0;
         }},
    };
}

std::vector<uint16_t> RenderGolden(const GoldenCase& c, TestWorld& back) {
    LensScene s = MakeLensScene(kPixelArgbFloat, kSize, 24.0);
    UseField(s);
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    s.rs.bgOffsetX = s.rs.bgOffsetY = kPad;
    s.rs.fineDetailAmount = 1.0;
    s.rs.lightSin = 0.6;
    s.rs.lightNegCos = 0.8;
    s.rs.fresnelIntensity = 0.5;
    // Runs last so that a case wins over the base values: envmap raises the edge light from 0.5 to
    // 1.5.
    c.set(s.rs);
    std::vector<uint16_t> out;
    out.reserve(static_cast<size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            PF_PixelFloat in{1.0f, 0.5f, 0.5f, 0.5f}, px{};
            IterLocalLensFloat(&s.rs, x, y, &in, &px);
            AppendRgba16(&out, px);
        }
    return out;
}

TEST(LensGolden, FramesMatchTheReviewedImages) {
    TestWorld back = GoldenBackground();
    TestWorld env = GoldenEnvironment();
    for (const GoldenCase& c : Cases(env)) {
        ExpectMatchesReviewedImage(std::string("lens_") + c.name + ".png", RenderGolden(c, back));
    }
}

TEST(LensGolden, PngRoundTripAndRefusals) {
    std::vector<uint16_t> px(3 * 2 * 4);
    // The largest value is 23 x 2731 = 62813, so nothing wraps and all 24 samples differ.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(i * 2731);
    // The process id keeps test runs in parallel from overwriting each other's file.
    const std::string path = ::testing::TempDir() + "/png16_roundtrip_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(vhost::WritePngRgba16(path, 3, 2, px));
    int32_t w = 0, h = 0;
    std::vector<uint16_t> back;
    ASSERT_TRUE(vhost::ReadPngRgba16(path, &w, &h, &back));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back, px);
    // A cut-off file and a file of another kind are refused.
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<char> bytes(4096);
    // Shrinks the buffer to the bytes actually read, so the half written below is half of the real
    // file.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
    std::fclose(f);
    EXPECT_FALSE(vhost::ReadPngRgba16(path, &w, &h, &back));
    // This file is complete but has 8-bit samples, so the refusal rests on its format, not on
    // damage.
    std::vector<PF_Pixel8> argb(6, PF_Pixel8{255, 1, 2, 3});
    ASSERT_TRUE(vhost::WritePngArgb8(path, 3, 2, argb));
    EXPECT_FALSE(vhost::ReadPngRgba16(path, &w, &h, &back));
    EXPECT_FALSE(vhost::ReadPngRgba16(path + ".absent", &w, &h, &back));
}

}  // namespace

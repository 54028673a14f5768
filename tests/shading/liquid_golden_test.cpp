// Reviewed images of the liquid kernel: 64 x 64 float frames of a disc of Liquid
// Glass over a striped background (plain, frosted, prism, caustics with drop
// shadow, outline), kept as 16-bit PNG files in tests/shading/golden/ and
// compared within a small tolerance. The pixels are straight colour, as the
// kernel writes them. A changed image is re-approved only after looking at it:
// run with VOREL_REGEN_GOLDEN=1 to rewrite the files, look, then keep them.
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

constexpr int kSize = kGoldenSize;
constexpr int kPad = kGoldenPad;

struct LiquidGoldenCase {
    const char* name;
    std::function<void(RenderSettings&)> set;
};

std::vector<LiquidGoldenCase> LiquidCases() {
    return {
        {"plain", [](RenderSettings&) {}},
        {"frosted", [](RenderSettings& rs) { rs.roughness = 0.3; }},
        {"prism", [](RenderSettings& rs) {
             rs.prism = 0.15;
             rs.chromaticAberration = 10.0;
         }},
        {"caustics", [](RenderSettings& rs) {
             rs.causticsIntensity = 0.9;
             rs.dropShadow = 0.6;
             rs.shadowDistance = 6.0;
         }},
        {"outline", [](RenderSettings& rs) {
             rs.outlineWidth = 3.0;
             rs.outlineOpacity = 1.0;
             rs.outlineColor[0] = 1.0;
             rs.outlineColor[1] = 0.8;
             rs.outlineColor[2] = 0.1;
         }},
    };
}

std::vector<uint16_t> RenderLiquidGolden(const LiquidGoldenCase& c, TestWorld& back) {
    LensScene s = MakeLensScene(kPixelArgbFloat, kSize, 24.0);
    UseField(s);
    s.rs.distortMode = 1;
    s.rs.backgroundWorld = &back.world;
    s.rs.backgroundFormat = back.code;
    s.rs.bgOffsetX = s.rs.bgOffsetY = kPad;
    s.rs.fineDetailAmount = 1.0;
    s.rs.lightSin = 0.6;
    s.rs.lightNegCos = 0.8;
    s.rs.fresnelIntensity = 0.8;
    s.rs.studioRefl = 0.3;
    s.rs.specular = 60.0;
    s.rs.specularColorMode = 1;
    c.set(s.rs);
    std::vector<uint16_t> out;
    out.reserve(static_cast<size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            PF_PixelFloat in{1.0f, 0.5f, 0.5f, 0.5f}, px{};
            IterLiquidFloat(&s.rs, x, y, &in, &px);
            AppendRgba16(&out, px);
        }
    return out;
}

TEST(LiquidGolden, FramesMatchTheReviewedImages) {
    TestWorld back = GoldenBackground();
    for (const LiquidGoldenCase& c : LiquidCases()) {
        ExpectMatchesReviewedImage(std::string("liquid_") + c.name + ".png",
                                   RenderLiquidGolden(c, back));
    }
}

}  // namespace

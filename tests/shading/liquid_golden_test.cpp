// Reviewed images of the liquid kernel: 64 x 64 float frames of a disc of Liquid
// Glass over a striped background (plain, frosted, prism, caustics with drop
// shadow, outline), kept as 16-bit PNG files in tests/shading/golden/ and
// compared within a small tolerance. The pixels are premultiplied, as the
// kernel writes them. A changed image is re-approved only after looking at it:
// run with VOREL_REGEN_GOLDEN=1 to rewrite the files, look, then keep them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "shading/kernel_entry_points.h"
#include "tests/shading/lens_scene.h"

#ifndef VOREL_GOLDEN_DIR
#error "VOREL_GOLDEN_DIR must name tests/shading/golden"
#endif

namespace {

constexpr int kSize = 64;
constexpr int kPad = 20;  // background margin beyond the frame on every side

TestWorld LiquidGoldenBackground() {
    const int n = kSize + 2 * kPad;
    return MakeTestWorld(kPixelArgbFloat, n, n, [](int x, int y) {
        const double stripe = ((x / 4) % 2 == 0) ? 0.85 : 0.2;
        const double check = (((x / 8) + (y / 8)) % 2 == 0) ? 0.75 : 0.3;
        return RefPixel{1, stripe, check, 0.25 + 0.5 * y / n};
    });
}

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
    std::vector<uint16_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            PF_PixelFloat in{1.0f, 0.5f, 0.5f, 0.5f}, px{};
            IterLiquidFloat(&s.rs, x, y, &in, &px);
            const float v[4] = {px.red, px.green, px.blue, px.alpha};
            for (int k = 0; k < 4; ++k)
                out[(static_cast<size_t>(y) * kSize + x) * 4 + k] =
                    static_cast<uint16_t>(std::lround(v[k] * 65535.0));
        }
    return out;
}

TEST(LiquidGolden, FramesMatchTheReviewedImages) {
    TestWorld back = LiquidGoldenBackground();
    const char* regen = std::getenv("VOREL_REGEN_GOLDEN");
    const bool rewrite = regen != nullptr && regen[0] == '1';
    for (const LiquidGoldenCase& c : LiquidCases()) {
        const std::string path = std::string(VOREL_GOLDEN_DIR) + "/liquid_" + c.name + ".png";
        const std::vector<uint16_t> got = RenderLiquidGolden(c, back);
        if (rewrite) {
            ASSERT_TRUE(vhost::WritePngRgba16(path, kSize, kSize, got)) << path;
            continue;
        }
        int32_t w = 0, h = 0;
        std::vector<uint16_t> want;
        ASSERT_TRUE(vhost::ReadPngRgba16(path, &w, &h, &want)) << "missing or unreadable: " << path;
        ASSERT_EQ(w, kSize);
        ASSERT_EQ(h, kSize);
        double sum = 0.0;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int d = std::abs(int(got[i]) - int(want[i]));
            worst = d > worst ? d : worst;
            sum += d;
        }
        EXPECT_LE(worst, 256) << c.name;  // 1/256 of full scale
        EXPECT_LE(sum / got.size(), 8.0) << c.name;
    }
}

}  // namespace

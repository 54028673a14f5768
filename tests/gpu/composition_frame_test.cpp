// An adjustment layer with a source, and a shape or text layer, is reported
// with its transformations collapsed: its effect works in the composition's
// frame, and every layer parameter is mapped into that frame. Scenes a user
// makes, rendered with `vorel render` on the processor and as CUDA and
// DirectX GPU frames: a pair's glass lies where its glass layer lies however
// its adjustment solid is placed, and a turned text glass sees its Background
// Layer where that layer lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

constexpr int kWidth = 320, kHeight = 208;

// The largest difference of the colour channels.
int Difference(const PF_Pixel8& a, const PF_Pixel8& b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

class CompositionFrame : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = frame_match::FreshFolder("vorel_composition_frame");
        // Hue bands under a checker of 8 pixels: any shift of what is seen shows.
        std::vector<PF_Pixel8> backdrop(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double t = (x + 0.6 * y) / 80.0, k = ((x / 8) + (y / 8)) % 2 == 0 ? 1.0 : 0.6;
                auto band = [&](double o) { return static_cast<uint8_t>(std::lround(k * (127.5 + 127.5 * std::cos(t + o)))); };
                backdrop[size_t(y) * kWidth + size_t(x)] = PF_Pixel8{255, band(0), band(2.1), band(4.2)};
            }
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "backdrop.png").string(), kWidth, kHeight, backdrop));
        std::vector<PF_Pixel8> dot(size_t(kDot) * kDot);
        for (int y = 0; y < kDot; ++y)
            for (int x = 0; x < kDot; ++x) {
                const double r = std::hypot(x + 0.5 - kDot / 2.0, y + 0.5 - kDot / 2.0);
                dot[size_t(y) * kDot + size_t(x)] =
                    PF_Pixel8{static_cast<uint8_t>(std::lround(255 * std::clamp(kDotRadius + 0.5 - r, 0.0, 1.0))), 255, 255, 255};
            }
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "dot.png").string(), kDot, kDot, dot));
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool Render(Road road, const std::string& layers, std::vector<PF_Pixel8>* px, std::string* error) {
        const std::string json = R"({"composition": {"width": )" + std::to_string(kWidth) + R"(, "height": )" +
                                 std::to_string(kHeight) + R"(, "fps": 24, "duration": 1}, "layers": [)" + layers + "]}";
        std::vector<frame_match::Shading> seen;
        return frame_match::RenderSceneText(road, dir_, json, kWidth, kHeight, px, &seen, error);
    }

    static constexpr int kDot = 80;
    static constexpr double kDotRadius = 34;
    fs::path dir_;
};

const Road kRoads[] = {Road::kProcessor, Road::kCuda, Road::kDirectX};

// A pair whose adjustment solid is smaller than the composition and moved off
// its middle: the glass lies on the disc its glass layer holds, where that
// layer lies in the composition, and changes the backdrop nowhere else
// (taken as the solid's own space, it lay off the disc: 3661 pixels changed
// off it).
TEST_F(CompositionFrame, APairsGlassLiesWhereItsGlassLayerLies) {
    constexpr double kDotX = 230, kDotY = 120;
    const std::string backdrop = R"({"name": "Backdrop", "image": "backdrop.png"})";
    const std::string pair =
        R"j({"name": "Lens", "solid": {"color": [255, 255, 255], "width": 200, "height": 150}, "adjustment": true,
            "position": [210, 115], "effects": [{"match_name": "ADBE Vorel Adjustment",
            "params": {"Glass Shape Layer (Adj Layer)": "Dot"}}]},
           {"name": "Dot", "image": "dot.png", "position": [230, 120]}, )j" +
        backdrop;
    for (Road road : kRoads) {
        if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
        SCOPED_TRACE(frame_match::RoadName(road));
        std::vector<PF_Pixel8> plain, glass;
        std::string error;
        ASSERT_TRUE(Render(road, backdrop, &plain, &error)) << error;
        ASSERT_TRUE(Render(road, pair, &glass, &error)) << error;
        int inside = 0, changedInside = 0, changedOutside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double r = std::hypot(x + 0.5 - kDotX, y + 0.5 - kDotY);
                const bool changed = Difference(plain[size_t(y) * kWidth + size_t(x)], glass[size_t(y) * kWidth + size_t(x)]) > 12;
                inside += r < kDotRadius ? 1 : 0;
                changedInside += changed && r < kDotRadius ? 1 : 0;
                changedOutside += changed && r > kDotRadius + 2 ? 1 : 0;
            }
        EXPECT_GT(changedInside, inside / 2) << "of " << inside << " pixels of the disc";
        EXPECT_EQ(changedOutside, 0) << "pixels changed off the disc";
    }
}

// A text glass turned on its layer, with the backdrop beneath it also chosen
// as its "Background Layer": what the glass shows of that layer lies where
// the layer lies, so the frame is the one where the glass bends the backdrop
// beneath it, its input (taken as the layer's own space, the backdrop seen
// through it was turned with the text: 8955 pixels over 12 levels apart).
TEST_F(CompositionFrame, ATurnedTextGlassSeesItsBackgroundLayerWhereItLies) {
    auto scene = [](const char* values) {
        return std::string(R"j({"name": "Title", "text": {"Text": "GLASS", "Font Size": 110, "Justification": "Center"},
            "position": [160, 140], "rotation": 20, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)j") +
               values + R"j(}}]}, {"name": "Backdrop", "image": "backdrop.png"})j";
    };
    for (Road road : kRoads) {
        if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
        SCOPED_TRACE(frame_match::RoadName(road));
        std::vector<PF_Pixel8> plain, input, layer;
        std::string error;
        ASSERT_TRUE(Render(road, R"({"name": "Backdrop", "image": "backdrop.png"})", &plain, &error)) << error;
        ASSERT_TRUE(Render(road, scene(""), &input, &error)) << error;
        ASSERT_TRUE(Render(road, scene(R"("Background Layer": "Backdrop")"), &layer, &error)) << error;
        int glass = 0, apart = 0, worst = 0;
        for (size_t i = 0; i < plain.size(); ++i) {
            glass += Difference(plain[i], input[i]) > 12 ? 1 : 0;
            const int d = Difference(input[i], layer[i]);
            apart += d > 2 ? 1 : 0;
            worst = std::max(worst, d);
        }
        EXPECT_GT(glass, 2000) << "pixels the glass changes";
        EXPECT_EQ(apart, 0) << "pixels over 2 levels apart, the largest " << worst;
    }
}

}  // namespace

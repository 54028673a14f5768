// A Bump Layer on a layer that is its own glass: the glass's frame is the
// composition's, so the bump lies on the glass where the bump layer lies in
// the composition, however the glass layer itself is placed. A scene a user
// makes, rendered with `vorel render` on the processor and as CUDA and DirectX
// GPU frames: the pixels the bump changes lie on the edges of the one white
// square the bump layer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

constexpr int kWidth = 320, kHeight = 208;
// The white square of the bump layer, in the composition's pixels.
constexpr int kMarkLeft = 200, kMarkTop = 60, kMarkSize = 20;

struct Glass {
    const char* name;
    const char* layer;  // the glass layer, its effect's values to follow
};

// Both placed off the composition's middle, so that a frame taken as the
// layer's own space reads the bump elsewhere.
const Glass kGlasses[] = {
    {"shape layer", R"({"name": "Glass", "shape": [{"Group": {"Contents": [{"Rectangle Path": {"Size": [280, 170]}},
        {"Fill": {}}]}}], "position": [150, 110], )"},
    {"image as an adjustment layer", R"({"name": "Glass", "image": "card.png", "adjustment": true,
        "position": [150, 110], )"},
};

std::string Scene(const Glass& g, bool bump) {
    std::ostringstream j;
    j << R"({"composition": {"width": )" << kWidth << R"(, "height": )" << kHeight
      << R"(, "fps": 24, "duration": 1}, "layers": [)" << g.layer
      << R"("effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Distortion Mode": "Solid", )"
      << (bump ? R"("Bump Map": "Bump Layer", "Bump Layer": "Mark", "Bump Strength": 200)" : R"("Bump Map": "Off")")
      << R"(}}]}, {"name": "Backdrop", "image": "backdrop.png"}, {"name": "Mark", "image": "mark.png"}]})";
    return j.str();
}

class OwnGlassBump : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = frame_match::FreshFolder("vorel_own_glass_bump");
        // A smooth backdrop, so that only the bump draws edges.
        std::vector<PF_Pixel8> backdrop(size_t(kWidth) * kHeight), mark(backdrop.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + size_t(x);
                backdrop[i] = PF_Pixel8{255, static_cast<uint8_t>(40 + x / 2), static_cast<uint8_t>(60 + y / 2), 140};
                const bool white = x >= kMarkLeft && x < kMarkLeft + kMarkSize && y >= kMarkTop && y < kMarkTop + kMarkSize;
                mark[i] = white ? PF_Pixel8{255, 255, 255, 255} : PF_Pixel8{255, 0, 0, 0};
            }
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "backdrop.png").string(), kWidth, kHeight, backdrop));
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "mark.png").string(), kWidth, kHeight, mark));
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "card.png").string(), 280, 170,
                                         std::vector<PF_Pixel8>(size_t(280) * 170, PF_Pixel8{255, 255, 255, 255})));
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool Render(Road road, const std::string& scene, std::vector<PF_Pixel8>* px, std::string* error) {
        std::vector<frame_match::Shading> seen;
        return frame_match::RenderSceneText(road, dir_, scene, kWidth, kHeight, px, &seen, error);
    }

    fs::path dir_;
};

TEST_F(OwnGlassBump, LiesWhereTheBumpLayerLiesInTheComposition) {
    for (const Glass& g : kGlasses) {
        for (Road road : {Road::kProcessor, Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            SCOPED_TRACE(std::string(g.name) + " on " + frame_match::RoadName(road));
            std::vector<PF_Pixel8> plain, bumped;
            std::string error;
            ASSERT_TRUE(Render(road, Scene(g, false), &plain, &error)) << error;
            ASSERT_TRUE(Render(road, Scene(g, true), &bumped, &error)) << error;
            int changed = 0, outside = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const PF_Pixel8 &a = plain[size_t(y) * kWidth + size_t(x)], &b = bumped[size_t(y) * kWidth + size_t(x)];
                    const int d = std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
                    if (d <= 12) continue;
                    ++changed;
                    // The square's edges, a few pixels either side.
                    const bool nearMark = x >= kMarkLeft - 6 && x < kMarkLeft + kMarkSize + 6 && y >= kMarkTop - 6 &&
                                          y < kMarkTop + kMarkSize + 6;
                    if (!nearMark) ++outside;
                }
            EXPECT_GE(changed, 4 * kMarkSize);
            EXPECT_EQ(outside, 0) << "of " << changed << " pixels the bump changed";
        }
    }
}

}  // namespace

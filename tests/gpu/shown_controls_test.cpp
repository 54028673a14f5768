// "Prism / Rainbow", "Anti-Aliasing" and "Refraction Sharpen" each name two
// parameters: an older hidden copy and the control the effect's panel shows.
// A scene's value by that name is the shown control's, set as the user sets
// it, so it reaches the frame with and without a Material Preset (which puts
// the shown copies in force) on every road: the settings the road shades with
// carry it, and the GPU frame is supersampled as "Anti-Aliasing" asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

class ShownControls : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = frame_match::FreshFolder("vorel_shown_controls");
        frame_match::WriteShape(dir_ / "shape.png", 48, 32, false);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What the road shaded the one glass with.
    bool Shade(Road road, const std::string& effectKeys, RenderSettings* rs, std::string* error) {
        const std::string json = R"({"composition": {"width": 96, "height": 64, "fps": 24, "duration": 1}, "layers": [
            {"name": "Glass", "image": "shape.png", "effects": [{"match_name": "ADBE Vorel", )" +
                                 effectKeys + R"(}]},
            {"name": "Backdrop", "solid": {"color": [40, 120, 200], "width": 96, "height": 64}}]})";
        std::vector<PF_Pixel8> px;
        std::vector<frame_match::Shading> seen;
        if (!frame_match::RenderSceneText(road, dir_, json, 96, 64, &px, &seen, error)) return false;
        if (seen.size() != 1) {
            *error = std::to_string(seen.size()) + " shadings seen";
            return false;
        }
        *rs = seen[0].rs;
        return true;
    }

    fs::path dir_;
};

TEST_F(ShownControls, AValueByNameReachesTheFrameWithAndWithoutAMaterialPreset) {
    const std::string values =
        R"j("Background Layer": "Backdrop", "Prism / Rainbow": 70, "Refraction Sharpen": 60, "Anti-Aliasing": "4x (GPU)")j";
    for (const char* preset : {"", R"("preset": "Design Glass", )", R"("preset": "Crystal", )"}) {
        for (Road road : {Road::kProcessor, Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            SCOPED_TRACE(std::string(preset) + " on " + frame_match::RoadName(road));
            RenderSettings rs{};
            std::string error;
            ASSERT_TRUE(Shade(road, std::string(preset) + R"("params": {)" + values + "}", &rs, &error)) << error;
            EXPECT_NEAR(rs.prism, 0.7, 1e-6);
            EXPECT_NEAR(rs.refractionSharpen, 0.6, 1e-6);
            if (road != Road::kProcessor) {
                EXPECT_EQ(rs.supersample, 4);
            }
        }
    }
}

// The hidden copy is reached by its index, and the shown control follows it
// until the user sets the control itself, as in the application: without a
// preset "#82" shows through; a preset's own value stands over it.
TEST_F(ShownControls, TheHiddenCopyIsReachedByItsIndex) {
    struct Row {
        const char* keys;
        double prism;
    };
    for (const Row& row : {Row{R"("params": {"#82": 40})", 0.4},
                           Row{R"("preset": "Crystal", "params": {"#82": 40})", 0.35},
                           Row{R"("preset": "Crystal", "params": {"#82": 40, "Prism / Rainbow": 10})", 0.1}}) {
        SCOPED_TRACE(row.keys);
        RenderSettings rs{};
        std::string error;
        ASSERT_TRUE(Shade(Road::kProcessor, row.keys, &rs, &error)) << error;
        EXPECT_NEAR(rs.prism, row.prism, 1e-6);
    }
}

}  // namespace

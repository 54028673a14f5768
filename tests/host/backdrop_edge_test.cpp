// Glass near the edge of its backdrop bends light from beyond that edge. It
// sees the backdrop continued past the edge, as every plain read of a backdrop
// does, on every road: never an opaque black, nor a darkening, that the
// backdrop does not hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "host/host_png.h"
#include "host/scene.h"
#include "tests/host/vorel_run.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Road {
    const char* name;
    const char* args;
};
constexpr Road kProcessor{"processor", ""};
constexpr Road kCuda{"cuda", " --gpu cuda --cuda-driver stand-in"};
constexpr Road kDirectX{"directx", " --gpu directx"};

fs::path TestFolder(const std::string& tag) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name()) + "_" + tag;
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::temp_directory_path() / ("vorel_backdrop_edge_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Renders a scene file on a road; the picture, or nothing when the command failed.
std::vector<PF_Pixel8> Render(const fs::path& scene, const Road& road) {
    const std::string png = scene.string() + "." + road.name + ".png";
    const CommandRun r = Vorel("render " + scene.string() + " -o " + png + road.args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    if (r.exitCode == 0) {
        EXPECT_TRUE(vhost::ReadPngArgb8(png, &w, &h, &px)) << png;
    }
    return px;
}

bool RoadRuns(const Road& road) { return road.name != kCuda.name || VOREL_PTX_BUILT; }

// The brightest channel of the darkest pixel.
int Darkest(const std::vector<PF_Pixel8>& px) {
    int d = 255;
    for (const PF_Pixel8& p : px) d = std::min<int>(d, std::max({p.red, p.green, p.blue}));
    return d;
}

// ---- The built-in scene ------------------------------------------------------
// Its title stands 25 pixels above the frame's bottom and bends light from
// below it; the star in Chaos reaches far past the frame.

struct BuiltInRow {
    const char* look;  // a preset, or a Distortion Mode for every glass
    bool preset;
    Road road;
};

void PrintTo(const BuiltInRow& row, std::ostream* os) { *os << row.look << " on the " << row.road.name; }

class BuiltInSceneTest : public testing::TestWithParam<BuiltInRow> {};

TEST_P(BuiltInSceneTest, ShowsNoOpaqueBlackItsBackdropDoesNotHold) {
    const BuiltInRow& row = GetParam();
    if (!RoadRuns(row.road)) GTEST_SKIP() << "built without nvcc: the GPU kernels are not carried";
    const fs::path dir = TestFolder(row.road.name);
    std::string base, text;
    {
        vhost::Host host(dir.string());
        text = vhost::DefaultSceneJson(host, &base);
    }
    Json scene = Json::parse(text);
    int glasses = 0;
    for (Json& layer : scene["layers"]) {
        if (!layer.contains("effects")) continue;
        for (Json& effect : layer["effects"]) {
            if (!effect.contains("params")) effect["params"] = Json::object();
            if (row.preset) {
                effect["preset"] = row.look;
                effect["params"].erase("Distortion Mode");
            } else {
                effect["params"]["Distortion Mode"] = row.look;
            }
            ++glasses;
        }
    }
    ASSERT_EQ(glasses, 3);
    const fs::path file = fs::path(base) / "scene.json";
    std::ofstream(file) << scene.dump();

    // Every pixel of the backdrop keeps a channel above 150.
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> backdrop;
    ASSERT_TRUE(vhost::ReadPngArgb8(base + "/backdrop.png", &w, &h, &backdrop));
    ASSERT_GT(Darkest(backdrop), 150);

    const std::vector<PF_Pixel8> px = Render(file, row.road);
    ASSERT_EQ(px.size(), backdrop.size());
    int black = 0;
    for (const PF_Pixel8& p : px) black += p.alpha == 255 && std::max({p.red, p.green, p.blue}) <= 24;
    EXPECT_EQ(black, 0) << "opaque near-black pixels";
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, BuiltInSceneTest,
    testing::Values(BuiltInRow{"Glassmorphism Card", true, kProcessor}, BuiltInRow{"Glassmorphism Card", true, kCuda},
                    BuiltInRow{"Glassmorphism Card", true, kDirectX}, BuiltInRow{"Chaos", false, kProcessor},
                    BuiltInRow{"Chaos", false, kCuda}, BuiltInRow{"Chaos", false, kDirectX}),
    [](const testing::TestParamInfo<BuiltInRow>& row) {
        std::string look = row.param.look;
        look.erase(std::remove(look.begin(), look.end(), ' '), look.end());
        return look + "_" + row.param.road.name;
    });

// ---- A flat backdrop ---------------------------------------------------------
// Through a rounded rectangle over one flat colour, the darkest pixel is the
// same wherever the glass stands: in the frame's middle every read stays on
// the backdrop, near its top and bottom the glass reads past them.

struct FlatRow {
    const char* name;
    const char* params;  // the effect's values, as a scene names them
    Road road;
};

void PrintTo(const FlatRow& row, std::ostream* os) { *os << row.name << " on the " << row.road.name; }

class FlatBackdropTest : public testing::TestWithParam<FlatRow> {};

TEST_P(FlatBackdropTest, IsAsLightAtTheFramesEdgesAsInItsMiddle) {
    const FlatRow& row = GetParam();
    if (!RoadRuns(row.road)) GTEST_SKIP() << "built without nvcc: the GPU kernels are not carried";
    const fs::path dir = TestFolder(row.road.name);
    auto scene = [&](int dy) {
        const fs::path file = dir / ("card" + std::to_string(dy) + ".json");
        std::ofstream(file) << R"({"composition": {"width": 640, "height": 360},
          "layers": [{"name": "Card", "position": [320, 180], "shape": [{"Group": {"Contents": [
              {"Rectangle Path": {"Size": [260, 90], "Roundness": 30}}, {"Fill": {}}],
              "Transform": {"Position": [0, )" + std::to_string(dy) + R"(]}}}],
            "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" + row.params + R"(}}]},
            {"name": "Back", "solid": {"color": [90, 140, 200], "width": 640, "height": 360}}]})";
        return file;
    };
    const int middle = Darkest(Render(scene(0), row.road));
    const int bottom = Darkest(Render(scene(125), row.road));  // its lower edge 5 pixels above the frame's
    const int top = Darkest(Render(scene(-128), row.road));
    EXPECT_GT(middle, 60);
    EXPECT_GE(bottom, middle - 2);
    EXPECT_GE(top, middle - 2);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, FlatBackdropTest,
    testing::Values(
        // the dispersion's taps
        FlatRow{"Chaos", R"("Distortion Mode": "Chaos")", kProcessor},
        FlatRow{"Chaos", R"("Distortion Mode": "Chaos")", kCuda},
        FlatRow{"Chaos", R"("Distortion Mode": "Chaos")", kDirectX},
        // the bicubic read of a magnified backdrop
        FlatRow{"ChaosWithoutAberration", R"("Distortion Mode": "Chaos", "Chromatic Aberration": 0)", kProcessor},
        // frost taps and the blur stack
        FlatRow{"FrostedChaos", R"("Distortion Mode": "Chaos", "Glass Blur": 30)", kProcessor},
        // the spectral taps, the alpha-edge test and the High quality bicubic taps
        FlatRow{"LiquidGlass", R"("Distortion Mode": "Liquid Glass")", kProcessor},
        FlatRow{"LiquidGlass", R"("Distortion Mode": "Liquid Glass")", kCuda},
        FlatRow{"LiquidGlass", R"("Distortion Mode": "Liquid Glass")", kDirectX},
        FlatRow{"LiquidGlassHigh", R"("Distortion Mode": "Liquid Glass", "Quality": 3)", kProcessor}),
    [](const testing::TestParamInfo<FlatRow>& row) {
        return std::string(row.param.name) + "_" + row.param.road.name;
    });

}  // namespace

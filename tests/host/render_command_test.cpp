// `vorel render` as a user runs it: the built-in scene, scene files with
// their errors, sequences and depths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "host/host_iterate.h"
#include "host/host_png.h"
#include "host/host_render.h"
#include "host/render_command.h"
#include "host/scene.h"
#include "host/setup_command.h"
#include "host/text_outlines.h"
#include "tests/file_size_limit.h"
#include "tests/host/vorel_run.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RenderCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vorel_render_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A 64 x 64 disc and a two-colour backdrop.
        std::vector<PF_Pixel8> disc(64 * 64), back(96 * 96);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const double c = std::clamp(20.5 - std::hypot(x + 0.5 - 32, y + 0.5 - 32), 0.0, 1.0);
                disc[static_cast<size_t>(y * 64 + x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(c * 255)), 255, 255, 255};
            }
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
                back[static_cast<size_t>(y * 96 + x)] =
                    (x / 8 + y / 8) % 2 ? PF_Pixel8{255, 230, 60, 40} : PF_Pixel8{255, 30, 90, 220};
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "disc.png").string(), 64, 64, disc));
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "back.png").string(), 96, 96, back));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Scene(const std::string& params, const std::string& glassExtra = "") {
        const std::string path = (dir / "scene.json").string();
        std::ofstream(path) << R"({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
          "layers": [
            {"name": "Tint", "solid": {"color": [10, 200, 10], "width": 8, "height": 8}, "position": [4, 4]},
            {"name": "Glass", "image": "disc.png")" + glassExtra + R"(,
             "effects": [{"match_name": "ADBE Vorel", "params": {)" + params + R"(}}]},
            {"name": "Backdrop", "image": "back.png"}
          ]})";
        return path;
    }
    std::string Out(const std::string& name) const { return (dir / name).string(); }
    // A scene file of a 96 x 96 composition with these layers, top first.
    std::string SceneFile(const std::string& name, const std::string& layers) const {
        const std::string path = Out(name);
        std::ofstream(path) << R"({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
          "layers": [)" << layers << "]}";
        return path;
    }

    // A glass over a backdrop, 640 x 360 and 30 frames: long enough to be
    // stopped, or cut off, mid-way.
    std::string LongScene() const {
        std::string text = ReadAll(SceneFile("long.json", R"({"name": "Glass", "image": "disc.png",
            "position": [300, 200], "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop"}}]},
            {"name": "Backdrop", "image": "back.png", "scale": [700, 500]})"));
        text.replace(text.find(R"("width": 96, "height": 96, "fps": 10, "duration": 1)"), 51,
                     R"("width": 640, "height": 360, "fps": 10, "duration": 3)");
        std::ofstream(Out("long.json")) << text;
        return Out("long.json");
    }

    fs::path dir;
};

TEST_F(RenderCommandTest, TheBuiltInSceneRendersAColourfulPng) {
    const CommandRun r = Vorel("render -o " + Out("glass.png"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    ASSERT_TRUE(vhost::ReadPngArgb8(Out("glass.png"), &w, &h, &px));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // Opaque everywhere, and the glass changes the middle against the backdrop's pattern.
    for (const PF_Pixel8& p : px) ASSERT_EQ(p.alpha, 255);
    EXPECT_FALSE(fs::exists(Out("glass.png.part")));
}

TEST_F(RenderCommandTest, ASceneFileRendersItsLayersAndItsGlass) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")",
                                    R"(, "position": [48, 48])");
    const CommandRun r = Vorel("render " + scene + " -o " + Out("a.png"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    ASSERT_TRUE(vhost::ReadPngArgb8(Out("a.png"), &w, &h, &px));
    ASSERT_EQ(w, 96);
    EXPECT_EQ(px[static_cast<size_t>(2 * 96 + 2)].green, 200);  // the solid listed first is on top
    EXPECT_EQ(px[static_cast<size_t>(82 * 96 + 90)].red, 230);  // backdrop, away from the glass
    // Inside the glass the picture differs from the bare backdrop somewhere.
    int changed = 0;
    for (int y = 36; y < 60; ++y)
        for (int x = 36; x < 60; ++x) {
            const PF_Pixel8& p = px[static_cast<size_t>(y * 96 + x)];
            const bool odd = (x / 8 + y / 8) % 2 != 0;
            changed += p.red != (odd ? 230 : 30) || p.blue != (odd ? 40 : 220);
        }
    EXPECT_GT(changed, 24 * 24 / 4);
}

// At a reduced Resolution the picture is the composition at that size: every
// layer where it stands, at 1/3 of its pixels; a Resolution not on the menu
// is refused with one line before anything renders.
TEST_F(RenderCommandTest, AReducedResolutionRendersTheCompositionAtThatSize) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")",
                                    R"(, "position": [48, 48])");
    const CommandRun r = Vorel("render " + scene + " -o " + Out("third.png") + " --resolution third");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    ASSERT_TRUE(vhost::ReadPngArgb8(Out("third.png"), &w, &h, &px));
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 32);
    EXPECT_EQ(px[static_cast<size_t>(1 * 32 + 1)].green, 200);   // the solid's pixels 3..5
    EXPECT_EQ(px[static_cast<size_t>(27 * 32 + 30)].red, 230);   // one check of the backdrop
    int changed = 0;  // the glass over the middle
    for (int y = 12; y < 20; ++y)
        for (int x = 12; x < 20; ++x) changed += px[static_cast<size_t>(y * 32 + x)].blue != 220 &&
                                                 px[static_cast<size_t>(y * 32 + x)].blue != 40;
    EXPECT_GT(changed, 8 * 8 / 4);
    const CommandRun bad = Vorel("render " + scene + " -o " + Out("no.png") + " --resolution tenth");
    EXPECT_EQ(bad.exitCode, 2);
    const std::string says = "vorel: --resolution takes full, half, third or quarter\n";
    EXPECT_EQ(bad.out.substr(0, says.size()), says);
    EXPECT_FALSE(fs::exists(Out("no.png")));
}

// The two-layer setup: an adjustment layer carries the glass and names a
// hidden shape layer; it works on everything beneath it and its result takes
// that place in the picture.
TEST_F(RenderCommandTest, AnAdjustmentLayerBendsWhatLiesBeneathIt) {
    const std::string path = (dir / "adjust.json").string();
    std::ofstream(path) << R"json({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
      "layers": [
        {"name": "Glass Adjustment", "adjustment": true,
         "effects": [{"match_name": "ADBE Vorel Adjustment",
                      "params": {"Glass Shape Layer (Adj Layer)": "Shape", "Distortion Mode": "Liquid Glass"}}]},
        {"name": "Shape", "image": "disc.png", "visible": false},
        {"name": "Backdrop", "image": "back.png"}
      ]})json";
    for (const char* bpc : {"8", "32"}) {
        const CommandRun r = Vorel("render " + path + " --bpc " + bpc + " -o " + Out("adj.png"));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("adj.png"), &w, &h, &px));
        ASSERT_EQ(w, 96);
        int changed = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const PF_Pixel8& p = px[static_cast<size_t>(y * 96 + x)];
                ASSERT_EQ(p.alpha, 255) << bpc << " " << x << "," << y;
                const bool odd = (x / 8 + y / 8) % 2 != 0;
                const bool bare = p.red == (odd ? 230 : 30) && p.green == (odd ? 60 : 90) && p.blue == (odd ? 40 : 220);
                const double d = std::hypot(x + 0.5 - 48, y + 0.5 - 48);
                if (d > 26) {
                    ASSERT_TRUE(bare) << bpc << " " << x << "," << y;  // away from the glass: the backdrop itself
                }
                if (d < 18) changed += !bare;
            }
        EXPECT_GT(changed, 18 * 18) << bpc;  // the hidden shape is not drawn, yet the glass bends the backdrop
    }
    // The command's compositing and the image beneath share their rows among
    // the render threads: the thread count never changes a byte of the file.
    std::string first;
    for (const char* threads : {"1", "3", "8"}) {
        const std::string out = Out(std::string("adj_") + threads + ".png");
        const CommandRun r = Vorel("render " + path + " --bpc 16 --png-bits 16 --threads " + threads + " -o " + out);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::ifstream in(out, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

// An adjustment layer that is moved, made smaller or turned: its result
// takes the place of what lies beneath within its own bounds only. What the
// effect returns beyond them (the margin its glass may reach into) is not
// drawn, so the opaque backdrop stays opaque, and bare outside the layer.
TEST_F(RenderCommandTest, AMovedAdjustmentLayerChangesOnlyWhatLiesWithinIt) {
    const struct {
        const char* transform;
        double x, y, degrees, scale;
        const char* options;
    } rows[] = {
        {R"("position": [40, 36])", 40, 36, 0, 1, ""},
        {R"("position": [40, 36])", 40, 36, 0, 1, " --bpc 32"},
        {R"("position": [40, 36])", 40, 36, 0, 1, " --resolution half"},
        {R"("scale": [70, 70])", 48, 48, 0, 0.7, ""},
        {R"("scale": [70, 70], "rotation": 12)", 48, 48, 12, 0.7, ""},
    };
    for (const auto& row : rows) {
        const std::string scene = SceneFile("moved.json", std::string(R"json(
            {"name": "Glass Adjustment", "adjustment": true, )json") + row.transform + R"json(,
             "effects": [{"match_name": "ADBE Vorel Adjustment",
                          "params": {"Glass Shape Layer (Adj Layer)": "Shape", "Distortion Mode": "Liquid Glass"}}]},
            {"name": "Shape", "image": "disc.png", "visible": false},
            {"name": "Backdrop", "image": "back.png"})json");
        const std::string what = std::string(row.transform) + row.options;
        const CommandRun r = Vorel("render " + scene + row.options + " -o " + Out("moved.png"));
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.out;
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("moved.png"), &w, &h, &px));
        const int down = 96 / w;
        const double turn = row.degrees * 3.14159265358979323846 / 180;
        int transparent = 0, changedOutside = 0, changedInGlass = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const PF_Pixel8& p = px[static_cast<size_t>(y * w + x)];
                transparent += p.alpha != 255;
                // The pixel's centre in the composition, then in the 96 x 96 layer.
                const double cx = (x + 0.5) * down, cy = (y + 0.5) * down;
                const double dx = (cx - row.x) / row.scale, dy = (cy - row.y) / row.scale;
                const double lx = std::cos(turn) * dx + std::sin(turn) * dy + 48;
                const double ly = -std::sin(turn) * dx + std::cos(turn) * dy + 48;
                const int m = 1 + down;  // the edge's sample and a reduced pixel's reach
                const bool outside = lx < -m || ly < -m || lx > 96 + m || ly > 96 + m;
                const bool odd = (static_cast<int>(cx) / 8 + static_cast<int>(cy) / 8) % 2 != 0;
                const bool bare = p.red == (odd ? 230 : 30) && p.green == (odd ? 60 : 90) && p.blue == (odd ? 40 : 220);
                if (outside && down == 1) changedOutside += !bare;
                if (std::hypot(cx - 48, cy - 48) < 16) changedInGlass += !bare;
            }
        EXPECT_EQ(transparent, 0) << what;
        EXPECT_EQ(changedOutside, 0) << what;
        EXPECT_GT(changedInGlass, 16 * 16 / down / down) << what;  // the glass lies where its shape lies
    }
}

// A distortion mode resets some sliders to its defaults; a value the scene
// names beside it still holds, whatever the order of the keys.
TEST_F(RenderCommandTest, ValuesBesideTheDistortionModeOverrideItsDefaults) {
    std::vector<PF_Pixel8> frames[2];
    const char* params[2] = {R"("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")",
                             R"("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass",
                                "Chromatic Aberration": 0)"};
    for (int k = 0; k < 2; ++k) {
        const CommandRun r = Vorel("render " + Scene(params[k], R"(, "position": [48, 48])") + " -o " + Out("m.png"));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("m.png"), &w, &h, &frames[k]));
    }
    int differ = 0;
    for (size_t i = 0; i < frames[0].size(); ++i)
        differ += std::memcmp(&frames[0][i], &frames[1][i], sizeof(PF_Pixel8)) != 0;
    EXPECT_GT(differ, 100);  // the mode's chromatic aberration is gone from the rim
}

// Clear Liquid Glass over a flat grey that fills the composition, with every
// light, shadow and colour spread off: the glass shows the grey itself, only
// held under the rim's brightness cap 0.88 a^0.55 + 0.12, and the host weighs
// that colour by the coverage a once. (Premultiplied colour read as straight
// would weigh it twice and ring the glass in a darker grey.)
TEST_F(RenderCommandTest, ClearLiquidGlassOverFlatGreyKeepsTheGreyUpToTheRimCap) {
    const std::string path = (dir / "grey.json").string();
    std::ofstream(path) << R"json({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
      "layers": [
        {"name": "Glass", "image": "disc.png", "position": [48, 48],
         "effects": [{"match_name": "ADBE Vorel",
                      "params": {"Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass",
                                 "Chromatic Aberration": 0, "Specular": 0, "Env Reflection": 0,
                                 "Fresnel Intensity": 0, "Inner Shadow": 0, "Edge Darkness": 0,
                                 "Inner Light": 0, "Rim Wrap": 0, "Studio Light": "Off"}}]},
        {"name": "Backdrop", "solid": {"color": [200, 200, 200], "width": 96, "height": 96}}
      ]})json";
    const double grey = 200.0 / 255.0;
    for (const char* bpc : {"8", "16", "32"}) {
        const CommandRun r = Vorel("render " + path + " --bpc " + bpc + " -o " + Out("grey.png"));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("grey.png"), &w, &h, &px));
        ASSERT_EQ(w * h, 96 * 96);
        int rim = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                // The disc image's coverage as stored, 16 pixels in from the corner.
                const double d = std::hypot(x - 16 + 0.5 - 32, y - 16 + 0.5 - 32);
                const double a = std::lround(std::clamp(20.5 - d, 0.0, 1.0) * 255) / 255.0;
                const double glass = a < 0.004 ? grey : std::min(grey, 0.88 * std::pow(a, 0.55) + 0.12);
                const double want = 255 * (a * glass + (1 - a) * grey);
                rim += a > 0.05 && a < 0.95;
                const PF_Pixel8& p = px[static_cast<size_t>(y * 96 + x)];
                for (const uint8_t c : {p.red, p.green, p.blue})
                    ASSERT_NEAR(c, want, 1.0) << bpc << " bpc at " << x << "," << y << " coverage " << a;
            }
        EXPECT_GT(rim, 60);
    }
}

// `vorel setup` applies the glass to a footage layer as a user would; idle
// time makes it a one-layer glass, or a pair with the automatic one-layer
// setup switched off. The project it writes renders with the glass, exactly
// as `vorel render` renders the scene itself after the same idle time.
TEST_F(RenderCommandTest, SetupWritesAProjectThatRendersWithItsGlass) {
    const std::string scene = (dir / "setup.json").string();
    std::ofstream(scene) << R"json({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
      "layers": [
        {"name": "Disc", "image": "disc.png", "position": [48, 48],
         "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Distortion Mode": "Liquid Glass"}}]},
        {"name": "Backdrop", "image": "back.png"}
      ]})json";
    struct Case {
        const char* env;
        const char* group;
        const char* layers;  // top first, as written
        bool bareAround;     // the backdrop shows unchanged away from the glass
    };
    for (const Case& c : {Case{"", "Vorel: Single Layer\n", "Disc,Backdrop,", false},
                          Case{"VOREL_AUTO_SINGLE=0 ", "Vorel: Auto Adjustment Layer\n",
                               "Disc,Vorel Adj - Disc,Backdrop,", true}}) {
        SCOPED_TRACE(c.group);
        const CommandRun setup = Vorel("setup " + scene + " -o " + Out("project.json"), c.env);
        ASSERT_EQ(setup.exitCode, 0) << setup.out;
        EXPECT_EQ(setup.out, c.group);
        std::ifstream written(Out("project.json"));
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        std::string names;
        for (size_t at = text.find("\n      \"name\": \""); at != std::string::npos;
             at = text.find("\n      \"name\": \"", at + 1)) {
            const size_t start = at + 16;
            names += text.substr(start, text.find('"', start) - start) + ",";
        }
        EXPECT_EQ(names, c.layers);

        ASSERT_EQ(Vorel("render " + Out("project.json") + " -o " + Out("setup.png"), c.env).exitCode, 0);
        ASSERT_EQ(Vorel("render " + scene + " -o " + Out("direct.png"), c.env).exitCode, 0);
        int32_t w = 0, h = 0, w2 = 0, h2 = 0;
        std::vector<PF_Pixel8> px, direct;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("setup.png"), &w, &h, &px));
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("direct.png"), &w2, &h2, &direct));
        ASSERT_EQ(w, 96);
        int changed = 0, differ = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const PF_Pixel8& p = px[static_cast<size_t>(y * 96 + x)];
                const PF_Pixel8& q = direct[static_cast<size_t>(y * 96 + x)];
                differ += p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue;
                const bool odd = (x / 8 + y / 8) % 2 != 0;
                const bool bare = p.red == (odd ? 230 : 30) && p.green == (odd ? 60 : 90) && p.blue == (odd ? 40 : 220);
                const double d = std::hypot(x + 0.5 - 48, y + 0.5 - 48);
                if (d > 26 && c.bareAround) {
                    EXPECT_TRUE(bare) << x << "," << y;  // the disc itself is never drawn
                }
                if (d < 18) changed += !bare;
            }
        EXPECT_GT(changed, 18 * 18);
        EXPECT_EQ(differ, 0);
    }
}

// A layer's opacity mixes it with what lies beneath; at 0 nothing of it shows.
TEST_F(RenderCommandTest, ALayersOpacityMixesItWithWhatLiesBeneath) {
    const std::string scene = (dir / "opacity.json").string();
    for (const int opacity : {50, 0}) {
        SCOPED_TRACE(opacity);
        std::ofstream(scene) << R"json({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
          "layers": [{"name": "Red", "solid": {"color": [250, 0, 0], "width": 96, "height": 96}, "opacity": )json"
                             << opacity << R"json(}, {"name": "Backdrop", "image": "back.png"}]})json";
        ASSERT_EQ(Vorel("render " + scene + " -o " + Out("opacity.png")).exitCode, 0);
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("opacity.png"), &w, &h, &px));
        const double o = opacity / 100.0;
        for (int y = 0; y < 96; y += 5)
            for (int x = 0; x < 96; x += 5) {
                const bool odd = (x / 8 + y / 8) % 2 != 0;
                const PF_Pixel8& p = px[static_cast<size_t>(y * 96 + x)];
                EXPECT_EQ(p.red, std::lround(o * 250 + (1 - o) * (odd ? 230 : 30))) << x << "," << y;
                EXPECT_EQ(p.green, std::lround((1 - o) * (odd ? 60 : 90))) << x << "," << y;
                EXPECT_EQ(p.blue, std::lround((1 - o) * (odd ? 40 : 220))) << x << "," << y;
            }
    }
}

// Shape and text layers are written with their contents and documents: the
// project `vorel setup` writes renders exactly as the scene it came from, in
// both setups of the footage glass beside them.
TEST_F(RenderCommandTest, SetupWritesShapeAndTextLayersThatRenderAsTheSceneDoes) {
    const std::string scene = (dir / "contents.json").string();
    std::ofstream(scene) << R"json({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
      "layers": [
        {"name": "Title", "text": {"Text": "Vo", "Font Size": 40, "Stroke Width": 2, "Justification": "Center"},
         "position": [48, 90], "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "Rings", "shape": [{"Group": {"Contents": [
            {"Ellipse Path": {"Size": [30, 24]}}, {"Stroke": {"Stroke Width": 5}}, {"Zig Zag": {"Size": 2}}],
            "Transform": {"Position": [30, 30], "Rotation": 20}}},
          {"Repeater": {"Copies": 2, "Transform": {"Position": [30, 0]}}}],
         "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Distortion Mode": "Liquid Glass"}}]},
        {"name": "Disc", "image": "disc.png", "position": [60, 60],
         "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "Backdrop", "image": "back.png"}
      ]})json";
    for (const char* env : {"", "VOREL_AUTO_SINGLE=0 "}) {
        SCOPED_TRACE(env);
        const CommandRun setup = Vorel("setup " + scene + " -o " + Out("project.json"), env);
        ASSERT_EQ(setup.exitCode, 0) << setup.out;
        ASSERT_EQ(Vorel("render " + Out("project.json") + " -o " + Out("setup.png"), env).exitCode, 0);
        ASSERT_EQ(Vorel("render " + scene + " -o " + Out("direct.png"), env).exitCode, 0);
        int32_t w = 0, h = 0, w2 = 0, h2 = 0;
        std::vector<PF_Pixel8> px, direct;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("setup.png"), &w, &h, &px));
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("direct.png"), &w2, &h2, &direct));
        ASSERT_EQ(w, w2);
        ASSERT_EQ(h, h2);
        EXPECT_TRUE(std::equal(px.begin(), px.end(), direct.begin(), [](const PF_Pixel8& a, const PF_Pixel8& b) {
            return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
        }));
        // The written project reads back as it was written: set up again,
        // nothing is left to do and the same file comes out.
        const CommandRun again = Vorel("setup " + Out("project.json") + " -o " + Out("again.json"), env);
        ASSERT_EQ(again.exitCode, 0) << again.out;
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(ReadAll(Out("again.json")), ReadAll(Out("project.json")));
    }
    // The glasses are drawn: the shapes and the text bend the backdrop.
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    ASSERT_TRUE(vhost::ReadPngArgb8(Out("direct.png"), &w, &h, &px));
    int changed = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            const PF_Pixel8& p = px[static_cast<size_t>(y * 96 + x)];
            const bool odd = (x / 8 + y / 8) % 2 != 0;
            changed += p.red != (odd ? 230 : 30) || p.green != (odd ? 60 : 90) || p.blue != (odd ? 40 : 220);
        }
    EXPECT_GT(changed, 500);
}

// A project `vorel setup` wrote reads back as it was written, whichever setup
// the glasses took: a glass shape layer the scene chose as the user does is
// hidden once, as the scene is read, and the written pair or one-layer glass
// beside it, read again, replays nothing: no undo group, the same opacities,
// the same file.
TEST_F(RenderCommandTest, ASetUpProjectReadsBackAsItWasWritten) {
    const std::string scene = SceneFile("chosen.json", R"json(
        {"name": "Lens", "solid": {"color": [255, 255, 255], "width": 96, "height": 96}, "adjustment": true,
         "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Glass Shape Layer (Adj Layer)": "Dot"}}]},
        {"name": "Dot", "image": "disc.png", "position": [24, 24]},
        {"name": "Disc", "image": "disc.png", "position": [60, 60],
         "effects": [{"match_name": "ADBE Vorel Adjustment",
                      "params": {"Distortion Mode": "Liquid Glass", "Clarity": 82, "Caustics Intensity": 0}}]},
        {"name": "Backdrop", "image": "back.png"})json");
    for (const char* env : {"", "VOREL_AUTO_SINGLE=0 "}) {
        SCOPED_TRACE(env);
        const CommandRun setup = Vorel("setup " + scene + " -o " + Out("project.json"), env);
        ASSERT_EQ(setup.exitCode, 0) << setup.out;
        EXPECT_EQ(setup.out.find("Vorel: set up Glass Shape Layer\n"), 0u) << setup.out;
        const std::string written = ReadAll(Out("project.json"));
        EXPECT_NE(written.find("\"opacity\": 0.0"), std::string::npos) << written;  // the chosen Dot
        const CommandRun again = Vorel("setup " + Out("project.json") + " -o " + Out("again.json"), env);
        ASSERT_EQ(again.exitCode, 0) << again.out;
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(ReadAll(Out("again.json")), written);
    }
}

// The idle time is the application's, long enough for every step of the
// plug-in's idle work: a copy of a pair's hidden layer, carrying the link
// effect though no glass names it, and a layer left with the old name tag at
// opacity 0 are set right, and `vorel render` gives the scene that idle time
// too, so it renders as the project `vorel setup` writes.
TEST_F(RenderCommandTest, SetupGivesTheIdleTimeOfTheApplication) {
    const std::string scene = SceneFile("strays.json", R"json(
        {"name": "Drop", "image": "disc.png", "position": [30, 30],
         "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "Disc 2", "image": "disc.png", "position": [66, 66],
         "effects": [{"match_name": "ADBE Vorel Link", "name": "Vorel (hiding this layer)"}]},
        {"name": "Ghost [Vorel]", "solid": {"color": [250, 0, 0], "width": 20, "height": 20}, "opacity": 0},
        {"name": "Backdrop", "image": "back.png"})json");
    const CommandRun setup = Vorel("setup " + scene + " -o " + Out("project.json"));
    ASSERT_EQ(setup.exitCode, 0) << setup.out;
    EXPECT_EQ(setup.out,
              "Vorel: Single Layer\nVorel: restore duplicated shape layer\nVorel: restore duplicated shape layer\n");
    const std::string written = ReadAll(Out("project.json"));
    EXPECT_NE(written.find(R"("name": "Vorel",
          "stored": {
            "Hide this layer": false
          })"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("\"name\": \"Ghost\""), std::string::npos) << written;
    EXPECT_EQ(written.find("\"opacity\""), std::string::npos) << written;
    ASSERT_EQ(Vorel("render " + scene + " -o " + Out("direct.png")).exitCode, 0);
    ASSERT_EQ(Vorel("render " + Out("project.json") + " -o " + Out("written.png")).exitCode, 0);
    EXPECT_EQ(ReadAll(Out("direct.png")), ReadAll(Out("written.png")));
}

// Idle work that never comes to an end (here another plug-in's, switching a
// layer on and off on every tick) leaves a project half done: after a
// minute of idle time `vorel setup` says so in one line and writes nothing,
// and `vorel render` says so and renders nothing, as for any project it
// cannot take whole.
TEST_F(RenderCommandTest, SetupAndRenderSayWhenTheIdleTimeDoesNotEnd) {
    const std::string scene = SceneFile("restless.json", R"json(
        {"name": "Disc", "image": "disc.png", "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "Backdrop", "image": "back.png"})json");
    // A host of its own for each run, with the restless plug-in's hook when asked.
    auto run = [&](bool restless, const std::function<int(vhost::Host&)>& command, std::string* says) {
        vhost::Host host;
        std::string error;
        EXPECT_TRUE(host.Load(VOREL_PLUGIN_FILE, &error)) << error;
        host.KeepCallLog(false);
        if (restless)
            host.AddIdleHook({0,
                              [](AEGP_GlobalRefcon, AEGP_IdleRefcon refcon, A_long*) -> A_Err {
                                  for (const auto& comp : static_cast<vhost::Host*>(refcon)->project.comps)
                                      for (const auto& layer : comp->layers)
                                          if (layer->name == "Backdrop") layer->flags ^= AEGP_LayerFlag_VIDEO_ACTIVE;
                                  return 0;
                              },
                              &host});
        ::testing::internal::CaptureStderr();
        const int status = command(host);
        *says = ::testing::internal::GetCapturedStderr();
        return status;
    };
    vhost::SetupOptions setup;
    setup.scenePath = scene;
    setup.output = Out("restless.out.json");
    vhost::RenderOptions render;
    render.scenePath = scene;
    render.output = Out("restless.png");
    render.threads = 2;
    const std::string line = std::string("vorel: ") + vhost::kUnsettledProject + "\n";
    for (const bool restless : {false, true}) {
        SCOPED_TRACE(restless);
        std::string says;
        EXPECT_EQ(run(restless, [&](vhost::Host& h) { return vhost::RunSetup(h, setup); }, &says), restless ? 1 : 0)
            << says;
        if (restless) EXPECT_EQ(says, line);
        else EXPECT_EQ(says.find(line), std::string::npos) << says;
        EXPECT_EQ(fs::exists(setup.output), !restless);
        EXPECT_EQ(run(restless, [&](vhost::Host& h) { return vhost::RunRender(h, render); }, &says), restless ? 1 : 0)
            << says;
        if (restless) EXPECT_EQ(says, line);
        else EXPECT_EQ(says.find(line), std::string::npos) << says;
        EXPECT_EQ(fs::exists(render.output), !restless);
        fs::remove(setup.output);
        fs::remove(render.output);
    }
}

// The plug-in queues 32 new glasses at a time and drops the rest. Glasses it
// asks for again as they render ("SL Auto" on) are set up in later idle
// time, as in the application; glasses it never asks for again leave the
// project half set up, which `vorel setup` and `vorel render` say in one line
// rather than write a project or render frames that lack them.
TEST_F(RenderCommandTest, GlassesBeyondWhatThePluginQueuesAreSetUpOrSaidToBeLeft) {
    auto scene = [&](const std::string& name, const std::string& stored) {
        std::string layers;
        for (int i = 0; i < 40; ++i)
            layers += R"({"name": "G)" + std::to_string(i) + R"(", "image": "disc.png", "scale": [20, 20], )" +
                      R"("position": [)" + std::to_string(4 + 2 * i) + R"(, 40], "effects": [{"match_name": )" +
                      R"("ADBE Vorel Adjustment")" + stored + "}]}, ";
        return SceneFile(name, layers + R"({"name": "Backdrop", "image": "back.png"})");
    };
    const std::string asked = scene("asked.json", R"(, "stored": {"SL Auto": true})");
    const CommandRun setUp = Vorel("setup " + asked + " -o " + Out("asked.out.json"));
    EXPECT_EQ(setUp.exitCode, 0) << setUp.out;
    size_t pairs = 0;
    for (size_t at = setUp.out.find("Vorel: Auto Adjustment Layer\n"); at != std::string::npos;
         at = setUp.out.find("Vorel: Auto Adjustment Layer\n", at + 1))
        ++pairs;
    EXPECT_EQ(pairs, 40u) << setUp.out;

    const std::string fresh = scene("fresh.json", "");
    const std::string line =
        "vorel: the idle time left 8 layers carrying \"ADBE Vorel Adjustment\" not set up as glasses (\"G32\" and 7 "
        "more): the plug-in takes at most 32 new glasses at a time, and the project is half set up\n";
    for (const std::string& command : {"setup " + fresh + " -o " + Out("fresh.out.json"),
                                       "render " + fresh + " -o " + Out("fresh.png")}) {
        const CommandRun r = Vorel(command);
        EXPECT_EQ(r.exitCode, 1) << command;
        ASSERT_GE(r.out.size(), line.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << command;
    }
    EXPECT_FALSE(fs::exists(Out("fresh.out.json")));
    EXPECT_FALSE(fs::exists(Out("fresh.png")));
}

// What cannot be written is said in one line, and nothing is left under the name.
TEST_F(RenderCommandTest, SetupRefusesWhatASceneCannotHold) {
    const std::string scene = (dir / "twins.json").string();
    std::ofstream(scene) << R"json({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
      "layers": [
        {"name": "A long layer name of more than 24 - one", "image": "disc.png",
         "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "A long layer name of more than 24 - two", "image": "disc.png",
         "effects": [{"match_name": "ADBE Vorel Adjustment"}]}
      ]})json";
    const CommandRun twins = Vorel("setup " + scene + " -o " + Out("twins.out.json"), "VOREL_AUTO_SINGLE=0 ");
    EXPECT_EQ(twins.exitCode, 1) << twins.out;
    EXPECT_NE(twins.out.find("two layers are named \"Vorel Adj - A long layer name of mor\""), std::string::npos)
        << twins.out;
    EXPECT_FALSE(fs::exists(Out("twins.out.json")));
    // Split into a pair, a shape layer is no longer its own glass: the host
    // would not draw it, and a scene cannot hold it.
    const std::string shape = (dir / "shape.json").string();
    std::ofstream(shape) << R"json({"composition": {"width": 96, "height": 96},
      "layers": [{"name": "Star", "shape": [{"Group": {"Contents": [{"Ellipse Path": {}}, {"Fill": {}}]}}],
                  "effects": [{"match_name": "ADBE Vorel Adjustment"}]}]})json";
    const CommandRun split =
        Vorel("setup " + shape + " --press \"Star/Vorel Adjustment/Split into two layers\" -o " + Out("shape.out.json"));
    EXPECT_EQ(split.exitCode, 1) << split.out;
    EXPECT_NE(split.out.find("vorel: layer \"Star\": a scene's shape layer is its own glass, and this one is no "
                             "adjustment layer\n"),
              std::string::npos)
        << split.out;
    EXPECT_FALSE(fs::exists(Out("shape.out.json")));
    EXPECT_EQ(Vorel("setup " + scene).exitCode, 2);
    EXPECT_EQ(Vorel("setup -o " + Out("x.json")).exitCode, 2);
    EXPECT_EQ(Vorel("setup " + Out("missing.json") + " -o " + Out("x.json")).exitCode, 2);
}

// `vorel setup --press` presses a button as the user does before the idle
// time: on a written pair, the link effect's "Remove this glass" leaves the
// footage alone, and the glass's "Merge into one layer" makes it a one-layer
// glass; each prints its own undo group alone, as the pair reads back as it
// was written. Each press is judged in its turn, on the project the requests
// before it made. Of two presses of one kind in a row only the later waits
// for the idle time, and the command says so. Names that are not there, and a button the
// effect does not show, end with one line and exit code 2.
TEST_F(RenderCommandTest, SetupPressesButtonsAsTheUserDoes) {
    const std::string scene = SceneFile("setup.json", R"json(
        {"name": "Disc", "image": "disc.png", "position": [48, 48],
         "effects": [{"match_name": "ADBE Vorel Adjustment"}, {"match_name": "ADBE Vorel"}]},
        {"name": "Backdrop", "image": "back.png"})json");
    const std::string pair = Out("pair.json");
    ASSERT_EQ(Vorel("setup " + scene + " -o " + pair, "VOREL_AUTO_SINGLE=0 ").exitCode, 0);
    struct Case {
        std::string presses;
        const char* out;
        const char* contains;  // in the written project
        const char* absent;
    };
    const char* remove = " --press \"Disc/Vorel Link/Remove this glass\"";
    for (const Case& c : {Case{remove, "Vorel: Remove glass\n", "\"Disc\"", "Vorel Adj - Disc"},
                          Case{" --press \"Vorel Adj - Disc/Vorel Adjustment/Merge into one layer\"",
                               "Vorel: Merge into one layer\n", "\"adjustment\": true", "Vorel Adj - Disc"},
                          // Each press is judged on what the presses before it made: the merge
                          // gives Disc its glass back to split, and the split makes the pair to merge.
                          Case{" --press \"Vorel Adj - Disc/Vorel Adjustment/Merge into one layer\""
                               " --press \"Disc/Vorel Adjustment/Split into two layers\""
                               " --press \"Vorel Adj - Disc/Vorel Adjustment/Merge into one layer\"",
                               "Vorel: Merge into one layer\nVorel: Split into two layers\nVorel: Merge into one layer\n",
                               "\"adjustment\": true", "Vorel Adj - Disc"},
                          Case{" --press \"Disc/Vorel Link/Duplicate this glass\"" + std::string(remove),
                               "vorel: --press \"Disc/Vorel Link/Duplicate this glass\" is replaced by --press "
                               "\"Disc/Vorel Link/Remove this glass\": one request of its kind waits for the idle "
                               "time\nVorel: Remove glass\n",
                               "\"Disc\"", "Vorel Adj - Disc"}}) {
        SCOPED_TRACE(c.presses);
        const CommandRun r = Vorel("setup " + pair + c.presses + " -o " + Out("pressed.json"));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
        const std::string text = ReadAll(Out("pressed.json"));
        EXPECT_NE(text.find(c.contains), std::string::npos) << text;
        EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        EXPECT_EQ(text.find("ADBE Vorel Link"), std::string::npos) << text;
    }
    for (const char* bad : {"Nobody/Vorel Link/Remove this glass", "Disc/Vorel Adjustment/Remove this glass",
                            "Disc/Vorel Link/Explode", "Remove this glass",
                            "Disc/Vorel/Merge into one layer"}) {  // hidden on the glass that is no adjustment
        SCOPED_TRACE(bad);
        const CommandRun r = Vorel("setup " + pair + " --press \"" + bad + "\" -o " + Out("bad.json"));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.out.find("vorel: --press \""), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_FALSE(fs::exists(Out("bad.json")));
    }
}

// A split asked of a glass that is two layers is done, not a press that
// changed nothing: on an effect just applied, the setup of the new glass
// makes the pair the pending split asks for (under its own undo group), and
// a pair's glass is split already. The run says so and writes the pair.
TEST_F(RenderCommandTest, SetupWritesTheSplitOfAGlassAlreadySplit) {
    const std::string fresh = SceneFile("fresh.json", R"json(
        {"name": "Disc", "image": "disc.png", "position": [48, 48],
         "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "Backdrop", "image": "back.png"})json");
    const std::string pair = Out("split.json");
    const std::string says = "the glass was already split into two layers\n";
    const CommandRun split = Vorel("setup " + fresh + " --press \"Disc/Vorel Adjustment/Split into two layers\" -o " + pair);
    ASSERT_EQ(split.exitCode, 0) << split.out;
    EXPECT_EQ(split.out, "Vorel: Auto Adjustment Layer\nvorel: --press \"Disc/Vorel Adjustment/Split into two layers\": " + says);
    const std::string written = ReadAll(pair);
    for (const char* part : {R"("name": "Vorel Adj - Disc")", R"j("Glass Shape Layer (Adj Layer)": "Disc")j", "ADBE Vorel Link"})
        EXPECT_NE(written.find(part), std::string::npos) << part << "\n" << written;
    const CommandRun again =
        Vorel("setup " + pair + " --press \"Vorel Adj - Disc/Vorel Adjustment/Split into two layers\" -o " + Out("again.json"));
    ASSERT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(again.out, "vorel: --press \"Vorel Adj - Disc/Vorel Adjustment/Split into two layers\": " + says);
    // The same pair (the split's hidden mark is left on its glass).
    const std::string againWritten = ReadAll(Out("again.json"));
    auto layers = [](const std::string& text) {
        std::string names;
        for (size_t at = text.find("\n      \"name\": "); at != std::string::npos; at = text.find("\n      \"name\": ", at + 1))
            names += text.substr(at, text.find('\n', at + 1) - at);
        return names;
    };
    EXPECT_EQ(layers(againWritten), layers(written));
    EXPECT_NE(againWritten.find(R"j("Glass Shape Layer (Adj Layer)": "Disc")j"), std::string::npos) << againWritten;
}

// A press that does nothing says why in one line, and the run ends with exit
// code 2 and no file: a merge the glass refuses shows the message the host
// would show (a layer with no source cannot be a glass of its own, and a
// one-layer glass has nothing to merge), a press the idle time makes nothing
// of (removing a glass through a link that no glass names) says so, and so
// do the preset buttons, whose dialogs nobody answers, and a name that two
// buttons of different texts share.
TEST_F(RenderCommandTest, SetupSaysWhenAPressDidNothing) {
    const std::string scene = SceneFile("nothing.json", R"json(
        {"name": "Glass", "solid": {"color": [200, 200, 200], "width": 96, "height": 96}, "adjustment": true,
         "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Glass Shape Layer (Adj Layer)": "Empty"}}]},
        {"name": "Empty", "adjustment": true},
        {"name": "Disc", "image": "disc.png", "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
        {"name": "Stray", "image": "disc.png", "effects": [{"match_name": "ADBE Vorel Link"}]})json");
    const std::string project = Out("project.json");
    const CommandRun setup = Vorel("setup " + scene + " -o " + project);
    ASSERT_EQ(setup.exitCode, 0) << setup.out;
    ASSERT_EQ(setup.out, "Vorel: set up Glass Shape Layer\nVorel: Single Layer\nVorel: restore duplicated shape layer\n");
    struct Row {
        const char* press;
        const char* says;
        const char* groups;  // printed before it
    };
    const char* kFileDialog = ": the button opens a file dialog, which the command cannot answer; nothing was done";
    for (const Row& row :
         {Row{"Glass/Vorel Adjustment/Merge into one layer",
              ": Vorel: this kind of layer cannot be the glass on its own. One layer works with shape layers, text "
              "layers, pre-comps and footage with an alpha channel. The two layer setup is the right one here, and "
              "it is already set up.",
              ""},
          Row{"Disc/Vorel Adjustment/Merge into one layer",
              ": Vorel: this is already a one layer setup - there is nothing to merge.", ""},
          // The link of a layer no glass names is set right again as the project loads.
          Row{"Stray/Vorel Link/Remove this glass", " changed nothing", "Vorel: restore duplicated shape layer\n"},
          // Nobody answers the dialogs these buttons open.
          Row{"Disc/Vorel Adjustment/Load Preset...", kFileDialog, ""},
          Row{"Disc/Vorel Adjustment/Save Preset...", kFileDialog, ""},
          Row{"Disc/Vorel Adjustment/Set Default Folder...",
              ": the button opens a folder picker, which the command cannot answer; nothing was done", ""},
          // Two buttons share the name; neither is taken for the other.
          Row{"Disc/Vorel Adjustment/Preset",
              ": 2 buttons of effect \"Vorel Adjustment\" are named \"Preset\"; name the one meant by the text on "
              "it: \"Save Preset...\" or \"Load Preset...\"",
              ""}}) {
        SCOPED_TRACE(row.press);
        const CommandRun r = Vorel("setup " + project + " --press \"" + row.press + "\" -o " + Out("pressed.json"));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, std::string(row.groups) + "vorel: --press \"" + row.press + "\"" + row.says + "\n");
        EXPECT_FALSE(fs::exists(Out("pressed.json")));
    }
}

TEST_F(RenderCommandTest, DepthsAndPngBitsAgreeAndSequencesAreNumbered) {
    // A slider set to the smallest value its range shows is accepted.
    const std::string scene = Scene(R"("Background Layer": "Backdrop", "Caustics Size": 0.1)");
    ASSERT_EQ(Vorel("render " + scene + " -o " + Out("d8.png")).exitCode, 0);
    const CommandRun r = Vorel("render " + scene + " -o " + Out("s.png") + " --frames 2-4 --bpc 32 --png-bits 16 --threads 2");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("3/3"), std::string::npos) << r.out;
    for (const char* f : {"s_0002.png", "s_0003.png", "s_0004.png"}) EXPECT_TRUE(fs::exists(Out(f))) << f;
    EXPECT_FALSE(fs::exists(Out("s_0005.png")));
    int32_t w = 0, h = 0, w2 = 0, h2 = 0;
    std::vector<PF_Pixel8> a;
    std::vector<uint16_t> b;
    ASSERT_TRUE(vhost::ReadPngArgb8(Out("d8.png"), &w, &h, &a));
    ASSERT_TRUE(vhost::ReadPngRgba16(Out("s_0003.png"), &w2, &h2, &b));
    ASSERT_EQ(w * h, w2 * h2);
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint8_t c8[4] = {a[i].red, a[i].green, a[i].blue, a[i].alpha};
        for (size_t k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(c8[k] / 255.0 - b[4 * i + k] / 65535.0));
    }
    EXPECT_LE(worst, 3.0 / 255.0);
}

// A layer is drawn only where its transformed bounds reach, which must hold
// all of it: a small solid, scaled, rotated and moved off its anchor, covers
// its whole transformed area (9 x 4 scaled by 3 x 2: 216 pixels), or the
// three quarters of it left inside when it hangs over the edge.
TEST_F(RenderCommandTest, ATransformedSmallLayerIsDrawnWhole) {
    struct Row {
        double rotation, x, y;
        double covered;  // the area inside the composition, in pixels
    };
    const Row rows[] = {{0, 48, 48, 216}, {30, 48, 48, 216}, {135, 50.5, 40.25, 216}, {90, 2, 48, 162}};
    for (const Row& row : rows) {
        const std::string path = Out("small.json");
        std::ofstream(path) << R"({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
            "layers": [{"name": "Small", "solid": {"color": [255, 255, 255], "width": 9, "height": 4},
                        "anchor": [4.5, 2], "scale": [300, 200], "rotation": )" << row.rotation
                            << R"(, "position": [)" << row.x << ", " << row.y << "]}]}";
        ASSERT_EQ(Vorel("render " + path + " -o " + Out("small.png")).exitCode, 0);
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("small.png"), &w, &h, &px));
        double area = 0;
        for (const PF_Pixel8& p : px) area += p.alpha / 255.0;
        EXPECT_NEAR(area, row.covered, 1.0) << row.rotation;
    }
}

// A footage glass split into a pair draws its shape through the footage
// layer's own transform: scaled to half, the glass bends a quarter of the area.
TEST_F(RenderCommandTest, APairsScaledFootageLayerBendsItsScaledShape) {
    auto bentArea = [&](const std::string& scale) {
        const std::string path = Out("pair.json");
        std::ofstream(path) << R"({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
            "layers": [{"name": "Disc", "image": "disc.png", "position": [48, 48], "scale": [)" << scale << ", " << scale
                            << R"(], "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
                       {"name": "Backdrop", "image": "back.png"}]})";
        const CommandRun r = Vorel("render " + path + " -o " + Out("pair.png"), "VOREL_AUTO_SINGLE=0 ");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        if (!vhost::ReadPngArgb8(Out("pair.png"), &w, &h, &px)) return -1;
        int bent = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const PF_Pixel8& p = px[static_cast<size_t>(y * w + x)];
                const bool odd = (x / 8 + y / 8) % 2 != 0;
                bent += std::hypot(x + 0.5 - 48, y + 0.5 - 48) < 24 &&
                        (p.red != (odd ? 230 : 30) || p.green != (odd ? 60 : 90) || p.blue != (odd ? 40 : 220));
            }
        return bent;
    };
    const int whole = bentArea("100"), half = bentArea("50");
    ASSERT_GT(whole, 600);  // a disc of radius 20.5 covers about 1,320 pixels
    EXPECT_GT(half, whole / 8);
    EXPECT_LT(half, whole / 2);
}

// Frames rendered several at a time are the frames rendered one by one.
TEST_F(RenderCommandTest, JobsRenderTheSameFramesAsOneAtATime) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop", "Caustics Intensity": 50)");
    ASSERT_EQ(Vorel("render " + scene + " -o " + Out("one_###.png") + " --frames 0-5 --bpc 16").exitCode, 0);
    const CommandRun r = Vorel("render " + scene + " -o " + Out("four_###.png") + " --frames 0-5 --bpc 16 --jobs 4");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("6/6"), std::string::npos) << r.out;
    for (int f = 0; f <= 5; ++f) {
        int32_t w = 0, h = 0, w2 = 0, h2 = 0;
        std::vector<PF_Pixel8> a, b;
        ASSERT_TRUE(vhost::ReadPngArgb8(vhost::FrameFileName(Out("one_###.png"), f), &w, &h, &a)) << f;
        ASSERT_TRUE(vhost::ReadPngArgb8(vhost::FrameFileName(Out("four_###.png"), f), &w2, &h2, &b)) << f;
        EXPECT_TRUE(w == w2 && h == h2 && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0) << f;
    }
    EXPECT_EQ(Vorel("render " + scene + " -o " + Out("x.png") + " --jobs 0").exitCode, 2);
}

// The glass on a footage layer as the layer's own glass (one layer) and as a
// pair (a solid carrying the glass over the hidden layer) looks the same
// where the two setups are meant to agree: a frame-sized layer with a disc,
// on a checker that shows any shift of the refraction. Centred, the two are
// the same to the byte. Moved, turned or scaled, they agree once the
// reflections and highlights are off, as far as the glass worlds of
// different sizes let them (a few pixels at the checker's edges): the
// reflections follow the effect layer's own transform, which is the footage
// layer for one and the centred solid for the other, so with them on the
// moved glass differs well past that. At opacity 80 the one-layer glass is
// mixed with what lies beneath while the pair's solid stays at 100: its
// picture is the pair's mixed 80 to 20 with the bare backdrop.
TEST_F(RenderCommandTest, OneLayerAndPairGlassAgreeWhereTheirSetupsDoNotDiffer) {
    constexpr int kW = 320, kH = 180;
    std::vector<PF_Pixel8> disc(kW * kH), back(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double c = std::clamp(40.5 - std::hypot(x + 0.5 - kW / 2, y + 0.5 - kH / 2), 0.0, 1.0);
            disc[static_cast<size_t>(y * kW + x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(c * 255)), 255, 255, 255};
            back[static_cast<size_t>(y * kW + x)] =
                (x / 10 + y / 10) % 2 ? PF_Pixel8{255, 230, 60, 40} : PF_Pixel8{255, 30, 90, 220};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(Out("frame_disc.png"), kW, kH, disc));
    ASSERT_TRUE(vhost::WritePngArgb8(Out("checker.png"), kW, kH, back));
    const std::string plain = R"("Env Reflection": 0, "Studio Reflection": 0, "Specular": 0, "Fresnel Intensity": 0,
                                 "Rim Wrap": 0, "Inner Light": 0, )";
    // The two renders of one scene; how many pixels differ by more than `by` levels.
    auto renders = [&](const std::string& transform, const std::string& params, std::vector<PF_Pixel8>* one,
                       std::vector<PF_Pixel8>* pair) {
        const std::string scene = Out("setups.json");
        std::ofstream(scene) << R"({"composition": {"width": 320, "height": 180, "fps": 10, "duration": 1},
            "layers": [{"name": "Disc", "image": "frame_disc.png")" << transform << R"(,
                        "effects": [{"match_name": "ADBE Vorel Adjustment",
                                     "params": {)" << params << R"("Distortion Mode": "Liquid Glass"}}]},
                       {"name": "Backdrop", "image": "checker.png"}]})";
        int32_t w = 0, h = 0;
        ASSERT_EQ(Vorel("render " + scene + " -o " + Out("one.png")).exitCode, 0);
        ASSERT_EQ(Vorel("render " + scene + " -o " + Out("pair.png"), "VOREL_AUTO_SINGLE=0 ").exitCode, 0);
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("one.png"), &w, &h, one));
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("pair.png"), &w, &h, pair));
        ASSERT_EQ(w * h, kW * kH);
    };
    auto differing = [](const std::vector<PF_Pixel8>& a, const std::vector<PF_Pixel8>& b, int by) {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            n += std::abs(a[i].red - b[i].red) > by || std::abs(a[i].green - b[i].green) > by ||
                 std::abs(a[i].blue - b[i].blue) > by || std::abs(a[i].alpha - b[i].alpha) > by;
        return n;
    };
    // What the glass worlds of different sizes leave: isolated pixels at the
    // checker's edges, a small part of the disc's 5000 pixels (a glass moved
    // by part of a pixel shows at thousands).
    constexpr int kNoise = kW * kH / 400;
    std::vector<PF_Pixel8> one, pair;
    {
        SCOPED_TRACE("centred");
        renders("", "", &one, &pair);
        EXPECT_EQ(differing(one, pair, 0), 0);
    }
    struct Row {
        const char* name;
        const char* transform;
    };
    for (const Row& row : {Row{"moved", R"(, "position": [140, 80])"}, Row{"turned", R"(, "rotation": -20)"},
                           Row{"scaled", R"(, "scale": [120, 80])"}}) {
        SCOPED_TRACE(row.name);
        renders(row.transform, plain, &one, &pair);
        EXPECT_LE(differing(one, pair, 32), kNoise);
    }
    {
        SCOPED_TRACE("moved, with its reflections");
        renders(R"(, "position": [140, 80])", "", &one, &pair);
        EXPECT_GT(differing(one, pair, 32), 4 * kNoise);
    }
    {
        SCOPED_TRACE("opacity 80");
        renders(R"(, "opacity": 80)", "", &one, &pair);
        int worst = 0;
        for (size_t i = 0; i < one.size(); ++i) {
            const uint8_t p[3] = {pair[i].red, pair[i].green, pair[i].blue};
            const uint8_t o[3] = {one[i].red, one[i].green, one[i].blue};
            const uint8_t b[3] = {back[i].red, back[i].green, back[i].blue};
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(o[k] - (0.8 * p[k] + 0.2 * b[k])))));
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(differing(one, pair, 32), 0);  // the glass does show less in one layer
    }
}

// `--gpu` renders the glass as GPU frames on the application's device of
// that framework; the command names the CUDA driver it chose in one line, and
// without a back end it says so in one line, ends with 2 and writes nothing.
TEST_F(RenderCommandTest, GpuFramesRunOnTheChosenBackEndOrEndWithOneLine) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop")", R"(, "position": [48, 48])");
    const CommandRun dx = Vorel("render " + scene + " -o " + Out("dx.png") + " --gpu directx");
    ASSERT_EQ(dx.exitCode, 0) << dx.out;
    EXPECT_TRUE(fs::exists(Out("dx.png")));
    if (VOREL_PTX_BUILT) {
        const CommandRun cuda =
            Vorel("render " + scene + " -o " + Out("cuda.png") + " --gpu cuda --cuda-driver stand-in");
        ASSERT_EQ(cuda.exitCode, 0) << cuda.out;
        EXPECT_EQ(cuda.out.rfind("vorel: CUDA driver: the processor stand-in ", 0), 0u) << cuda.out;
        EXPECT_TRUE(fs::exists(Out("cuda.png")));
    }
    const struct {
        std::string args, first;  // the first line of the output
    } refused[] = {
        {"--gpu cuda --cuda-driver /nonexistent/libcuda.so.1",
         "vorel: CUDA driver: /nonexistent/libcuda.so.1 (as asked)\n"
         "vorel: no CUDA back end: the CUDA driver /nonexistent/libcuda.so.1 is not found\n"},
        {"--gpu metal", "vorel: --gpu takes cuda or directx\n"},
        {"--gpu directx --cuda-driver stand-in", "vorel: --cuda-driver goes with --gpu cuda\n"},
    };
    for (const auto& row : refused) {
        const CommandRun r = Vorel("render " + scene + " -o " + Out("no.png") + " " + row.args);
        EXPECT_EQ(r.exitCode, 2) << row.args;
        EXPECT_EQ(r.out.substr(0, row.first.size()), row.first) << r.out;
        if (row.first.find("back end") != std::string::npos) {
            EXPECT_EQ(r.out, row.first) << "nothing more";
        }
        EXPECT_FALSE(fs::exists(Out("no.png"))) << row.args;
    }
}

// `--home DIR` gives the plug-in the folders of a machine that keeps them: a
// switch file put in DIR/temp turns profiling on, the logs and the compiled
// kernels stay, and a second run finds its kernels where the first left them.
// Every file lands in a folder of its own, under its own name.
TEST_F(RenderCommandTest, HomeKeepsTheMachinesFoldersBetweenRuns) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop")", R"(, "position": [48, 48])");
    const std::string home = Out("home");
    fs::create_directories(home + "/temp");
    std::ofstream(home + "/temp/Vorel_Prof_On.txt") << "";
    const std::string gpu = VOREL_PTX_BUILT ? " --gpu cuda --cuda-driver stand-in" : " --gpu directx";
    auto cubins = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + "/appdata/Vorel/cubin", ec))
            names.push_back(ReadAll(e.path().string()));
        return names;
    };
    for (const char* out : {"first.png", "second.png"}) {
        const CommandRun r = Vorel("render --home " + home + " " + scene + " -o " + Out(out) + gpu);
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    EXPECT_EQ(ReadAll(Out("first.png")), ReadAll(Out("second.png")));
    const std::string prof = ReadAll(home + "/temp/Vorel_Prof.txt");
    EXPECT_NE(prof.find("\nBUILD="), std::string::npos) << prof.substr(0, 400);
    if (VOREL_PTX_BUILT) {
        EXPECT_EQ(cubins().size(), 1u) << "the second run reads the first one's kernels";
    }
    for (const auto& e : fs::recursive_directory_iterator(home))
        EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();

    std::ofstream(Out("plain")) << "a file";
    const CommandRun r = Vorel("render --home " + Out("plain") + " " + scene + " -o " + Out("x.png"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "vorel: --home " + vhost::ShortName(Out("plain")) + ": not a folder that can be made\n");
    EXPECT_FALSE(fs::exists(Out("x.png")));
}

TEST_F(RenderCommandTest, ABadSceneEndsWithOneLineAndCode2AndWritesNothing) {
    struct Row {
        std::string params, extra, expect;
    };
    const Row rows[] = {
        {R"("Background Layer": "Nowhere")", "", "unknown layer \"Nowhere\""},
        {R"("Thickness": 100000)", "", "out of range"},
        {R"("No Such Slider": 1)", "", "unknown parameter \"No Such Slider\""},
        {R"("Distortion Mode": "Wobbly")", "",
         R"(no choice named "Wobbly"; the choices are 1 "Solid", 2 "Liquid Glass", 3 "Chaos", 4 "Crystal", 5 "Real Glass")"},
        {R"("Quality": 4294967299)", "",  // no wrap into range
         R"j(4294967299 is out of range 1..3 (the choices are 1 "Draft (Fast)", 2 "Normal", 3 "High (Best)"))j"},
        {R"("Preset": 1)", "", R"(2 parameters are named "Preset", more than one of them shown: name one by #75 or #76)"},
        {R"("Light Angle": 40000)", "", "out of range -32767..32767 degrees"},
        {"", R"(, "image": "missing.png")", "cannot read PNG image"},
        {"", R"(, "image": "disc.png", "visible": "no")", "visible must be true or false"},
    };
    for (const Row& row : rows) {
        std::string scene = Scene(row.params);
        if (!row.extra.empty()) {
            // The glass layer alone, the row's keys in place of its image.
            std::ofstream(dir / "bad.json") << R"({"layers": [{"name": "Glass")" + row.extra + "}]}";
            scene = (dir / "bad.json").string();
        }
        const CommandRun r = Vorel("render " + scene + " -o " + Out("bad.png"));
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.out.find(row.expect), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_FALSE(fs::exists(Out("bad.png")));
        EXPECT_FALSE(fs::exists(Out("bad.png.part")));
    }
    const CommandRun notJson = Vorel("render " + Out("disc.png") + " -o " + Out("bad.png"));
    EXPECT_EQ(notJson.exitCode, 2);
    EXPECT_FALSE(fs::exists(Out("bad.png")));
    EXPECT_EQ(Vorel("render -o " + Out("bad.png") + " --bpc 12").exitCode, 2);
    EXPECT_EQ(Vorel("render").exitCode, 2);
}

// A PNG whose header claims width x height over a 1 x 1 image's data: small on
// disk, huge if believed.
std::string PngClaiming(const std::string& path, uint32_t width, uint32_t height) {
    EXPECT_TRUE(vhost::WritePngArgb8(path, 1, 1, {PF_Pixel8{255, 1, 2, 3}}));
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Signature (8), IHDR length (4), "IHDR" (4), width and height big-endian,
    // then the chunk's CRC over type and data at 29.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + static_cast<size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
        bytes[20 + static_cast<size_t>(i)] = static_cast<char>(height >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
    for (int i = 0; i < 4; ++i) bytes[29 + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// A 1 x 1 PNG with an ancillary chunk of the given type right after its
// header that claims length bytes and holds three.
std::string PngWithClaimingChunk(const std::string& path, const char* type, uint32_t length) {
    EXPECT_TRUE(vhost::WritePngArgb8(path, 1, 1, {PF_Pixel8{255, 1, 2, 3}}));
    std::string bytes = ReadAll(path);
    std::string chunk(4, '\0');
    for (int i = 0; i < 4; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
    chunk += std::string(type, 4) + std::string("k\0v", 3) + std::string(4, '\0');
    bytes.insert(33, chunk);  // the signature (8) and the header chunk (25) come first
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// A real PNG of width x height one-bit grey pixels, all white: a few
// kilobytes on disk for any size, width x height x 4 bytes decoded.
std::string OneBitPng(const std::string& path, uint32_t width, uint32_t height) {
    const std::string row = std::string(1, '\0') + std::string((width + 7) / 8, '\xff');
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) raw += row;
    std::vector<Bytef> deflated(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(deflated.size());
    EXPECT_EQ(compress2(deflated.data(), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        static_cast<uLong>(raw.size()), 9),
              Z_OK);
    auto big = [](uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
        return b;
    };
    auto chunk = [&](const char* type, const std::string& data) {
        const std::string body = std::string(type, 4) + data;
        return big(static_cast<uint32_t>(data.size())) + body +
               big(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               static_cast<uInt>(body.size()))));
    };
    const std::string header = big(width) + big(height) + std::string("\x01\x00\x00\x00\x00", 5);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header)
        << chunk("IDAT", std::string(reinterpret_cast<const char*>(deflated.data()), size)) << chunk("IEND", "");
    return path;
}

// A transform given by expressions draws the layer exactly where the same
// values given as constants draw it: the host composites with the values the
// effect is given.
TEST_F(RenderCommandTest, TransformExpressionsPlaceTheLayerAsTheirValuesDo) {
    const std::string params = R"("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")";
    const std::string constants = Scene(params, R"(, "position": [40, 52], "scale": [120, 80], "rotation": 30, "opacity": 60)");
    ASSERT_EQ(Vorel("render " + constants + " -o " + Out("constants.png")).exitCode, 0);
    const std::string expressions = Scene(params, R"(, "expressions": {"position": "[40, 52]", "scale": "[120, 80]",)"
                                                  R"( "rotation": "30", "opacity": "60"})");
    const CommandRun r = Vorel("render " + expressions + " -o " + Out("expressions.png"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadAll(Out("expressions.png")), ReadAll(Out("constants.png")));
}

// Hostile and careless uses: each ends in a one-line refusal (or a defined
// result) quickly, and leaves every file that was there as it was.
TEST_F(RenderCommandTest, HostileInputIsRefusedInOneLineAndClobbersNothing) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop")");
    const std::string victim = Out("victim.txt");
    std::ofstream(victim) << "precious";
    auto layers = [&](const std::string& glass) {
        const std::string path = Out("hostile.json");
        std::ofstream(path) << R"({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1},
            "layers": [)" + glass + R"(, {"name": "Backdrop", "image": "back.png"}]})";
        return path;
    };
    // The arguments of a scene whose glass layer shows the named image.
    auto withImage = [&](const std::string& image) {
        return layers(R"({"name": "Glass", "image": ")" + image + "\"}") + " -o " + Out("x.png");
    };
    // A shape layer that is its own glass, a rectangle reaching 15000 pixels
    // beyond the frame on every side: its glass world takes the full margin.
    const std::string farShape =
        R"({"name": "Shape", "shape": [{"Group": {"Contents": [{"Rectangle Path": {"Size": [30000, 30000]}}, )"
        R"({"Fill": {}}]}}], "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
    struct Row {
        const char* what;
        std::function<std::string()> args;  // prepares the files, gives the arguments
        int code;
        const char* expect;
        std::function<void()> after;  // what must hold afterwards
        std::string env = "";         // put before the command: a memory limit
    };
    const Row rows[] = {
        {"a pipe as the output", [&] { mkfifo(Out("pipe.png").c_str(), 0600); return scene + " -o " + Out("pipe.png"); },
         2, "not a regular file", [&] { EXPECT_EQ(fs::symlink_status(Out("pipe.png")).type(), fs::file_type::fifo); }},
        {"a link to a device as the output",
         [&] { fs::create_symlink("/dev/null", Out("null.png")); return scene + " -o " + Out("null.png"); }, 2,
         "not a regular file", [&] { EXPECT_TRUE(fs::is_symlink(Out("null.png"))); }},
        {"a folder as the output", [&] { fs::create_directory(Out("outdir")); return scene + " -o " + Out("outdir") + "/"; },
         2, "names a folder, not a file", [] {}},
        // Refused before the scene is read: the line is the output's, not the missing scene's.
        {"an output into a missing folder", [&] { return Out("missing.json") + " -o " + Out("none/x.png"); }, 2,
         "no folder", [] {}},
        {"frames into a missing folder", [&] { return scene + " --frames 0-1 -o " + Out("none/f_#.png"); }, 2,
         "no folder", [] {}},
        {"a link planted at the old temporary name",
         [&] { fs::create_symlink(victim, Out("planted.png.part")); return scene + " -o " + Out("planted.png"); }, 0,
         "wrote", [&] { EXPECT_EQ(ReadAll(victim), "precious"); }},
        {"a pipe as the scene", [&] { mkfifo(Out("scene.fifo").c_str(), 0600); return Out("scene.fifo") + " -o " + Out("x.png"); },
         2, "not a regular file", [] {}},
        {"a link to /dev/zero as the scene",
         [&] { fs::create_symlink("/dev/zero", Out("zero.json")); return Out("zero.json") + " -o " + Out("x.png"); }, 2,
         "not a regular file", [] {}},
        {"a scene beyond the size cap",
         [&] {
             std::ofstream(Out("huge.json")) << std::string(vhost::kMaxSceneBytes + 1, ' ');
             return Out("huge.json") + " -o " + Out("x.png");
         },
         2, "larger than", [] {}},
        {"a scene nested 100000 deep under layers",
         [&] {
             std::ofstream(Out("deep.json")) << "{\"layers\": " << std::string(100000, '[') << std::string(100000, ']') << "}";
             return Out("deep.json") + " -o " + Out("x.png");
         },
         2, "nested deeper than", [] {}},
        {"a pipe as an image",
         [&] {
             mkfifo(Out("pipe_image.png").c_str(), 0600);
             return withImage("pipe_image.png");
         },
         2, "cannot read PNG image", [] {}},
        {"a PNG claiming 32768 x 32768",
         [&] {
             PngClaiming(Out("claim.png"), 32768, 32768);
             return withImage("claim.png");
         },
         2, "of at most", [] {}},
        {"a PNG claiming 16384 x 16384",
         [&] {
             PngClaiming(Out("claim16.png"), 16384, 16384);
             return withImage("claim16.png");
         },
         2, "of at most", [] {}},
        {"frames beyond the composition", [&] { return scene + " -o " + Out("f.png") + " --frames 0-1000000"; }, 2,
         "frames 0-9", [&] { EXPECT_FALSE(fs::exists(Out("f_0000.png"))); }},
        {"a 100 KB layer name in a message",
         [&] { return layers(R"({"name": ")" + std::string(100000, 'n') + R"(", "image": "missing.png"})") + " -o " + Out("x.png"); },
         2, "cannot read PNG image", [] {}},
        {"layers naming more image pixels than a scene may decode",
         [&] {
             std::string glass;
             for (int i = 0; i < 5; ++i) {
                 const std::string name = "claim8k_" + std::to_string(i) + ".png";
                 PngClaiming(Out(name), 8192, 8192);
                 glass += std::string(i ? ", " : "") + R"({"name": "L)" + std::to_string(i) + R"(", "image": ")" + name + "\"}";
             }
             return layers(glass) + " -o " + Out("x.png");
         },
         2, "pixels in all", [] {}},
        // 3 KB of scene that would have the host hold 7.7 GB of solid frames.
        {"solids beyond the pixels a scene may hold",
         [&] {
             std::string glass;
             for (int i = 0; i < 40; ++i)
                 glass += std::string(i ? ", " : "") + R"({"name": "S)" + std::to_string(i) +
                          R"(", "solid": {"color": [9, 9, 9], "width": 8192, "height": 8192}})";
             return layers(glass) + " -o " + Out("x.png");
         },
         2, "images, solids and glasses come to more than", [] {}},
        // 300 bytes of scene that would have the host draw five glasses in
        // a frame of 8192 x 8192.
        {"glasses beyond the pixels a scene may hold",
         [&] {
             std::string glass;
             for (int i = 0; i < 5; ++i)
                 glass += std::string(i ? ", " : "") + R"({"name": "Dot)" + std::to_string(i) +
                          R"(", "shape": [{"Group": {"Contents": [{"Ellipse Path": {"Size": [20, 20]}}, {"Fill": {}}]}}],)"
                          R"( "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
             const std::string path = Out("dots.json");
             std::ofstream(path) << R"({"composition": {"width": 8192, "height": 8192}, "layers": [)" + glass + "]}";
             return path + " -o " + Out("x.png");
         },
         2, "images, solids and glasses come to more than", [] {}},
        // 800 bytes of scene that would have the glass stroke for a minute:
        // each layer's stroke is judged with the others'.
        {"strokes beyond the work a scene may ask",
         [&] {
             std::string glass;
             for (int i = 0; i < 4; ++i)
                 glass += std::string(i ? ", " : "") + R"({"name": "At)" + std::to_string(i) +
                          R"(", "text": {"Text": ")" + std::string(60, '@') +
                          R"(", "Font Size": 100, "Stroke Width": 1000}, "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
             return layers(glass) + " -o " + Out("x.png");
         },
         2, "the scene's strokes come to more than", [] {}},
        {"a NUL inside an image name",
         [&] { return withImage("back.png\\u0000.txt"); }, 2, "holds a NUL character", [] {}},
        {"a PNG whose text chunk claims 1 GB",
         [&] {
             PngWithClaimingChunk(Out("text1g.png"), "tEXt", 1u << 30);
             return withImage("text1g.png");
         },
         2, "cannot read PNG image", [] {}},
        {"an image beyond the memory left",
         [&] {
             OneBitPng(Out("white8k.png"), 8192, 8192);
             return withImage("white8k.png");
         },
         1, "out of memory", [] {}, "ulimit -v 200000; "},
        {"a glass world beyond the memory left",
         [&] { return layers(farShape) + " -o " + Out("x.png") + " --bpc 32"; }, 1,
         "layer \"Shape\": the glass effect ran out of memory", [] {}, "ulimit -v 700000; "},
        {"a transform expression that overflows",
         [&] {
             return layers(R"({"name": "Glass", "image": "disc.png", "expressions": {"position": "[1e300*1e300, 0]"}})") +
                    " -o " + Out("x.png");
         },
         2, "finite", [] {}},
        {"a transform expression that divides by next to nothing",
         [&] {
             return layers(R"({"name": "Glass", "image": "disc.png", "expressions": {"rotation": "thisComp.width/1e-320"}})") +
                    " -o " + Out("x.png");
         },
         2, "finite", [] {}},
        {"a font beyond the font cap",
         [&] {
             std::ofstream(Out("huge.pfa")) << "%!PS-AdobeFont-1.0: Huge 001.000\n";
             fs::resize_file(Out("huge.pfa"), vhost::kMaxFontBytes + 1);  // a hole, nothing on disk
             return layers(R"({"name": "Title", "text": {"Text": "A", "Font": "huge.pfa"}})") + " -o " + Out("x.png");
         },
         2, "larger than", [] {}},
        {"a pipe as the CUDA driver",
         [&] {
             mkfifo(Out("driver.so").c_str(), 0600);
             return scene + " -o " + Out("x.png") + " --gpu cuda --cuda-driver " + Out("driver.so");
         },
         2, "not a regular file", [] {}},
        // The run's own folders cannot be made: a temp folder no one can
        // write in, a file where a --home folder's part goes.
        {"a temp folder that cannot take folders", [&] { return scene + " -o " + Out("x.png"); }, 2,
         "cannot make the run's folders in /proc", [] {}, "TMPDIR=/proc "},
        {"a file where --home DIR/temp goes",
         [&] {
             fs::create_directories(Out("home_t"));
             std::ofstream(Out("home_t/temp")) << "mine";
             return scene + " -o " + Out("x.png") + " --home " + Out("home_t");
         },
         2, "cannot make its folder", [&] { EXPECT_EQ(ReadAll(Out("home_t/temp")), "mine"); }},
        {"a file where --home DIR/config goes",
         [&] {
             fs::create_directories(Out("home_c"));
             std::ofstream(Out("home_c/config")) << "mine";
             return scene + " -o " + Out("x.png") + " --home " + Out("home_c");
         },
         2, "cannot make its folder", [&] { EXPECT_EQ(ReadAll(Out("home_c/config")), "mine"); }},
        // Names up to the system's 255 bytes are written, the temporary name
        // beside them included; a longer one is refused before the render.
        {"an output name of 255 bytes",
         [&] { return scene + " -o " + Out(std::string(251, 'n') + ".png"); }, 0, "wrote",
         [&] { EXPECT_TRUE(fs::is_regular_file(Out(std::string(251, 'n') + ".png"))); }},
        {"frames named 255 bytes in UTF-8",
         [&] { return scene + " --frames 0-1 -o " + Out("\xc3\xa9" + std::string(244, 'n') + "_####.png"); }, 0, "",
         [&] { EXPECT_TRUE(fs::is_regular_file(Out("\xc3\xa9" + std::string(244, 'n') + "_0001.png"))); }},
        {"an output name of 256 bytes", [&] { return scene + " -o " + Out(std::string(252, 'n') + ".png"); }, 2,
         "longer than the folder takes (255 bytes)", [] {}},
        // Control characters in a name are shown escaped, never sent to the
        // terminal: a layer name that would clear the screen, a path that
        // would break the line.
        {"a layer name holding an escape sequence",
         [&] { return layers(R"({"name": "\u001b[2J", "image": "missing.png"})") + " -o " + Out("x.png"); }, 2,
         "layer \"\\x1b[2J\": cannot read PNG image", [] {}},
        {"an output path holding a line break",
         [&] { return scene + " -o 'no\nne/x.png'"; }, 2, "no\\x0ane/x.png: no folder", [] {}},
        // An image that cannot be read says what is wrong with it.
        {"a missing image", [&] { return withImage("missing.png"); }, 2, ": No such file or directory",
         [] {}},
        {"an image cut short",
         [&] {
             const std::string whole = ReadAll(Out("disc.png"));
             std::ofstream(Out("cut.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
             return withImage("cut.png");
         },
         2, ": the file ends early", [] {}},
        {"an image with a bad checksum",
         [&] {
             std::string bytes = ReadAll(Out("disc.png"));
             const size_t type = bytes.find("IDAT");  // the CRC follows the length's bytes of data
             size_t length = 0;
             for (size_t k = type - 4; k < type; ++k) length = length << 8 | static_cast<unsigned char>(bytes[k]);
             bytes[type + 4 + length] = static_cast<char>(bytes[type + 4 + length] ^ 0x55);
             std::ofstream(Out("crc.png"), std::ios::binary) << bytes;
             return withImage("crc.png");
         },
         2, ": a damaged PNG image (IDAT: CRC error)", [] {}},
        {"a text file as an image",
         [&] { return withImage("victim.txt"); }, 2, ": not a PNG image", [] {}},
        // A full disk is the command's line alone, not the PNG library's too.
        {"a disk that fills up", [&] { return scene + " -o " + Out("full.png"); }, 1, ": File too large",
         [&] { EXPECT_FALSE(fs::exists(Out("full.png"))); }, "ulimit -f 1; trap '' XFSZ; "},
        // An output that is a file the run reads, under any name, would
        // destroy it: refused before any work, for every frame's name.
        {"the scene as the output", [&] { return scene + " -o " + scene; }, 2, "it is the scene",
         [&] { EXPECT_EQ(ReadAll(scene).rfind("{", 0), 0u); }},
        {"an image of the scene as the output", [&] { return scene + " -o " + Out("back.png"); }, 2,
         "it is the image", [&] { EXPECT_EQ(ReadAll(Out("back.png")).substr(1, 3), "PNG"); }},
        {"a hard link to an image as the output",
         [&] {
             fs::create_hard_link(Out("disc.png"), Out("linked.png"));
             return scene + " -o " + Out("linked.png");
         },
         2, "it is the image", [&] { EXPECT_EQ(ReadAll(Out("disc.png")).substr(1, 3), "PNG"); }},
        {"a frame's name that is an image of the scene",
         [&] {
             fs::copy_file(Out("back.png"), Out("f_0001.png"));
             return layers(R"({"name": "Glass", "image": "f_0001.png"})") + " --frames 0-1 -o " + Out("f.png");
         },
         2, "it is the image",
         [&] {
             EXPECT_FALSE(fs::exists(Out("f_0000.png")));
             EXPECT_EQ(ReadAll(Out("f_0001.png")), ReadAll(Out("back.png")));
         }},
        {"a font of the scene as the output",
         [&] {
             fs::copy_file(vhost::kDefaultFontFile, Out("font.ttf"));
             return layers(R"({"name": "Title", "text": {"Text": "A", "Font": "font.ttf"},
                 "effects": [{"match_name": "ADBE Vorel Adjustment"}]})") + " -o " + Out("font.ttf");
         },
         2, "it is the font",
         [&] { EXPECT_EQ(ReadAll(Out("font.ttf")), ReadAll(vhost::kDefaultFontFile)); }},
        // Frame 9 of n..n_#.png takes 255 bytes, frame 10 one more: the
        // longest name is judged before the first frame is written.
        {"frames whose last name is too long",
         [&] {
             std::string longer = ReadAll(Scene(R"("Background Layer": "Backdrop")"));
             longer.replace(longer.find(R"("duration": 1)"), 13, R"("duration": 2)");
             std::ofstream(Out("twice.json")) << longer;
             return Out("twice.json") + " --frames 8-10 -o " + Out(std::string(250, 'n') + "#.png");
         },
         2, "longer than the folder takes", [&] { EXPECT_FALSE(fs::exists(Out(std::string(250, 'n') + "8.png"))); }},
        // A key the JSON reader would take silently, the last one winning, and
        // a NUL byte where it would stop reading, are refused where they stand;
        // raw bytes quoted from the file are escaped as in every other line.
        {"a parameter given twice",
         [&] {
             return layers(R"({"name": "Glass", "image": "disc.png", "effects": [{"match_name": "ADBE Vorel",
                 "params": {"Background Layer": "Backdrop", "Background Layer": ""}}]})") + " -o " + Out("x.png");
         },
         2, "layers[0].effects[0].params: \"Background Layer\" is given twice", [] {}},
        {"two compositions",
         [&] {
             std::ofstream(Out("twocomps.json")) << R"({"composition": {"width": 96}, "composition": {"width": 8},
                 "layers": [{"name": "Backdrop", "image": "back.png"}]})";
             return Out("twocomps.json") + " -o " + Out("x.png");
         },
         2, "the scene: \"composition\" is given twice", [] {}},
        {"a layer named twice",
         [&] { return layers(R"({"name": "Glass", "name": "Other", "image": "disc.png"})") + " -o " + Out("x.png"); }, 2,
         "layers[0]: \"name\" is given twice", [] {}},
        {"a NUL byte and more after the scene",
         [&] {
             std::ofstream(Out("nul.json"), std::ios::binary)
                 << R"({"layers": [{"name": "Backdrop", "image": "back.png"}]})" << std::string(1, '\0') << "more";
             return Out("nul.json") + " -o " + Out("x.png");
         },
         2, "a NUL byte at line 1, column 56", [] {}},
        {"raw bytes where the scene does not parse",
         [&] {
             std::ofstream(Out("raw.json"), std::ios::binary) << "{\"layers\": \x9b\xff}";
             return Out("raw.json") + " -o " + Out("x.png");
         },
         2, "last read: '\"layers\": \\x9b'", [] {}},
        {"a private file written over",
         [&] {
             std::ofstream(Out("private.png")) << "old";
             fs::permissions(Out("private.png"), fs::perms::owner_read | fs::perms::owner_write);
             return scene + " -o " + Out("private.png");
         },
         0, "wrote",
         [&] {
             EXPECT_EQ(fs::status(Out("private.png")).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const Row& row : rows) {
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer neither runs under a memory limit nor lets
        // an allocation fail as an exception.
        if (!row.env.empty()) continue;
#endif
        const CommandRun r = Vorel("render " + row.args(), row.env);
        EXPECT_EQ(r.exitCode, row.code) << row.what << ": " << r.out;
        EXPECT_NE(r.out.find(row.expect), std::string::npos) << row.what << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << row.what << ": " << r.out;
        EXPECT_EQ(r.out.find_first_of("\x1b\x9b\xff"), std::string::npos) << row.what << ": " << r.out;
        EXPECT_LT(r.out.size(), 400u) << row.what;
        EXPECT_LT(r.peakKb, 200 << 10) << row.what << ": refused only after taking that much memory";
        EXPECT_FALSE(fs::exists(Out("x.png"))) << row.what;
        fs::remove(Out("x.png"));
        row.after();
    }
    // An option without its value says what it needs, before anything runs.
    for (const auto& [args, says] : {std::pair<std::string, std::string>{scene + " -o", "-o needs a file name"},
                                     {scene + " -o " + Out("x.png") + " --bpc", "--bpc needs 8, 16 or 32"},
                                     {scene + " -o " + Out("x.png") + " --gpu", "--gpu needs cuda or directx"}}) {
        const CommandRun r = Vorel("render " + args);
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "vorel: " + says) << args;
    }
    // The other commands that load a library by a name the user gives.
    mkfifo(Out("library.so").c_str(), 0600);
    for (const std::string& args : {"gpus --cuda-driver " + Out("library.so"), "effects --plugin " + Out("library.so")}) {
        const CommandRun r = Vorel(args);
        EXPECT_EQ(r.exitCode, 2) << args << ": " << r.out;
        EXPECT_NE(r.out.find("not a regular file"), std::string::npos) << args << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << args << ": " << r.out;
    }
    // No temporary file stays behind in the output folder.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// The host decodes and holds an image once however many layers name it, and
// the scene's pixels count it once: 130 layers naming one image render, and
// hold it once even when other images read between them push it out of the
// footage kept between frames (eight images).
TEST_F(RenderCommandTest, AnImageNamedByManyLayersIsHeldAndCountedOnce) {
    OneBitPng(Out("hd.png"), 1920, 1080);
    OneBitPng(Out("uhd.png"), 3840, 2160);
    for (int k = 0; k < 9; ++k) OneBitPng(Out("small" + std::to_string(k) + ".png"), 16, 16);
    // 130 layers: "name" gives layer i's image.
    auto scene = [&](const std::function<std::string(int)>& name) {
        std::string layers;
        for (int i = 0; i < 130; ++i)
            layers += std::string(i ? ", " : "") + R"({"name": "L)" + std::to_string(i) + R"(", "image": ")" +
                      name(i) + "\"}";
        const std::string path = Out("many.json");
        std::ofstream(path) << R"({"composition": {"width": 96, "height": 96, "fps": 10, "duration": 1}, "layers": [)" +
                                   layers + "]}";
        return path;
    };
    const std::pair<const char*, std::function<std::string(int)>> cases[] = {
        {"one 1920 x 1080 image, 130 times", [](int) { return std::string("hd.png"); }},
        // Nine other images between two namings of the large one.
        {"a 3840 x 2160 image among others",
         [](int i) { return i % 10 == 0 ? std::string("uhd.png") : "small" + std::to_string(i % 10 - 1) + ".png"; }},
    };
    for (const auto& [what, name] : cases) {
        const CommandRun r = Vorel("render " + scene(name) + " -o " + Out("many.png"));
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.out;
        // A copy for each layer would be 1 GB, respectively 430 MB.
        EXPECT_LT(r.peakKb, 200 << 10) << what;
        EXPECT_TRUE(fs::exists(Out("many.png"))) << what;
        fs::remove(Out("many.png"));
    }
}

// At a reduced Resolution an image is reduced once however many layers name
// it and however many frames show it, as it is decoded once: 40 layers of one
// image and a glass whose backdrop is another, four frames two at a time.
TEST_F(RenderCommandTest, AnImageIsReducedOnceForEveryLayerAndFrameThatShowsIt) {
    std::string layers =
        R"({"name": "Glass", "image": "disc.png", "effects": [{"match_name": "ADBE Vorel", )"
        R"("params": {"Background Layer": "Backdrop"}}]})";
    for (int i = 0; i < 40; ++i)
        layers += R"(, {"name": "L)" + std::to_string(i) + R"(", "image": "disc.png", "position": [)" +
                  std::to_string(20 + i) + ", 40]}";
    layers += R"(, {"name": "Backdrop", "image": "back.png"})";
    vhost::Host host;
    std::string error;
    ASSERT_TRUE(host.Load(VOREL_PLUGIN_FILE, &error)) << error;
    vhost::RenderOptions o;
    o.scenePath = SceneFile("reduced.json", layers);
    o.output = Out("reduced_#.png");
    o.sequence = true;
    o.lastFrame = 3;
    o.jobs = 2;
    o.threads = 2;
    o.downsample = 2;
    const uint64_t before = vhost::FootageReductions();
    ASSERT_EQ(vhost::RunRender(host, o), 0);
    EXPECT_EQ(vhost::FootageReductions() - before, 2u);
    EXPECT_TRUE(fs::exists(Out("reduced_3.png")));
}

// The frames rendered at once hold no more than the scene's budget beside
// the images they share: --jobs is lowered where frames are heavy, and the
// command says so in one line.
TEST_F(RenderCommandTest, JobsAreLoweredWhereFramesAreHeavy) {
    const std::string tinyGlass =
        R"({"name": "Dot", "shape": [{"Group": {"Contents": [{"Ellipse Path": {"Size": [20, 20]}}, {"Fill": {}}]}}],)"
        R"( "effects": [{"match_name": "ADBE Vorel Adjustment"}]})";
    std::string solids;
    for (int i = 0; i < 4; ++i)
        solids += std::string(i ? ", " : "") + R"({"name": "S)" + std::to_string(i) + R"(", "solid": {"color": [9, 9, 9]}})";
    auto comp = [](int side, const std::string& layers) {
        return R"({"composition": {"width": )" + std::to_string(side) + R"(, "height": )" + std::to_string(side) +
               R"(, "fps": 10, "duration": 1}, "layers": [)" + layers + "]}";
    };
    struct Case {
        const char* what;
        std::string scene;
        int bpc, downsample, jobs;
    };
    const Case cases[] = {
        // 4 x 8192^2 solid pixels: the whole budget in one frame.
        {"four 8192 x 8192 solids", comp(8192, solids), 8, 1, 1},
        // The composition's float planes and the glass's own: 16 x 8192^2.
        {"a 20-pixel shape glass on 8192 x 8192", comp(8192, tinyGlass), 8, 1, 1},
        // 16 x 2048^2 a frame: four in the budget's 4 x 8192^2.
        {"the same at Quarter", comp(8192, tinyGlass), 8, 4, 4},
        {"the same at Quarter in 32 bits", comp(8192, tinyGlass), 32, 4, 2},
        {"a glass over images", comp(96, R"({"name": "Glass", "image": "disc.png", "effects": [{"match_name": )"
                                         R"("ADBE Vorel"}]}, {"name": "Backdrop", "image": "back.png"})"),
         8, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vhost::Host host;
        std::string error;
        ASSERT_TRUE(host.Load(VOREL_PLUGIN_FILE, &error)) << error;
        vhost::Scene scene;
        ASSERT_TRUE(vhost::LoadScene(host, c.scene, dir.string(), &scene, &error)) << error;
        vhost::RenderOptions o;
        o.sequence = true;
        o.lastFrame = 7;
        o.jobs = 8;
        o.bpc = c.bpc;
        o.downsample = c.downsample;
        std::string note;
        EXPECT_EQ(vhost::FramesAtOnce(scene, o, &note), c.jobs);
        EXPECT_EQ(note.empty(), c.jobs == 8) << note;
        if (c.jobs == 1) {
            EXPECT_EQ(note.rfind("--jobs 8 renders 1 frame at a time: a frame of this scene holds about ", 0), 0u) << note;
        }
    }
}

// `vorel setup` reads its scene and writes its project as safely: a device
// read as the scene is refused in one line, and a link planted where a
// temporary file once went is never written through. An output name that
// cannot take the file (a device behind a link, a folder, a missing folder,
// none at all) is refused before the setup runs, so the one line is all
// the run prints.
TEST_F(RenderCommandTest, SetupRefusesHostileFilesAndClobbersNothing) {
    const std::string disc =
        R"json({"name": "Disc", "image": "disc.png", "effects": [{"match_name": "ADBE Vorel Adjustment"}]})json";
    const std::string scene = SceneFile("setup.json", disc);
    const std::string inPlace = SceneFile("in_place.json", disc);
    const std::string victim = Out("victim.txt");
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, Out("planted.json.part"));
    fs::create_symlink("/dev/null", Out("null.json"));
    fs::create_symlink("/dev/zero", Out("zero.json"));
    fs::create_directory(Out("folder"));
    struct Row {
        std::string args;
        int code;
        const char* says;  // the one line printed, from its start or after the name
    };
    for (const Row& row : {Row{scene + " -o " + Out("planted.json"), 0, "Vorel: Single Layer\n"},
                           Row{scene + " -o " + Out("null.json"), 2, ": exists and is not a regular file\n"},
                           Row{scene + " -o " + Out("folder"), 2, ": exists and is not a regular file\n"},
                           Row{scene + " -o " + Out("folder") + "/", 2, ": names a folder, not a file\n"},
                           Row{scene + " -o " + Out("none/x.json"), 2, " (No such file or directory)\n"},
                           Row{scene + " -o " + Out("victim.txt/x.json"), 2, "victim.txt is not a folder\n"},
                           Row{Out("zero.json") + " -o " + Out("x.json"), 2, ": not a regular file\n"},
                           // Not over what the project reads; over its own
                           // scene, read whole first, as a user saves over the
                           // project they opened.
                           Row{scene + " -o " + Out("disc.png"), 2, "/disc.png, which the run reads\n"},
                           Row{inPlace + " -o " + inPlace, 0, "Vorel: Single Layer\n"}}) {
        SCOPED_TRACE(row.args);
        const CommandRun r = Vorel("setup " + row.args);
        EXPECT_EQ(r.exitCode, row.code) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        const std::string says = row.says;
        EXPECT_TRUE(r.out.size() >= says.size() && r.out.compare(r.out.size() - says.size(), says.size(), says) == 0)
            << r.out;
        EXPECT_EQ(r.out.rfind("vorel: ", 0) == 0, row.code != 0) << r.out;
    }
    for (const char* args : {" -o", " --press \"Disc/Vorel Adjustment/Merge into one layer\" --output"}) {
        const CommandRun r = Vorel("setup " + scene + args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("vorel: ") + (args[2] == 'o' ? "-o" : "--output") +
                                                         " needs a file name");
    }
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(Out("null.json")));
    EXPECT_FALSE(fs::exists(Out("x.json")));
    EXPECT_EQ(ReadAll(Out("disc.png")).substr(1, 3), "PNG");
    const CommandRun again = Vorel("setup " + inPlace + " -o " + Out("again.json"));
    EXPECT_EQ(again.exitCode, 0) << "the scene set up in place does not read back: " << again.out;
}

// Starts `vorel ARGS...` with TMPDIR set, as a user's shell starts it (the
// stop signals, SIGPIPE and SIGXFSZ at their default actions), its standard
// output and error on the descriptors given (-1: thrown away) and its file
// size limited to fileLimit bytes when that is not 0.
pid_t StartVorel(const std::string& tmpdir, std::vector<std::string> args, int outFd = -1, int errFd = -1,
                 rlim_t fileLimit = 0) {
    args.insert(args.begin(), VOREL_COMMAND_FILE);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(outFd >= 0 ? outFd : null, 1);
        dup2(errFd >= 0 ? errFd : null, 2);
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(signo, SIG_DFL);
        if (fileLimit > 0) {
            const rlimit limit{fileLimit, fileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        setenv("TMPDIR", tmpdir.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// What stands in a folder, by name.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run stopped by Ctrl-C or SIGTERM mid-render removes its folders and the
// frame it was writing, and ends by that signal; a run killed outright
// cannot, and the next run removes what it left, and only that: a folder
// of a run still going and a link at such a name stay, as does what the
// link points at.
TEST_F(RenderCommandTest, AStoppedRunLeavesNothingBehind) {
    const std::string scene = LongScene();
    const fs::path tmp = dir / "tmp", out = dir / "out";
    fs::create_directories(tmp);
    // Stops the run once it has written its first frame.
    auto runAndStop = [&](int signo) {
        fs::remove_all(out);
        fs::create_directories(out);
        const pid_t child = StartVorel(tmp.string(), {"render", scene, "--frames", "0-29", "-o", (out / "f.png").string()});
        for (int wait = 0; wait < 20000 && !fs::exists(out / "f_0000.png"); ++wait) usleep(1000);
        kill(child, signo);
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    };
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        const int status = runAndStop(signo);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
        EXPECT_TRUE(Names(tmp).empty()) << Names(tmp)[0];
        for (const std::string& name : Names(out)) EXPECT_NE(name[0], '.') << name;
        EXPECT_FALSE(fs::exists(out / "f_0029.png")) << "the run ended before it was stopped";
    }
    const int status = runAndStop(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> left = Names(tmp);
    ASSERT_EQ(left.size(), 1u);
    // Beside it, at names of the same form: a link to a folder of the
    // user's, and the folder of a run that is still going (this test's).
    const std::string& name = left[0];
    const size_t pidAt = name.rfind('-', name.size() - 8) + 1;
    const std::string link = name.substr(0, name.size() - 6) + "linked";
    const std::string live = name.substr(0, pidAt) + std::to_string(getpid()) + name.substr(name.size() - 7);
    fs::create_directories(dir / "mine");
    std::ofstream(dir / "mine" / "keep.txt") << "mine";
    fs::create_directory_symlink(dir / "mine", tmp / link);
    fs::create_directories(tmp / live / "temp");
    const CommandRun next = Vorel("render " + SceneFile("small.json", R"({"name": "Backdrop", "image": "back.png"})") +
                                  " -o " + Out("x.png"), "TMPDIR=" + tmp.string() + " ");
    EXPECT_EQ(next.exitCode, 0) << next.out;
    std::vector<std::string> kept{link, live};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(tmp), kept);
    EXPECT_EQ(ReadAll((dir / "mine" / "keep.txt").string()), "mine");
    fs::remove(Out("x.png"));
}

// How a run started as a user's shell starts it (SIGPIPE and SIGXFSZ at
// their default actions, TMPDIR set) ended, and what it wrote on the
// standard error when that was a file.
struct RunEnd {
    int status = 0;
    std::string err;
};

// Where a standard stream of the run goes: a pipe whose reader has gone
// before the run starts, or a file of the test's.
enum class Stream { kClosedPipe, kFile };

RunEnd RunVorelInto(const std::string& tmpdir, const std::vector<std::string>& args, Stream out, Stream err,
                    rlim_t fileLimit, const std::string& errFile) {
    int ends[2];
    if (pipe(ends) != 0) return {-1, "cannot make a pipe"};
    close(ends[0]);  // nobody will read
    const int file = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = StartVorel(tmpdir, args, out == Stream::kClosedPipe ? ends[1] : file,
                                   err == Stream::kClosedPipe ? ends[1] : file, fileLimit);
    close(ends[1]);
    close(file);
    int status = 0;
    waitpid(child, &status, 0);
    return {status, ReadAll(errFile)};
}

// A write to a pipe whose reader has gone (`vorel render ... 2>&1 | head -c
// 40`, `vorel params | head -1`) or past the file-size limit (`ulimit -f 8`)
// fails as any failed write does: exit code 1 (not the end by a signal), one
// line where the run can still write it, and neither a temporary file beside
// the outputs nor the run's folder left behind.
TEST_F(RenderCommandTest, AClosedPipeOrTheFileSizeLimitFailsAsAWrite) {
    const std::string scene = LongScene();
    const fs::path tmp = dir / "tmp", out = dir / "out";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        Stream out, err;
        rlim_t fileLimit;
        std::string says;  // the end of the run's line on the standard error, when it is a file
    };
    const std::string frames = (out / "f.png").string();
    const Row rows[] = {
        {"a sequence's progress into a closed pipe",
         {"render", scene, "--frames", "0-29", "--jobs", "4", "-o", frames}, Stream::kClosedPipe, Stream::kClosedPipe, 0,
         ""},
        {"the parameter list into a closed pipe", {"params"}, Stream::kClosedPipe, Stream::kFile, 0,
         "vorel: cannot write the standard output: Broken pipe\n"},
        {"a frame past the file-size limit", {"render", scene, "-o", frames}, Stream::kFile, Stream::kFile, 8192,
         ": File too large\n"},
        {"a sequence past the file-size limit",
         {"render", scene, "--frames", "0-29", "--jobs", "4", "-o", frames}, Stream::kFile, Stream::kFile, 8192, ": File too large\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(tmp);
        fs::remove_all(out);
        fs::create_directories(tmp);
        fs::create_directories(out);
        const RunEnd end = RunVorelInto(tmp.string(), row.args, row.out, row.err, row.fileLimit, Out("err.txt"));
        EXPECT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
        EXPECT_EQ(WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1, 1) << end.err;
        if (row.err == Stream::kFile) {
            // The progress bar may come first; the run's own line is the last.
            const size_t start = end.err.size() < 2 ? 0 : end.err.rfind('\n', end.err.size() - 2) + 1;
            const std::string last = end.err.substr(start);
            EXPECT_EQ(last.rfind("vorel: ", 0), 0u) << end.err;
            EXPECT_TRUE(last.size() >= row.says.size() &&
                        last.compare(last.size() - row.says.size(), row.says.size(), row.says) == 0)
                << end.err;
        }
        EXPECT_TRUE(Names(tmp).empty()) << Names(tmp)[0];
        for (const std::string& name : Names(out)) EXPECT_NE(name[0], '.') << name;
    }
}

// A write that fails midway (the disk full) keeps the frame that was there.
TEST_F(RenderCommandTest, AFailedWriteKeepsTheOldFile) {
    const std::string scene = Scene(R"("Background Layer": "Backdrop")");
    ASSERT_EQ(Vorel("render " + scene + " -o " + Out("kept.png")).exitCode, 0);
    const std::string before = ReadAll(Out("kept.png"));
    CommandRun r{};
    {
        const FileSizeLimit full(100);  // inherited by the command
        r = Vorel("render " + scene + " -o " + Out("kept.png") + " --bpc 16");
    }
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(Out("kept.png")), before);
}

// Frames are written fast (lightest deflate level, the "up" filter on every
// row) and stay standard PNG: any reader gets the exact samples back, and the
// image data inflates to one filter byte of "up" before each row.
// The writer compresses strips of rows on the render threads and joins them
// into one stream: sizes of one strip and of several (8-bit strips are twice
// as tall as 16-bit ones), written on 1, 3 and 8 threads, give the same file,
// which libpng and zlib read back (the joined checksum included) as the
// pixels given, every row filtered "up".
TEST_F(RenderCommandTest, WrittenPngIsStandardAndFilteredUp) {
    struct Size {
        int32_t w, h;
    };
    for (const Size size : {Size{1, 1}, Size{37, 11}, Size{300, 250}, Size{64, 2100}}) {
        const int32_t w = size.w, h = size.h;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<PF_Pixel8> argb(static_cast<size_t>(w * h));
        std::vector<uint16_t> rgba(argb.size() * 4);
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        // Smooth runs among the noise, so that deflate finds matches across rows.
        for (size_t i = 0; i < argb.size(); ++i)
            argb[i] = i % 7 < 3 ? PF_Pixel8{static_cast<uint8_t>(next() >> 24), static_cast<uint8_t>(next() >> 24),
                                            static_cast<uint8_t>(next() >> 24), static_cast<uint8_t>(next() >> 24)}
                                : PF_Pixel8{255, static_cast<uint8_t>(i % 251), 40, static_cast<uint8_t>(i / 97)};
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = i % 5 < 2 ? static_cast<uint16_t>(next() >> 16) : static_cast<uint16_t>(i * 31);
        std::string first8, first16;
        for (const int threads : {1, 3, 8}) {
            vhost::SetRenderThreads(threads);
            ASSERT_TRUE(vhost::WritePngArgb8(Out("w8.png"), w, h, argb));
            ASSERT_TRUE(vhost::WritePngRgba16(Out("w16.png"), w, h, rgba));
            vhost::SetRenderThreads(0);
            if (threads == 1) {
                first8 = ReadAll(Out("w8.png"));
                first16 = ReadAll(Out("w16.png"));
            }
            EXPECT_EQ(ReadAll(Out("w8.png")), first8) << threads << " threads";
            EXPECT_EQ(ReadAll(Out("w16.png")), first16) << threads << " threads";
        }
        int32_t rw = 0, rh = 0;
        std::vector<PF_Pixel8> argbBack;
        std::vector<uint16_t> rgbaBack;
        ASSERT_TRUE(vhost::ReadPngArgb8(Out("w8.png"), &rw, &rh, &argbBack));
        EXPECT_TRUE(rw == w && rh == h);
        ASSERT_EQ(argbBack.size(), argb.size());
        EXPECT_EQ(std::memcmp(argbBack.data(), argb.data(), argb.size() * sizeof(PF_Pixel8)), 0);
        ASSERT_TRUE(vhost::ReadPngRgba16(Out("w16.png"), &rw, &rh, &rgbaBack));
        EXPECT_EQ(rgbaBack, rgba);
        for (const int bytesPerPixel : {4, 8}) {
            const std::string bytes = ReadAll(Out(bytesPerPixel == 4 ? "w8.png" : "w16.png"));
            std::string idat;
            for (size_t at = 8; at + 12 <= bytes.size();) {
                const size_t length = (static_cast<size_t>(static_cast<uint8_t>(bytes[at])) << 24) |
                                      (static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
                                      (static_cast<size_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
                                      static_cast<uint8_t>(bytes[at + 3]);
                if (bytes.compare(at + 4, 4, "IDAT") == 0) idat += bytes.substr(at + 8, length);
                at += 12 + length;
            }
            const size_t stride = static_cast<size_t>(w * bytesPerPixel) + 1;
            std::vector<Bytef> raw(stride * static_cast<size_t>(h));
            uLongf rawSize = static_cast<uLongf>(raw.size());
            ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                                 static_cast<uLong>(idat.size())),
                      Z_OK);
            ASSERT_EQ(rawSize, raw.size());
            for (int32_t y = 0; y < h; ++y) ASSERT_EQ(raw[static_cast<size_t>(y) * stride], 2) << "row " << y;
        }
    }
}

// Writes a PNG of any colour type and depth through libpng itself, with
// optional tRNS and gAMA chunks and a tEXt chunk, samples from a fixed random
// sequence.
struct PngKind {
    const char* what;
    int colorType, bitDepth;
    bool transparentColour;
    double gamma;  // 0: no gAMA chunk
};
bool WritePngOfKind(const std::string& path, const PngKind& k, bool interlaced, png_uint_32 w, png_uint_32 h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, k.bitDepth, k.colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alphas[16];
    for (int i = 0; i < 16; ++i) {
        palette[i] = png_color{static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9),
                               static_cast<png_byte>(i * i)};
        alphas[i] = static_cast<png_byte>(i * 17);
    }
    if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 16);
        png_set_tRNS(png, info, alphas, 16, nullptr);
    }
    png_color_16 key{0, 3, 3, 3, 3};
    if (k.transparentColour) png_set_tRNS(png, info, nullptr, 0, &key);
    if (k.gamma > 0) png_set_gAMA(png, info, k.gamma);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("kept out of the pixels");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    const int channels = k.colorType == PNG_COLOR_TYPE_PALETTE || k.colorType == PNG_COLOR_TYPE_GRAY ? 1
                         : k.colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                         : k.colorType == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                                    : 4;
    const size_t rowBytes = (static_cast<size_t>(w) * static_cast<size_t>(channels * k.bitDepth) + 7) / 8;
    std::vector<png_byte> rows(rowBytes * h);
    uint32_t seed = 777;
    for (png_byte& b : rows) b = static_cast<png_byte>((seed = seed * 1664525u + 1013904223u) >> 24);
    if (k.colorType == PNG_COLOR_TYPE_PALETTE)
        for (png_byte& b : rows) b &= 0xF;  // indices within the palette
    for (size_t i = 0; i < rows.size(); i += 7) rows[i] = 3;  // some samples on the transparent colour
    std::vector<png_bytep> pointers(h);
    for (png_uint_32 y = 0; y < h; ++y) pointers[y] = rows.data() + y * rowBytes;
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// The footage reader decodes by libpng's own transforms under chunk limits
// of its own: every kind of PNG gives the bytes libpng's simplified reader
// gives for straight 8-bit ARGB, gamma and 16-bit conversions included, and
// the same again when the file is interlaced. (The simplified reader itself
// is the reference only for files that are not: it gets interlaced 16-bit
// images with alpha wrong.)
TEST_F(RenderCommandTest, PngImagesDecodeAsLibpngsSimplifiedReaderDecodesThem) {
    const PngKind kinds[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, 0},
        {"grey 8-bit with a transparent grey", PNG_COLOR_TYPE_GRAY, 8, true, 0},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, 0},
        {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 0},
        {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 0},
        {"palette with alphas", PNG_COLOR_TYPE_PALETTE, 4, false, 0},
        {"RGB 8-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 8, true, 0},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false, 0},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8, false, 0},
        {"RGBA 8-bit, linear gamma", PNG_COLOR_TYPE_RGBA, 8, false, 1.0},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, false, 0},
        {"RGBA 16-bit, sRGB gamma", PNG_COLOR_TYPE_RGBA, 16, false, 1 / 2.2},
    };
    for (const PngKind& k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string plain = Out("plain.png"), interlaced = Out("interlaced.png");
        ASSERT_TRUE(WritePngOfKind(plain, k, false, 37, 23));
        ASSERT_TRUE(WritePngOfKind(interlaced, k, true, 37, 23));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_file(&image, plain.c_str()), 0);
        image.format = PNG_FORMAT_ARGB;
        std::vector<PF_Pixel8> expected(static_cast<size_t>(image.width) * image.height);
        ASSERT_NE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr), 0);
        for (const std::string& path : {plain, interlaced}) {
            int32_t w = 0, h = 0;
            std::vector<PF_Pixel8> got;
            ASSERT_TRUE(vhost::ReadPngArgb8(path, &w, &h, &got)) << path;
            EXPECT_TRUE(w == 37 && h == 23);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(PF_Pixel8)), 0) << path;
        }
    }
}

// Footage is decoded once and kept while the file opened is the same one; a
// file written anew is read anew, even with the old size and modification
// time, and a file gone is not handed out from what was kept.
TEST_F(RenderCommandTest, FootageIsKeptWhileItsFileStaysTheSame) {
    const std::string path = Out("footage.png");
    const std::vector<PF_Pixel8> first(4 * 3, PF_Pixel8{255, 10, 20, 30});
    ASSERT_TRUE(vhost::WritePngArgb8(path, 4, 3, first));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    for (int read = 0; read < 2; ++read) {
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        ASSERT_TRUE(vhost::ReadFootageArgb8(path, &w, &h, &px));
        EXPECT_TRUE(w == 4 && h == 3 && px.size() == first.size());
        EXPECT_EQ(px[5].green, 20);
    }
    // Same size, same modification time, other pixels.
    const std::vector<PF_Pixel8> second(4 * 3, PF_Pixel8{255, 200, 100, 50});
    ASSERT_TRUE(vhost::WritePngArgb8(path, 4, 3, second));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    ASSERT_TRUE(vhost::ReadFootageArgb8(path, &w, &h, &px));
    EXPECT_TRUE(w == 4 && h == 3);
    EXPECT_EQ(px[3].green, 100);
    fs::remove(path);
    EXPECT_FALSE(vhost::ReadFootageArgb8(path, &w, &h, &px));
    // Kept footage is no way around the readers' refusals: a folder at the name.
    fs::create_directories(path);
    EXPECT_FALSE(vhost::ReadFootageArgb8(path, &w, &h, &px));
}

// An image still held (by a scene's layers, a frame being drawn) is handed out
// again rather than decoded anew, however many images were read since; a
// file written anew while it is held is still read anew.
TEST_F(RenderCommandTest, FootageStillHeldIsSharedNotDecodedAgain) {
    const std::string path = Out("held.png");
    ASSERT_TRUE(vhost::WritePngArgb8(path, 4, 3, std::vector<PF_Pixel8>(12, PF_Pixel8{255, 10, 20, 30})));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int32_t w = 0, h = 0;
    std::shared_ptr<const std::vector<PF_Pixel8>> held, again;
    ASSERT_TRUE(vhost::ShareFootageArgb8(path, &w, &h, &held));
    for (int k = 0; k < 12; ++k) {
        const std::string other = Out("other" + std::to_string(k) + ".png");
        ASSERT_TRUE(vhost::WritePngArgb8(other, 2, 2, std::vector<PF_Pixel8>(4, PF_Pixel8{255, 1, 2, 3})));
        std::shared_ptr<const std::vector<PF_Pixel8>> px;
        ASSERT_TRUE(vhost::ShareFootageArgb8(other, &w, &h, &px));
    }
    ASSERT_TRUE(vhost::ShareFootageArgb8(path, &w, &h, &again));
    EXPECT_EQ(again.get(), held.get());
    EXPECT_TRUE(w == 4 && h == 3);
    // Same size, same modification time, other pixels.
    ASSERT_TRUE(vhost::WritePngArgb8(path, 4, 3, std::vector<PF_Pixel8>(12, PF_Pixel8{255, 200, 100, 50})));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(vhost::ShareFootageArgb8(path, &w, &h, &again));
    EXPECT_NE(again.get(), held.get());
    EXPECT_EQ((*again)[3].green, 100);
    EXPECT_EQ((*held)[3].green, 20);
}

}  // namespace

// `vorel render` on scenes whose glass is its own layer: shape layers, a
// line of text and footage. Each picture is compared with a reviewed image in
// tests/host/golden/ (VOREL_REGEN_GOLDEN=1 rewrites them: look before keeping
// them); the glass must follow the layer's contents; hostile shape and text
// values end with one line or render a defined result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "tests/host/vorel_run.h"

#ifndef VOREL_SCENE_GOLDEN_DIR
#error "VOREL_SCENE_GOLDEN_DIR must name tests/host/golden"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kW = 128, kH = 80;

class SceneGlassTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vorel_scene_glass_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A two-colour checker behind, and a soft disc for the footage glass.
        std::vector<PF_Pixel8> back(kW * kH), disc(48 * 48);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                back[static_cast<size_t>(y * kW + x)] =
                    (x / 8 + y / 8) % 2 ? PF_Pixel8{255, 230, 60, 40} : PF_Pixel8{255, 30, 90, 220};
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const double c = std::clamp(18.5 - std::hypot(x + 0.5 - 24, y + 0.5 - 24), 0.0, 1.0);
                disc[static_cast<size_t>(y * 48 + x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(c * 255)), 255, 255, 255};
            }
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "back.png").string(), kW, kH, back));
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "disc.png").string(), 48, 48, disc));
    }
    void TearDown() override { fs::remove_all(dir); }

    // A scene of the glass layer (its JSON without the effects) over the backdrop.
    std::string Scene(const std::string& glass_layer, const std::string& params = "") {
        const std::string path = (dir / "scene.json").string();
        std::ofstream(path) << R"({"composition": {"width": 128, "height": 80},
          "layers": [)" + glass_layer + R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" +
                                   params + R"(}}]},
            {"name": "Backdrop", "image": "back.png"}]})";
        return path;
    }
    std::string ShapeLayer(const std::string& contents) {
        return R"({"name": "Shape", "shape": )" + contents;
    }
    // Renders and reads back the picture; fails the test when the command fails.
    std::vector<PF_Pixel8> Render(const std::string& scene, std::string* out = nullptr) {
        const std::string png = (dir / "out.png").string();
        const CommandRun r = Vorel("render " + scene + " -o " + png);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        if (out != nullptr) *out = r.out;
        int32_t w = 0, h = 0;
        std::vector<PF_Pixel8> px;
        EXPECT_TRUE(vhost::ReadPngArgb8(png, &w, &h, &px));
        EXPECT_EQ(w * h, kW * kH);
        return px;
    }

    fs::path dir;
};

bool Bare(const PF_Pixel8& p, int x, int y) {
    const bool odd = (x / 8 + y / 8) % 2 != 0;
    return p.red == (odd ? 230 : 30) && p.green == (odd ? 60 : 90) && p.blue == (odd ? 40 : 220);
}

void ExpectMatchesReviewedImage(const std::string& file, const std::vector<PF_Pixel8>& got) {
    const std::string path = std::string(VOREL_SCENE_GOLDEN_DIR) + "/" + file;
    const char* regen = std::getenv("VOREL_REGEN_GOLDEN");
    if (regen != nullptr && regen[0] == '1') {
        ASSERT_TRUE(vhost::WritePngArgb8(path, kW, kH, got)) << path;
        return;
    }
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> want;
    ASSERT_TRUE(vhost::ReadPngArgb8(path, &w, &h, &want)) << "missing or unreadable: " << path;
    ASSERT_EQ(want.size(), got.size());
    // Another FreeType or maths library may move an edge by a little; a glass
    // that is missing, moved or shaded otherwise moves far more.
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d[4] = {std::abs(got[i].alpha - want[i].alpha), std::abs(got[i].red - want[i].red),
                          std::abs(got[i].green - want[i].green), std::abs(got[i].blue - want[i].blue)};
        for (int k : d) {
            worst = std::max(worst, k);
            sum += k;
        }
    }
    EXPECT_LE(worst, 48) << file;
    EXPECT_LE(sum / (4.0 * static_cast<double>(got.size())), 0.5) << file;
}

TEST_F(SceneGlassTest, EachOwnLayerGlassMatchesItsReviewedImage) {
    const struct {
        const char* file;
        std::string layer;
    } cases[] = {
        {"rounded_rect_stroke.png", ShapeLayer(R"([{"Group": {"Contents": [
             {"Rectangle Path": {"Size": [70, 40], "Roundness": 12}}, {"Stroke": {"Stroke Width": 4}}, {"Fill": {}}]}}])")},
        {"star_round_corners.png", ShapeLayer(R"([{"Group": {"Contents": [
             {"Polystar Path": {"Points": 5, "Outer Radius": 36, "Inner Radius": 17}}, {"Round Corners": {"Radius": 5}},
             {"Fill": {}}]}}])")},
        {"repeater.png", ShapeLayer(R"([{"Group": {"Contents": [
             {"Ellipse Path": {"Size": [20, 20]}}, {"Fill": {}},
             {"Repeater": {"Copies": 4, "Transform": {"Position": [26, 0]}}}],
             "Transform": {"Position": [-39, 0]}}}])")},
        {"text.png", R"({"name": "Title", "text": {"Text": "GLASS", "Font Size": 40, "Justification": "Center"},
             "position": [64, 55])"},
        {"footage.png", R"({"name": "Disc", "image": "disc.png", "adjustment": true)"},
    };
    for (const auto& c : cases) {
        std::string out;
        const std::vector<PF_Pixel8> px = Render(Scene(c.layer), &out);
        EXPECT_EQ(out.find("no glass shape"), std::string::npos) << c.file << ": " << out;
        // The glass bends the backdrop in the middle and leaves the corners alone.
        int changed = 0;
        for (int y = 30; y < 50; ++y)
            for (int x = 40; x < 88; ++x) changed += !Bare(px[static_cast<size_t>(y * kW + x)], x, y);
        EXPECT_GT(changed, 100) << c.file;
        EXPECT_TRUE(Bare(px[0], 0, 0)) << c.file;
        ExpectMatchesReviewedImage(c.file, px);
    }
}

// Where the glass bends the backdrop, as the mean x of the changed pixels.
double ChangedCentreX(const std::vector<PF_Pixel8>& px) {
    double sum = 0, n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (!Bare(px[static_cast<size_t>(y * kW + x)], x, y)) {
                sum += x;
                ++n;
            }
    return n > 0 ? sum / n : -1;
}

TEST_F(SceneGlassTest, TheGlassFollowsTheLayersContents) {
    auto rect = [&](int x) {
        return ShapeLayer(R"([{"Group": {"Contents": [{"Rectangle Path": {"Size": [40, 30], "Position": [)" +
                          std::to_string(x) + R"(, 0]}}, {"Fill": {}}]}}])");
    };
    const double a = ChangedCentreX(Render(Scene(rect(-20))));
    const double b = ChangedCentreX(Render(Scene(rect(12))));
    EXPECT_NEAR(b - a, 32, 1.0);
    // The layer's own position carries its contents along.
    const double c = ChangedCentreX(Render(Scene(rect(-20) + R"(, "position": [96, 40])")));
    EXPECT_NEAR(c - a, 32, 1.0);
    // A footage glass follows its image.
    const std::string disc = R"({"name": "Disc", "image": "disc.png", "adjustment": true, "position": )";
    const double d = ChangedCentreX(Render(Scene(disc + "[40, 40]")));
    const double e = ChangedCentreX(Render(Scene(disc + "[80, 40]")));
    EXPECT_NEAR(e - d, 40, 1.0);
}

// The text's format reaches the glass through the idle-time question to the
// scripting engine; an outline-only text must not render as the default fill.
TEST_F(SceneGlassTest, AnUnfilledStrokedTextRendersAsItsStroke) {
    auto text = [](const std::string& format) {
        return R"({"name": "Title", "text": {"Text": "O", "Font Size": 60, )" + format +
               R"(, "Justification": "Center"}, "position": [64, 62])";
    };
    const std::vector<PF_Pixel8> filled = Render(Scene(text(R"("Fill": true)")));
    const std::vector<PF_Pixel8> stroked = Render(Scene(text(R"("Fill": false, "Stroke Width": 3)")));
    // The middle of the "O" is inside the filled glass only... and neither
    // glass reaches it when only the outline is drawn.
    int differ = 0;
    for (size_t i = 0; i < filled.size(); ++i)
        differ += filled[i].red != stroked[i].red || filled[i].blue != stroked[i].blue;
    EXPECT_GT(differ, 200);
}

TEST_F(SceneGlassTest, AnAdjustmentEffectWithoutAGlassShapeSaysSoAndRenders) {
    const struct {
        std::string layer, params, name;
    } rows[] = {
        {R"({"name": "Empty", "text": {"Text": " "})", "", "Empty"},
        {R"({"name": "Bare", "text": {"Text": "GLASS", "Fill": false, "Stroke Width": 0.01})", "", "Bare"},
        {ShapeLayer(R"([{"Group": {"Contents": [{"Rectangle Path": {}}]}}])"), "", "Shape"},
        {R"({"name": "Off", "image": "disc.png", "adjustment": true)", R"("Single Layer": false)", "Off"},
    };
    for (const auto& row : rows) {
        std::string out;
        Render(Scene(row.layer, row.params), &out);
        EXPECT_NE(out.find("vorel: layer \"" + row.name + "\": \"ADBE Vorel Adjustment\" has no glass shape"),
                  std::string::npos)
            << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // the warning and "wrote"
    }
    // A plain footage layer is set up as its own glass in the idle time before the first frame.
    std::string out;
    Render(Scene(R"({"name": "Plain", "image": "disc.png")", ""), &out);
    EXPECT_EQ(out.find("has no glass shape"), std::string::npos) << out;
}

// Contents that the glass draws otherwise than the host are named, one line
// for each kind on a layer: Merge Paths, and a join the glass does not draw
// (it strokes with round joins and offsets with mitred corners). A value the
// glass draws as the host would, or on contents that draw nothing, is no news.
TEST_F(SceneGlassTest, ContentsTheGlassDrawsOtherwiseAreNamedInOneLineEach) {
    const std::string merge = "the glass does not apply \"Merge Paths\": the paths are drawn unmerged";
    const std::string join = "the glass does not apply a \"Stroke\"'s \"Line Join\": strokes are drawn with round joins";
    const std::string limit = "the glass does not apply a \"Stroke\"'s \"Miter Limit\": strokes are drawn with round joins";
    const std::string offset = "the glass does not apply the \"Line Join\" of \"Offset Paths\": corners are mitred up to "
                               "its \"Miter Limit\"";
    const struct {
        const char* items;
        std::vector<std::string> lines;
    } rows[] = {
        {R"({"Merge Paths": {"Mode": "Intersect"}})", {merge}},
        {R"({"Stroke": {"Stroke Width": 4, "Line Join": "Bevel Join"}})", {join}},
        {R"({"Stroke": {"Stroke Width": 4, "Miter Limit": 9}})", {limit}},
        {R"({"Offset Paths": {"Amount": 3, "Line Join": "Round Join"}})", {offset}},
        {R"({"Offset Paths": {"Amount": 3, "Line Join": "Bevel Join"}},
            {"Stroke": {"Stroke Width": 4, "Line Join": "Bevel Join"}},
            {"Stroke": {"Stroke Width": 2, "Line Join": "Bevel Join", "Miter Limit": 9}})", {join, offset}},
        // Drawn as the host draws them.
        {R"({"Stroke": {"Stroke Width": 4, "Line Join": "Round Join", "Miter Limit": 9}},
            {"Stroke": {"Stroke Width": 4, "Line Join": "Miter Join", "Miter Limit": 4}},
            {"Offset Paths": {"Amount": 3, "Line Join": "Miter Join", "Miter Limit": 2}})", {}},
        // Drawing nothing.
        {R"({"Stroke": {"Stroke Width": 4, "Line Join": "Bevel Join", "Enabled": false}},
            {"Stroke": {"Stroke Width": 0, "Miter Limit": 9}},
            {"Merge Paths": {"Enabled": false}})", {}},
    };
    for (const auto& row : rows) {
        std::string out;
        Render(Scene(ShapeLayer(R"([{"Group": {"Contents": [{"Rectangle Path": {"Size": [60, 40]}}, {"Fill": {}}, )" +
                                std::string(row.items) + "]}}]")),
               &out);
        std::string want;
        for (const std::string& line : row.lines) want += "vorel: layer \"Shape\": " + line + "\n";
        EXPECT_EQ(out.substr(0, out.rfind("wrote ")), want) << row.items;
    }
}

TEST_F(SceneGlassTest, HostileShapeAndTextValuesEndWithOneLineOrRenderADefinedResult) {
    std::string manyVertices = "[";
    for (int i = 0; i < 200000; ++i) manyVertices += std::string(i ? "," : "") + "[" + std::to_string(i % 97) + ",1]";
    manyVertices += "]";
    std::string thousand = "[";
    for (int i = 0; i < 1000; ++i) thousand += std::string(i ? "," : "") + "[" + std::to_string(i % 89) + "," + std::to_string(i % 7) + "]";
    thousand += "]";
    std::ofstream(dir / "corrupt.ttf") << "OTTO this is no font";
    const std::string group = R"([{"Group": {"Contents": [)";
    const struct {
        std::string layer;
        int code;
        std::string expect;
    } rows[] = {
        {ShapeLayer(group + R"({"Rectangle Path": {"Size": [-50, -30]}}, {"Fill": {}}]}}])"), 0, ""},
        {ShapeLayer(group + R"({"Rectangle Path": {"Size": [30, 20]}}, {"Stroke": {"Stroke Width": "NaN"}}]}}])"), 2,
         "expected a number"},
        {ShapeLayer(group + R"({"Path": {"Path": {"vertices": )" + manyVertices + R"(}}}, {"Fill": {}}]}}])"), 2,
         "a path holds at most"},
        {ShapeLayer(group + R"({"Ellipse Path": {}}, {"Fill": {}}, {"Repeater": {"Copies": 1e9}}]}}])"), 2,
         "out of range 0..200"},
        // The root repeater repeats the group, whose own repeater repeats its ellipse.
        {ShapeLayer(group + R"({"Ellipse Path": {}}, {"Fill": {}}, {"Repeater": {"Copies": 200}}]}},
                             {"Repeater": {"Copies": 200}}])"),
         2, "outline points"},
        // Round corners make eleven points of every corner of a long path.
        {ShapeLayer(group + R"({"Path": {"Path": {"vertices": )" + thousand + R"(}}}, {"Round Corners": {}}, {"Fill": {}}]}}])"),
         2, "outline points"},
        {ShapeLayer(group + R"({"Ellipse Path": {"Size": [30, 30]}}, {"Fill": {}}, {"Twist": {"Angle": 1e300}}]}}])"), 2,
         "out of range"},
        {R"({"name": "T", "text": {"Text": "GLASS", "Font": "nowhere.ttf"})", 2, "cannot read font"},
        {R"({"name": "T", "text": {"Text": "GLASS", "Font": "corrupt.ttf"})", 2, "cannot read font"},
        {R"({"name": "T", "text": {"Text": "GLASS", "Font": "/dev/zero"})", 2, "cannot read font"},
        {R"({"name": "T", "text": {"Text": "GLASS", "Font Size": "NaN"})", 2, "expected a number"},
        {R"({"name": "T", "text": {"Text": ")" + std::string(5000, 'W') + R"("})", 2, "longer than"},
        {R"({"name": "T", "text": {"Text": ""})", 0, "no glass shape"},
        {R"({"name": "T", "text": {"Text": "GLASS", "Font": "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"})", 0, "wrote"},
    };
    for (const auto& row : rows) {
        const std::string png = (dir / "hostile.png").string();
        const CommandRun r = Vorel("render " + Scene(row.layer) + " -o " + png);
        EXPECT_EQ(r.exitCode, row.code) << r.out;
        EXPECT_NE(r.out.find(row.expect), std::string::npos) << r.out;
        if (row.code == 2) {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            EXPECT_FALSE(fs::exists(png));
        }
        fs::remove(png);
    }
}

}  // namespace

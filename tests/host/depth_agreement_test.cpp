// `vorel render` of one glass at 8, 16 and 32 bits per channel gives one
// picture: the same text and star, as an image layer's alpha, a text layer
// and a shape layer, in each Distortion Mode, over a backdrop with colour
// detail. The glass is large and bold, so the field runs its thin-shape
// stage and seeds edges without sub-pixel refinement, and its strokes have
// edges on pixel rows: the places where a coverage stored at one depth could
// land on the other side of a threshold than at another. Thin strokes and a
// star outline in Chaos and Crystal over a smooth backdrop are held closer:
// there a level of coverage may move a refracted sample by a fraction of a
// pixel and nothing more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "tests/host/vorel_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 560, kH = 340;
constexpr char kBoldFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct Case {
    const char* glass;  // image, text or shape
    const char* mode;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.glass << " glass in " << c.mode; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string mode = info.param.mode;
    mode.erase(std::remove(mode.begin(), mode.end(), ' '), mode.end());
    return std::string(info.param.glass) + "_" + mode;
}

// Every pair of the frames at 8, 16 and 32 bits within 2 levels in each
// channel but for at most `allowed` pixels, and those within `worst` levels.
void ExpectOnePicture(const std::vector<PF_Pixel8> (&frames)[3], int allowed, int worstAllowed) {
    const char* names[3] = {"8", "16", "32"};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            int worst = 0, beyond = 0;
            for (size_t k = 0; k < frames[i].size(); ++k) {
                const PF_Pixel8 &a = frames[i][k], &b = frames[j][k];
                const int d = std::max({std::abs(a.alpha - b.alpha), std::abs(a.red - b.red),
                                        std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
                worst = std::max(worst, d);
                beyond += d > 2 ? 1 : 0;
            }
            SCOPED_TRACE(std::string(names[i]) + " and " + names[j] + " bits");
            EXPECT_LE(beyond, allowed);
            EXPECT_LE(worst, worstAllowed);
        }
}

// The frame of a scene at a depth, as the command writes it (8 bits a channel).
std::vector<PF_Pixel8> RenderAt(const fs::path& dir, const std::string& scene, int bpc, int width, int height) {
    const std::string png = (dir / ("out" + std::to_string(bpc) + ".png")).string();
    const CommandRun r = Vorel("render " + scene + " --bpc " + std::to_string(bpc) + " -o " + png);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    EXPECT_TRUE(vhost::ReadPngArgb8(png, &w, &h, &px));
    EXPECT_EQ(static_cast<int64_t>(w) * h, int64_t{width} * height);
    return px;
}

// Colour detail of a few pixels' to a few tens of pixels' period in every
// channel, smooth enough that the last level of a rim's coverage moves a
// refracted sample by less than a level.
std::vector<PF_Pixel8> Backdrop() {
    std::vector<PF_Pixel8> px(static_cast<size_t>(kW) * kH);
    auto level = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double r = 127.5 + 60 * std::sin(x * 0.11 + y * 0.05) + 60 * std::sin(y * 0.13 - x * 0.02);
            const double g = 127.5 + 70 * std::sin(y * 0.09 - x * 0.07 + 1.0) + 50 * std::cos(x * 0.031);
            const double b = 127.5 + 60 * std::sin((x + y) * 0.08) + 60 * std::sin(x * 0.023 - y * 0.12 + 2);
            px[static_cast<size_t>(y) * kW + x] = PF_Pixel8{255, level(r), level(g), level(b)};
        }
    return px;
}

// The text "LA" rendered by FreeType as white with its coverage as alpha:
// footage of text, 8 bits at every depth.
bool TextImage(std::vector<PF_Pixel8>* px) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    bool ok = FT_New_Face(lib, kBoldFont, 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 360) == 0;
    px->assign(static_cast<size_t>(kW) * kH, PF_Pixel8{0, 255, 255, 255});
    int pen = 20;
    for (const char ch : {'L', 'A'}) {
        if (!ok || FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_RENDER) != 0) {
            ok = false;
            break;
        }
        const FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned q = 0; q < g->bitmap.width; ++q) {
                const int x = pen + g->bitmap_left + static_cast<int>(q);
                const int y = kH - 45 - g->bitmap_top + static_cast<int>(r);
                if (x >= 0 && y >= 0 && x < kW && y < kH)
                    (*px)[static_cast<size_t>(y) * kW + x].alpha = g->bitmap.buffer[r * g->bitmap.pitch + q];
            }
        pen += static_cast<int>(g->advance.x >> 6);
    }
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}

class DepthAgreementTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!fs::exists(kBoldFont)) GTEST_SKIP() << "no " << kBoldFont;
        const std::string name = CaseName({GetParam(), 0});
        dir = fs::temp_directory_path() / ("vorel_depths_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "back.png").string(), kW, kH, Backdrop()));
    }
    void TearDown() override { fs::remove_all(dir); }

    // The scene of the case: the glass over the backdrop, its mode set as the
    // user sets it (the star's Liquid Glass as the material preset).
    std::string Scene() {
        const Case& c = GetParam();
        const std::string mode = std::string(R"("Distortion Mode": ")") + c.mode + "\"";
        std::string glass;
        if (std::string(c.glass) == "image") {
            std::vector<PF_Pixel8> text;
            EXPECT_TRUE(TextImage(&text));
            EXPECT_TRUE(vhost::WritePngArgb8((dir / "text.png").string(), kW, kH, text));
            glass = R"({"name": "Glass", "image": "text.png", "effects": [{"match_name": "ADBE Vorel",
                "params": {"Background Layer": "Backdrop", )" + mode + "}}]}";
        } else if (std::string(c.glass) == "text") {
            glass = R"({"name": "Title", "text": {"Text": "LA", "Font": ")" + std::string(kBoldFont) +
                    R"(", "Font Size": 360, "Justification": "Center"}, "position": [280, 295],
                "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" + mode + "}}]}";
        } else {
            const std::string params = std::string(c.mode) == "Liquid Glass"
                                            ? R"("Material Preset": "Liquid Glass")"
                                            : mode;
            glass = R"({"name": "Star", "shape": [{"Group": {"Contents": [
                {"Polystar Path": {"Points": 5, "Outer Radius": 160, "Inner Radius": 80}},
                {"Round Corners": {"Radius": 10}}, {"Fill": {}}]}}],
                "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" + params + "}}]}";
        }
        const std::string path = (dir / "scene.json").string();
        std::ofstream(path) << R"({"composition": {"width": 560, "height": 340},
            "layers": [)" + glass + R"(, {"name": "Backdrop", "image": "back.png"}]})";
        return path;
    }

    std::vector<PF_Pixel8> Render(const std::string& scene, int bpc) { return RenderAt(dir, scene, bpc, kW, kH); }

    fs::path dir;
};

// Every pair of depths within 2 levels, but for a few pixels in ten thousand
// and never by more than 16: where a backdrop tap of the spectral dispersion,
// a hundred pixels or more along the normal, crosses the backdrop's edge
// (outside it adds nothing), and where the last level of a rim's coverage
// moves such a tap or the rim's own refraction far enough to show. A
// threshold that the depths decide apart moves whole rows and strokes.
TEST_P(DepthAgreementTest, EveryDepthGivesOnePicture) {
    const std::string scene = Scene();
    const std::vector<PF_Pixel8> frames[3] = {Render(scene, 8), Render(scene, 16), Render(scene, 32)};
    ASSERT_FALSE(::testing::Test::HasFailure());
    ExpectOnePicture(frames, kW * kH / 10000, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Glasses, DepthAgreementTest,
    ::testing::Values(Case{"image", "Solid"}, Case{"image", "Liquid Glass"}, Case{"image", "Chaos"},
                      Case{"image", "Crystal"}, Case{"image", "Real Glass"}, Case{"text", "Solid"},
                      Case{"text", "Liquid Glass"}, Case{"text", "Chaos"}, Case{"text", "Crystal"},
                      Case{"text", "Real Glass"}, Case{"shape", "Solid"}, Case{"shape", "Liquid Glass"},
                      Case{"shape", "Chaos"}, Case{"shape", "Crystal"}, Case{"shape", "Real Glass"}),
    CaseName);

// Thin glass over a smooth backdrop, in a frame wide enough that the far
// refraction of Chaos stays on the backdrop: what a level of coverage can
// move, a sample by a fraction of a pixel, shows as a level or two. The
// strokes' edges cover 0.1 and 0.9 of a pixel, where the nearest 8-bit level
// (25.5 and 229.5 of 255) follows the last bit of the rasterised coverage and
// so changes along the edge: their slope leans by a tenth of a degree there,
// and a rim whose direction lies on a Crystal sector's edge, as every
// vertical rim does, must not turn by degrees for it. A lone stroke 2 pixels
// wide is exactly as wide as the narrowest shape with a lens of its own.
constexpr int kThinW = 640, kThinH = 400;

struct ThinCase {
    const char* name;
    const char* contents;  // the shape layer's group contents, about the frame's centre
    const char* mode;
};

void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.name << " in " << c.mode; }

std::string ThinCaseName(const ::testing::TestParamInfo<ThinCase>& info) {
    return std::string(info.param.name) + "_" + info.param.mode;
}

std::string VerticalStroke(double x, double width) {
    return R"({"Group": {"Contents": [{"Path": {"Path": {"vertices": [[)" + std::to_string(x) + ", -80], [" +
           std::to_string(x) + R"(, 80]], "closed": false}}}, {"Stroke": {"Stroke Width": )" +
           std::to_string(width) + "}}]}}";
}

// Smooth colour: periods of several hundred pixels in every channel.
std::vector<PF_Pixel8> SmoothBackdrop() {
    std::vector<PF_Pixel8> px(static_cast<size_t>(kThinW) * kThinH);
    auto level = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (int y = 0; y < kThinH; ++y)
        for (int x = 0; x < kThinW; ++x) {
            const double r = 127.5 + 110 * std::sin(x * 0.013 + y * 0.007);
            const double g = 127.5 + 110 * std::sin(y * 0.017 - x * 0.005 + 1.0);
            const double b = 127.5 + 110 * std::cos((x - y) * 0.009 + 2.0);
            px[static_cast<size_t>(y) * kThinW + x] = PF_Pixel8{255, level(r), level(g), level(b)};
        }
    return px;
}

class ThinGlassDepthTest : public ::testing::TestWithParam<ThinCase> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vorel_thin_depths_" + std::to_string(getpid()) + "_" + ThinCaseName({GetParam(), 0}));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "back.png").string(), kThinW, kThinH, SmoothBackdrop()));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Scene() {
        const ThinCase& c = GetParam();
        const std::string path = (dir / "scene.json").string();
        std::ofstream(path) << R"({"composition": {"width": 640, "height": 400}, "layers": [
            {"name": "Glass", "shape": [)" << c.contents << R"(], "position": [320, 200],
             "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Distortion Mode": ")"
                            << c.mode << R"("}}]},
            {"name": "Backdrop", "image": "back.png"}]})";
        return path;
    }

    fs::path dir;
};

// Within 2 levels but for a few pixels of the star's rim, and those within 4.
TEST_P(ThinGlassDepthTest, EveryDepthGivesOnePicture) {
    const std::string scene = Scene();
    const std::vector<PF_Pixel8> frames[3] = {RenderAt(dir, scene, 8, kThinW, kThinH),
                                              RenderAt(dir, scene, 16, kThinW, kThinH),
                                              RenderAt(dir, scene, 32, kThinW, kThinH)};
    ASSERT_FALSE(::testing::Test::HasFailure());
    ExpectOnePicture(frames, 8, 4);
}

const std::string kStrokes = VerticalStroke(-60.6, 3) + ", " + VerticalStroke(0.1, 4) + ", " +
                             VerticalStroke(60.6, 5);
const std::string kLoneStroke = VerticalStroke(0.1, 2);
const std::string kStarOutline = R"({"Group": {"Contents": [{"Polystar Path": {"Points": 5,
    "Outer Radius": 100, "Inner Radius": 50, "Position": [0.1, 0.1]}}, {"Stroke": {"Stroke Width": 4}}]}})";

INSTANTIATE_TEST_SUITE_P(
    SmoothBackdrop, ThinGlassDepthTest,
    ::testing::Values(ThinCase{"strokes", kStrokes.c_str(), "Chaos"}, ThinCase{"strokes", kStrokes.c_str(), "Crystal"},
                      ThinCase{"stroke2px", kLoneStroke.c_str(), "Chaos"},
                      ThinCase{"stroke2px", kLoneStroke.c_str(), "Crystal"},
                      ThinCase{"star", kStarOutline.c_str(), "Chaos"}, ThinCase{"star", kStarOutline.c_str(), "Crystal"}),
    ThinCaseName);

}  // namespace

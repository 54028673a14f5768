// A frame at a reduced Resolution is the full frame at the smaller size: a
// scene a user makes, rendered with `vorel render` at Full and at Half (and
// Quarter) on the processor and as CUDA and DirectX GPU frames. The full frame
// box-averaged down to the reduced size differs from the reduced frame no more
// than anti-aliasing does: over the pixels the glass changes, at most 1 % by
// more than 40 levels at 8 bits and a mean of at most 5 levels. A length a
// stage measured in pixels without the Resolution draws the glass at another
// size (rings, edges, blurs, pushes twice as wide at Half) and fails. The
// table holds the cases within that bound; a sweep by hand prints the figures
// of every mode and kind of glass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "frame_match.h"
#include "reduced_frames.h"
#include "gpu/kernels/embedded_ptx.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;
using reduced_frames::BoxDown;
using reduced_frames::FromPixels;
using reduced_frames::Largest;
using reduced_frames::Plane;

constexpr int kWidth = 320, kHeight = 208;

// Checks of 24 pixels over a colour ramp: edges the glass bends and magnifies,
// six Quarter pixels apart.
std::vector<PF_Pixel8> Backdrop() {
    std::vector<PF_Pixel8> px(size_t(kWidth) * kHeight);
    const auto ramp = [](double t) { return static_cast<uint8_t>(std::clamp(t, 0.0, 1.0) * 255.0 + 0.5); };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool check = ((x / 24) + (y / 24)) % 2 != 0;
            px[size_t(y) * kWidth + size_t(x)] =
                PF_Pixel8{255, ramp(double(x) / kWidth * (check ? 1.0 : 0.6)), ramp(0.5 + 0.5 * std::sin(y * 0.09)),
                          ramp(check ? 0.9 - double(x) / kWidth : 0.3)};
        }
    return px;
}

// kImageOffGrid: the capsule one pixel wider and taller, so that its right
// and bottom edges fall inside the pixels of every reduced Resolution.
enum class Glass { kImage, kImageOffGrid, kShape, kText };

struct Case {
    const char* mode;  // Distortion Mode
    Glass glass;
    std::vector<int> downsamples;  // the reduced Resolutions held to the bound
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::string(info.param.mode) +
                       (info.param.glass == Glass::kImage           ? "Image"
                        : info.param.glass == Glass::kImageOffGrid ? "ImageOffGrid"
                        : info.param.glass == Glass::kShape        ? "Shape"
                                                                   : "Text");
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
               name.end());
    return name;
}

void PrintTo(const Case& c, std::ostream* os) { *os << CaseName({c, 0}); }

// The glass layer moved right by `move` pixels of the full frame.
std::string SceneJson(const Case& c, double move = 0) {
    std::ostringstream j;
    const auto at = [move](double x, double y) {
        std::ostringstream p;
        p << "[" << x + move << ", " << y << "]";
        return p.str();
    };
    const std::string values = std::string(R"("Distortion Mode": ")") + c.mode + "\"";
    j << R"({"composition": {"width": )" << kWidth << R"(, "height": )" << kHeight
      << R"(, "fps": 24, "duration": 1}, "layers": [)";
    switch (c.glass) {
        case Glass::kImage:
        case Glass::kImageOffGrid:
            // The layer's corner at (60, 48), whole pixels at Half, Third and
            // Quarter: elsewhere the host resamples the glass it places, which
            // is the host's softening, not the glass's.
            j << R"({"name": "Glass", "image": "shape.png", "position": )"
              << (c.glass == Glass::kImage ? at(160, 112) : at(160.5, 112.5)) << R"(, "effects": )"
              << R"([{"match_name": "ADBE Vorel", "params": {)"
              << R"("Background Layer": "Backdrop", )" << values << "}}]},";
            break;
        case Glass::kShape:
            j << R"({"name": "Star", "shape": [{"Group": {"Contents": [{"Polystar Path": {"Points": 5, )"
              << R"("Outer Radius": 90, "Inner Radius": 46}}, {"Round Corners": {"Radius": 8}}, {"Fill": {}}]}}], )"
              << R"("position": )" << at(160, 104) << R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" << values << "}}]},";
            break;
        case Glass::kText:
            j << R"({"name": "Title", "text": {"Text": "Glass", "Font Size": 110, "Justification": "Center"}, )"
              << R"("position": )" << at(160, 140) << R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" << values
              << "}}]},";
            break;
    }
    j << R"({"name": "Backdrop", "image": "backdrop.png"}]})";
    return j.str();
}

struct Figures {
    double largest = 0, p999 = 0, shareOver40 = 0, mean = 0;
    size_t glass = 0;  // pixels the glass changes
};

// The reduced frame against the full frame box-averaged down, over the pixels
// the glass changes in either (against the backdrop averaged alike).
Figures Measure(const Plane& full, const Plane& reduced, const Plane& backdrop, int n) {
    const Plane boxed = BoxDown(full, n), bare = BoxDown(backdrop, n);
    std::vector<double> d;
    for (int32_t y = 0; y < reduced.h; ++y)
        for (int32_t x = 0; x < reduced.w; ++x) {
            if (Largest(boxed.At(x, y), bare.At(x, y)) <= 2 && Largest(reduced.At(x, y), bare.At(x, y)) <= 2) continue;
            d.push_back(Largest(boxed.At(x, y), reduced.At(x, y)));
        }
    Figures f;
    f.glass = d.size();
    if (d.empty()) return f;
    std::sort(d.begin(), d.end());
    f.largest = d.back();
    f.p999 = d[std::min(d.size() - 1, size_t(0.999 * double(d.size())))];
    f.shareOver40 = double(d.end() - std::upper_bound(d.begin(), d.end(), 40.0)) / double(d.size());
    double sum = 0;
    for (double v : d) sum += v;
    f.mean = sum / double(d.size());
    return f;
}

class ReducedResolution : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorel_resolution_" + std::to_string(getpid()) + "_" +
                                            CaseName({GetParam(), 0}));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        backdrop_ = Backdrop();
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "backdrop.png").string(), kWidth, kHeight, backdrop_));
        const bool offGrid = GetParam().glass == Glass::kImageOffGrid;
        frame_match::WriteShape(dir_ / "shape.png", offGrid ? 193 : 192, offGrid ? 121 : 120, false);
        std::ofstream(dir_ / "scene.json") << SceneJson(GetParam());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The scene on a road at a downsample, read back; false with the reason.
    bool Render(Road road, int n, Plane* out, std::string* error, const std::string& scene = "scene") {
        const std::string png =
            (dir_ / (scene + "_" + frame_match::RoadName(road) + std::to_string(n) + ".png")).string();
        std::vector<frame_match::Shading> seen;
        if (!frame_match::RenderOnRoad(road, (dir_ / (scene + ".json")).string(), 8, png, &seen, error, nullptr, 1, n))
            return false;
        std::vector<PF_Pixel8> px;
        if (!vhost::ReadPngArgb8(png, &out->w, &out->h, &px)) {
            *error = "cannot read " + png;
            return false;
        }
        *out = FromPixels(out->w, out->h, px);
        return true;
    }

    // The figures of the case on every road at each downsample; a line each.
    std::vector<std::pair<int, Figures>> Measured(const std::vector<int>& downsamples, std::string* report) {
        std::vector<std::pair<int, Figures>> out;
        const Plane backdrop = FromPixels(kWidth, kHeight, backdrop_);
        for (Road road : {Road::kProcessor, Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            Plane full;
            std::string error;
            EXPECT_TRUE(Render(road, 1, &full, &error)) << error;
            if (full.w != kWidth) return out;
            for (int n : downsamples) {
                Plane reduced;
                EXPECT_TRUE(Render(road, n, &reduced, &error)) << error;
                if (reduced.w != (kWidth + n - 1) / n || reduced.h != (kHeight + n - 1) / n) {
                    ADD_FAILURE() << frame_match::RoadName(road) << " at 1/" << n << ": a frame of " << reduced.w
                                  << " x " << reduced.h;
                    continue;
                }
                const Figures f = Measure(full, reduced, backdrop, n);
                std::ostringstream line;
                line << CaseName({GetParam(), 0}) << " " << frame_match::RoadName(road) << " at 1/" << n
                     << ": largest " << f.largest << ", 99.9th percentile " << f.p999 << ", over 40 levels "
                     << 100 * f.shareOver40 << " %, mean " << f.mean << " over " << f.glass << " glass pixels\n";
                *report += line.str();
                EXPECT_GT(f.glass, size_t(reduced.w * reduced.h / 20)) << line.str();
                out.emplace_back(n, f);
            }
        }
        return out;
    }

    fs::path dir_;
    std::vector<PF_Pixel8> backdrop_;
};

TEST_P(ReducedResolution, IsTheFullFrameAtTheSmallerSize) {
    std::string report;
    for (const auto& [n, f] : Measured(GetParam().downsamples, &report)) {
        EXPECT_LE(f.shareOver40, 0.01) << report;
        EXPECT_LE(f.mean, 5.0) << report;
    }
    if (std::getenv("VOREL_FRAME_REPORT") != nullptr) std::printf("%s", report.c_str());
}

// Within the bound at the reduced Resolutions listed (Half; Third and Quarter
// too), on every road.
const Case kCases[] = {
    {"Liquid Glass", Glass::kImage, {2, 3, 4}},
    {"Solid", Glass::kImage, {2, 3}},
    {"Real Glass", Glass::kImage, {2, 3, 4}},
    {"Crystal", Glass::kImage, {2, 3}},
    {"Real Glass", Glass::kImageOffGrid, {2}},
    {"Solid", Glass::kShape, {2, 3}},
    {"Real Glass", Glass::kShape, {2}},
    {"Liquid Glass", Glass::kShape, {2}},
    {"Real Glass", Glass::kText, {2}},
};

INSTANTIATE_TEST_SUITE_P(Table, ReducedResolution, ::testing::ValuesIn(kCases), CaseName);

// A line 3 pixels thin has a lens of its own, centred on it and as thin as
// it, at Half too, where it is 1.5 pixels of the frame; without it the lens
// is the whole layer's, some seventy times as tall. Its frames are nearly all
// rim and stay out of the bound; the lens they shade is the full-size one at
// half size.
TEST(ThinShape, KeepsItsOwnLensAtHalf) {
    const fs::path dir = fs::temp_directory_path() / ("vorel_thin_lens_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(vhost::WritePngArgb8((dir / "backdrop.png").string(), kWidth, kHeight, Backdrop()));
    std::ofstream(dir / "scene.json")
        << R"({"composition": {"width": )" << kWidth << R"(, "height": )" << kHeight
        << R"(, "fps": 24, "duration": 1}, "layers": [{"name": "Line", "shape": [{"Group": {"Contents": [)"
        << R"({"Rectangle Path": {"Size": [240, 3]}}, {"Fill": {}}]}}], "effects": [{"match_name": )"
        << R"("ADBE Vorel Adjustment", "params": {"Distortion Mode": "Liquid Glass"}}]}, )"
        << R"({"name": "Backdrop", "image": "backdrop.png"}]})";
    // The lens the last shading of a render took, in the frame's pixels.
    const auto lens = [&](Road road, int n, RenderSettings* rs) {
        std::vector<frame_match::Shading> seen;
        std::string error;
        const std::string png = (dir / (std::string(frame_match::RoadName(road)) + std::to_string(n) + ".png")).string();
        if (!frame_match::RenderOnRoad(road, (dir / "scene.json").string(), 8, png, &seen, &error, nullptr, 1, n) ||
            seen.empty()) {
            ADD_FAILURE() << frame_match::RoadName(road) << " at 1/" << n << ": " << error;
            return false;
        }
        *rs = seen.back().rs;
        return true;
    };
    RenderSettings full{}, half{};
    ASSERT_TRUE(lens(Road::kProcessor, 1, &full));
    ASSERT_NEAR(full.halfH, 1.5, 0.5);
    for (Road road : {Road::kProcessor, Road::kCuda, Road::kDirectX}) {
        if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
        SCOPED_TRACE(frame_match::RoadName(road));
        if (!lens(road, 2, &half)) continue;
        EXPECT_NEAR(half.halfH, full.halfH / 2, 0.25);
        EXPECT_NEAR(half.halfW, full.halfW / 2, 0.5);
        EXPECT_NEAR(half.shapeCy, (full.shapeCy + 0.5) / 2 - 0.5, 0.5);
    }
    fs::remove_all(dir);
}

// ---- The GPU frame against the processor's, at the same reduced size ----

// A title as a user sets one, in a composition of 480 x 270 over diagonal
// checks, rendered at full size and at reduced Resolutions on every road.
struct Title {
    const char* name;
    const char* text;
    int size;             // Font Size
    const char* params;   // the effect's values, as a scene file writes them
    const char* transform;
    std::vector<int> downsamples;
};

void PrintTo(const Title& t, std::ostream* os) { *os << t.name; }

std::string TitleName(const ::testing::TestParamInfo<Title>& info) {
    std::string name = info.param.name;
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
               name.end());
    return name;
}

constexpr int kTitleWidth = 480, kTitleHeight = 270;

std::string TitleScene(const Title& t, bool bare) {
    std::ostringstream j;
    j << R"({"composition": {"width": )" << kTitleWidth << R"(, "height": )" << kTitleHeight
      << R"(, "fps": 24, "duration": 1}, "layers": [)";
    if (!bare)
        j << R"({"name": "Title", "text": {"Text": ")" << t.text << R"(", "Font Size": )" << t.size
          << R"(, "Justification": "Center"}, "position": [240, 170])" << (*t.transform != 0 ? ", " : "")
          << t.transform << R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" << t.params
          << "}}]},";
    j << R"({"name": "Backdrop", "image": "backdrop.png"}]})";
    return j.str();
}

// Checks of 16 pixels turned 45 degrees, gold and blue.
std::vector<PF_Pixel8> DiagonalChecks() {
    std::vector<PF_Pixel8> px(size_t(kTitleWidth) * kTitleHeight);
    for (int y = 0; y < kTitleHeight; ++y)
        for (int x = 0; x < kTitleWidth; ++x)
            px[size_t(y) * kTitleWidth + size_t(x)] =
                ((x + y) / 16 + (x - y + 1024) / 16) % 2 != 0 ? PF_Pixel8{255, 230, 200, 60} : PF_Pixel8{255, 40, 70, 160};
    return px;
}

// How far frame b departs from frame a over the pixels the glass changes in
// either (against the bare backdrop of the same size): the share more than 2
// and more than 40 levels apart, and the mean.
struct RoadFigures {
    size_t glass = 0;
    double over2 = 0, over40 = 0, mean = 0;
};

RoadFigures CompareRoads(const Plane& bare, const Plane& a, const Plane& b) {
    RoadFigures f;
    double sum = 0;
    size_t over2 = 0, over40 = 0;
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x) {
            if (Largest(a.At(x, y), bare.At(x, y)) == 0 && Largest(b.At(x, y), bare.At(x, y)) == 0) continue;
            const double d = Largest(a.At(x, y), b.At(x, y));
            ++f.glass, sum += d;
            over2 += d > 2, over40 += d > 40;
        }
    if (f.glass == 0) return f;
    f.over2 = double(over2) / double(f.glass), f.over40 = double(over40) / double(f.glass);
    f.mean = sum / double(f.glass);
    return f;
}

class TitlesOnBothRoads : public ::testing::TestWithParam<Title> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorel_titles_" + std::to_string(getpid()) + "_" + TitleName({GetParam(), 0}));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "backdrop.png").string(), kTitleWidth, kTitleHeight, DiagonalChecks()));
        std::ofstream(dir_ / "scene.json") << TitleScene(GetParam(), false);
        std::ofstream(dir_ / "bare.json") << TitleScene(GetParam(), true);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The scene on a road at a downsample, and the hand-over record of its
    // last shading; false with the reason.
    bool Render(const std::string& scene, Road road, int n, Plane* out, FieldHandover* handover, std::string* error) {
        const std::string png = (dir_ / (scene + "_" + frame_match::RoadName(road) + std::to_string(n) + ".png")).string();
        std::vector<frame_match::Shading> seen;
        std::vector<PF_Pixel8> px;
        if (!frame_match::RenderOnRoad(road, (dir_ / (scene + ".json")).string(), 8, png, &seen, error, nullptr, 1, n))
            return false;
        if (!vhost::ReadPngArgb8(png, &out->w, &out->h, &px)) {
            *error = "cannot read " + png;
            return false;
        }
        *out = FromPixels(out->w, out->h, px);
        if (handover != nullptr) *handover = seen.empty() ? FieldHandover{} : seen.back().rs.handover;
        return true;
    }

    fs::path dir_;
};

// At full size and at each reduced Resolution, the GPU frames draw the
// processor's glass: at full size at most 1 % of the glass's pixels more than
// 2 levels apart; reduced, at most 0.1 % more than 40 and a mean of 2. Both
// roads hand their kernels the same record.
TEST_P(TitlesOnBothRoads, DrawTheProcessorsGlass) {
    std::vector<int> sizes = {1};
    sizes.insert(sizes.end(), GetParam().downsamples.begin(), GetParam().downsamples.end());
    std::string report;
    for (int n : sizes) {
        Plane bare, cpu;
        FieldHandover cpuRecord{};
        std::string error;
        ASSERT_TRUE(Render("bare", Road::kProcessor, n, &bare, nullptr, &error)) << error;
        ASSERT_TRUE(Render("scene", Road::kProcessor, n, &cpu, &cpuRecord, &error)) << error;
        for (Road road : {Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            Plane gpu;
            FieldHandover record{};
            ASSERT_TRUE(Render("scene", road, n, &gpu, &record, &error)) << error;
            ASSERT_EQ(gpu.w, cpu.w);
            ASSERT_EQ(gpu.h, cpu.h);
            const RoadFigures f = CompareRoads(bare, cpu, gpu);
            std::ostringstream line;
            line << GetParam().name << " " << frame_match::RoadName(road) << " at 1/" << n << ": " << 100 * f.over40
                 << " % of " << f.glass << " glass pixels over 40 levels, " << 100 * f.over2 << " % over 2, mean "
                 << f.mean << "; largest distance " << cpuRecord.maxD << " vs " << record.maxD << ", mask 0x"
                 << std::hex << cpuRecord.mask << " vs 0x" << record.mask << std::dec << "\n";
            report += line.str();
            EXPECT_GT(f.glass, size_t(100)) << line.str();
            if (n == 1) {
                EXPECT_LE(f.over2, 0.01) << line.str();
            } else {
                EXPECT_LE(f.over40, 0.001) << line.str();
                EXPECT_LE(f.mean, 2.0) << line.str();
            }
            EXPECT_EQ(record.mask, cpuRecord.mask) << line.str();
            EXPECT_NEAR(record.maxD, cpuRecord.maxD, 0.02 * cpuRecord.maxD) << line.str();
            EXPECT_DOUBLE_EQ(record.pixelScale, cpuRecord.pixelScale) << line.str();
        }
    }
    if (std::getenv("VOREL_FRAME_REPORT") != nullptr) std::printf("%s", report.c_str());
}

// Titles whose strokes are a few pixels wide at a reduced Resolution, where
// alpha is partial across most of each stroke.
const Title kTitles[] = {
    {"Crystal title Prism with Prism Rainbow 60", "Prism", 60, R"j("Distortion Mode": "Crystal", "#96": 60)j", "",
     {2, 3, 4}},
    {"Liquid Glass title Lagoon turned and scaled", "Lagoon", 75, R"j("Material Preset": "Liquid Glass")j",
     R"j("rotation": -12, "scale": [110, 110])j", {3, 4}},
    {"Real Glass title Oh with Outline Edge Width 3", "Oh", 120,
     R"j("Distortion Mode": "Real Glass", "Outline Edge Width": 3)j", "", {4}},
    {"Solid title of 40 pixels", "Glass", 40, "", "", {2}},
};

INSTANTIATE_TEST_SUITE_P(Titles, TitlesOnBothRoads, ::testing::ValuesIn(kTitles), TitleName);

// By hand (--gtest_also_run_disabled_tests): the figures of every mode and
// kind of glass at Half, Third and Quarter, bound or not.
class ReducedResolutionSweep : public ReducedResolution {};

TEST_P(ReducedResolutionSweep, DISABLED_Figures) {
    std::string report;
    Measured({2, 3, 4}, &report);
    std::printf("%s", report.c_str());
}

const Case kSweep[] = {
    {"Liquid Glass", Glass::kImage, {}}, {"Solid", Glass::kImage, {}},      {"Real Glass", Glass::kImage, {}},
    {"Crystal", Glass::kImage, {}},      {"Liquid Glass", Glass::kShape, {}}, {"Solid", Glass::kShape, {}},
    {"Real Glass", Glass::kShape, {}},   {"Crystal", Glass::kShape, {}},    {"Liquid Glass", Glass::kText, {}},
    {"Solid", Glass::kText, {}},         {"Real Glass", Glass::kText, {}},  {"Crystal", Glass::kText, {}},
};

INSTANTIATE_TEST_SUITE_P(Sweep, ReducedResolutionSweep, ::testing::ValuesIn(kSweep), CaseName);

// By hand: the floor under the figures above. The full frame of the glass
// moved by a tenth, a quarter and a half of a full-size pixel, box-averaged to
// Half, against the full frame where it was: a reduced frame, whose layer
// holds the shape only as the sums of 2 x 2 pixels, can match the full frame
// no closer than the full frame matches itself moved by less than that.
class SubPixelMoveSweep : public ReducedResolution {};

TEST_P(SubPixelMoveSweep, DISABLED_Figures) {
    const Plane backdrop = FromPixels(kWidth, kHeight, backdrop_);
    Plane still;
    std::string error;
    ASSERT_TRUE(Render(Road::kProcessor, 1, &still, &error)) << error;
    for (double move : {0.1, 0.25, 0.5}) {
        const std::string scene = "moved" + std::to_string(int(move * 100));
        std::ofstream(dir_ / (scene + ".json")) << SceneJson(GetParam(), move);
        Plane moved;
        ASSERT_TRUE(Render(Road::kProcessor, 1, &moved, &error, scene)) << error;
        const Figures f = Measure(still, BoxDown(moved, 2), backdrop, 2);
        std::printf("%s moved %g px, at 1/2: over 40 levels %g %%, mean %g over %zu glass pixels\n",
                    CaseName({GetParam(), 0}).c_str(), move, 100 * f.shareOver40, f.mean, f.glass);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, SubPixelMoveSweep, ::testing::ValuesIn(kSweep), CaseName);

}  // namespace

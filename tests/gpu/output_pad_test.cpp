// A frame whose output only grows shows the same glass. A drop shadow or
// caustics keep a pad around the glass (a shadow thrown far a pad wider than
// the pad's floor), where a frame without them keeps 16 pixels: the host's
// output then begins elsewhere and is larger, and neither the environment map
// nor the studio may move with it. Each scene renders as a user renders it,
// on the processor and as DirectX and CUDA frames, once with the effect that
// widens the pad set too faint to see and once without; the glass's pixels
// must agree but for the noise of the tap patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frame_match.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

constexpr int kCompW = 360, kCompH = 240, kShapeW = 160, kShapeH = 100;

// The backdrop: checks of 20 pixels over a colour ramp. The environment map:
// diagonal bands whose colour turns along them, so that a map moved by any
// part of its size shows.
void WriteImages(const fs::path& dir) {
    std::vector<PF_Pixel8> back(size_t(kCompW) * kCompH), env(300 * 200);
    const auto level = [](double t) { return static_cast<uint8_t>(std::clamp(t, 0.0, 1.0) * 255.0 + 0.5); };
    for (int y = 0; y < kCompH; ++y)
        for (int x = 0; x < kCompW; ++x) {
            const bool check = (x / 20 + y / 20) % 2 != 0;
            back[size_t(y) * kCompW + size_t(x)] =
                PF_Pixel8{255, level(check ? 0.8 : 0.25), level(double(x) / kCompW), level(check ? 0.3 : 0.7)};
        }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const double band = 0.5 + 0.5 * std::sin((x + 2 * y) * 0.11);
            env[size_t(y) * 300 + size_t(x)] =
                PF_Pixel8{255, level(band), level(double(x) / 300), level(1.0 - band * double(y) / 200)};
        }
    ASSERT_TRUE(vhost::WritePngArgb8((dir / "backdrop.png").string(), kCompW, kCompH, back));
    ASSERT_TRUE(vhost::WritePngArgb8((dir / "envmap.png").string(), 300, 200, env));
    frame_match::WriteShape(dir / "glass.png", kShapeW, kShapeH, false);
}

std::string Scene(const std::string& values) {
    std::ostringstream j;
    j << R"({"composition": {"width": )" << kCompW << R"(, "height": )" << kCompH
      << R"(, "fps": 24, "duration": 1}, "layers": [{"name": "Glass", "image": "glass.png", "position": [)"
      << kCompW / 2 << ", " << kCompH / 2
      << R"(], "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop", )" << values
      << R"(}}]}, {"name": "Envmap", "image": "envmap.png", "visible": false},)"
      << R"( {"name": "Backdrop", "image": "backdrop.png"}]})";
    return j.str();
}

bool Render(const fs::path& dir, const std::string& json, Road road, int downsample, std::vector<PF_Pixel8>* px,
            std::string* error) {
    std::vector<frame_match::Shading> seen;
    return frame_match::RenderSceneText(road, dir, json, (kCompW + downsample - 1) / downsample,
                                        (kCompH + downsample - 1) / downsample, px, &seen, error, downsample);
}

struct Departure {
    int over = 0;  // pixels more than kNoise levels apart
    int worst = 0;
    double mean = 0;
};

// The tap patterns of frost, dispersion and the soft reads turn with each
// pixel's place in the output, which the pad moves: noise of up to some 35
// levels along the backdrop's hard edges, about 2 on the mean. A map moved
// by the pad departs by over 100 levels, 7 to 28 on the mean.
constexpr int kNoise = 40;
constexpr double kMeanNoise = 3.0;

// Over the glass's inside (its shape less 6 pixels of the full-size layer).
Departure Compare(const std::vector<PF_Pixel8>& a, const std::vector<PF_Pixel8>& b, int32_t w, int n) {
    const int left = (kCompW - kShapeW) / 2 + 6, top = (kCompH - kShapeH) / 2 + 6;
    Departure d;
    int count = 0;
    for (int y = top / n; y < (top + kShapeH - 12) / n; ++y)
        for (int x = left / n; x < (left + kShapeW - 12) / n; ++x) {
            const PF_Pixel8 &p = a[size_t(y) * size_t(w) + size_t(x)], &q = b[size_t(y) * size_t(w) + size_t(x)];
            const int e = std::max({std::abs(p.red - q.red), std::abs(p.green - q.green), std::abs(p.blue - q.blue)});
            d.worst = std::max(d.worst, e);
            d.over += e > kNoise ? 1 : 0;
            d.mean += e;
            ++count;
        }
    d.mean /= std::max(count, 1);
    return d;
}

TEST(OutputPad, AWiderOutputDoesNotMoveTheEnvironmentOrTheStudio) {
    const fs::path dir = frame_match::FreshFolder("vorel_output_pad");
    WriteImages(dir);
    struct Case {
        const char* name;
        const char* values;  // the glass's, without the effect that widens the pad
        const char* widen;   // that effect, too faint to see
        int downsample = 1;
    };
    const char* flatLiquid =
        R"("Distortion Mode": "Liquid Glass", "Environment Map": "Envmap", "Environment Mapping": "Flat")";
    const Case cases[] = {
        // The studio was placed by the output's size where the host gives no
        // layer size: a pad of 512 for 16 moved it and the map with it.
        {"Liquid Glass, flat map, Drop Shadow 0.2", flatLiquid, R"(, "Drop Shadow": 0.2)"},
        {"Solid, the studio, Drop Shadow 0.2", R"("Distortion Mode": "Solid")", R"(, "Drop Shadow": 0.2)"},
        // A flat map read its column as if the output began 512 pixels out:
        // a shadow thrown 500 pixels keeps a pad of 690.
        {"Liquid Glass, flat map, Drop Shadow 0.2 thrown 500 pixels", flatLiquid,
         R"(, "Drop Shadow": 0.2, "Shadow Distance": 500)"},
        {"Solid, flat map, Caustics Intensity 0.2 thrown 500 pixels",
         R"("Distortion Mode": "Solid", "Environment Map": "Envmap", "Environment Mapping": "Flat", "Shadow Distance": 500)",
         R"(, "Caustics Intensity": 0.2)"},
        {"Liquid Glass, flat map, Drop Shadow 0.2 thrown 500 pixels, at Half", flatLiquid,
         R"(, "Drop Shadow": 0.2, "Shadow Distance": 500)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Road road : frame_match::BuiltRoads()) {
            SCOPED_TRACE(frame_match::RoadName(road));
            std::vector<PF_Pixel8> cut, wide;
            std::string error;
            ASSERT_TRUE(Render(dir, Scene(c.values), road, c.downsample, &cut, &error)) << error;
            ASSERT_TRUE(Render(dir, Scene(std::string(c.values) + c.widen), road, c.downsample, &wide, &error))
                << error;
            const Departure d = Compare(cut, wide, (kCompW + c.downsample - 1) / c.downsample, c.downsample);
            EXPECT_EQ(d.over, 0) << "largest " << d.worst << " levels, mean " << d.mean;
            EXPECT_LT(d.mean, kMeanNoise) << "largest " << d.worst;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

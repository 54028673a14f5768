// A pixel the glass's edge cuts shows, in the part the glass leaves
// uncovered, what lies outside the glass there: the backdrop with the drop
// shadow and the caustic cast on it, not the bare backdrop, which ran as a
// seam of one pixel (two full-size pixels at Half) between the glass and its
// shadow or caustic. A feathered glass shows it plainly: where its coverage
// first reaches the glass's threshold (0.004) a pixel is nearly all
// uncovered, and it must show what the same pixel shows when the feather's
// faintest rim (alpha under 0.04) is cut away and it lies outside. Rendered
// as a user renders a scene, on the processor and as DirectX and CUDA frames.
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

constexpr int kCompW = 400, kCompH = 280, kLayerW = 240, kLayerH = 160;
constexpr int kLayerLeft = (kCompW - kLayerW) / 2, kLayerTop = (kCompH - kLayerH) / 2;

// A 200 x 120 rounded rectangle whose alpha rises over 24 pixels inward
// from its outline, in a layer 20 pixels larger each way.
std::vector<uint8_t> FeatheredAlpha() {
    std::vector<uint8_t> a(size_t(kLayerW) * kLayerH);
    const double r = 40, hw = 100, hh = 60;
    for (int y = 0; y < kLayerH; ++y)
        for (int x = 0; x < kLayerW; ++x) {
            const double qx = std::max(std::fabs(x + 0.5 - kLayerW / 2.0) - (hw - r), 0.0);
            const double qy = std::max(std::fabs(y + 0.5 - kLayerH / 2.0) - (hh - r), 0.0);
            const double inside = r - std::hypot(qx, qy);  // pixels inside the outline
            a[size_t(y) * kLayerW + size_t(x)] = static_cast<uint8_t>(std::lround(std::clamp(inside / 24, 0.0, 1.0) * 255));
        }
    return a;
}

// The feather's faintest rim, under 11 of 255, cut away.
std::vector<uint8_t> RimCut(std::vector<uint8_t> alpha) {
    for (uint8_t& a : alpha) a = a < 11 ? 0 : a;
    return alpha;
}

void WriteGlass(const fs::path& path, const std::vector<uint8_t>& alpha) {
    std::vector<PF_Pixel8> glass(alpha.size());
    for (size_t i = 0; i < alpha.size(); ++i) glass[i] = PF_Pixel8{alpha[i], 255, 255, 255};
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), kLayerW, kLayerH, glass));
}

std::string Scene(const std::string& glass, const std::string& values) {
    std::ostringstream j;
    j << R"({"composition": {"width": )" << kCompW << R"(, "height": )" << kCompH
      << R"(, "fps": 24, "duration": 1}, "layers": [{"name": "Glass", "image": ")" << glass
      << R"(", "position": [)" << kCompW / 2 << ", " << kCompH / 2
      << R"(], "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop", )" << values
      << R"(}}]}, {"name": "Backdrop", "image": "backdrop.png"}]})";
    return j.str();
}

bool Render(const fs::path& dir, const std::string& json, Road road, int downsample, int32_t w, int32_t h,
            std::vector<PF_Pixel8>* px, std::string* error) {
    std::vector<frame_match::Shading> seen;
    return frame_match::RenderSceneText(road, dir, json, w, h, px, &seen, error, downsample);
}

// The glass's coverage at each pixel of the frame at downsample n: the
// layer's alpha box-averaged as the host reduces it.
std::vector<double> FrameCoverage(const std::vector<uint8_t>& alpha, int n, int32_t w, int32_t h) {
    std::vector<double> c(size_t(w) * size_t(h), 0.0);
    for (int y = 0; y < kLayerH; ++y)
        for (int x = 0; x < kLayerW; ++x) {
            const int fx = (kLayerLeft + x) / n, fy = (kLayerTop + y) / n;
            if (fx < w && fy < h) c[size_t(fy) * size_t(w) + size_t(fx)] += alpha[size_t(y) * kLayerW + size_t(x)] / 255.0;
        }
    for (double& v : c) v /= n * n;
    return c;
}

int Departure(const PF_Pixel8& a, const PF_Pixel8& b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

struct Rim {
    int departure = 0;  // the most a rim pixel departs from the same pixel outside the cut glass
    int x = 0, y = 0;
    int cast = 0;  // the most the effect changes a rim pixel
    int count = 0;
};

// Over the rim: pixels just inside the glass (coverage from 0.004 to 0.04,
// nearly all uncovered) that lie outside once the rim is cut away.
Rim MeasureRim(const std::vector<PF_Pixel8>& glass, const std::vector<PF_Pixel8>& cut,
               const std::vector<PF_Pixel8>& without, const std::vector<double>& coverage,
               const std::vector<double>& cutCoverage, int32_t w) {
    Rim r;
    for (size_t i = 0; i < glass.size(); ++i) {
        if (!(coverage[i] >= 0.004 && coverage[i] < 0.04 && cutCoverage[i] < 0.004)) continue;
        ++r.count;
        const int d = Departure(glass[i], cut[i]);
        if (d > r.departure) r.departure = d, r.x = int(i % size_t(w)), r.y = int(i / size_t(w));
        r.cast = std::max(r.cast, Departure(cut[i], without[i]));
    }
    return r;
}

TEST(GlassEdge, TheUncoveredPartOfAnEdgePixelShowsTheShadowAndTheCaustic) {
    const fs::path dir = frame_match::FreshFolder("vorel_glass_edge");
    const std::vector<uint8_t> alpha = FeatheredAlpha(), cutAlpha = RimCut(alpha);
    WriteGlass(dir / "glass.png", alpha);
    WriteGlass(dir / "cut.png", cutAlpha);
    ASSERT_TRUE(vhost::WritePngArgb8((dir / "backdrop.png").string(), kCompW, kCompH,
                                     std::vector<PF_Pixel8>(size_t(kCompW) * kCompH, PF_Pixel8{255, 120, 124, 128})));
    struct Case {
        const char* name;
        const char* values;  // the glass's
        const char* effect;  // what it casts
        int downsample = 1;
    };
    const char* shadow = R"(, "Drop Shadow": 100, "Shadow Distance": 12)";
    const char* caustic = R"(, "Caustics Intensity": 100, "Caustics Size": 4, "Shadow Distance": 40)";
    const Case cases[] = {
        {"Solid, drop shadow", R"("Distortion Mode": "Solid")", shadow},
        {"Liquid Glass, drop shadow", R"("Distortion Mode": "Liquid Glass")", shadow},
        {"Solid, caustics", R"("Distortion Mode": "Solid")", caustic},
        {"Liquid Glass, caustics", R"("Distortion Mode": "Liquid Glass")", caustic},
        {"Solid, drop shadow, at Half", R"("Distortion Mode": "Solid")", shadow, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.downsample;
        const int32_t w = (kCompW + n - 1) / n, h = (kCompH + n - 1) / n;
        const std::vector<double> coverage = FrameCoverage(alpha, n, w, h);
        const std::vector<double> cutCoverage = FrameCoverage(cutAlpha, n, w, h);
        const std::string values = std::string(c.values) + c.effect;
        for (Road road : frame_match::BuiltRoads()) {
            SCOPED_TRACE(frame_match::RoadName(road));
            std::vector<PF_Pixel8> glass, cut, without;
            std::string error;
            ASSERT_TRUE(Render(dir, Scene("glass.png", values), road, n, w, h, &glass, &error)) << error;
            ASSERT_TRUE(Render(dir, Scene("cut.png", values), road, n, w, h, &cut, &error)) << error;
            ASSERT_TRUE(Render(dir, Scene("cut.png", c.values), road, n, w, h, &without, &error)) << error;
            const Rim r = MeasureRim(glass, cut, without, coverage, cutCoverage, w);
            ASSERT_GT(r.count, 20);
            EXPECT_GT(r.cast, 15) << "the effect casts nothing on the rim";
            EXPECT_LE(r.departure, 4) << r.departure << " levels from the pixel outside the cut glass, at " << r.x
                                      << ", " << r.y;
        }
    }
    fs::remove_all(dir);
}

}  // namespace

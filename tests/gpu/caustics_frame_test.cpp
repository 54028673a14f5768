// The caustics a glass throws, rendered as a user renders a scene (`vorel
// render` through the simulated host) on the processor and as CUDA and
// DirectX GPU frames. The light a caustic adds is the frame with caustics
// less the frame without. Over a flat backdrop it fades out to nothing, and
// where it ends no rectangle of the frame (the output the effect asks for,
// a plane, a box the kernels cull by) cuts it square. At a reduced
// Resolution it is the full frame's light at the smaller size: its lengths
// (the bounce inside the glass, the box, the floors) follow the pixel scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame_match.h"
#include "reduced_frames.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

// Levels of 8 bits, one plane per channel.
struct Frame {
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> px;
    const PF_Pixel8& At(int32_t x, int32_t y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

class CausticsFrames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorel_caustics_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A flat backdrop of w x h.
    void WriteFlatBackdrop(int32_t w, int32_t h) {
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "backdrop.png").string(), w, h,
                                         std::vector<PF_Pixel8>(size_t(w) * size_t(h), PF_Pixel8{255, 40, 44, 48})));
    }

    // A backdrop of w x h: checks of 24 pixels over a colour ramp.
    void WriteCheckedBackdrop(int32_t w, int32_t h) {
        std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
        const auto ramp = [](double t) { return static_cast<uint8_t>(std::clamp(t, 0.0, 1.0) * 255.0 + 0.5); };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool check = ((x / 24) + (y / 24)) % 2 != 0;
                px[size_t(y) * size_t(w) + size_t(x)] = PF_Pixel8{
                    255, ramp(double(x) / w * (check ? 1.0 : 0.6)), ramp(0.5 + 0.5 * std::sin(y * 0.09)),
                    ramp(check ? 0.9 - double(x) / w : 0.3)};
            }
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "backdrop.png").string(), w, h, px));
    }

    // The scene `json` on a road at a downsample, read back.
    bool Render(const std::string& json, Road road, int downsample, Frame* out, std::string* error) {
        const std::string name = "scene" + std::to_string(count_++);
        std::ofstream(dir_ / (name + ".json")) << json;
        const std::string png = (dir_ / (name + ".png")).string();
        std::vector<frame_match::Shading> seen;
        if (!frame_match::RenderOnRoad(road, (dir_ / (name + ".json")).string(), 8, png, &seen, error, nullptr, 1,
                                       downsample))
            return false;
        if (!vhost::ReadPngArgb8(png, &out->w, &out->h, &out->px)) {
            *error = "cannot read " + png;
            return false;
        }
        return true;
    }

    fs::path dir_;
    int count_ = 0;
};

// The light the caustic adds at each pixel: the largest channel's rise.
std::vector<int> AddedLight(const Frame& with, const Frame& without) {
    std::vector<int> d(with.px.size());
    for (size_t i = 0; i < d.size(); ++i) {
        const PF_Pixel8 &a = with.px[i], &b = without.px[i];
        d[i] = std::max({a.red - b.red, a.green - b.green, a.blue - b.blue});
    }
    return d;
}

struct Fade {
    int peak = 0;      // the brightest light outside the glass layer
    int edge = 0;      // the brightest lit pixel beside an unlit one
    int edgeX = 0, edgeY = 0;
};

// Over the pixels outside `layer` grown by 3: the caustic's peak, and how
// bright it still is where it ends (a lit pixel, over 2 levels, beside one
// that is not).
Fade MeasureFade(const std::vector<int>& light, int32_t w, int32_t h, const PF_Rect& layer) {
    const auto outside = [&](int32_t x, int32_t y) {
        return x < layer.left - 3 || x >= layer.right + 3 || y < layer.top - 3 || y >= layer.bottom + 3;
    };
    const auto at = [&](int32_t x, int32_t y) { return light[size_t(y) * size_t(w) + size_t(x)]; };
    Fade f;
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 1; x + 1 < w; ++x) {
            if (!outside(x, y)) continue;
            f.peak = std::max(f.peak, at(x, y));
            if (at(x, y) <= 2) continue;
            const bool besideUnlit = at(x + 1, y) <= 2 || at(x - 1, y) <= 2 || at(x, y + 1) <= 2 || at(x, y - 1) <= 2;
            if (besideUnlit && at(x, y) > f.edge) f.edge = at(x, y), f.edgeX = x, f.edgeY = y;
        }
    return f;
}

// An image glass: a w x h pill in a PNG 12 pixels larger, anti-aliased.
void WritePill(const fs::path& path, int w, int h) {
    const int pw = w + 12, ph = h + 12;
    std::vector<PF_Pixel8> px(size_t(pw) * size_t(ph));
    const double r = std::min(w, h) / 2.0;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const double qx = std::max(std::fabs(x + 0.5 - pw / 2.0) - (w / 2.0 - r), 0.0);
            const double qy = std::max(std::fabs(y + 0.5 - ph / 2.0) - (h / 2.0 - r), 0.0);
            const double a = std::clamp(r - std::hypot(qx, qy) + 0.5, 0.0, 1.0);
            px[size_t(y) * size_t(pw) + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), 255, 255, 255};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), pw, ph, px));
}

std::string PillScene(int compW, int compH, const std::string& values) {
    std::ostringstream j;
    j << R"({"composition": {"width": )" << compW << R"(, "height": )" << compH
      << R"(, "fps": 24, "duration": 1}, "layers": [{"name": "Glass", "image": "pill.png", "position": [)"
      << compW / 2 << ", " << compH / 2
      << R"(], "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop", "Distortion Mode": "Solid")"
      << values << R"(}}]}, {"name": "Backdrop", "image": "backdrop.png"}]})";
    return j.str();
}

// The kernels stop drawing a caustic whose light falls below 0.012: at
// Intensity 80 the last lit pixel adds some 11 levels over a dark backdrop
// (1.15 x (2.6 x 0.012 + 1.35) x (1.85 x 0.8 + 0.75) x 0.012 of 255), more
// at Half, where the fade is half as many pixels long and the last one lies
// nearer the light's threshold.
constexpr int kLastStep = 16;

// A small Solid glass throws its caustic below and to the right, Shadow
// Distance away, blurred by Caustics Size: past the 16 pixels a frame
// without a drop shadow used to keep around its layer.
TEST_F(CausticsFrames, FadeOutBeforeAnyRectangleEnds) {
    struct Case {
        const char* name;
        int compW, compH, pillW, pillH;
        const char* values;
        int downsample = 1;
    };
    const Case cases[] = {
        {"120 x 60 pill, Intensity 80, Size 4", 400, 300, 120, 60,
         R"(, "Caustics Intensity": 80, "Caustics Size": 4)"},
        {"the same, Size 10, thrown 150 pixels up and to the left", 640, 480, 120, 60,
         R"(, "Caustics Intensity": 80, "Caustics Size": 10, "Shadow Distance": 150, "Light Angle": 135)"},
        {"the first at Half", 400, 300, 120, 60, R"(, "Caustics Intensity": 80, "Caustics Size": 4)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFlatBackdrop(c.compW, c.compH);
        WritePill(dir_ / "pill.png", c.pillW, c.pillH);
        const int32_t left = c.compW / 2 - (c.pillW + 12) / 2, top = c.compH / 2 - (c.pillH + 12) / 2;
        const int n = c.downsample;
        const PF_Rect layer{left / n, top / n, (left + c.pillW + 12 + n - 1) / n, (top + c.pillH + 12 + n - 1) / n};
        std::string off = c.values;
        off.replace(off.find("\"Caustics Intensity\": 80"), 24, "\"Caustics Intensity\": 0");
        for (Road road : frame_match::BuiltRoads()) {
            SCOPED_TRACE(frame_match::RoadName(road));
            Frame with, without;
            std::string error;
            ASSERT_TRUE(Render(PillScene(c.compW, c.compH, c.values), road, n, &with, &error)) << error;
            ASSERT_TRUE(Render(PillScene(c.compW, c.compH, off), road, n, &without, &error)) << error;
            const Fade f = MeasureFade(AddedLight(with, without), with.w, with.h, layer);
            EXPECT_GT(f.peak, 100);
            EXPECT_LE(f.edge, kLastStep) << "lit " << f.edge << " levels where it ends, at " << f.edgeX << ", " << f.edgeY;
        }
    }
}

// How far the caustic light of a reduced frame departs from the full
// frame's box-averaged down, over the pixels where either has some.
struct LightDeparture {
    size_t lit = 0, over10 = 0;
    double mean = 0;
};

LightDeparture MeasureLight(const Frame& fullWith, const Frame& fullWithout, const Frame& with, const Frame& without,
                            int n) {
    using reduced_frames::BoxDown;
    using reduced_frames::FromPixels;
    using reduced_frames::Plane;
    const Plane fw = BoxDown(FromPixels(fullWith.w, fullWith.h, fullWith.px), n);
    const Plane fo = BoxDown(FromPixels(fullWithout.w, fullWithout.h, fullWithout.px), n);
    const Plane rw = FromPixels(with.w, with.h, with.px), ro = FromPixels(without.w, without.h, without.px);
    LightDeparture d;
    double sum = 0;
    for (int32_t y = 0; y < rw.h; ++y)
        for (int32_t x = 0; x < rw.w; ++x) {
            double full = 0, reduced = 0, apart = 0;
            for (int k = 0; k < 4; ++k) {
                const double a = fw.At(x, y)[k] - fo.At(x, y)[k], b = rw.At(x, y)[k] - ro.At(x, y)[k];
                full = std::max(full, std::fabs(a));
                reduced = std::max(reduced, std::fabs(b));
                apart = std::max(apart, std::fabs(a - b));
            }
            if (full <= 2 && reduced <= 2) continue;
            ++d.lit;
            sum += apart;
            if (apart > 10) ++d.over10;
        }
    d.mean = d.lit > 0 ? sum / double(d.lit) : 0;
    return d;
}

// A 260 x 160 Solid capsule with caustics inside and below it, at Half and
// Quarter. Measured in the frame's pixels, the bounce inside the glass kept
// its floor of 14 at Quarter, where the full frame's is 3.5 of its pixels
// (Size 4: 17 % of the lit pixels over 10 levels, mean 6.2; Size 10: 9.4 %,
// 4.5). What stays is the glass's rim, where a pixel the edge cuts shows the
// backdrop without the caustic on its open part, two or four full-size
// pixels of it.
TEST_F(CausticsFrames, AtAReducedResolutionAreTheFullFramesLightAtTheSmallerSize) {
    struct Bound {
        int n;
        double share, mean;  // of the lit pixels over 10 levels; mean departure
    };
    struct Case {
        const char* size;
        Bound bounds[2];
    };
    const Case cases[] = {{"4", {{2, 0.01, 2.5}, {4, 0.09, 5.5}}}, {"10", {{2, 0.01, 2.0}, {4, 0.05, 4.0}}}};
    WriteCheckedBackdrop(480, 312);
    frame_match::WriteShape(dir_ / "pill.png", 260, 160, false);
    const auto scene = [](const std::string& size, bool on) {
        return PillScene(480, 312,
                         std::string(R"(, "Caustics Intensity": )") + (on ? "80" : "0") + R"(, "Caustics Size": )" + size);
    };
    for (Road road : frame_match::BuiltRoads()) {
        SCOPED_TRACE(frame_match::RoadName(road));
        for (const Case& c : cases) {
            Frame fullWith, fullWithout;
            std::string error;
            ASSERT_TRUE(Render(scene(c.size, true), road, 1, &fullWith, &error)) << error;
            ASSERT_TRUE(Render(scene(c.size, false), road, 1, &fullWithout, &error)) << error;
            for (const Bound& b : c.bounds) {
                SCOPED_TRACE(std::string("Caustics Size ") + c.size + " at 1/" + std::to_string(b.n));
                Frame with, without;
                ASSERT_TRUE(Render(scene(c.size, true), road, b.n, &with, &error)) << error;
                ASSERT_TRUE(Render(scene(c.size, false), road, b.n, &without, &error)) << error;
                const LightDeparture d = MeasureLight(fullWith, fullWithout, with, without, b.n);
                const std::string figures = std::to_string(d.over10) + " of " + std::to_string(d.lit) +
                                            " lit pixels over 10 levels, mean " + std::to_string(d.mean);
                EXPECT_GT(d.lit, size_t(20000 / (b.n * b.n))) << figures;
                EXPECT_LE(double(d.over10) / double(d.lit), b.share) << figures;
                EXPECT_LE(d.mean, b.mean) << figures;
            }
        }
    }
}

}  // namespace

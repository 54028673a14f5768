// The random-scene comparison of the roads, run by hand. Each scene is made
// from a seed as a user makes one: a glass (an image whose alpha is cut from
// a photo, textured and partial, feathered, with holes, or a clean capsule; a
// text layer; a star shape layer) placed in the frame, near its edge or
// across it, at full or partial layer opacity, over a photo-like backdrop of
// thin ink lines; a Distortion Mode or a Material Preset set as an edit, a
// few sliders at random values or at their ends, a Quality, a depth and a
// host Resolution (Full, Half, Third, Quarter). Each scene renders through
// the simulated host on the processor and as CUDA and DirectX GPU frames;
// a line per GPU road gives, over the pixels the glass changes (where either
// frame differs from the backdrop alone), the share more than 40 levels
// apart at 8 bits and the mean difference. Frames that are supersampled on
// the GPU (High quality, Anti-Aliasing) depart by design and are not drawn.
//
// Run:
//   build/tests/gpu/vorel_random_scenes_tests --gtest_also_run_disabled_tests
// with, in the environment:
//   VOREL_RANDOM_SEED=N   the first scene's seed (default 1); scene k has seed N + k
//   VOREL_RANDOM_COUNT=M  how many scenes (default 40)
//   VOREL_RANDOM_KEEP=DIR keeps each scene outside the bound in DIR/seed_S:
//                         scene.json with its images (`vorel render scene.json
//                         -o out.png [--gpu cuda|directx] [--resolution R]`
//                         draws it again) and each road's frame
// A scene is outside the bound when a GPU road has more than 0.1 % of the
// glass pixels over 40 levels or a mean over 2 levels. The test fails only
// when a render fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

// A small, fixed generator: a seed draws the same scene on every machine.
struct Random {
    uint64_t s;
    explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t Next() {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    double Uniform(double a = 0, double b = 1) { return a + (b - a) * double(Next() >> 11) / double(1ull << 53); }
    int Int(int a, int b) { return a + int(Next() % uint64_t(b - a + 1)); }
    bool Chance(double p) { return Uniform() < p; }
};

// Smooth value noise in [0, 1] of cell `cell`, from a seed.
double ValueNoise(double x, double y, double cell, uint32_t seed) {
    const auto lattice = [seed](int i, int j) {
        uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + seed * 2654435761u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return double(h ^ (h >> 16)) / 4294967295.0;
    };
    const double u = x / cell, v = y / cell;
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const double fx = u - i, fy = v - j;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * sx;
    const double b = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * sx;
    return a + (b - a) * sy;
}

enum class Alpha { kPhotoCutout, kFeathered, kHoles, kPartialFlat, kCapsule };
const char* AlphaName(Alpha a) {
    switch (a) {
        case Alpha::kPhotoCutout: return "cut from a photo (textured, partial, noisy edge)";
        case Alpha::kFeathered: return "feathered ellipse";
        case Alpha::kHoles: return "capsule with holes";
        case Alpha::kPartialFlat: return "capsule of flat partial alpha";
        case Alpha::kCapsule: return "capsule";
    }
    return "?";
}

// The glass image's alpha at (x, y) of a w x h image.
double AlphaAt(Alpha kind, double x, double y, int w, int h, const std::vector<double>& p, uint32_t seed) {
    const double cx = w / 2.0, cy = h / 2.0;
    const double ex = (x - cx) / (w / 2.0 - 6), ey = (y - cy) / (h / 2.0 - 6);
    const double r = std::hypot(ex, ey);
    const double edge = (1 - r) * std::min(w, h) / 2.0;  // roughly pixels inside the outline
    switch (kind) {
        case Alpha::kPhotoCutout: {
            // A leaf: interior alpha p[0]..p[1] textured, a lighter vein, a
            // noisy edge about 2 pixels wide.
            const double rough = edge + 2.0 * (ValueNoise(x, y, 3, seed) - 0.5);
            if (rough <= 0) return 0;
            const double texture = p[0] + (p[1] - p[0]) * ValueNoise(x, y, 7, seed + 1);
            const double vein = std::exp(-std::pow((y - cy) - 0.15 * (x - cx), 2) / 4.0) * 0.08;
            return std::min(1.0, rough / 2.0) * std::min(1.0, texture + vein);
        }
        case Alpha::kFeathered: return std::clamp(edge / p[2], 0.0, 1.0) * p[3];
        case Alpha::kHoles:
        case Alpha::kPartialFlat:
        case Alpha::kCapsule: {
            const double rr = std::min(w, h) / 2.0 - 4;
            const double qx = std::max(std::fabs(x - cx) - (w / 2.0 - 4 - rr), 0.0);
            const double qy = std::max(std::fabs(y - cy) - (h / 2.0 - 4 - rr), 0.0);
            double a = std::clamp(rr - std::hypot(qx, qy) + 0.5, 0.0, 1.0);
            if (kind == Alpha::kPartialFlat) a *= p[3];
            if (kind == Alpha::kHoles)
                for (size_t k = 4; k + 2 < p.size(); k += 3)
                    a *= std::clamp(std::hypot(x - p[k] * w, y - p[k + 1] * h) - p[k + 2] + 0.5, 0.0, 1.0);
            return a;
        }
    }
    return 0;
}

void WriteGlassImage(const fs::path& path, Alpha kind, int w, int h, Random& rng) {
    std::vector<double> p{rng.Uniform(0.55, 0.8), rng.Uniform(0.85, 1.0), rng.Uniform(3, 24), rng.Uniform(0.6, 1.0)};
    for (int k = rng.Int(2, 5); k > 0; --k)
        p.insert(p.end(), {rng.Uniform(0.25, 0.75), rng.Uniform(0.3, 0.7), rng.Uniform(4, std::min(w, h) * 0.18)});
    const uint32_t seed = uint32_t(rng.Next());
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = AlphaAt(kind, x + 0.5, y + 0.5, w, h, p, seed);
            // The photo's colours stay in the cut-out; the glass reads its alpha.
            const auto c = static_cast<uint8_t>(90 + 120 * ValueNoise(x, y, 11, seed + 2));
            px[size_t(y) * size_t(w) + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), c, c, 200};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), w, h, px));
}

// A photo-like backdrop: soft colour fields crossed by thin dark ink lines.
void WriteBackdrop(const fs::path& path, int w, int h, uint32_t seed) {
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double n = ValueNoise(x, y, 40, seed), m = ValueNoise(x, y, 17, seed + 5);
            const bool ink = (x + 2 * y) % 23 < 1 || (3 * x - y + 1000) % 37 < 1;
            const double k = ink ? 0.25 : 1.0;
            px[size_t(y) * size_t(w) + size_t(x)] =
                PF_Pixel8{255, static_cast<uint8_t>(k * (60 + 180 * n)), static_cast<uint8_t>(k * (80 + 150 * m)),
                          static_cast<uint8_t>(k * (200 - 120 * n))};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), w, h, px));
}

struct Slider {
    const char* name;
    double low, high;
};
const Slider kSliders[] = {
    {"Refraction Index", 1, 2},         {"Thickness", 0, 100},           {"Smoothness", 0, 100},
    {"Chromatic Aberration", 0, 250},   {"Clarity", 0, 100},             {"Edge Darkness", 0, 100},
    {"Facet Random", 0, 100},           {"Facet Size", 0, 400},          {"Roughness (Frosted)", 0, 100},
    {"Glass Blur", 0, 100},             {"Glass Tint", 0, 100},          {"Specular", 0, 200},
    {"Fresnel Intensity", 0, 400},      {"Inner Light", 0, 200},         {"Drop Shadow", 0, 100},
    {"Shadow Distance", 0, 300},        {"Shadow Spread", 0, 250},       {"Inner Shadow", 0, 100},
    {"Caustics Intensity", 0, 100},     {"Caustics Size", 0.1, 10},      {"Prism / Rainbow", 0, 100},
    {"Outline Edge Width", 0, 30},      {"Edge Refraction Width", 0, 200}, {"Polished Edge", 0, 100},
    {"Backdrop Distance", 0, 300},      {"Fine Detail Amount", 0, 400},  {"Light Angle", -180, 180},
};
const char* const kModes[] = {"Solid", "Liquid Glass", "Chaos", "Crystal", "Real Glass"};
const char* const kPresets[] = {"Clear Glass", "Frosted Glass", "Crystal", "Clean Water",
                                "Liquid Glass", "Design Glass", "Glass Marble", "Glassmorphism Card"};
const char* const kTexts[] = {"Glass", "Oh", "Prism", "Lagoon", "Vorel 42"};

struct Drawn {
    std::string json, backdropJson, description;
    int bpc = 8, downsample = 1;
};

// The scene of a seed, its images written into dir.
Drawn DrawScene(uint64_t seed, const fs::path& dir) {
    Random rng(seed);
    Drawn d;
    const int W = rng.Int(24, 48) * 10, H = rng.Int(16, 32) * 10;
    WriteBackdrop(dir / "backdrop.png", W, H, uint32_t(seed));
    std::ostringstream values, about;
    if (rng.Chance(0.3)) {
        const char* preset = kPresets[rng.Int(0, 7)];
        values << R"("Material Preset": ")" << preset << '"';
        about << preset << " preset";
    } else {
        const char* mode = kModes[rng.Int(0, 4)];
        values << R"("Distortion Mode": ")" << mode << '"';
        about << mode;
    }
    for (int k = rng.Int(0, 4); k > 0; --k) {
        const Slider& s = kSliders[rng.Int(0, int(std::size(kSliders)) - 1)];
        const int end = rng.Int(0, 3);  // a quarter at each end
        const double v = end == 0 ? s.low : end == 1 ? s.high : std::round(rng.Uniform(s.low, s.high) * 10) / 10;
        values << R"(, ")" << s.name << R"(": )" << v;
        about << ", " << s.name << " " << v;
    }
    if (rng.Chance(0.25)) {
        values << R"j(, "Quality": "Draft (Fast)")j";
        about << ", Draft";
    }
    const int kind = rng.Int(0, 9);  // 0..6 image, 7..8 text, 9 star
    // Where: 0 inside, 1 near an edge, 2 across one.
    const int where = rng.Int(0, 2);
    const int gw = kind < 7 ? rng.Int(60, std::min(380, W - 20)) : 0, gh = kind < 7 ? rng.Int(40, std::min(260, H - 20)) : 0;
    double x = W / 2.0, y = H / 2.0;
    const int side = rng.Int(0, 3);
    const double reachX = kind < 7 ? gw / 2.0 : W * 0.3, reachY = kind < 7 ? gh / 2.0 : H * 0.2;
    const double in = where == 1 ? rng.Uniform(2, 12) : where == 2 ? -rng.Uniform(0.2, 0.6) * 2 * std::min(reachX, reachY) : 0;
    if (where != 0) {
        if (side == 0) x = reachX + in;
        if (side == 1) x = W - reachX - in;
        if (side == 2) y = reachY + in;
        if (side == 3) y = H - reachY - in;
    }
    x = std::round(x), y = std::round(y);
    about << (where == 0 ? ", inside the frame" : where == 1 ? ", near the frame's edge" : ", across the frame's edge");
    std::ostringstream layer;
    const bool partial = rng.Chance(0.35);
    const int opacity = partial ? rng.Int(30, 95) : 100;
    if (partial) about << ", layer opacity " << opacity;
    if (kind < 7) {
        const Alpha a = kind < 2 ? Alpha::kPhotoCutout : Alpha(std::min(kind - 1, 4));
        WriteGlassImage(dir / "glass.png", a, gw, gh, rng);
        about << ", image glass " << gw << " x " << gh << " " << AlphaName(a);
        layer << R"({"name": "Glass", "image": "glass.png", "position": [)" << x << ", " << y << R"(], "opacity": )"
              << opacity << R"(, "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop", )"
              << values.str() << "}}]},";
    } else if (kind < 9) {
        const char* text = kTexts[rng.Int(0, 4)];
        const int size = rng.Int(40, 120);
        about << ", title \"" << text << "\" " << size << " px";
        layer << R"({"name": "Title", "text": {"Text": ")" << text << R"(", "Font Size": )" << size
              << R"(, "Justification": "Center"}, "position": [)" << x << ", " << y + size / 3 << R"(], "opacity": )"
              << opacity << R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" << values.str()
              << "}}]},";
    } else {
        const double outer = std::round(rng.Uniform(0.2, 0.45) * H);
        about << ", star of radius " << outer;
        layer << R"({"name": "Star", "shape": [{"Group": {"Contents": [{"Polystar Path": {"Points": )" << rng.Int(4, 9)
              << R"(, "Outer Radius": )" << outer << R"(, "Inner Radius": )" << std::round(outer * rng.Uniform(0.35, 0.7))
              << R"(}}, {"Fill": {}}]}}], "position": [)" << x << ", " << y << R"(], "opacity": )" << opacity
              << R"(, "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {)" << values.str() << "}}]},";
    }
    const int bpcs[] = {8, 16, 32};
    d.bpc = bpcs[rng.Int(0, 2)];
    d.downsample = rng.Int(1, 4);
    about << ", " << d.bpc << " bits, " << (d.downsample == 1 ? "Full" : "1/" + std::to_string(d.downsample));
    std::ostringstream head;
    head << R"({"composition": {"width": )" << W << R"(, "height": )" << H << R"(, "fps": 24, "duration": 1}, "layers": [)";
    d.json = head.str() + layer.str() + R"({"name": "Backdrop", "image": "backdrop.png"}]})";
    d.backdropJson = head.str() + R"({"name": "Backdrop", "image": "backdrop.png"}]})";
    d.description = about.str();
    return d;
}

// A frame's colour in levels of 8 bits (straight RGB over premultiplied
// alpha: the composite is opaque where the backdrop is).
bool ReadFrame(const std::string& path, int bpc, int32_t* w, int32_t* h, std::vector<double>* rgb) {
    rgb->clear();
    if (bpc == 8) {
        std::vector<PF_Pixel8> px;
        if (!vhost::ReadPngArgb8(path, w, h, &px)) return false;
        for (const PF_Pixel8& p : px) rgb->insert(rgb->end(), {double(p.red), double(p.green), double(p.blue)});
        return true;
    }
    std::vector<uint16_t> v;
    if (!vhost::ReadPngRgba16(path, w, h, &v)) return false;
    for (size_t i = 0; i < v.size(); i += 4)
        rgb->insert(rgb->end(), {v[i] / 257.0, v[i + 1] / 257.0, v[i + 2] / 257.0});
    return true;
}

TEST(RandomScenes, DISABLED_GpuFramesAgainstTheProcessors) {
    const char* seedText = std::getenv("VOREL_RANDOM_SEED");
    const char* countText = std::getenv("VOREL_RANDOM_COUNT");
    const char* keep = std::getenv("VOREL_RANDOM_KEEP");
    const uint64_t first = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : 1;
    const int count = countText != nullptr ? std::atoi(countText) : 40;
    const fs::path dir = fs::temp_directory_path() / ("vorel_random_" + std::to_string(getpid()));
    int outside = 0;
    for (int k = 0; k < count; ++k) {
        const uint64_t seed = first + uint64_t(k);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const Drawn d = DrawScene(seed, dir);
        std::ofstream(dir / "scene.json") << d.json;
        std::ofstream(dir / "backdrop.json") << d.backdropJson;
        const auto render = [&](Road road, const char* scene, const std::string& png, std::vector<double>* rgb,
                                int32_t* w, int32_t* h) {
            std::vector<frame_match::Shading> seen;
            std::string error;
            if (!frame_match::RenderOnRoad(road, (dir / scene).string(), d.bpc, (dir / png).string(), &seen, &error,
                                           nullptr, 1, d.downsample) ||
                !ReadFrame((dir / png).string(), d.bpc, w, h, rgb)) {
                ADD_FAILURE() << "seed " << seed << " " << frame_match::RoadName(road) << ": " << error;
                return false;
            }
            return true;
        };
        int32_t w = 0, h = 0, w2 = 0, h2 = 0;
        std::vector<double> bare, cpu, gpu;
        if (!render(Road::kProcessor, "backdrop.json", "backdrop_frame.png", &bare, &w, &h) ||
            !render(Road::kProcessor, "scene.json", "cpu.png", &cpu, &w2, &h2) || w != w2 || h != h2)
            continue;
        bool out = false;
        std::string lines;
        for (Road road : {Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            const std::string png = std::string(frame_match::RoadName(road)) + ".png";
            if (!render(road, "scene.json", png, &gpu, &w2, &h2) || w != w2 || h != h2) continue;
            size_t glass = 0, over40 = 0;
            double sum = 0, largest = 0;
            for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
                double changed = 0, apart = 0;
                for (size_t c = 3 * p; c < 3 * p + 3; ++c) {
                    changed = std::max({changed, std::fabs(cpu[c] - bare[c]), std::fabs(gpu[c] - bare[c])});
                    apart = std::max(apart, std::fabs(cpu[c] - gpu[c]));
                }
                if (changed <= 2) continue;
                ++glass;
                sum += apart;
                largest = std::max(largest, apart);
                if (apart > 40) ++over40;
            }
            const double share = glass > 0 ? 100.0 * double(over40) / double(glass) : 0.0;
            const double mean = glass > 0 ? sum / double(glass) : 0.0;
            char line[256];
            std::snprintf(line, sizeof line, "  %s: %.3f %% / %.2f (largest %.0f) over %zu glass pixels\n",
                          frame_match::RoadName(road), share, mean, largest, glass);
            lines += line;
            out = out || share > 0.1 || mean > 2;
        }
        std::printf("seed %llu%s: %s\n%s", static_cast<unsigned long long>(seed), out ? " OUTSIDE" : "",
                    d.description.c_str(), lines.c_str());
        std::fflush(stdout);
        if (out && keep != nullptr) {
            ++outside;
            const fs::path to = fs::path(keep) / ("seed_" + std::to_string(seed));
            fs::create_directories(to);
            for (const auto& e : fs::directory_iterator(dir))
                fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
        } else if (out) {
            ++outside;
        }
    }
    std::printf("%d of %d scenes outside the bound\n", outside, count);
    fs::remove_all(dir);
}

}  // namespace

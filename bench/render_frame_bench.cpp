// A whole `vorel render` frame of the default look at 1920 x 1080, run in
// process through the simulated host: the frame's time split into the glass
// effect's own calls, the host's layer work, and writing the PNG (with the
// compositing of the layers and the conversion to the file's samples, done
// row by row as the writer asks for them). Each run is a
// short sequence over a still shape, so the field is built on its first frame
// and found in the cache after; the field build alone is measured in
// vorel_field_build_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_png.h"
#include "host/render_command.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerRun = 6;

// The glass shape (a rounded rectangle, anti-aliased) and a colourful
// backdrop, written once into a scene folder.
std::string WriteScene(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<PF_Pixel8> glass(static_cast<size_t>(kWidth) * kHeight), back(glass.size());
    const double r = 120;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double dx = std::max(0.0, std::fabs(x + 0.5 - kWidth / 2.0) - (kWidth * 0.3 - r));
            const double dy = std::max(0.0, std::fabs(y + 0.5 - kHeight / 2.0) - (kHeight * 0.25 - r));
            const double a = std::clamp(r - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            glass[i] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), 255, 255, 255};
            auto wave = [](double v) { return static_cast<uint8_t>(127 + 127 * std::sin(v)); };
            back[i] = PF_Pixel8{255, wave(x * 0.01), wave(y * 0.013 + 1), wave((x + y) * 0.007 + 2)};
        }
    vhost::WritePngArgb8((dir / "glass.png").string(), kWidth, kHeight, glass);
    vhost::WritePngArgb8((dir / "back.png").string(), kWidth, kHeight, back);
    const std::string scene = (dir / "scene.json").string();
    std::ofstream(scene) << R"({"composition": {"width": 1920, "height": 1080, "fps": 24, "duration": 10},
      "layers": [
        {"name": "Glass", "image": "glass.png",
         "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop"}}]},
        {"name": "Backdrop", "image": "back.png"}]})";
    return scene;
}

void BM_RenderFrame1080(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("vorel_frame_bench_" + std::to_string(getpid()));
    const std::string scene = WriteScene(dir);
    vhost::Host host;
    std::string error;
    if (!host.Load(VOREL_PLUGIN_FILE, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    vhost::RenderOptions options;
    options.scenePath = scene;
    options.output = (dir / "out_####.png").string();
    options.sequence = true;
    options.threads = static_cast<int>(state.range(0));
    vhost::RenderTimes times;
    options.times = &times;
    options.firstFrame = 0;
    options.lastFrame = kFramesPerRun - 1;
    vhost::RenderTimes sum;
    for (auto _ : state) {
        if (vhost::RunRender(host, options) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        sum.effectMs += times.effectMs;
        sum.writeMs += times.writeMs;
        sum.totalMs += times.totalMs;
        sum.frames += times.frames;
    }
    if (sum.frames > 0) {
        const double n = sum.frames;
        state.counters["frame_ms"] = sum.totalMs / n;
        state.counters["effect_ms"] = sum.effectMs / n;
        state.counters["host_ms"] = (sum.totalMs - sum.effectMs - sum.writeMs) / n;
        state.counters["png_ms"] = sum.writeMs / n;
        state.counters["host_share"] = (sum.totalMs - sum.effectMs) / sum.totalMs;
    }
    fs::remove_all(dir);
}

}  // namespace

// 0: one render thread per hardware thread.
BENCHMARK(BM_RenderFrame1080)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cost of one backdrop sample per pixel format: the extended bilinear read (the
// default reader of every backdrop tap), the clamped and the wrapped bicubic.
// Positions sweep a 64 x 64 patch at sub-pixel steps, as refracted taps of
// neighbouring pixels do, either deep inside a 1920 x 1080 world (region 0) or
// straddling its top-left corner, through the border band and beyond (region 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/pixel_format.h"
#include "shading/backdrop_filters.h"
#include "shading/backdrop_samplers.h"
#include "shading/disc_tables.h"

namespace {

// Times the backdrop samplers on one thread over a synthetic world with fixed contents, so runs
// compare like with like. Each benchmark builds its world and a table of positions before the
// timed loop, then reads the whole table once per iteration and sums the green channel. The total
// goes to DoNotOptimize so that the reads cannot be dropped as unused. The iteration count then
// turns the measured time into a cost per sample or per tap.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSamplesPerIteration = 4096;

// world.data points into the pixels buffer, so the two must stay together. Moving the struct keeps
// the pointer valid, but a copy would still point at the source's buffer.
struct BenchWorld {
    std::vector<uint8_t> pixels;
    PF_EffectWorld world{};
};

BenchWorld MakeWorld(int32_t code) {
    BenchWorld b;
    const int64_t rowBytes = int64_t{kWidth} * PixelBytesOf(code);
    b.pixels.resize(static_cast<size_t>(rowBytes * kHeight));
    uint32_t state = 12345u;
    for (size_t i = 0; i < b.pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of this kind of generator repeat with short
        // periods.
        b.pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    if (code == kPixelArgbFloat) {  // random bytes are not sensible floats
        for (size_t i = 0; i < b.pixels.size() / 4; ++i) {
            // Values stay in 0 to 0.999: i = 1 gives 2654435761 % 1000 = 761, so 0.761.
            const float f = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
            std::memcpy(&b.pixels[i * 4], &f, sizeof f);
        }
    }
    b.world.data = b.pixels.data();
    b.world.rowbytes = static_cast<A_long>(rowBytes);
    b.world.width = kWidth;
    b.world.height = kHeight;
    return b;
}

std::vector<double> Positions(int region) {
    // x and y are interleaved: sample i reads entries 2 * i and 2 * i + 1.
    std::vector<double> xy(2 * kSamplesPerIteration);
    const double x0 = region == 0 ? 700.3 : -40.3, y0 = region == 0 ? 400.7 : -40.7;
    for (int i = 0; i < kSamplesPerIteration; ++i) {
        const int col = i % 64, row = i / 64;
        // In region 1, x runs from -40.3 to about 47, so a row starts outside the world and ends
        // inside it.
        xy[2 * i] = x0 + col * 1.37 + 0.25 * ((i * 7) % 5);
        xy[2 * i + 1] = y0 + row * 1.21 + 0.2 * ((i * 3) % 4);
    }
    return xy;
}

void SetPerSample(benchmark::State& state, double samplesPerIteration) {
    // kIsRate divides the sample count by the elapsed time and kInvert flips it to seconds per
    // sample: 4096 samples in 40.96 us give 10 ns. Call this after the timed loop, when
    // iterations() is final.
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * samplesPerIteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Sample>
void RunSamples(benchmark::State& state, Sample sample) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const BenchWorld b = MakeWorld(code);
    const std::vector<double> xy = Positions(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        double acc = 0.0;
        for (int i = 0; i < kSamplesPerIteration; ++i) acc += sample(&b.world, code, xy[2 * i], xy[2 * i + 1]);
        benchmark::DoNotOptimize(acc);
    }
    SetPerSample(state, kSamplesPerIteration);
    state.SetLabel(std::string(code == 0 ? "ARGB8" : code == 1 ? "BGRA8" : code == 2 ? "ARGB16" : "float") +
                   (state.range(1) == 0 ? " inside" : " border"));
}

void BM_SampleBilinearExtended(benchmark::State& state) {
    RunSamples(state, [](const PF_EffectWorld* w, int32_t code, double x, double y) {
        return SampleBilinearExtended(w, code, x, y).g;
    });
}

void BM_SampleBicubicClamped(benchmark::State& state) {
    RunSamples(state, [](const PF_EffectWorld* w, int32_t code, double x, double y) {
        return SampleBicubicClamped(w, code, x, y).g;
    });
}

void BM_SampleBicubicWrapped(benchmark::State& state) {
    RunSamples(state, [](const PF_EffectWorld* w, int32_t code, double x, double y) {
        // This sampler is passed fractions of the frame, so x = 700.3 becomes about 0.365.
        return SampleBicubicWrapped(w, code, x / kWidth, y / kHeight).g;
    });
}

// The 8-bit disc fast path, per tap (24 taps per call, well inside the world).
void BM_SumBilinearTaps24(benchmark::State& state) {
    const BenchWorld b = MakeWorld(kPixelArgb8);
    const std::vector<double> xy = Positions(0);
    for (auto _ : state) {
        double acc = 0.0;
        for (int i = 0; i < kSamplesPerIteration; ++i) {
            Rgb sums{};
            const double x = xy[2 * i], y = xy[2 * i + 1];
            SumBilinearTaps(&b.world, kPixelArgb8, x, y, 6.0, DiscSamples24, DiscSamples24 + 24, 24, sums);
            acc += sums.g;
        }
        benchmark::DoNotOptimize(acc);
    }
    // An iteration makes 4096 * 24 = 98304 taps, so the counter is per tap, not per call.
    SetPerSample(state, kSamplesPerIteration * 24.0);
}

}  // namespace

// The first list is the pixel format code and the second the region, in the order RunSamples reads
// them: eight runs.
BENCHMARK(BM_SampleBilinearExtended)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(BM_SampleBicubicClamped)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(BM_SampleBicubicWrapped)->ArgsProduct({{0, 1, 2, 3}, {0}});
BENCHMARK(BM_SumBilinearTaps24);

// The exact distance transform beside OpenCV's precise L2 transform on the
// same masks, one thread each, and the cost of the whole field build. Times
// per pixel are in the "ns_per_px" counter (printed with an "s" suffix by the
// library's rate formatting; the number is nanoseconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fields/distance_field_cpu.h"
#include "shell/thread_scratch.h"

#if defined(VOREL_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{512, 512}, {1920, 1080}, {3840, 2160}};

// Glass-like coverage: a few large rounded shapes and many small ones, with
// anti-aliased edges, about half the frame covered.
std::vector<float> MakeMask(int w, int h) {
    std::vector<float> mask(static_cast<size_t>(w) * h, 0.0f);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    auto uniform = [&s]() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    };
    const double scale = std::min(w, h);
    for (int k = 0; k < 60; ++k) {
        const double cx = uniform() * w, cy = uniform() * h;
        const double r = (k < 6 ? 0.15 + 0.15 * uniform() : 0.01 + 0.05 * uniform()) * scale;
        const int x0 = std::max(0, static_cast<int>(cx - r - 1)), x1 = std::min(w - 1, static_cast<int>(cx + r + 1));
        const int y0 = std::max(0, static_cast<int>(cy - r - 1)), y1 = std::min(h - 1, static_cast<int>(cy + r + 1));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double d = r - std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double a = std::clamp(d + 0.5, 0.0, 1.0);
                float& m = mask[static_cast<size_t>(y) * w + x];
                m = std::max(m, static_cast<float>(a));
            }
        }
    }
    return mask;
}

void SetPerPixel(benchmark::State& state, const Size& size) {
    state.counters["ns_per_px"] = benchmark::Counter(static_cast<double>(size.w) * size.h * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The exact transform alone: seeding, column and row transforms and the square
// root, with no sub-pixel edge, no smoothing and no border caps. On the hard
// mask it does what the reference does; on the anti-aliased mask (large
// shapes) partly covered pixels are sources of their own, and the lines through
// them need the full envelope.
void RunExactTransform(benchmark::State& state, bool hardMask) {
    const Size size = kSizes[state.range(0)];
    std::vector<float> mask = MakeMask(size.w, size.h);
    if (hardMask)
        for (float& a : mask) a = a > 0.5f ? 1.0f : 0.0f;
    std::vector<float> field(mask.size());
    CurrentThreadScratch().lowQuality = 1;
    for (auto _ : state) {
        BuildDistanceFieldCPU(nullptr, 0, mask.data(), field.data(), size.w, size.h, 0.0, 15, 0.0, 1000.0);
        benchmark::DoNotOptimize(field.data());
    }
    CurrentThreadScratch().lowQuality = 0;
    SetPerPixel(state, size);
}

void BM_ExactTransform(benchmark::State& state) { RunExactTransform(state, true); }
void BM_ExactTransformSoftEdges(benchmark::State& state) { RunExactTransform(state, false); }

// The whole field as the builder makes it: margin, sub-pixel edge, smoothing
// radius 20 with thin-shape refinement.
void BM_FieldBuild(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    const std::vector<float> mask = MakeMask(size.w, size.h);
    std::vector<float> field(mask.size());
    for (auto _ : state) {
        BuildDistanceFieldPadded(nullptr, 0, mask.data(), field.data(), size.w, size.h, 20.0, 0.5, 20.0);
        benchmark::DoNotOptimize(field.data());
    }
    SetPerPixel(state, size);
}

#if defined(VOREL_HAVE_OPENCV)
void BM_OpenCvPreciseL2(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    const std::vector<float> mask = MakeMask(size.w, size.h);
    cv::setNumThreads(1);
    cv::Mat src(size.h, size.w, CV_8UC1);
    for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x)
            src.at<unsigned char>(y, x) = mask[static_cast<size_t>(y) * size.w + x] > 0.5f ? 255 : 0;
    cv::Mat dst;
    for (auto _ : state) {
        cv::distanceTransform(src, dst, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        benchmark::DoNotOptimize(dst.data);
    }
    SetPerPixel(state, size);
}
BENCHMARK(BM_OpenCvPreciseL2)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_ExactTransform)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactTransformSoftEdges)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldBuild)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

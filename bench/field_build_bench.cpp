// The shape field build through the cache (a miss builds, a hit copies) at
// 1920 x 1080 and 3840 x 2160 on 1 and 8 threads, beside OpenCV doing the
// comparable chain on the same shape (distance transform, two box rounds,
// three dilations, the radius and level blurs); the background blur pyramid
// beside OpenCV's three box passes per level at the same radii and beside its
// GaussianBlur of the level-0 sigma, in one run. Times are per frame (ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/render_settings.h"
#include "fields/bg_pyramid.h"
#include "fields/field_alloc.h"
#include "fields/field_cache.h"
#include "fields/parallel_range.h"
#include "fields/shape_field_builder.h"
#include "fields/three_box_radii.h"

#if defined(VOREL_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// An ARGB float world with a rounded glass rectangle and a soft colour ramp.
struct BenchWorld {
    std::vector<float> px;
    PF_EffectWorld world{};
    BenchWorld(int w, int h) : px(static_cast<size_t>(w) * h * 4) {
        world.width = w;
        world.height = h;
        world.rowbytes = w * 16;
        world.data = px.data();
        const double r = 0.12 * std::min(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = std::max(0.0, std::fabs(x + 0.5 - w / 2.0) - w * 0.3);
                const double dy = std::max(0.0, std::fabs(y + 0.5 - h / 2.0) - h * 0.25);
                const double a = std::clamp(r - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
                float* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = static_cast<float>(a);
                p[1] = static_cast<float>(x) / w;
                p[2] = static_cast<float>(y) / h;
                p[3] = static_cast<float>((x ^ y) & 255) / 255.0f;
            }
    }
};

RenderSettings Frame(PF_EffectWorld* glass) {
    RenderSettings rs{};
    rs.glassWorld = glass;
    rs.backgroundWorld = glass;
    rs.glassFormat = 3;
    rs.backgroundFormat = 3;
    rs.glassWidth = glass->width;
    rs.glassHeight = glass->height;
    rs.smoothness = 0.6;
    rs.qualityFactor = 0.65;
    rs.pxs = 1;
    rs.halfW = glass->width * 0.42;
    rs.halfH = glass->height * 0.37;
    rs.minHalf = std::min(rs.halfW, rs.halfH);
    rs.shapeCx = glass->width / 2.0;
    rs.shapeCy = glass->height / 2.0;
    rs.glassBlur = 0.5;
    return rs;
}

void FreeFrame(RenderSettings& rs) {
    FieldFree(rs.distField);
    FieldFree(rs.unblurredField);
    FieldFree(rs.causticsField);
    FieldFree(rs.shadowAlpha);
    FieldFree(rs.bgPyramid);
}

// The field pipeline takes its worker count from the hardware threads.
unsigned g_benchThreads = 8;
unsigned BenchThreads() { return g_benchThreads; }

void FieldBuild(benchmark::State& state, bool hit) {
    BenchWorld glass(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    g_benchThreads = static_cast<unsigned>(state.range(2));
    SetHardwareThreadCount(BenchThreads);
    FieldCacheReleaseAll();
    if (hit) {
        RenderSettings warm = Frame(&glass.world);
        BuildDomeCPU(&warm, &glass.world, nullptr);
        FreeFrame(warm);
    }
    for (auto _ : state) {
        if (!hit) FieldCacheReleaseAll();
        RenderSettings rs = Frame(&glass.world);
        BuildDomeCPU(&rs, &glass.world, nullptr);
        benchmark::DoNotOptimize(rs.distField);
        FreeFrame(rs);
    }
    FieldCacheReleaseAll();
    SetHardwareThreadCount(nullptr);
}

void BM_FieldBuildMiss(benchmark::State& state) { FieldBuild(state, false); }
void BM_FieldBuildHit(benchmark::State& state) { FieldBuild(state, true); }

void BM_Pyramid(benchmark::State& state) {
    BenchWorld bg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int threads = static_cast<int>(state.range(2));
    for (auto _ : state) {
        RenderSettings rs = Frame(&bg.world);
        BuildBackgroundBlurPyramidThreads(&rs, threads);
        benchmark::DoNotOptimize(rs.bgPyramid);
        FieldFree(rs.bgPyramid);
    }
    RenderSettings rs = Frame(&bg.world);
    state.counters["sigma0"] = PyramidBaseSigma(rs, FrostRadius(rs));
}

#if defined(VOREL_HAVE_OPENCV)
// One Gaussian of the pyramid's level-0 sigma (the widest of its three) on
// the same image as four-channel floats; OpenCV uses its own thread pool.
void BM_OpenCvGaussian(benchmark::State& state) {
    BenchWorld bg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    cv::setNumThreads(static_cast<int>(state.range(2)));
    cv::Mat src(bg.world.height, bg.world.width, CV_32FC4, bg.px.data());
    cv::Mat dst;
    RenderSettings rs = Frame(&bg.world);
    const double sigma = PyramidBaseSigma(rs, FrostRadius(rs));
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["sigma0"] = sigma;
}
BENCHMARK(BM_OpenCvGaussian)->Args({1920, 1080, 1})->Args({1920, 1080, 8})->Unit(benchmark::kMillisecond);

// The pyramid's own work in OpenCV: three box passes per level at the radii
// the pyramid uses (each pass horizontal and vertical, zero beyond the edge).
void BM_OpenCvPyramidBoxes(benchmark::State& state) {
    BenchWorld bg(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    cv::setNumThreads(static_cast<int>(state.range(2)));
    cv::Mat src(bg.world.height, bg.world.width, CV_32FC4, bg.px.data());
    RenderSettings rs = Frame(&bg.world);
    const double sigma0 = PyramidBaseSigma(rs, FrostRadius(rs));
    cv::Mat level, work;
    for (auto _ : state) {
        double sigma = sigma0;
        for (int L = 0; L < kPyramidLevels; ++L, sigma /= 4.0) {
            src.copyTo(level);
            if (!(sigma >= 0.5)) continue;
            const ThreeBoxRadii boxes = ThreeBoxRadiiFor(sigma);
            for (int32_t r : boxes.radius) {
                if (r <= 0) continue;
                cv::boxFilter(level, work, -1, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                              cv::BORDER_CONSTANT);
                cv::swap(level, work);
            }
            benchmark::DoNotOptimize(level.data);
        }
    }
}
BENCHMARK(BM_OpenCvPyramidBoxes)->Args({1920, 1080, 1})->Args({1920, 1080, 8})->Unit(benchmark::kMillisecond);

// The field build's chain in OpenCV on the same shape: the exact transform,
// two rounds of the smoothing box, and the thin stage's work (three
// dilations, the radius dilation and smoothing, four levels of two box
// rounds each).
void BM_OpenCvFieldChain(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    BenchWorld glass(w, h);
    cv::setNumThreads(static_cast<int>(state.range(2)));
    cv::Mat mask(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mask.at<uint8_t>(y, x) = glass.px[(static_cast<size_t>(y) * w + x) * 4] > 0.5f;
    const int br = static_cast<int>(std::lround(43.8 * w / 1920.0));  // the smoothing radius our build picks
    auto box = [](const cv::Mat& in, cv::Mat& out, int r) {
        cv::boxFilter(in, out, -1, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    };
    auto dilate = [](const cv::Mat& in, cv::Mat& out, int r) {
        cv::dilate(in, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)));
    };
    cv::Mat dist, smooth, tmp, grooves, radius, level;
    for (auto _ : state) {
        cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        box(dist, tmp, br);
        box(tmp, smooth, br);
        dilate(dist, grooves, 10);
        dilate(grooves, tmp, 10);
        dilate(tmp, grooves, 6);
        dilate(dist, radius, 4);
        box(radius, tmp, 3);
        box(tmp, radius, 3);
        for (int r : {3, 6, 12, 24}) {
            box(dist, tmp, r);
            box(tmp, level, r);
        }
        benchmark::DoNotOptimize(level.data);
        benchmark::DoNotOptimize(smooth.data);
    }
}
BENCHMARK(BM_OpenCvFieldChain)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 8})
    ->Args({3840, 2160, 8})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_FieldBuildMiss)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 8})
    ->Args({3840, 2160, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldBuildHit)->Args({1920, 1080, 8})->Args({3840, 2160, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pyramid)->Args({1920, 1080, 1})->Args({1920, 1080, 8})->Unit(benchmark::kMillisecond);

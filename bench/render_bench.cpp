// One 1920 x 1080 CPU frame split in its two costs: the shape field build
// (a cache miss every time) and the pixel iteration alone, for every
// distortion mode at 8-bit, 16-bit and float, on one thread and on all
// hardware threads (the rows handed out by the simulated host's iteration, as
// in a render), in megapixels per second. Beside them OpenCV's bilinear
// remap of the same frame size (when installed) as the floor that any
// refraction, one backdrop fetch per pixel and nothing else, cannot beat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "fields/bg_pyramid.h"
#include "fields/field_alloc.h"
#include "fields/field_cache.h"
#include "fields/shape_field_builder.h"
#include "host/host.h"
#include "host/host_iterate.h"
#include "shading/kernel_entry_points.h"

#if defined(VOREL_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kFramePixels = double{kWidth} * kHeight;

int AllThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Coverage of a centred rounded rectangle with a one-pixel anti-aliased rim.
double RoundedRectCoverage(int x, int y) {
    const double r = 0.12 * std::min(kWidth, kHeight);
    const double dx = std::max(0.0, std::fabs(x + 0.5 - kWidth / 2.0) - (kWidth * 0.3 - r));
    const double dy = std::max(0.0, std::fabs(y + 0.5 - kHeight / 2.0) - (kHeight * 0.25 - r));
    return std::clamp(r - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
}

// Diagonal stripes, so every refraction offset shows in the backdrop.
double Stripe(int x, int y, int phase) { return ((x + y + phase) / 24) % 2 == 0 ? 0.85 : 0.15; }

// A world of one depth over its own pixel block.
template <typename Pixel>
struct World {
    std::vector<Pixel> px;
    PF_EffectWorld world{};
    explicit World(PF_PixelFormat format) : px(static_cast<size_t>(kWidth) * kHeight) {
        world.width = kWidth;
        world.height = kHeight;
        world.rowbytes = static_cast<A_long>(kWidth * sizeof(Pixel));
        world.data = px.data();
        world.extent_hint = {0, 0, kWidth, kHeight};
        world.world_flags = format == PF_PixelFormat_ARGB32 ? 0 : PF_WorldFlag_DEEP;
    }
};

template <typename Pixel>
Pixel MakePixel(double a, double r, double g, double b) {
    if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
        return {static_cast<float>(a), static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
    } else {
        const double full = std::is_same_v<Pixel, PF_Pixel8> ? PF_MAX_CHAN8 : PF_MAX_CHAN16;
        using Chan = decltype(Pixel{}.alpha);
        auto q = [full](double v) { return static_cast<Chan>(std::lround(v * full)); };
        return {q(a), q(r), q(g), q(b)};
    }
}

// The glass layer (a tinted rounded rectangle, straight colour) and the striped
// background world it refracts, plus the output it is shaded into.
template <typename Pixel>
struct Scene {
    World<Pixel> glass, background, output;
    explicit Scene(PF_PixelFormat format) : glass(format), background(format), output(format) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * kWidth + x;
                glass.px[i] = MakePixel<Pixel>(RoundedRectCoverage(x, y), 0.9, 0.95, 1.0);
                background.px[i] =
                    MakePixel<Pixel>(1.0, Stripe(x, y, 0), Stripe(x, y, 8), Stripe(x, y, 16));
            }
    }
};

// The record the render command would fill for this frame, before the field
// build; mode is the RenderSettings distortion code.
RenderSettings FrameSettings(PF_EffectWorld* glass, PF_EffectWorld* background, int32_t code, int32_t mode) {
    RenderSettings rs{};
    rs.glassWorld = glass;
    rs.backgroundWorld = background;
    rs.glassFormat = code;
    rs.backgroundFormat = code;
    rs.glassWidth = rs.outputWidth = rs.layerWidth = kWidth;
    rs.glassHeight = rs.outputHeight = rs.layerHeight = kHeight;
    rs.distortMode = mode;
    rs.refractionIndex = 1.5;
    rs.thickness = 0.3;
    rs.smoothness = 0.6;
    rs.qualityFactor = 0.65;
    rs.supersample = 1;
    rs.worldLockScale = 1.0;
    rs.specular = 100.0;
    rs.chromaticAberration = 20.0;
    rs.lightAngleDeg = 135.0;
    rs.lightSin = std::sin(rs.lightAngleDeg * std::numbers::pi / 180.0);
    rs.lightNegCos = -std::cos(rs.lightAngleDeg * std::numbers::pi / 180.0);
    rs.pxs = 1.0;
    rs.shapeCx = kWidth / 2.0;
    rs.shapeCy = kHeight / 2.0;
    rs.halfW = kWidth * 0.3;
    rs.halfH = kHeight * 0.25;
    rs.minHalf = std::min(rs.halfW, rs.halfH);
    rs.lensCenterX = rs.shapeCx;
    rs.lensCenterY = rs.shapeCy;
    rs.lensHalfW = rs.halfW;
    rs.lensHalfH = rs.halfH;
    rs.edgeRoundnessMode = 1;
    rs.fineDetailSize = 1.0;
    rs.fineDetailRoundness = 1.0;
    rs.facetSize = 1.0;
    rs.facetEdge = 0.5;
    rs.causticsSize = 1.0;
    rs.glassBlur = 0.1;
    rs.causticsColor[0] = rs.causticsColor[1] = rs.causticsColor[2] = 1.0;
    rs.specularColor[0] = rs.specularColor[1] = rs.specularColor[2] = 1.0;
    rs.specularColorMode = 1;
    rs.studioLight = 4;
    rs.studioOff = 1;
    return rs;
}

// The frame's scratch planes, as the CPU path driver frees them.
void FreeFrame(RenderSettings& rs) {
    FieldFree(rs.distField);
    FieldFree(rs.extraField);
    FieldFree(rs.unblurredField);
    FieldFree(rs.causticsField);
    FieldFree(rs.shadowAlpha);
    FieldFree(rs.bgPyramid);
    rs.distField = rs.extraField = rs.unblurredField = rs.causticsField = rs.shadowAlpha = rs.bgPyramid = nullptr;
}

// The field build of one frame from a cold cache: the shape field with its
// statistics and planes, then the background blur pyramid.
void BM_FieldBuild(benchmark::State& state) {
    Scene<PF_PixelFloat> scene(PF_PixelFormat_ARGB128);
    for (auto _ : state) {
        FieldCacheReleaseAll();
        RenderSettings rs = FrameSettings(&scene.glass.world, &scene.background.world, kPixelArgbFloat, 0);
        BuildDomeCPU(&rs, &scene.glass.world, nullptr);
        BuildBackgroundBlurPyramid(&rs);
        benchmark::DoNotOptimize(rs.distField);
        FreeFrame(rs);
    }
    FieldCacheReleaseAll();
    state.counters["MP/s"] =
        benchmark::Counter(kFramePixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <typename Pixel>
using PixelFn = PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*);

// The pixel iteration alone over a prepared frame, run by the simulated
// host's iterate suite as a render would: the host hands the rows out to its
// render threads. Fields are built once before timing.
template <typename Pixel, typename Suite>
void PixelLoop(benchmark::State& state, PF_PixelFormat format, int32_t code, const Suite& suite,
               PixelFn<Pixel> lens, PixelFn<Pixel> liquid) {
    const auto mode = static_cast<int32_t>(state.range(0));
    const int32_t threads = state.range(1) == 0 ? AllThreads() : static_cast<int32_t>(state.range(1));
    vhost::Host host;
    vhost::SetRenderThreads(threads);
    Scene<Pixel> scene(format);
    FieldCacheReleaseAll();
    RenderSettings rs = FrameSettings(&scene.glass.world, &scene.background.world, code, mode);
    BuildDomeCPU(&rs, &scene.glass.world, nullptr);
    BuildBackgroundBlurPyramid(&rs);
    const PF_Point origin{0, 0};
    for (auto _ : state) {
        const PF_Err err = suite.iterate_origin_non_clip_src(nullptr, 0, kHeight, &scene.glass.world, nullptr,
                                                             &origin, &rs, mode == 1 ? liquid : lens,
                                                             &scene.output.world);
        if (err != PF_Err_NONE) {
            state.SkipWithError("the iteration failed");
            break;
        }
        benchmark::DoNotOptimize(scene.output.px.data());
        benchmark::ClobberMemory();
    }
    vhost::SetRenderThreads(0);
    FreeFrame(rs);
    FieldCacheReleaseAll();
    state.counters["threads"] = threads;
    state.counters["MP/s"] =
        benchmark::Counter(kFramePixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Pixels8(benchmark::State& state) {
    PixelLoop<PF_Pixel8>(state, PF_PixelFormat_ARGB32, kPixelArgb8, vhost::kIterate8Suite, IterLocalLens8,
                         IterLiquid8);
}
void BM_Pixels16(benchmark::State& state) {
    PixelLoop<PF_Pixel16>(state, PF_PixelFormat_ARGB64, kPixelArgb16, vhost::kIterate16Suite, IterLocalLens16,
                          IterLiquid16);
}
void BM_PixelsFloat(benchmark::State& state) {
    PixelLoop<PF_PixelFloat>(state, PF_PixelFormat_ARGB128, kPixelArgbFloat, vhost::kIterateFloatSuite,
                             IterLocalLensFloat, IterLiquidFloat);
}

// Modes in menu order (Solid, Liquid Glass, Chaos, Crystal, Real Glass) by
// their RenderSettings codes; thread count 0 stands for all hardware threads.
void PixelArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "threads"});
    for (int64_t mode : {0, 1, 2, 3, 4})
        for (int64_t threads : {1, 0}) b->Args({mode, threads});
}

#if defined(VOREL_HAVE_OPENCV)
// A bilinear remap through a gentle swirl of the same frame size: one
// backdrop fetch per pixel, nothing shaded. OpenCV threads with its own pool.
void Remap(benchmark::State& state, int type) {
    const int threads = state.range(0) == 0 ? AllThreads() : static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    cv::Mat src(kHeight, kWidth, type);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double v = Stripe(x, y, 0);
            if (type == CV_8UC4)
                src.at<cv::Vec4b>(y, x) = cv::Vec4b::all(static_cast<uchar>(v * 255));
            else
                src.at<cv::Vec4f>(y, x) = cv::Vec4f::all(static_cast<float>(v));
        }
    cv::Mat mapX(kHeight, kWidth, CV_32FC1), mapY(kHeight, kWidth, CV_32FC1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            mapX.at<float>(y, x) = static_cast<float>(x + 6.0 * std::sin(y * 0.02));
            mapY.at<float>(y, x) = static_cast<float>(y + 6.0 * std::cos(x * 0.02));
        }
    cv::Mat dst;
    for (auto _ : state) {
        cv::remap(src, dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["threads"] = threads;
    state.counters["MP/s"] =
        benchmark::Counter(kFramePixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_OpenCvRemap8(benchmark::State& state) { Remap(state, CV_8UC4); }
void BM_OpenCvRemapFloat(benchmark::State& state) { Remap(state, CV_32FC4); }
BENCHMARK(BM_OpenCvRemap8)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvRemapFloat)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK(BM_FieldBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pixels8)->Apply(PixelArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pixels16)->Apply(PixelArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelsFloat)->Apply(PixelArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

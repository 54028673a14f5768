// The coverage fill of one stroke paint, the pieces the stroker makes for an
// outline (a quad per segment, a disc per join) filled together, as a shape
// or text glass fills them. Outlines of many points under a narrow stroke (the
// usual case) and under strokes far wider than the outline, where every piece
// overlaps every other; times per frame in milliseconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "shapes/shape_raster.h"
#include "shapes/shape_stroke.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A closed wavy ring of n points about the centre of a size x size plane,
// radius a quarter of the size: like a flattened glyph outline, a join at
// every point.
ShapeContour WavyRing(int n, double size) {
    ShapeContour c;
    c.closed = 1;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * kPi * i / n;
        const double r = size * (0.25 + 0.03 * std::sin(17 * t));
        c.points.push_back(size / 2 + r * std::cos(t));
        c.points.push_back(size / 2 + r * std::sin(t));
    }
    return c;
}

// Arguments: points of the outline, stroke width, plane side.
void BM_StrokeFill(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    const double width = static_cast<double>(state.range(1));
    const auto side = static_cast<int32_t>(state.range(2));
    ShapePaint paint;
    if (StrokeContour(paint.polylines, Affine2D{}, WavyRing(points, side), width, StrokeCap_Round) == 0) {
        state.SkipWithError("out of memory");
        return;
    }
    std::vector<float> plane(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (auto _ : state) {
        std::fill(plane.begin(), plane.end(), 0.0f);
        if (FillPaintCoverage(paint, plane.data(), side, side) == 0) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(plane.data());
        benchmark::ClobberMemory();
    }
    state.counters["pieces"] = static_cast<double>(paint.polylines.size());
}

BENCHMARK(BM_StrokeFill)
    ->ArgNames({"points", "width", "side"})
    ->Args({200, 4, 512})
    ->Args({1000, 4, 1024})
    ->Args({200, 200, 512})
    ->Args({1000, 1000, 2048})
    ->Args({4000, 1000, 2048})
    ->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Turns distance readings into heights for the shading. One function maps a bilinear sample onto a
 * circular profile; the other climbs the settings' distance map by central differences, damping
 * its estimate as the climb flattens.
 */
#include "fields/dome_height.h"

#include <algorithm>
#include <cmath>

#include "shading/field_reads.h"

namespace {

constexpr int kRidgeSteps = 24;

// Truncation toward zero kept inside int32 for wild coordinates; the field
// read clamps the result to the plane anyway.
int32_t Trunc(double v) {
    // The negated test also catches NaN, which becomes 0; the cast at the end is undefined for
    // values outside int32.
    if (!(v > -2e9)) return v != v ? 0 : -2000000000;
    if (v > 2e9) return 2000000000;
    return static_cast<int32_t>(v);
}

}  // namespace

double DomeHeight(const float* values, int32_t width, int32_t height, double x, double y, double radius) {
    const double d = SampleFloatMapBilinear(values, width, height, x, y);
    if (d <= 0.0) return 0.0;
    if (d >= radius) return radius;
    return std::sqrt((2.0 * radius - d) * d);
}

double DistanceRidgeWalk(const RenderSettings& settings, double x, double y) {
    auto D = [&](int32_t i, int32_t j) { return static_cast<double>(SampleDistanceMap(settings, i, j)); };
    double v = D(Trunc(x), Trunc(y));
    double best = v;
    double t = v;
    double weight = 1.0;
    double step = std::max(1.0, 0.25 * v);
    for (int k = 0; k < kRidgeSteps; ++k) {
        const int32_t ix = Trunc(x), iy = Trunc(y);
        const double gx = D(Trunc(x + 1.0), iy) - D(Trunc(x - 1.0), iy);
        const double gy = D(ix, Trunc(y + 1.0)) - D(ix, Trunc(y - 1.0));
        const double len = std::sqrt(gx * gx + gy * gy);
        if (!(len >= 1e-4)) break;
        x += gx / len * step;
        y += gy / len * step;
        const double next = D(Trunc(x), Trunc(y));
        // The gain per unit of step, eased from 0 at 0.1 to 1 at 0.5. From v = 8 with step 2 to
        // next = 8.6 the gain is 0.3, s is 0.5 and the weight halves; being a running product, it
        // never recovers.
        const double s = std::clamp(((next - v) / std::max(step, 1e-4) - 0.1) / 0.4, 0.0, 1.0);
        weight *= (3.0 - 2.0 * s) * s * s;
        if (next > t) t += (next - t) * weight;
        if (next < best - 1.25) break;
        best = std::max(best, next);
        step = std::max(1.0, 0.25 * next);
        v = next;
    }
    return t;
}

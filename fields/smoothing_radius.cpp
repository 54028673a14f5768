#include "fields/smoothing_radius.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kHugeValue = 1e8f;
constexpr int kBins = 256;

}  // namespace

float FieldMaxBelowHuge(const float* field, int64_t count) {
    // Eight running maxima side by side (independent lanes), then their
    // maximum: the same value as one running maximum, since a maximum does
    // not depend on the order it is taken in.
    constexpr int kLanes = 8;
    float lanes[kLanes] = {};
    int64_t k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            const float v = field[k + j];
            lanes[j] = (v < kHugeValue && v > lanes[j]) ? v : lanes[j];
        }
    }
    float vmax = 0.0f;
    for (int j = 0; j < kLanes; ++j) vmax = lanes[j] > vmax ? lanes[j] : vmax;
    for (; k < count; ++k) {
        const float v = field[k];
        if (v < kHugeValue && v > vmax) vmax = v;
    }
    return vmax;
}

double FieldPercentile90(const float* field, int64_t count) {
    const float vmax = FieldMaxBelowHuge(field, count);
    if (!(vmax > 1e-4f)) return vmax;
    const double scale = 255.0 / vmax;
    int64_t hist[kBins] = {};
    int64_t counted = 0;
    for (int64_t k = 0; k < count; ++k) {
        const float v = field[k];
        if (!(v > 0.25f && v < kHugeValue)) continue;
        const double bin = std::floor(v * scale);
        hist[bin < 0.0 ? 0 : (bin > 255.0 ? 255 : static_cast<int>(bin))] += 1;
        ++counted;
    }
    return Percentile90FromBins(hist, counted, vmax);
}

double Percentile90FromBins(const int64_t* bins, int64_t counted, float vmax) {
    if (counted <= 0) return vmax;
    const int64_t target = static_cast<int64_t>(std::floor(0.9 * static_cast<double>(counted)));
    int64_t running = 0;
    int found = kBins - 1;
    for (int b = 0; b < kBins; ++b) {
        running += bins[b];
        if (running >= target) {
            found = b;
            break;
        }
    }
    return (found + 0.5) / (255.0 / vmax);
}

double SmoothingRadiusCap(double p90) { return std::max(1.0, 0.2 * p90); }

double FieldSmoothingRadius(const float* field, int64_t count, double blur, double psSmooth) {
    double br = blur;
    if (psSmooth < 0.0) br = std::min(br, SmoothingRadiusCap(FieldPercentile90(field, count)));
    return br > 0.0 ? br : 0.0;  // also maps a NaN request to no smoothing
}

#include "fields/smoothing_radius.h"

#include <algorithm>
#include <cmath>

#include "fields/edt_rules.h"
#include "fields/parallel_range.h"

namespace {

constexpr float kHugeValue = 1e8f;
constexpr int kBins = 256;
// Samples per block handed to a worker, and the most slots kept apart (more
// workers than that share no slot: the launcher gets at most this many).
constexpr int64_t kBlockSamples = int64_t{1} << 16;
constexpr int32_t kMaxSlots = 16;

int32_t BlockCount(int64_t count) { return static_cast<int32_t>((count + kBlockSamples - 1) / kBlockSamples); }

int32_t SlotCount(int32_t workers) { return std::clamp(workers, 1, kMaxSlots); }

// Runs per(first, n) over blocks of the field on up to workers threads.
template <typename Per>
void EachBlock(int64_t count, int32_t workers, const Per& per) {
    ParallelFor(BlockCount(count), SlotCount(workers), [&](int32_t begin, int32_t end, int32_t index) {
        for (int64_t b = begin; b < end; ++b) {
            const int64_t first = b * kBlockSamples;
            per(first, std::min(kBlockSamples, count - first), index);
        }
    });
}

float MaxBelowHugeRun(const float* field, int64_t count) {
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

}  // namespace

// The largest value is the same whatever order the blocks are taken in, and
// the histogram holds whole counts: any worker count gives the same result.
float FieldMaxBelowHuge(const float* field, int64_t count, int32_t workers) {
    if (count <= 0) return 0.0f;
    float slots[kMaxSlots] = {};
    EachBlock(count, workers, [&](int64_t first, int64_t n, int32_t index) {
        const float m = MaxBelowHugeRun(field + first, n);
        if (m > slots[index]) slots[index] = m;
    });
    float vmax = 0.0f;
    for (const float m : slots) vmax = m > vmax ? m : vmax;
    return vmax;
}

double FieldPercentile90(const float* field, int64_t count, int32_t workers, double unit) {
    const float vmax = FieldMaxBelowHuge(field, count, workers);
    if (!(vmax > 1e-4f)) return vmax;
    const float scale = EdtHistogramScale(vmax);
    const float floor = EdtHistogramFloor(unit);
    int64_t hist[kMaxSlots][kBins] = {};
    int64_t counted[kMaxSlots] = {};
    EachBlock(count, workers, [&](int64_t first, int64_t n, int32_t index) {
        int64_t* bins = hist[index];
        int64_t kept = 0;
        for (int64_t k = first; k < first + n; ++k) {
            const int32_t bin = EdtHistogramBin(field[k], scale, floor);
            if (bin < 0) continue;
            bins[bin] += 1;
            ++kept;
        }
        counted[index] += kept;
    });
    for (int32_t slot = 1; slot < kMaxSlots; ++slot) {
        for (int b = 0; b < kBins; ++b) hist[0][b] += hist[slot][b];
        counted[0] += counted[slot];
    }
    return Percentile90FromBins(hist[0], counted[0], vmax);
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

double SmoothingRadiusCap(double p90, double scale) { return std::max(scale, 0.2 * p90); }

double FieldSmoothingRadius(const float* field, int64_t count, double blur, double psSmooth, int32_t workers,
                            double scale) {
    double br = blur;
    if (psSmooth < 0.0) br = std::min(br, SmoothingRadiusCap(FieldPercentile90(field, count, workers, scale), scale));
    // A float, as the GPU's blur kernels take it: the window's fraction and
    // weight then come out alike on both roads.
    br = static_cast<float>(br);
    return br > 0.0 ? br : 0.0;  // also maps a NaN request to no smoothing
}

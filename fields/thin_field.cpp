#include "fields/thin_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"
#include "fields/running_max.h"
#include "shell/diagnostics.h"

namespace {

constexpr int32_t kGrooveReach = 10;   // open outside: no inside pixel in the 21 x 21 box
constexpr int32_t kGrooveNear = 6;     // inside pixels within the 13 x 13 box of a groove
constexpr float kRidgeFactor = 0.5f;
// The ridge walk: first step, most steps, the rise that keeps it going and the
// share of the value reached that the next step takes.
constexpr float kWalkStep = 2.0f;
constexpr int32_t kWalkSteps = 12;
constexpr float kWalkRise = 0.1f;
constexpr float kWalkDecay = 0.8f;
constexpr float kMinRadius = 2.5f;
constexpr int32_t kRadiusDilation = 4;
constexpr double kRadiusSmoothing = 3.0;
constexpr int kMaxLevels = 4;
constexpr double kLevelRadii[kMaxLevels] = {2.5, 6.0, 12.0, 24.0};

struct ThinWalkClosure {
    const float* U;
    float* ridge;
    int32_t width;
    int32_t height;
};

// Ridge height reached by walking uphill from each inside pixel along its
// gradient direction: the thickness of the shape at that pixel.
void ThinWalkRows(ThinWalkClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int32_t w = c.width;
    for (int64_t y = begin; y < end; ++y) {
        float* out = c.ridge + PlaneIndex(0, y, w);
        for (int64_t x = 0; x < w; ++x)
            out[x] = ThinRidgeHeight(c.U, w, c.height, x, y, kWalkStep, kWalkSteps, kWalkRise, kWalkDecay);
    }
}

struct BlendClosure {
    const float* R;              // per-pixel radius
    float* S;                    // smoothed field, overwritten
    const float* levels[kMaxLevels + 1];
    double radii[kMaxLevels + 1];
    double lnRadii[kMaxLevels + 1];  // log of each radius, taken once per build
    int32_t levelCount;          // nLev
    double br;
    int32_t width;
};

// Each pixel blends the two pre-smoothed versions whose radii bracket its own
// radius, linearly in log radius; radii at or above br keep S.
void MultiLevelBlendRows(BlendClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = c.width;
    const int32_t nLev = c.levelCount;
    const float brf = static_cast<float>(c.br);
    float values[kMaxLevels + 1];
    for (int64_t y = begin; y < end; ++y) {
        const size_t rowStart = PlaneIndex(0, y, w);
        for (int64_t x = 0; x < w; ++x) {
            const size_t at = rowStart + static_cast<size_t>(x);
            const float b = c.R[at];
            if (b >= brf) continue;
            for (int32_t k = 0; k <= nLev; ++k) values[k] = c.levels[k][at];
            c.S[at] = BlendThinLevels(b, values, c.radii, c.lnRadii, nLev);
        }
    }
}

}  // namespace

float SampleGridBilinear(const float* plane, int32_t w, int32_t h, float x, float y) {
    return SampleGridBilinearInline(plane, w, h, x, y);
}

void ThinFieldCPU(const float* U, float* S, int32_t w, int32_t h, double br, const BoxBlurContext& ctx) {
    if (U == nullptr || S == nullptr || w <= 0 || h <= 0) return;
    const int64_t count = static_cast<int64_t>(w) * h;
    float* block = FieldAllocPlane<float>(w, h, kThinPlanes);
    if (block == nullptr) return;
    // P4 .. P7 are the work planes of the masks, ridges and radii; P7 keeps
    // the radius map to the end. The levels P0 .. P3 are made only once the
    // masks and ridges are done, so P1 .. P3 take the planes of P4 .. P6 and
    // only P0 needs a fifth.
    float* P[8];
    for (int k = 0; k < 4; ++k) P[4 + k] = block + static_cast<size_t>(k) * static_cast<size_t>(count);
    P[0] = block + size_t{4} * static_cast<size_t>(count);
    P[1] = P[4];
    P[2] = P[5];
    P[3] = P[6];
    const int32_t workers = ctx.workers;
    // Runs per(k) for every sample k of the plane, rows shared among the workers.
    auto eachSample = [&](const auto& per) {
        ParallelFor(h, workers, [&](int32_t begin, int32_t end, int32_t) {
            const int64_t last = static_cast<int64_t>(end) * w;
            for (int64_t k = static_cast<int64_t>(begin) * w; k < last; ++k) per(k);
        });
    };

    // Groove masks: outside pixels that no open outside pixel reaches within
    // the 21 x 21 box are groove pixels; P5 marks the inside pixels near one.
    MaxFilterField(U, P[4], P[6], w, h, kGrooveReach, workers);
    eachSample([&](int64_t k) { P[6][k] = MaskComboValue(U[k], P[4][k], P[6][k], 0); });
    if (!OldMaskSwitch()) {
        // Outside that reaches the image border continues beyond it: open.
        for (int64_t x = 0; x < w; ++x) {
            const size_t top = PlaneIndex(x, 0, w);
            const size_t bottom = PlaneIndex(x, h - 1, w);
            if (U[top] <= 0.0f) P[6][top] = 1.0f;
            if (U[bottom] <= 0.0f) P[6][bottom] = 1.0f;
        }
        for (int64_t y = 0; y < h; ++y) {
            const size_t left = PlaneIndex(0, y, w);
            const size_t right = PlaneIndex(w - 1, y, w);
            if (U[left] <= 0.0f) P[6][left] = 1.0f;
            if (U[right] <= 0.0f) P[6][right] = 1.0f;
        }
    }
    MaxFilterField(P[6], P[4], P[5], w, h, kGrooveReach, workers);
    eachSample([&](int64_t k) { P[6][k] = MaskComboValue(U[k], P[4][k], P[6][k], 0); });
    MaxFilterField(P[6], P[4], P[5], w, h, kGrooveNear, workers);
    eachSample([&](int64_t k) { P[5][k] = MaskComboValue(U[k], P[4][k], P[5][k], 1); });

    // Ridge values and the radius map.
    ThinWalkClosure walk{U, P[4], w, h};
    ParallelRange(h, workers, ThinWalkRows, walk);
    const float brf = static_cast<float>(br);
    eachSample([&](int64_t k) { P[7][k] = ThinTargetRadius(U[k], P[4][k], P[5][k], kRidgeFactor, kMinRadius, brf); });

    // Dilate the radii so outside pixels near the shape take its radius.
    MaxFilterField(P[7], P[4], P[6], w, h, kRadiusDilation, workers);
    eachSample([&](int64_t k) { P[7][k] = CombineRadius(U[k], P[7][k], P[4][k], brf); });
    BoxBlurField(ctx, P[7], kRadiusSmoothing);

    // Pre-smoothed levels below the full radius.
    BlendClosure blend{};
    int32_t nLev = 0;
    for (int k = 0; k < kMaxLevels; ++k) {
        if (kLevelRadii[k] >= 0.98 * br) break;
        BoxBlurFieldFrom(ctx, U, P[k], kLevelRadii[k]);
        blend.levels[k] = P[k];
        blend.radii[k] = kLevelRadii[k];
        ++nLev;
    }
    if (nLev > 0) {
        blend.levels[nLev] = S;
        blend.radii[nLev] = br;
        blend.R = P[7];
        blend.S = S;
        blend.levelCount = nLev;
        blend.br = br;
        blend.width = w;
        for (int32_t k = 0; k <= nLev; ++k) blend.lnRadii[k] = std::log(blend.radii[k]);
        ParallelRange(h, workers, MultiLevelBlendRows, blend);
    }

    if (ProfilingOn()) {
        char line[160];
        std::snprintf(line, sizeof line, "ThinFieldCPU br=%.1f k=%.2f rMin=%.1f nLev=%d groove=%d %ldx%ld", br, 0.5,
                      2.5, nLev, 1, static_cast<long>(w), static_cast<long>(h));
        ProfLog(line);
    }
    FieldFree(block);
}

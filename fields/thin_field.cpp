#include "fields/thin_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fields/field_alloc.h"
#include "fields/field_params.h"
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
    float step;  // the first step and the rise that keeps the walk going, at the frame's scale
    float rise;
};

// Ridge height reached by walking uphill from each inside pixel along its
// gradient direction: the thickness of the shape at that pixel.
void ThinWalkRows(ThinWalkClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int32_t w = c.width;
    for (int64_t y = begin; y < end; ++y) {
        float* out = c.ridge + PlaneIndex(0, y, w);
        for (int64_t x = 0; x < w; ++x)
            out[x] = ThinRidgeHeight(c.U, w, c.height, x, y, c.step, kWalkSteps, c.rise, kWalkDecay);
    }
}

// One level of the blend, finest first. A pixel whose radius lies between
// levels j and j + 1 needs both at once; rather than keeping every level
// plane, the pixel parks level j in S (whose own value it no longer needs,
// since only the last bracket reads S) until level j + 1 is made.
struct LevelStepClosure {
    const float* R;      // per-pixel radius
    float* S;            // smoothed field, overwritten
    const float* level;  // this level: U smoothed with radii[k]
    double radii[kMaxLevels + 1];
    double lnRadii[kMaxLevels + 1];  // log of each radius, taken once per build
    int32_t k;
    int32_t levelCount;  // nLev; radii[nLev] = br, the level of S itself
    float br;
    int32_t width;
};

void LevelStepRows(LevelStepClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = c.width;
    const int32_t k = c.k;
    const int32_t last = c.levelCount - 1;
    for (int64_t y = begin; y < end; ++y) {
        const size_t rowStart = PlaneIndex(0, y, w);
        for (int64_t x = 0; x < w; ++x) {
            const size_t at = rowStart + static_cast<size_t>(x);
            const float b = c.R[at];
            if (b >= c.br) continue;
            const int32_t j = ThinLevelBracket(b, c.radii, c.levelCount);
            if (j < 0) {
                if (k == 0) c.S[at] = c.level[at];
            } else if (j == k - 1) {
                c.S[at] = BlendThinPair(b, c.S[at], c.level[at], c.lnRadii, j);
            } else if (j == k) {
                c.S[at] = k == last ? BlendThinPair(b, c.level[at], c.S[at], c.lnRadii, j) : c.level[at];
            }
        }
    }
}

}  // namespace

float SampleGridBilinear(const float* plane, int32_t w, int32_t h, float x, float y) {
    return SampleGridBilinearInline(plane, w, h, x, y);
}

void ThinFieldCPU(const float* U, float* S, int32_t w, int32_t h, double br, const BoxBlurContext& ctx,
                  double scale) {
    if (U == nullptr || S == nullptr || ctx.scratch == nullptr || w <= 0 || h <= 0) return;
    const int64_t count = static_cast<int64_t>(w) * h;
    float* block = FieldAllocPlane<float>(w, h, kThinPlanes);
    if (block == nullptr) return;
    // Three planes carry the whole refinement: A and C of the block and B, the
    // smoothing scratch, which is free between blurs. The masks take turns in
    // them; C ends up holding the radius map and A each level in turn.
    float* A = block;
    float* B = ctx.scratch;
    float* C = block + static_cast<size_t>(count);
    const int32_t workers = ctx.workers;
    if (!(scale > 1e-4)) scale = 1.0;
    const float scalef = static_cast<float>(scale);
    const int32_t grooveReach = ThinBoxRadius(kGrooveReach, scale);
    const int32_t grooveNear = ThinBoxRadius(kGrooveNear, scale);
    const float minRadius = kMinRadius * scalef;
    // Runs per(k) for every sample k of the plane, rows shared among the workers.
    auto eachSample = [&](const auto& per) {
        ParallelFor(h, workers, [&](int32_t begin, int32_t end, int32_t) {
            const int64_t last = static_cast<int64_t>(end) * w;
            for (int64_t k = static_cast<int64_t>(begin) * w; k < last; ++k) per(k);
        });
    };

    // Groove masks: outside pixels that no open outside pixel reaches within
    // the 21 x 21 box are groove pixels; B ends up marking the inside pixels
    // near one.
    MaxFilterField(U, A, C, w, h, grooveReach, workers);
    eachSample([&](int64_t k) { B[k] = MaskComboValue(U[k], A[k], B[k], 0); });
    if (!OldMaskSwitch()) {
        // Outside that reaches the image border continues beyond it: open.
        for (int64_t x = 0; x < w; ++x) {
            const size_t top = PlaneIndex(x, 0, w);
            const size_t bottom = PlaneIndex(x, h - 1, w);
            if (U[top] <= 0.0f) B[top] = 1.0f;
            if (U[bottom] <= 0.0f) B[bottom] = 1.0f;
        }
        for (int64_t y = 0; y < h; ++y) {
            const size_t left = PlaneIndex(0, y, w);
            const size_t right = PlaneIndex(w - 1, y, w);
            if (U[left] <= 0.0f) B[left] = 1.0f;
            if (U[right] <= 0.0f) B[right] = 1.0f;
        }
    }
    MaxFilterField(B, A, C, w, h, grooveReach, workers);
    eachSample([&](int64_t k) { B[k] = MaskComboValue(U[k], A[k], B[k], 0); });
    MaxFilterField(B, A, C, w, h, grooveNear, workers);
    eachSample([&](int64_t k) { B[k] = MaskComboValue(U[k], A[k], B[k], 1); });

    // Ridge values and the radius map.
    ThinWalkClosure walk{U, A, w, h, kWalkStep * scalef, kWalkRise * scalef};
    ParallelRange(h, workers, ThinWalkRows, walk);
    const float brf = static_cast<float>(br);
    eachSample([&](int64_t k) { C[k] = ThinTargetRadius(U[k], A[k], B[k], kRidgeFactor, minRadius, brf); });

    // Dilate the radii so outside pixels near the shape take its radius.
    MaxFilterField(C, A, B, w, h, ThinBoxRadius(kRadiusDilation, scale), workers);
    eachSample([&](int64_t k) { C[k] = CombineRadius(U[k], C[k], A[k], brf); });
    BoxBlurField(ctx, C, BoxRadiusAt(kRadiusSmoothing, scale));

    // Pre-smoothed levels below the full radius, blended one at a time.
    LevelStepClosure step{};
    int32_t nLev = 0;
    while (nLev < kMaxLevels && kLevelRadii[nLev] * scale < 0.98 * br) {
        step.radii[nLev] = kLevelRadii[nLev] * scale;
        ++nLev;
    }
    if (nLev > 0) {
        step.radii[nLev] = br;
        for (int32_t k = 0; k <= nLev; ++k) step.lnRadii[k] = std::log(step.radii[k]);
        step.R = C;
        step.S = S;
        step.level = A;
        step.levelCount = nLev;
        step.br = brf;
        step.width = w;
        for (int32_t k = 0; k < nLev; ++k) {
            BoxBlurFieldFrom(ctx, U, A, BoxRadiusAt(kLevelRadii[k], scale));
            step.k = k;
            ParallelRange(h, workers, LevelStepRows, step);
        }
    }
    if (ProfilingOn()) {
        char line[160];
        std::snprintf(line, sizeof line, "ThinFieldCPU br=%.1f k=%.2f rMin=%.1f nLev=%d groove=%d %ldx%ld", br, 0.5,
                      static_cast<double>(minRadius), nLev, 1, static_cast<long>(w), static_cast<long>(h));
        ProfLog(line);
    }
    FieldFree(block);
}

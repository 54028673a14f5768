/*
 * Builds a stack of blurred copies of the background world, each the size of the background and
 * stored one after another in a single float RGBA block. The old block is released first, then the
 * background is converted to floats and each level is blurred from that sharp copy, with a quarter
 * of the sigma of the level before. The settings record receives the block and its sizes only once
 * all levels are done, so an early return leaves it without a pyramid.
 */
#include "fields/bg_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fields/bg_pyramid_passes.h"
#include "fields/field_alloc.h"
#include "fields/parallel_range.h"
#include "fields/scratch_planes.h"
#include "fields/three_box_radii.h"
#include "render/background_mapping.h"
#include "shell/diagnostics.h"

namespace {

void ClearPyramid(RenderSettings* s) {
    FieldFree(s->bgPyramid);
    ForgetBackgroundPyramid(s);
}

}  // namespace

double PyramidBaseSigma(const RenderSettings& s, double frostRadius) {
    // For a radius of 10 this gives a sigma of about 4.23.
    if (s.distortMode != 1) return frostRadius / std::sqrt(5.6);
    double x0, y0, x1, y1;
    MapToBackground(&s, 0.0, 0.0, &x0, &y0);
    MapToBackground(&s, 1.0, 0.0, &x1, &y1);
    // Length in background pixels of one output pixel's step along x; subtracting the mapped
    // origin cancels any translation. With radius 10 and a step of 0.5 sigma is 2.5.
    double L = std::hypot(x1 - x0, y1 - y0);
    // Written negated so that a NaN length also falls back to 1.
    if (!(L > 0.001 && L < 1000.0)) L = 1.0;
    return frostRadius / 2.0 * L;
}

void BlurRgbaThreeBox(float* plane, float* work, int32_t width, int32_t height, double sigma, int32_t threads) {
    if (!(sigma >= 0.5)) return;
    const ThreeBoxRadii boxes = ThreeBoxRadiiFor(sigma);
    for (int i = 0; i < 3; ++i) {
        const int32_t r = boxes.radius[i];
        // Skipping both passes together keeps the result in plane, since rows go to work and
        // columns bring it back.
        if (r <= 0) continue;
        RgbaBoxJob rows{plane, work, width, height, r};
        ParallelRange(height, threads, BoxBlurRowsRgba, rows);
        RgbaBoxJob columns{work, plane, width, height, r};
        ParallelRange(width, threads, BoxBlurColumnsRgba, columns, kRgbaColumnBlock);
    }
}

void BuildBackgroundBlurPyramid(RenderSettings* settings) {
    if (settings == nullptr) return;
    const PF_EffectWorld* bg = settings->backgroundWorld;
    // Without a background the builder still runs, to drop the previous pyramid.
    const int32_t threads = bg != nullptr ? PixelJobThreadCount(bg->width, bg->height) : 1;
    BuildBackgroundBlurPyramidThreads(settings, threads);
}

void BuildBackgroundBlurPyramidThreads(RenderSettings* s, int32_t threads) {
    if (s == nullptr) return;
    ClearPyramid(s);
    const PF_EffectWorld* bg = s->backgroundWorld;
    if (bg == nullptr || bg->data == nullptr) return;
    const double F = FrostRadius(*s);
    if (!(F >= 2.0)) return;
    const double sigma0 = PyramidBaseSigma(*s, F);
    // 64-bit sides keep the product below from overflowing.
    const int64_t W = bg->width, H = bg->height;
    if (W < 1 || H < 1 || W * H > kPyramidMaxPixels) return;

    float* pyramid = FieldAllocPlane<float>(W, H, 4 * kPyramidLevels);
    float* work = FieldAllocPlane<float>(W, H, 4);
    float* copy = FieldAllocPlane<float>(W, H, 4);
    if (pyramid == nullptr || work == nullptr || copy == nullptr) {
        FieldFree(pyramid);
        FieldFree(work);
        FieldFree(copy);
        return;
    }
    const bool profiling = ProfilingOn();
    const double t0 = profiling ? NowMs() : 0.0;
    const int32_t w32 = static_cast<int32_t>(W), h32 = static_cast<int32_t>(H);
    const int32_t workers = std::max<int32_t>(1, threads);
    const size_t levelBytes = FieldPlaneBytes(W, H, sizeof(float), 4);
    const int64_t levelFloats = W * H * 4;

    RgbaConvertJob convert{bg, s->backgroundFormat, pyramid, w32};
    ParallelRange(h32, workers, LayerRowsToFloatRgba, convert);
    // Must precede the loop, which blurs level 0 in place.
    std::memcpy(copy, pyramid, levelBytes);
    double sigma = sigma0;
    // A sigma0 of 16 gives 16, 4, 1 and so on; a level whose sigma falls under 0.5 stays sharp.
    for (int L = 0; L < kPyramidLevels; ++L, sigma /= 4.0) {
        float* level = pyramid + L * levelFloats;
        if (L > 0) std::memcpy(level, copy, levelBytes);
        BlurRgbaThreeBox(level, work, w32, h32, sigma, workers);
    }
    FieldFree(work);
    FieldFree(copy);
    s->bgPyramid = pyramid;
    s->bgPyramidW = w32;
    s->bgPyramidH = h32;
    s->bgPyramidLevels = kPyramidLevels;
    s->bgPyramidRadius = F;
    if (profiling) {
        char line[256];
        std::snprintf(line, sizeof line, "BGPREBLUR1230 %ldx%ld R0=%.1f levels=%ld rough=%.2f build=%.2fms",
                      static_cast<long>(W), static_cast<long>(H), F, static_cast<long>(kPyramidLevels),
                      s->roughness, NowMs() - t0);
        ProfLog(line);
    }
}

/*
 * Computes distances on a grid factor times finer than the glass and reads them back at glass
 * resolution. Coverage is interpolated into one temporary plane, the padded distance transform
 * fills a second from it, and each glass pixel then samples that one. The output field is written
 * only after the transform returns, so every early failure leaves it untouched.
 */
#include "fields/supersampled_field.h"

#include <algorithm>
#include <cmath>

#include "fields/distance_field_cpu.h"
#include "fields/field_alloc.h"
#include "fields/edt_rules.h"
#include "fields/field_alpha_source.h"
#include "fields/parallel_range.h"

void UpsampleCoverage(const PF_EffectWorld* world, int32_t format, float* out, int64_t w, int64_t h,
                      int32_t factor) {
    const int64_t SW = w * factor, SH = h * factor;
    const double Y = factor;
    // Every row of the upsampled plane is written whole by one worker.
    const auto rows = [&](int32_t begin, int32_t end, int32_t) {
        for (int64_t R = begin; R < end; ++R) {
            // Maps a fine row's centre back to glass rows, where whole numbers are pixel centres.
            // With factor 2, row 0 gives 0.25 - 0.5 = -0.25, so y0 = -1 and fy = 0.75; clamping
            // makes both neighbours row 0, repeating the border instead of reading outside the
            // glass.
            const double sy = (R + 0.5) / Y - 0.5;
            const double fy0 = std::floor(sy);
            const double fy = sy - fy0;
            const int64_t y0 = static_cast<int64_t>(fy0);
            const int64_t r0 = std::clamp<int64_t>(y0, 0, h - 1), r1 = std::clamp<int64_t>(y0 + 1, 0, h - 1);
            float* row = out + PlaneIndex(0, R, SW);
            for (int64_t X = 0; X < SW; ++X) {
                const double sx = (X + 0.5) / Y - 0.5;
                const double fx0 = std::floor(sx);
                const double fx = sx - fx0;
                const int64_t x0 = static_cast<int64_t>(fx0);
                const int64_t c0 = std::clamp<int64_t>(x0, 0, w - 1), c1 = std::clamp<int64_t>(x0 + 1, 0, w - 1);
                // The field's own coverage read: NaN and infinity count as 0.
                const double a00 = FieldWorldAlpha(world, format, c0, r0);
                const double a10 = FieldWorldAlpha(world, format, c1, r0);
                const double a01 = FieldWorldAlpha(world, format, c0, r1);
                const double a11 = FieldWorldAlpha(world, format, c1, r1);
                const double top = a00 + (a10 - a00) * fx;
                const double bottom = a01 + (a11 - a01) * fx;
                row[X] = static_cast<float>(top + (bottom - top) * fy);
            }
        }
    };
    ParallelFor(static_cast<int32_t>(SH), PixelJobThreadCount(static_cast<int32_t>(SW), static_cast<int32_t>(SH)),
                rows);
}

float BuildSupersampledField(const PF_EffectWorld* world, int32_t format, float* field, int32_t w, int32_t h,
                             int32_t factor, double blur, double psSmooth, double minHalf, double scale) {
    const int64_t SW = int64_t{w} * factor, SH = int64_t{h} * factor;
    // The transform and the row loop take 32-bit sizes, so a larger fine side is refused before
    // anything is allocated.
    if (factor < 2 || SW > INT32_MAX || SH > INT32_MAX) return -1.0f;
    float* alpha = FieldAllocPlane<float>(SW, SH);
    float* ss = FieldAllocPlane<float>(SW, SH);
    if (alpha == nullptr || ss == nullptr) {
        FieldFree(alpha);
        FieldFree(ss);
        return -1.0f;
    }
    UpsampleCoverage(world, format, alpha, w, h, factor);
    // Blur and minHalf are lengths in glass pixels and must grow with the grid: a blur of 4
    // becomes 12 at factor 3.
    const float big = BuildDistanceFieldPadded(nullptr, 0, alpha, ss, static_cast<int32_t>(SW),
                                               static_cast<int32_t>(SH), factor * blur, psSmooth, factor * minHalf, scale);
    // At factor 3, pixel x covers samples 3x to 3x + 2 and this offset of 1 hits the centre; at
    // factor 2 it is the second of the two.
    const int64_t half = factor / 2;
    ParallelFor(h, PixelJobThreadCount(w, h), [&](int32_t begin, int32_t end, int32_t) {
        for (int64_t y = begin; y < end; ++y) {
            float* dst = field + PlaneIndex(0, y, w);
            for (int64_t x = 0; x < w; ++x)
                dst[x] = EdtSupersampledValue(ss, SW, factor * x + half, factor * y + half, factor);
        }
    });
    FieldFree(alpha);
    FieldFree(ss);
    return big / static_cast<float>(factor);
}

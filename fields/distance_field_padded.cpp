/*
 * Builds the distance field of a shape that may continue past the layer's border. The coverage is
 * set into the middle of a larger zero plane, border lines the shape crosses are copied outward,
 * the ordinary build runs on that plane, and the layer's window is cut back out of its field. With
 * no margin, too large a plane or a refused allocation, the ordinary build runs on the layer
 * itself with no side replicated.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fields/distance_field_cpu.h"
#include "fields/edt_passes.h"
#include "fields/edt_rules.h"
#include "fields/field_alloc.h"
#include "fields/field_alpha_source.h"
#include "fields/parallel_range.h"
#include "fields/plane_rows.h"
#include "shell/thread_scratch.h"

namespace {

constexpr int64_t kMaxMargin = 128;
// At this limit each of the two enlarged float planes takes about 320 MB.
constexpr double kMaxEnlargedPixels = 8e7;

// A stride of 1 walks a row, a stride of the plane's width walks a column.
int64_t CountAbove(const float* p, int64_t n, int64_t stride) {
    int64_t count = 0;
    for (int64_t k = 0; k < n; ++k) count += p[k * stride] > 0.5f ? 1 : 0;
    return count;
}

}  // namespace

int64_t DistanceFieldMargin(double blur) {
    if (!(blur > -8.0)) return 0;  // also a NaN blur: no margin
    // The blur is bounded before the cast so that an infinite one stays in range: 20.3 gives 21 +
    // 8 = 29, while 500 gives 508 and is cut to 128.
    const double m = std::ceil(std::min(blur, 1e6)) + 8.0;
    return static_cast<int64_t>(std::min<double>(m, kMaxMargin));
}

int32_t ReplicateBorderSides(float* enlarged, int64_t W, int64_t H, int64_t M, int64_t w, int64_t h,
                             int32_t suppress) {
    const float* top = enlarged + PlaneIndex(M, M, W);
    const float* bottom = enlarged + PlaneIndex(M, M + h - 1, W);
    // Left, right, top, bottom: the same order as the side bits 1, 2, 4 and 8.
    const int64_t counts[4] = {CountAbove(top, h, W), CountAbove(top + (w - 1), h, W), CountAbove(top, w, 1),
                               CountAbove(bottom, w, 1)};
    // A few stray pixels on a border do not count as a crossing: a line of 1920 pixels needs at
    // least 40 covered ones.
    int32_t sides = EdtSidesFromCounts(counts, nullptr, w / 50 + 1, h / 50 + 1) & ~suppress;
    const size_t rowBytes = static_cast<size_t>(w) * sizeof(float);
    // Top and bottom go first and fill only the layer's own columns. The left and right copies
    // then run over all H rows, margins included, so a corner takes the value of the row already
    // extended there; in the other order the corners would stay empty.
    if (sides & kSideTop) {
        for (int64_t y = 0; y < M; ++y) std::memcpy(enlarged + PlaneIndex(M, y, W), top, rowBytes);
    }
    if (sides & kSideBottom) {
        for (int64_t y = M + h; y < H; ++y) std::memcpy(enlarged + PlaneIndex(M, y, W), bottom, rowBytes);
    }
    if (sides & kSideLeft) {
        for (int64_t y = 0; y < H; ++y) {
            float* row = enlarged + PlaneIndex(0, y, W);
            std::fill(row, row + M, row[M]);
        }
    }
    if (sides & kSideRight) {
        for (int64_t y = 0; y < H; ++y) {
            float* row = enlarged + PlaneIndex(0, y, W);
            std::fill(row + M + w, row + W, row[M + w - 1]);
        }
    }
    if (sides != 0) {
        // A shape that fills the whole enlarged image has no outside to measure
        // from; with the caps back on the field is 0 there instead of unbounded.
        const int64_t cells = W * H;
        // The scan ends at the first cell at or below half coverage, and a NaN cell counts as
        // outside too.
        bool outside = false;
        for (int64_t k = 0; k < cells && !outside; ++k) outside = !(enlarged[k] > 0.5f);
        // Only the returned mask is cleared; the copied margins stay in the plane.
        if (!outside) sides = 0;
    }
    return sides;
}

float BuildDistanceFieldPadded(const PF_EffectWorld* world, int32_t format, const float* alpha, float* field,
                               int32_t w, int32_t h, double blur, double psSmooth, double minHalf, double scale) {
    const int64_t M = DistanceFieldMargin(blur);
    // Empty sizes also go to the ordinary build, which rejects them and returns 0.
    if (M <= 0 || w <= 0 || h <= 0) {
        return BuildDistanceFieldCPU(world, format, alpha, field, w, h, blur, 0, psSmooth, minHalf, nullptr, scale);
    }
    if ((world == nullptr && alpha == nullptr) || field == nullptr) return 0.0f;
    const int64_t W = static_cast<int64_t>(w) + 2 * M;
    const int64_t H = static_cast<int64_t>(h) + 2 * M;
    // The product is compared as double, so it cannot overflow whatever the layer's size.
    if (static_cast<double>(W) * static_cast<double>(H) >= kMaxEnlargedPixels) {
        return BuildDistanceFieldCPU(world, format, alpha, field, w, h, blur, 0, psSmooth, minHalf, nullptr, scale);
    }
    float* bigAlpha = FieldAllocPlane<float>(W, H);
    float* bigField = FieldAllocPlane<float>(W, H);
    if (bigAlpha == nullptr || bigField == nullptr) {
        FieldFree(bigAlpha);
        FieldFree(bigField);
        return BuildDistanceFieldCPU(world, format, alpha, field, w, h, blur, 0, psSmooth, minHalf, nullptr, scale);
    }

    // The enlarged coverage, zero around the layer's own, row by row on every
    // core: each row is written whole by one worker.
    const int32_t workers = PixelJobThreadCount(w, h);
    const FieldAlphaSource src{world, format, alpha, w, h};
    ParallelFor(static_cast<int32_t>(H), workers, [&](int32_t begin, int32_t end, int32_t) {
        for (int64_t y = begin; y < end; ++y) {
            float* row = bigAlpha + PlaneIndex(0, y, W);
            if (y < M || y >= M + h) {
                std::fill(row, row + W, 0.0f);
                continue;
            }
            std::fill(row, row + M, 0.0f);
            // The source is addressed in layer coordinates, hence y - M, while the row written is
            // M pixels further in.
            for (int64_t x = 0; x < w; ++x) row[M + x] = static_cast<float>(FieldAlphaAt(src, x, y - M));
            std::fill(row + M + w, row + W, 0.0f);
        }
    });
    // This has to follow the complete fill, since it reads the layer's border lines and a margin
    // that is not copied must already be 0.
    const int32_t sides =
        ReplicateBorderSides(bigAlpha, W, H, M, w, h, CurrentThreadScratch().edgeSuppress);

    // The coverage now comes from bigAlpha alone, so no world is passed. The same plane is handed
    // over as the spare and may be overwritten with smoothing data, so it must not be read as
    // coverage afterwards. If the build is refused its scratch it clears bigField, and the layer's
    // field becomes 0 through the copy below.
    const float result = BuildDistanceFieldCPU(nullptr, 0, bigAlpha, bigField, static_cast<int32_t>(W),
                                               static_cast<int32_t>(H), blur, sides, psSmooth, minHalf, bigAlpha,
                                               scale);
    // Starts at the layer's corner (M, M) and goes from rows of W to rows of w. The returned
    // maximum still covers the margin, so it can exceed every value copied here.
    CopyPlaneRows(field, w, bigField + PlaneIndex(M, M, W), W, w, h, workers);
    FieldFree(bigAlpha);
    FieldFree(bigField);
    return result;
}

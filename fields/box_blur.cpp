/*
 * Smooths a float plane by alternating a row pass into the scratch plane with a column pass back
 * out of it, once per round. Both passes share the window arithmetic of the line blur; the column
 * pass keeps one running sum for each column of its block. Within a round the column pass needs
 * the finished output of the row pass, so their order is fixed.
 */
#include "fields/box_blur.h"

#include <algorithm>
#include <cmath>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"
#include "fields/plane_rows.h"

namespace {

constexpr int32_t kColumnBlock = 64;

}  // namespace

BoxBlurPass MakeBoxBlurPass(const float* src, float* dst, int32_t w, int32_t h, double r) {
    return BoxBlurPass{src, dst, w, h, MakeBoxBlurTaps(r)};
}

void BoxBlurRowsFrac(BoxBlurPass& pass, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = pass.width;
    for (int64_t y = begin; y < end; ++y)
        BoxBlurLine(pass.src + PlaneIndex(0, y, w), pass.dst + PlaneIndex(0, y, w), w, 1, pass.taps);
}

// The line blur of BoxBlurLine, carried down 64 neighbouring columns at once so
// that every read walks along a row.
void BoxBlurColumnsFrac(BoxBlurPass& pass, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = pass.width;
    const int64_t h = pass.height;
    const BoxBlurTaps& t = pass.taps;
    const int64_t i = t.taps;
    float sums[kColumnBlock];
    for (int64_t x0 = begin; x0 < end; x0 += kColumnBlock) {
        const int64_t bw = std::min<int64_t>(kColumnBlock, end - x0);
        const float* col = pass.src + x0;
        float* out = pass.dst + x0;
        // The window of row 0 hangs over the top edge, so the first value counts i + 1 times: for
        // i = 2 the sum is 3 q0 + q1 + q2.
        for (int64_t c = 0; c < bw; ++c) sums[c] = BoxLineStartSum(col + c, w, h, i);
        for (int64_t y = 0; y < h; ++y) {
            // This row is both the far fractional tap of output y and the full tap that enters for
            // y + 1; clamping repeats the edge rows.
            const float* ahead = col + PlaneIndex(0, ClampLineIndex(y + i + 1, h), w);
            const float* behind = col + PlaneIndex(0, ClampLineIndex(y - i, h), w);
            const float* before = col + PlaneIndex(0, ClampLineIndex(y - i - 1, h), w);
            float* dst = out + PlaneIndex(0, y, w);
            for (int64_t c = 0; c < bw; ++c) {
                // The output must come before the update, which moves the sum on to row y + 1.
                dst[c] = BoxLineTap(sums[c], before[c], ahead[c], t);
                sums[c] = sums[c] + ahead[c] - behind[c];
            }
        }
    }
}

// In place is fine because the row pass writes to the scratch, never over its own input.
void BoxBlurField(const BoxBlurContext& ctx, float* plane, double r) { BoxBlurFieldFrom(ctx, plane, plane, r); }

void BoxBlurFieldFrom(const BoxBlurContext& ctx, const float* src, float* plane, double r) {
    if (src == nullptr || plane == nullptr || ctx.width <= 0 || ctx.height <= 0) return;
    // Written as !(r > 0) so that a NaN radius also ends in a plain copy.
    if (ctx.scratch == nullptr || !(r > 0.0) || ctx.rounds <= 0) {
        if (src != plane) CopyPlane(plane, src, ctx.width, ctx.height, ctx.workers);
        return;
    }
    // The first horizontal pass reads the source; every later one the plane.
    BoxBlurPass across = MakeBoxBlurPass(src, ctx.scratch, ctx.width, ctx.height, r);
    BoxBlurPass down = MakeBoxBlurPass(ctx.scratch, plane, ctx.width, ctx.height, r);
    for (int32_t round = 0; round < ctx.rounds; ++round) {
        ParallelRange(ctx.height, ctx.workers, BoxBlurRowsFrac, across);
        ParallelRange(ctx.width, ctx.workers, BoxBlurColumnsFrac, down, kColumnBlock);
        across.src = plane;
    }
}

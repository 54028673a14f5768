#include "fields/box_blur.h"

#include <algorithm>
#include <cmath>

#include "fields/field_alloc.h"
#include "fields/parallel_range.h"

namespace {

inline int64_t ClampIndex(int64_t k, int64_t n) { return k < 0 ? 0 : (k >= n ? n - 1 : k); }

constexpr int32_t kColumnBlock = 64;

// (i + 1) q[0] + q[c(1)] + ... + q[c(i)] along a line of n values spaced by
// stride. Taps past the end all repeat the last value; they are added as one
// product so that a radius far beyond the line costs no more than the line.
float StartSum(const float* q, int64_t stride, int64_t n, int64_t i) {
    float sum = static_cast<float>(i + 1) * q[0];
    const int64_t inside = std::min(i, n - 1);
    for (int64_t k = 1; k <= inside; ++k) sum += q[k * stride];
    if (i > inside) sum += static_cast<float>(i - inside) * q[(n - 1) * stride];
    return sum;
}

}  // namespace

BoxBlurPass MakeBoxBlurPass(const float* src, float* dst, int32_t w, int32_t h, double r) {
    BoxBlurPass pass{src, dst, w, h, 0, 0.0f, 1.0f};
    // Radii beyond any image are clamped to keep the tap count in range; the
    // window then already covers the whole line.
    const double rr = std::min(r, 1.0e9);
    const double taps = std::floor(rr);
    pass.taps = static_cast<int32_t>(taps);
    pass.frac = static_cast<float>(rr - taps);
    pass.weight = static_cast<float>(1.0 / (2.0 * rr + 1.0));
    return pass;
}

void BoxBlurRowsFrac(BoxBlurPass& pass, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = pass.width;
    const int64_t i = pass.taps;
    const float frac = pass.frac;
    const float weight = pass.weight;
    for (int64_t y = begin; y < end; ++y) {
        const float* q = pass.src + PlaneIndex(0, y, w);
        float* out = pass.dst + PlaneIndex(0, y, w);
        float sum = StartSum(q, 1, w, i);
        if (frac > 0.0f) {
            for (int64_t x = 0; x < w; ++x) {
                const float next = q[ClampIndex(x + i + 1, w)];
                out[x] = ((q[ClampIndex(x - i - 1, w)] + next) * frac + sum) * weight;
                sum = sum + next - q[ClampIndex(x - i, w)];
            }
        } else {
            for (int64_t x = 0; x < w; ++x) {
                out[x] = sum * weight;
                sum = sum + q[ClampIndex(x + i + 1, w)] - q[ClampIndex(x - i, w)];
            }
        }
    }
}

void BoxBlurColumnsFrac(BoxBlurPass& pass, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = pass.width;
    const int64_t h = pass.height;
    const int64_t i = pass.taps;
    const float frac = pass.frac;
    const float weight = pass.weight;
    float sums[kColumnBlock];
    for (int64_t x0 = begin; x0 < end; x0 += kColumnBlock) {
        const int64_t bw = std::min<int64_t>(kColumnBlock, end - x0);
        const float* col = pass.src + x0;
        float* out = pass.dst + x0;
        for (int64_t c = 0; c < bw; ++c) sums[c] = StartSum(col + c, w, h, i);
        for (int64_t y = 0; y < h; ++y) {
            const float* ahead = col + PlaneIndex(0, ClampIndex(y + i + 1, h), w);
            const float* behind = col + PlaneIndex(0, ClampIndex(y - i, h), w);
            float* dst = out + PlaneIndex(0, y, w);
            if (frac > 0.0f) {
                const float* before = col + PlaneIndex(0, ClampIndex(y - i - 1, h), w);
                for (int64_t c = 0; c < bw; ++c) {
                    dst[c] = ((before[c] + ahead[c]) * frac + sums[c]) * weight;
                    sums[c] = sums[c] + ahead[c] - behind[c];
                }
            } else {
                for (int64_t c = 0; c < bw; ++c) {
                    dst[c] = sums[c] * weight;
                    sums[c] = sums[c] + ahead[c] - behind[c];
                }
            }
        }
    }
}

void BoxBlurField(const BoxBlurContext& ctx, float* plane, double r) {
    if (plane == nullptr || ctx.scratch == nullptr || !(r > 0.0)) return;
    if (ctx.width <= 0 || ctx.height <= 0) return;
    BoxBlurPass across = MakeBoxBlurPass(plane, ctx.scratch, ctx.width, ctx.height, r);
    BoxBlurPass down = MakeBoxBlurPass(ctx.scratch, plane, ctx.width, ctx.height, r);
    for (int32_t round = 0; round < ctx.rounds; ++round) {
        ParallelRange(ctx.height, ctx.workers, BoxBlurRowsFrac, across);
        ParallelRange(ctx.width, ctx.workers, BoxBlurColumnsFrac, down, kColumnBlock);
    }
}

// Distance field: seeding the (padded, supersampled) plane from the glass,
// the border counts and the decision which sides the shape runs across, and
// the finishing steps (square root with border caps, sub-pixel edge, crop).
#include "fields/edt_rules.h"
#include "gpu/kernels/kernel_lang.h"

// Side bits of a plane: 1 left, 2 right, 4 top, 8 bottom.
#define VOREL_SIDE_LEFT 1
#define VOREL_SIDE_RIGHT 2
#define VOREL_SIDE_TOP 4
#define VOREL_SIDE_BOTTOM 8

// The glass coverage at (x, y) of the image, as the field reads it.
VOREL_DEVICE float GlassAlpha(const float4* glass, int w, int h, int pitch, long long x, long long y) {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return EdtCoverage(glass[y * pitch + x].w);
}

// The glass seen from the padded grid: 0 beyond a side that is not cut; past
// a cut side the border line continues.
VOREL_DEVICE float OutsideAlpha(const float4* glass, int w, int h, int pitch, int mask, long long x, long long y) {
    if ((x < 0 && !(mask & VOREL_SIDE_LEFT)) || (x >= w && !(mask & VOREL_SIDE_RIGHT)) ||
        (y < 0 && !(mask & VOREL_SIDE_TOP)) || (y >= h && !(mask & VOREL_SIDE_BOTTOM)))
        return 0.0f;
    return GlassAlpha(glass, w, h, pitch, x, y);
}

// What the sub-pixel seeding reads at sample (X, Y) of the plane sampled n
// times finer than the padded image: the padded pixel itself for n < 2, else
// the bilinear blend at the sample's own position.
struct PaddedCoverage {
    const float4* glass;
    int w, h, pitch, pad, mask, n;
    VOREL_DEVICE float operator()(long long X, long long Y) const {
        if (n < 2) return OutsideAlpha(glass, w, h, pitch, mask, X - pad, Y - pad);
        const float u = (static_cast<float>(X) + 0.5f) / static_cast<float>(n) - 0.5f;
        const float v = (static_cast<float>(Y) + 0.5f) / static_cast<float>(n) - 0.5f;
        const float u0 = floorf(u), v0 = floorf(v);
        const float fx = u - u0, fy = v - v0;
        const long long x0 = static_cast<long long>(u0) - pad, y0 = static_cast<long long>(v0) - pad;
        const float a00 = OutsideAlpha(glass, w, h, pitch, mask, x0, y0);
        const float a10 = OutsideAlpha(glass, w, h, pitch, mask, x0 + 1, y0);
        const float a01 = OutsideAlpha(glass, w, h, pitch, mask, x0, y0 + 1);
        const float a11 = OutsideAlpha(glass, w, h, pitch, mask, x0 + 1, y0 + 1);
        const float top = a00 + (a10 - a00) * fx;
        const float bottom = a01 + (a11 - a01) * fx;
        return top + (bottom - top) * fy;
    }
};

// What a plane seeded at the frame's samples reads when the glass is blocks
// of m x m samples, one per layer pixel, and the field it stands for is built
// from the layer's coverage blended between pixels: that blend at the
// sample's own point of the layer.
struct LayerBlendCoverage {
    const float4* glass;
    int w, h, pitch, pad, mask, m;
    VOREL_DEVICE float operator()(long long X, long long Y) const {
        const float u = (static_cast<float>(X - pad) + 0.5f) / static_cast<float>(m) - 0.5f;
        const float v = (static_cast<float>(Y - pad) + 0.5f) / static_cast<float>(m) - 0.5f;
        const float u0 = floorf(u), v0 = floorf(v);
        const float fx = u - u0, fy = v - v0;
        const long long x0 = static_cast<long long>(u0) * m, y0 = static_cast<long long>(v0) * m;
        const float a00 = OutsideAlpha(glass, w, h, pitch, mask, x0, y0);
        const float a10 = OutsideAlpha(glass, w, h, pitch, mask, x0 + m, y0);
        const float a01 = OutsideAlpha(glass, w, h, pitch, mask, x0, y0 + m);
        const float a11 = OutsideAlpha(glass, w, h, pitch, mask, x0 + m, y0 + m);
        const float top = a00 + (a10 - a00) * fx;
        const float bottom = a01 + (a11 - a01) * fx;
        return top + (bottom - top) * fy;
    }
};

// The cut sides the on-device decision left in word 4 of the veto record.
VOREL_DEVICE int DecidedSides(const float* rec) {
    const float v = rec[4];
    return v > 0.0f && v < 16.0f ? static_cast<int>(v) : 0;
}

VOREL_KERNEL(VorelEdtInitCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= static_cast<long long>(w) * h) return;
    const long long y = i / w, x = i - y * w;
    out[i] = EdtSeedValue(GlassAlpha(glass, w, h, pitch, x, y), false);
}

VOREL_KERNEL(VorelEdtInitPadCUDA) {
    const long long pw = static_cast<long long>(w) + 2 * pad, ph = static_cast<long long>(h) + 2 * pad;
    const long long i = GlobalIndex1D();
    if (i >= pw * ph) return;
    const long long y = i / pw, x = i - y * pw;
    out[i] = EdtSeedValue(OutsideAlpha(glass, w, h, pitch, mask, x - pad, y - pad), false);
}

VOREL_KERNEL(VorelEdtInitPadDCUDA) {
    const long long pw = static_cast<long long>(w) + 2 * pad, ph = static_cast<long long>(h) + 2 * pad;
    const long long i = GlobalIndex1D();
    if (i >= pw * ph) return;
    const long long y = i / pw, x = i - y * pw;
    out[i] = EdtSeedValue(OutsideAlpha(glass, w, h, pitch, DecidedSides(rec), x - pad, y - pad), false);
}

// With blend set the plane is at the frame's samples over glass of n x n
// blocks, one per layer pixel, and stands for a field built from the layer's
// coverage blended between pixels: each sample is seeded, as coverage seeds,
// from that blend at its own point.
VOREL_KERNEL(VorelEdtInitPadSubpxCUDA) {
    if (blend != 0) {
        const long long pw = static_cast<long long>(w) + 2 * pad, ph = static_cast<long long>(h) + 2 * pad;
        const long long i = GlobalIndex1D();
        if (i >= pw * ph) return;
        const long long y = i / pw, x = i - y * pw;
        const LayerBlendCoverage coverage{glass, w, h, pitch, pad, rec != nullptr ? DecidedSides(rec) : mask,
                                          n > 1 ? n : 1};
        out[i] = EdtSeedValue(coverage(x, y), false);
        return;
    }
    const int f = n > 1 ? n : 1;
    const long long pw = (static_cast<long long>(w) + 2 * pad) * f, ph = (static_cast<long long>(h) + 2 * pad) * f;
    const long long i = GlobalIndex1D();
    if (i >= pw * ph) return;
    const long long y = i / pw, x = i - y * pw;
    const PaddedCoverage coverage{glass, w, h, pitch, pad, rec != nullptr ? DecidedSides(rec) : mask, f};
    out[i] = EdtSeedValue(coverage(x, y), true);
}

// One thread per border pixel: left column, right column, top row, bottom
// row; each pixel above half coverage counts on its side, and the pixel one
// step inward on the side's inner line.
VOREL_KERNEL(VorelEdtBorderCountCUDA) {
    const long long i = GlobalIndex1D();
    if (w <= 0 || h <= 0 || i >= 2 * (static_cast<long long>(w) + h)) return;
    int side;
    long long x, y, ix, iy;
    if (i < h) {
        side = 0, x = 0, y = i, ix = 1, iy = y;
    } else if (i < 2LL * h) {
        side = 1, x = w - 1, y = i - h, ix = w - 2, iy = y;
    } else if (i < 2LL * h + w) {
        side = 2, x = i - 2LL * h, y = 0, ix = x, iy = 1;
    } else {
        side = 3, x = i - 2LL * h - w, y = h - 1, ix = x, iy = h - 2;
    }
    if (GlassAlpha(glass, w, h, pitch, x, y) > 0.5f) atomicAdd(&rec[side], 1.0f);
    if (ix >= 0 && ix < w && iy >= 0 && iy < h && GlassAlpha(glass, w, h, pitch, ix, iy) > 0.5f)
        atomicAdd(&rec[8 + side], 1.0f);
}

// Word 4 = the sides whose border line the shape runs across, less forbid.
// A negative tTB skips the inner-line test.
VOREL_KERNEL(VorelEdtDecideCUDA) {
    if (GlobalIndex1D() != 0) return;
    int64_t border[4], inner[4];
    for (int s = 0; s < 4; ++s) {
        border[s] = static_cast<int64_t>(rec[s]);
        inner[s] = static_cast<int64_t>(rec[8 + s]);
    }
    const int64_t tW = tTB < 0 ? -static_cast<int64_t>(tTB) : tTB;
    const int bits = EdtSidesFromCounts(border, tTB < 0 ? nullptr : inner, tW, tLR);
    rec[4] = static_cast<float>(bits & ~forbid & 15);
}

// Square root, then the cap by the distance to every side not in mask.
VOREL_DEVICE void FinalizeSample(float* d, int w, int h, int mask, long long i) {
    const long long y = i / w, x = i - y * w;
    float cap = kEdtInfinity;
    if (!(mask & VOREL_SIDE_LEFT)) cap = fminf(cap, static_cast<float>(x + 1));
    if (!(mask & VOREL_SIDE_RIGHT)) cap = fminf(cap, static_cast<float>(w - x));
    if (!(mask & VOREL_SIDE_TOP)) cap = fminf(cap, static_cast<float>(y + 1));
    if (!(mask & VOREL_SIDE_BOTTOM)) cap = fminf(cap, static_cast<float>(h - y));
    d[i] = EdtFinalValue(d[i], cap);
}

VOREL_KERNEL(VorelEdtFinalizeCUDA) {
    const long long i = GlobalIndex1D();
    if (i < static_cast<long long>(w) * h) FinalizeSample(d, w, h, mask, i);
}

// The decided sides only count when the plane reached something (word 5 > 0).
VOREL_KERNEL(VorelEdtFinalizeDCUDA) {
    const long long i = GlobalIndex1D();
    if (i < static_cast<long long>(w) * h) FinalizeSample(d, w, h, rec[5] > 0.0f ? DecidedSides(rec) : 0, i);
}

// Over the padded plane sampled n times finer: out = d pulled back where the
// foot point of a distance still lies outside the half-coverage line.
VOREL_KERNEL(VorelEdtSubpxCUDA) {
    const int f = n > 1 ? n : 1;
    const long long pw = (static_cast<long long>(w) + 2 * pad) * f, ph = (static_cast<long long>(h) + 2 * pad) * f;
    const long long i = GlobalIndex1D();
    if (i >= pw * ph) return;
    const long long y = i / pw, x = i - y * pw;
    const PaddedCoverage coverage{glass, w, h, pitch, pad, rec != nullptr ? DecidedSides(rec) : mask, f};
    out[i] = EdtSubpixelSample(d, pw, ph, x, y, coverage, t, span);
}

// out = the coverage-seeded distances taken `share` of the way from the
// refined ones (a reduced frame's field; CoverageSeedShare).
VOREL_KERNEL(VorelEdtSeedBlendCUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) out[i] = EdtSeedingBlend(refined[i], seeded[i], share);
}

VOREL_KERNEL(VorelEdtCropSSCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= static_cast<long long>(w) * h) return;
    const int f = n > 1 ? n : 1;
    const long long y = i / w, x = i - y * w;
    const long long sw = (static_cast<long long>(w) + 2 * pad) * f;
    dst[i] = EdtSupersampledValue(src, sw, (x + pad) * f + f / 2, (y + pad) * f + f / 2, f);
}

VOREL_KERNEL(VorelEdtCropCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= static_cast<long long>(w) * h) return;
    const long long y = i / w, x = i - y * w;
    dst[i] = src[(y + pad) * (static_cast<long long>(w) + 2 * pad) + x + pad];
}

// out = the largest glass alpha (out cleared first).
VOREL_KERNEL(VorelDbgAMaxCUDA) {
    const long long i = GlobalIndex1D();
    if (i >= static_cast<long long>(w) * h) return;
    const long long y = i / w, x = i - y * w;
    AtomicMaxFloat(out, glass[y * pitch + x].w);
}

// Small image stages around the distance field and the main render: the affine
// warp of a layer, supersampling up and down, the whole-pixel and fractional
// shifts of a field, and the composite over a background.
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_pixels.h"
#include "shading/composite_over.h"

// dst(x, y) = src bilinear at (a x + c y + e, b x + d y + f); neighbours
// outside src read as 0, and a point more than a pixel outside gives 0. The
// range test runs before any integer conversion, so a NaN or huge coefficient
// gives 0 as well.
VOREL_KERNEL(VorelShapeWarpCUDA) {
    int x, y;
    if (!PixelOf1D(dw, dh, &x, &y)) return;
    const float u = a * x + c * y + e, v = b * x + d * y + f;
    const float fu = floorf(u), fv = floorf(v);
    float4 r = MakeFloat4(0.0f, 0.0f, 0.0f, 0.0f);
    if (fu >= -1.0f && fv >= -1.0f && fu <= static_cast<float>(sw) && fv <= static_cast<float>(sh)) {
        const int i = static_cast<int>(fu), j = static_cast<int>(fv);
        const float4 zero = r;
        auto tap = [&](int tx, int ty) {
            return tx >= 0 && ty >= 0 && tx < sw && ty < sh ? src[PixelIndex(tx, ty, sp)] : zero;
        };
        r = Float4Bilinear(tap(i, j), tap(i + 1, j), tap(i, j + 1), tap(i + 1, j + 1), u - fu, v - fv);
    }
    dst[PixelIndex(x, y, dp)] = r;
}

// dst = src scaled by n: each sample takes the source pixel it lies in, so a
// supersampled frame shades each layer pixel's own coverage and colour over
// all its samples, as the processor shades the pixel; resolved, the glass
// covers what the processor's covers. A blend between pixels would spread
// every edge over one more layer pixel (glass a quarter covered beside a
// hard edge, the rim's samples a quarter open) and part the rim from the
// processor's by far more than anti-aliasing does.
VOREL_KERNEL(VorelSSUpsampleCUDA) {
    int x, y;
    if (n < 1 || sw <= 0 || sh <= 0 || !PixelOf2D(dw, dh, &x, &y)) return;
    const int i = x / n, j = y / n;
    dst[PixelIndex(x, y, dp)] = src[PixelIndex(i < sw ? i : sw - 1, j < sh ? j : sh - 1, sp)];
}

// dst(x, y) = the alpha-weighted mean of the n x n source pixels it covers
// that lie inside the source: transparent samples do not darken the colour,
// and a block without coverage is transparent black.
VOREL_KERNEL(VorelSSDownsampleCUDA) {
    int x, y;
    if (n < 1 || !PixelOf2D(dw, dh, &x, &y)) return;
    float A = 0.0f, r = 0.0f, g = 0.0f, bl = 0.0f;
    int count = 0;
    for (int k = 0; k < n; ++k) {
        const long long sy = static_cast<long long>(n) * y + k;
        if (sy >= sh) break;
        for (int j = 0; j < n; ++j) {
            const long long sx = static_cast<long long>(n) * x + j;
            if (sx >= sw) break;
            const float4 p = src[sy * sp + sx];
            A += p.w;
            r += p.x * p.w;
            g += p.y * p.w;
            bl += p.z * p.w;
            ++count;
        }
    }
    dst[PixelIndex(x, y, dp)] = A > 0.000001f && count > 0
                            ? MakeFloat4(r / A, g / A, bl / A, A / static_cast<float>(count))
                            : MakeFloat4(0.0f, 0.0f, 0.0f, 0.0f);
}

// Pixel (x, y) of the dw x dh target takes the ch floats of source pixel
// (x - dx, y - dy) of the w x h source, or zeros where that lies outside.
VOREL_KERNEL(VorelShiftMapCUDA) {
    int x, y;
    if (ch < 1 || !PixelOf1D(dw, dh, &x, &y)) return;
    const long long sx = static_cast<long long>(x) - dx, sy = static_cast<long long>(y) - dy;
    const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
    const long long to = PixelIndex(x, y, dw) * ch, from = (sy * w + sx) * ch;
    for (int k = 0; k < ch; ++k) dst[to + k] = inside ? src[from + k] : 0.0f;
}

// As the whole-pixel shift, at a fractional offset: the source position
// clamped to the source, bilinear over ch channels with the right and lower
// neighbours clamped to the last column and row.
VOREL_KERNEL(VorelShiftMapFracCUDA) {
    int x, y;
    if (ch < 1 || w <= 0 || h <= 0 || !PixelOf1D(dw, dh, &x, &y)) return;
    const float px = static_cast<float>(x) - dx, py = static_cast<float>(y) - dy;
    const long long to = PixelIndex(x, y, dw) * ch;
    for (int k = 0; k < ch; ++k) dst[to + k] = ClampedBilinear(src, w, h, ch, k, px, py);
}

// Each output pixel over the background pixel (x + ox, y + oy), by the rule
// the processor's composite uses, opaque from alpha 0.9999.
VOREL_KERNEL(VorelCompositeOverBgCUDA) {
    int x, y;
    if (!PixelOf1D(w, h, &x, &y)) return;
    const long long bx = static_cast<long long>(x) + ox, by = static_cast<long long>(y) + oy;
    if (bx < 0 || by < 0 || bx >= bw || by >= bh) return;
    const float4 o = out[PixelIndex(x, y, op)];
    const float4 u = bg[by * bp + bx];
    float c[4] = {o.x, o.y, o.z, o.w};
    const float under[4] = {u.x, u.y, u.z, u.w};
    CompositeOverPixel(c, under, 3, 0.9999f);
    out[PixelIndex(x, y, op)] = MakeFloat4(c[0], c[1], c[2], c[3]);
}

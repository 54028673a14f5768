// The colour samplers written once over a compile-time pixel layout. The public
// entry points (backdrop_samplers.h) check the world and the coordinates and
// pick the layout with one switch; stages that sample the same world many times
// call these directly inside one WithPixelLayout. Every function here expects a
// sampleable world and finite coordinates inside the safe range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shading/edge_addressing.h"
#include "shading/pixel_layout.h"
#include "shading/shading_math.h"

// Index k mirror-repeated into [0, n): period 2n, reflected every n.
VOREL_HOST_DEVICE inline int64_t MirrorRepeatIndex(int64_t k, int64_t n) {
    if (n <= 1) return 0;
    if (k >= 0 && k < n) return k;
    const int64_t p = 2 * n;
    if (k < 0 && k >= -n) return -1 - k;  // the common cases without a division
    if (k >= n && k < p) return p - 1 - k;
    k %= p;
    if (k < 0) k += p;
    return k >= n ? p - 1 - k : k;
}

// Index k wrapped into [0, n).
VOREL_HOST_DEVICE inline int64_t WrapIndex(int64_t k, int64_t n) {
    if (k >= 0 && k < n) return k;
    if (k < 0 && k >= -n) return k + n;  // the common cases without a division
    k %= n;
    return k < 0 ? k + n : k;
}

// Catmull-Rom (cubic convolution, a = -0.5) weights of the taps -1, 0, 1, 2.
template <typename T>
VOREL_HOST_DEVICE inline void CatmullRomWeights(T t, T w[4]) {
    const T t2 = t * t, t3 = t2 * t;
    w[0] = -T(0.5) * t3 + t2 - T(0.5) * t;
    w[1] = T(1.5) * t3 - T(2.5) * t2 + T(1);
    w[2] = -T(1.5) * t3 + T(2) * t2 + T(0.5) * t;
    w[3] = T(0.5) * t3 - T(0.5) * t2;
}

// Plain bilinear colour. When any of the four taps leaves the world every tap
// index is mirror-repeated; weights stay and are not renormalised.
template <class L, typename T>
VOREL_HOST_DEVICE inline RgbOf<T> BilinearT(const PF_EffectWorld& world, T x, T y) {
    int64_t i0 = FloorToIndex(x), j0 = FloorToIndex(y);
    const T fi = static_cast<T>(i0), fj = static_cast<T>(j0);
    const T fx = x - fi, fy = y - fj;
    const int64_t w = world.width, h = world.height;
    int64_t i1 = i0 + 1, j1 = j0 + 1;
    if (i0 < 0 || j0 < 0 || i1 >= w || j1 >= h) {
        i0 = MirrorRepeatIndex(i0, w);
        i1 = MirrorRepeatIndex(i1, w);
        j0 = MirrorRepeatIndex(j0, h);
        j1 = MirrorRepeatIndex(j1, h);
    }
    const T w00 = (T(1) - fx) * (T(1) - fy), w10 = fx * (T(1) - fy);
    const T w01 = (T(1) - fx) * fy, w11 = fx * fy;
    const uint8_t* row0 = WorldRow(world, j0);
    const uint8_t* row1 = WorldRow(world, j1);
    T r = T(0), g = T(0), b = T(0);
    auto add = [&](T wt, const uint8_t* row, int64_t i) {
        if (wt > T(0)) {
            const RawRgbOf<T> c = L::template Colour<T>(row + i * L::kBytes);
            r += wt * c.r;
            g += wt * c.g;
            b += wt * c.b;
        }
    };
    add(w00, row0, i0);
    add(w10, row0, i1);
    add(w01, row1, i0);
    add(w11, row1, i1);
    return {r / T(L::kDivisor), g / T(L::kDivisor), b / T(L::kDivisor)};
}

// Bilinear inside the world; across the border band a blend of a clamped and a
// mirrored lookup, so positions outside continue the image plausibly.
template <class L, typename T>
VOREL_HOST_DEVICE inline RgbOf<T> BilinearExtendedT(const PF_EffectWorld& world, T x, T y) {
    const T w = world.width, h = world.height;
    const T e = BorderFalloff(x, y, w, h);
    if (e <= T(0)) return BilinearT<L>(world, x, y);
    const T m = BorderMargin(w, h);
    const RgbOf<T> mirrored = BilinearT<L>(world, MirrorAtBorder(x, w, m), MirrorAtBorder(y, h, m));
    if (e >= T(1)) return mirrored;
    const RgbOf<T> c = BilinearT<L>(world, ClampSampleCoord(x, w), ClampSampleCoord(y, h));
    return {c.r + (mirrored.r - c.r) * e, c.g + (mirrored.g - c.g) * e, c.b + (mirrored.b - c.b) * e};
}

// Bilinear colour with the total weight of its taps as the coverage. A read
// whose taps leave the world reads them mirrored at its edge, as the plain
// bilinear read does, with full coverage: past its edge a backdrop continues,
// it does not thin out into black, and nothing steps where the edge is crossed.
template <class L, typename T>
VOREL_HOST_DEVICE inline RgbAOf<T> BilinearCoverageT(const PF_EffectWorld& world, T x, T y) {
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const T fi = static_cast<T>(i), fj = static_cast<T>(j);
    const T fx = x - fi, fy = y - fj;
    const T weights[4] = {(T(1) - fx) * (T(1) - fy), fx * (T(1) - fy), (T(1) - fx) * fy, fx * fy};
    for (int k = 0; k < 4; ++k) {
        const int64_t tx = i + (k & 1), ty = j + (k >> 1);
        if (weights[k] > T(0) && !(tx >= 0 && ty >= 0 && tx < world.width && ty < world.height)) {
            const RgbOf<T> c = BilinearT<L>(world, x, y);
            return {c.r, c.g, c.b, T(1)};
        }
    }
    T r = T(0), g = T(0), b = T(0), total = T(0);
    for (int k = 0; k < 4; ++k) {
        const int64_t tx = i + (k & 1), ty = j + (k >> 1);
        if (weights[k] > T(0)) {
            const RawRgbOf<T> c = L::template Colour<T>(PixelAt<L>(world, tx, ty));
            r += weights[k] * c.r;
            g += weights[k] * c.g;
            b += weights[k] * c.b;
            total += weights[k];
        }
    }
    if (total <= T(1e-9)) return {T(0), T(0), T(0), T(0)};
    const T s = total * T(L::kDivisor);
    return {r / s, g / s, b / s, total};
}

// Limit of the anti-ringing clamp: the bicubic value of a channel stays within a
// quarter of the inner taps' range beyond that range.
template <typename T>
VOREL_HOST_DEVICE inline T AntiRing(T v, T lo, T hi) {
    const T spread = T(0.25) * (hi - lo);
    return std::clamp(v, lo - spread, hi + spread);
}

// One tap of a filter at whole pixel (i, j): past the world's edge the pixel
// mirrored at the edge, as the plain bilinear read takes it.
template <class L, typename T>
VOREL_HOST_DEVICE inline RawRgbOf<T> MirroredTapT(const PF_EffectWorld& world, int64_t i, int64_t j) {
    return L::template Colour<T>(
        PixelAt<L>(world, MirrorRepeatIndex(i, world.width), MirrorRepeatIndex(j, world.height)));
}

// Catmull-Rom bicubic over the 4 x 4 taps around (x, y), limited by the inner
// 2 x 2 taps. Taps past the world's edge read the pixels mirrored at the edge,
// as the bilinear reads do, so the bicubic continues the image there rather
// than fading towards black. With gradient outputs the luminance gradient of
// the inner taps (x 0.75) is returned too.
template <class L, typename T>
VOREL_HOST_DEVICE inline RgbOf<T> BicubicClampedT(const PF_EffectWorld& world, T x, T y,
                                                  SameNumberT<T>* gradX, SameNumberT<T>* gradY) {
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const T fi = static_cast<T>(i), fj = static_cast<T>(j);
    T wx[4], wy[4];
    CatmullRomWeights(x - fi, wx);
    CatmullRomWeights(y - fj, wy);
    const int64_t w = world.width, h = world.height;
    const bool allInside = i >= 1 && j >= 1 && i + 2 < w && j + 2 < h;
    T r = T(0), g = T(0), b = T(0);
    if (allInside) {
        // Separable: each row filtered across, then the rows down.
        for (int ky = 0; ky < 4; ++ky) {
            const uint8_t* p = WorldRow(world, j - 1 + ky) + (i - 1) * L::kBytes;
            const RawRgbOf<T> c0 = L::template Colour<T>(p), c1 = L::template Colour<T>(p + L::kBytes);
            const RawRgbOf<T> c2 = L::template Colour<T>(p + 2 * L::kBytes),
                              c3 = L::template Colour<T>(p + 3 * L::kBytes);
            r += wy[ky] * (wx[0] * c0.r + wx[1] * c1.r + wx[2] * c2.r + wx[3] * c3.r);
            g += wy[ky] * (wx[0] * c0.g + wx[1] * c1.g + wx[2] * c2.g + wx[3] * c3.g);
            b += wy[ky] * (wx[0] * c0.b + wx[1] * c1.b + wx[2] * c2.b + wx[3] * c3.b);
        }
    } else {
        for (int ky = 0; ky < 4; ++ky) {
            for (int kx = 0; kx < 4; ++kx) {
                const RawRgbOf<T> c = MirroredTapT<L, T>(world, i - 1 + kx, j - 1 + ky);
                const T wt = wx[kx] * wy[ky];
                r += wt * c.r;
                g += wt * c.g;
                b += wt * c.b;
            }
        }
    }
    // The inner 2 x 2 taps: the anti-ringing range and the luminance gradient.
    // Order: (i, j), (i+1, j), (i, j+1), (i+1, j+1).
    RawRgbOf<T> inner[4];
    if (allInside) {
        const uint8_t* p0 = WorldRow(world, j) + i * L::kBytes;
        const uint8_t* p1 = WorldRow(world, j + 1) + i * L::kBytes;
        inner[0] = L::template Colour<T>(p0);
        inner[1] = L::template Colour<T>(p0 + L::kBytes);
        inner[2] = L::template Colour<T>(p1);
        inner[3] = L::template Colour<T>(p1 + L::kBytes);
    } else {
        for (int k = 0; k < 4; ++k) inner[k] = MirroredTapT<L, T>(world, i + (k & 1), j + (k >> 1));
    }
    const T lo[3] = {std::min({inner[0].r, inner[1].r, inner[2].r, inner[3].r}),
                     std::min({inner[0].g, inner[1].g, inner[2].g, inner[3].g}),
                     std::min({inner[0].b, inner[1].b, inner[2].b, inner[3].b})};
    const T hi[3] = {std::max({inner[0].r, inner[1].r, inner[2].r, inner[3].r}),
                     std::max({inner[0].g, inner[1].g, inner[2].g, inner[3].g}),
                     std::max({inner[0].b, inner[1].b, inner[2].b, inner[3].b})};
    r = AntiRing(r, lo[0], hi[0]);
    g = AntiRing(g, lo[1], hi[1]);
    b = AntiRing(b, lo[2], hi[2]);
    if (gradX != nullptr && gradY != nullptr) {
        T l[4];
        for (int k = 0; k < 4; ++k)
            l[k] = T(0.2126) * inner[k].r + T(0.7152) * inner[k].g + T(0.0722) * inner[k].b;
        *gradX = ((l[3] + l[1]) - (l[2] + l[0])) * T(0.75) / T(L::kDivisor);
        *gradY = ((l[3] + l[2]) - (l[1] + l[0])) * T(0.75) / T(L::kDivisor);
    }
    return {r / T(L::kDivisor), g / T(L::kDivisor), b / T(L::kDivisor)};
}

// Tiling Catmull-Rom bicubic at map coordinates (u, v), period 1 in both; all 16
// taps wrap around the map, and the anti-ringing limit always applies.
template <class L, typename T>
VOREL_HOST_DEVICE inline RgbOf<T> BicubicWrappedT(const PF_EffectWorld& world, T u, T v) {
    const int64_t w = world.width, h = world.height;
    const T x = static_cast<T>(w) * Fract(u), y = static_cast<T>(h) * Fract(v);
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const T fi = static_cast<T>(i), fj = static_cast<T>(j);
    T wx[4], wy[4];
    CatmullRomWeights(x - fi, wx);
    CatmullRomWeights(y - fj, wy);
    // One division per axis; the neighbours step on with a wrap.
    int64_t cols[4], rows[4];
    cols[0] = WrapIndex(i - 1, w);
    rows[0] = WrapIndex(j - 1, h);
    for (int k = 1; k < 4; ++k) {
        cols[k] = cols[k - 1] + 1 == w ? 0 : cols[k - 1] + 1;
        rows[k] = rows[k - 1] + 1 == h ? 0 : rows[k - 1] + 1;
    }
    T r = T(0), g = T(0), b = T(0);
    for (int ky = 0; ky < 4; ++ky) {
        const uint8_t* row = WorldRow(world, rows[ky]);
        const RawRgbOf<T> c0 = L::template Colour<T>(row + cols[0] * L::kBytes),
                          c1 = L::template Colour<T>(row + cols[1] * L::kBytes);
        const RawRgbOf<T> c2 = L::template Colour<T>(row + cols[2] * L::kBytes),
                          c3 = L::template Colour<T>(row + cols[3] * L::kBytes);
        r += wy[ky] * (wx[0] * c0.r + wx[1] * c1.r + wx[2] * c2.r + wx[3] * c3.r);
        g += wy[ky] * (wx[0] * c0.g + wx[1] * c1.g + wx[2] * c2.g + wx[3] * c3.g);
        b += wy[ky] * (wx[0] * c0.b + wx[1] * c1.b + wx[2] * c2.b + wx[3] * c3.b);
    }
    // Anti-ringing range of the inner 2 x 2 taps.
    const RawRgbOf<T> q00 = L::template Colour<T>(WorldRow(world, rows[1]) + cols[1] * L::kBytes);
    const RawRgbOf<T> q10 = L::template Colour<T>(WorldRow(world, rows[1]) + cols[2] * L::kBytes);
    const RawRgbOf<T> q01 = L::template Colour<T>(WorldRow(world, rows[2]) + cols[1] * L::kBytes);
    const RawRgbOf<T> q11 = L::template Colour<T>(WorldRow(world, rows[2]) + cols[2] * L::kBytes);
    const T lo[3] = {std::min({q00.r, q10.r, q01.r, q11.r}), std::min({q00.g, q10.g, q01.g, q11.g}),
                     std::min({q00.b, q10.b, q01.b, q11.b})};
    const T hi[3] = {std::max({q00.r, q10.r, q01.r, q11.r}), std::max({q00.g, q10.g, q01.g, q11.g}),
                     std::max({q00.b, q10.b, q01.b, q11.b})};
    r = AntiRing(r, lo[0], hi[0]);
    g = AntiRing(g, lo[1], hi[1]);
    b = AntiRing(b, lo[2], hi[2]);
    return {r / T(L::kDivisor), g / T(L::kDivisor), b / T(L::kDivisor)};
}

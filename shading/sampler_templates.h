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
VOREL_HOST_DEVICE inline void CatmullRomWeights(double t, double w[4]) {
    const double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// Plain bilinear colour. When any of the four taps leaves the world every tap
// index is mirror-repeated; weights stay and are not renormalised.
template <class L>
VOREL_HOST_DEVICE inline Rgb BilinearT(const PF_EffectWorld& world, double x, double y) {
    int64_t i0 = FloorToIndex(x), j0 = FloorToIndex(y);
    const double fi = static_cast<double>(i0), fj = static_cast<double>(j0);
    const double fx = x - fi, fy = y - fj;
    const int64_t w = world.width, h = world.height;
    int64_t i1 = i0 + 1, j1 = j0 + 1;
    if (i0 < 0 || j0 < 0 || i1 >= w || j1 >= h) {
        i0 = MirrorRepeatIndex(i0, w);
        i1 = MirrorRepeatIndex(i1, w);
        j0 = MirrorRepeatIndex(j0, h);
        j1 = MirrorRepeatIndex(j1, h);
    }
    const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy);
    const double w01 = (1.0 - fx) * fy, w11 = fx * fy;
    const uint8_t* row0 = WorldRow(world, j0);
    const uint8_t* row1 = WorldRow(world, j1);
    double r = 0.0, g = 0.0, b = 0.0;
    auto add = [&](double wt, const uint8_t* row, int64_t i) {
        if (wt > 0.0) {
            const RawRgb c = L::Colour(row + i * L::kBytes);
            r += wt * c.r;
            g += wt * c.g;
            b += wt * c.b;
        }
    };
    add(w00, row0, i0);
    add(w10, row0, i1);
    add(w01, row1, i0);
    add(w11, row1, i1);
    return {r / L::kDivisor, g / L::kDivisor, b / L::kDivisor};
}

// Bilinear inside the world; across the border band a blend of a clamped and a
// mirrored lookup, so positions outside continue the image plausibly.
template <class L>
VOREL_HOST_DEVICE inline Rgb BilinearExtendedT(const PF_EffectWorld& world, double x, double y) {
    const double w = world.width, h = world.height;
    const double e = BorderFalloff(x, y, w, h);
    if (e <= 0.0) return BilinearT<L>(world, x, y);
    const double m = BorderMargin(w, h);
    const Rgb mirrored = BilinearT<L>(world, MirrorAtBorder(x, w, m), MirrorAtBorder(y, h, m));
    if (e >= 1.0) return mirrored;
    const Rgb c = BilinearT<L>(world, ClampSampleCoord(x, w), ClampSampleCoord(y, h));
    return {c.r + (mirrored.r - c.r) * e, c.g + (mirrored.g - c.g) * e, c.b + (mirrored.b - c.b) * e};
}

// Bilinear over the taps inside the world only: colour normalised by the total
// weight of those taps, which is returned as the coverage.
template <class L>
VOREL_HOST_DEVICE inline RgbA BilinearCoverageT(const PF_EffectWorld& world, double x, double y) {
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const double fi = static_cast<double>(i), fj = static_cast<double>(j);
    const double fx = x - fi, fy = y - fj;
    const double weights[4] = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    double r = 0.0, g = 0.0, b = 0.0, total = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int64_t tx = i + (k & 1), ty = j + (k >> 1);
        if (weights[k] > 0.0 && tx >= 0 && ty >= 0 && tx < world.width && ty < world.height) {
            const RawRgb c = L::Colour(PixelAt<L>(world, tx, ty));
            r += weights[k] * c.r;
            g += weights[k] * c.g;
            b += weights[k] * c.b;
            total += weights[k];
        }
    }
    if (total <= 1e-9) return {0.0, 0.0, 0.0, 0.0};
    const double s = total * L::kDivisor;
    return {r / s, g / s, b / s, total};
}

// Limit of the anti-ringing clamp: the bicubic value of a channel stays within a
// quarter of the inner taps' range beyond that range.
VOREL_HOST_DEVICE inline double AntiRing(double v, double lo, double hi) {
    const double spread = 0.25 * (hi - lo);
    return std::clamp(v, lo - spread, hi + spread);
}

// Catmull-Rom bicubic over the 4 x 4 taps around (x, y); taps outside the world
// are skipped without renormalising, and the result is limited by the inner 2 x 2
// taps that were read. With gradient outputs and all four inner taps read, the
// luminance gradient of the inner taps (x 0.75) is returned too.
template <class L>
VOREL_HOST_DEVICE inline Rgb BicubicClampedT(const PF_EffectWorld& world, double x, double y,
                                             double* gradX, double* gradY) {
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const double fi = static_cast<double>(i), fj = static_cast<double>(j);
    double wx[4], wy[4];
    CatmullRomWeights(x - fi, wx);
    CatmullRomWeights(y - fj, wy);
    const int64_t w = world.width, h = world.height;
    const bool allInside = i >= 1 && j >= 1 && i + 2 < w && j + 2 < h;
    double r = 0.0, g = 0.0, b = 0.0;
    if (allInside) {
        // Separable: each row filtered across, then the rows down.
        for (int ky = 0; ky < 4; ++ky) {
            const uint8_t* p = WorldRow(world, j - 1 + ky) + (i - 1) * L::kBytes;
            const RawRgb c0 = L::Colour(p), c1 = L::Colour(p + L::kBytes);
            const RawRgb c2 = L::Colour(p + 2 * L::kBytes), c3 = L::Colour(p + 3 * L::kBytes);
            r += wy[ky] * (wx[0] * c0.r + wx[1] * c1.r + wx[2] * c2.r + wx[3] * c3.r);
            g += wy[ky] * (wx[0] * c0.g + wx[1] * c1.g + wx[2] * c2.g + wx[3] * c3.g);
            b += wy[ky] * (wx[0] * c0.b + wx[1] * c1.b + wx[2] * c2.b + wx[3] * c3.b);
        }
    } else {
        for (int ky = 0; ky < 4; ++ky) {
            const int64_t ty = j - 1 + ky;
            if (ty < 0 || ty >= h) continue;
            const uint8_t* row = WorldRow(world, ty);
            for (int kx = 0; kx < 4; ++kx) {
                const int64_t tx = i - 1 + kx;
                if (tx < 0 || tx >= w) continue;
                const RawRgb c = L::Colour(row + tx * L::kBytes);
                const double wt = wx[kx] * wy[ky];
                r += wt * c.r;
                g += wt * c.g;
                b += wt * c.b;
            }
        }
    }
    // The inner 2 x 2 taps that lie inside the world: the anti-ringing range
    // and the luminance gradient. Order: (i, j), (i+1, j), (i, j+1), (i+1, j+1).
    RawRgb inner[4];
    int innerRead = 0;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (allInside) {
        const uint8_t* p0 = WorldRow(world, j) + i * L::kBytes;
        const uint8_t* p1 = WorldRow(world, j + 1) + i * L::kBytes;
        inner[0] = L::Colour(p0);
        inner[1] = L::Colour(p0 + L::kBytes);
        inner[2] = L::Colour(p1);
        inner[3] = L::Colour(p1 + L::kBytes);
        innerRead = 4;
        lo[0] = std::min({inner[0].r, inner[1].r, inner[2].r, inner[3].r});
        lo[1] = std::min({inner[0].g, inner[1].g, inner[2].g, inner[3].g});
        lo[2] = std::min({inner[0].b, inner[1].b, inner[2].b, inner[3].b});
        hi[0] = std::max({inner[0].r, inner[1].r, inner[2].r, inner[3].r});
        hi[1] = std::max({inner[0].g, inner[1].g, inner[2].g, inner[3].g});
        hi[2] = std::max({inner[0].b, inner[1].b, inner[2].b, inner[3].b});
    } else {
        for (int k = 0; k < 4; ++k) {
            const int64_t tx = i + (k & 1), ty = j + (k >> 1);
            if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
            inner[k] = L::Colour(PixelAt<L>(world, tx, ty));
            const double c[3] = {inner[k].r, inner[k].g, inner[k].b};
            for (int ch = 0; ch < 3; ++ch) {
                lo[ch] = innerRead == 0 ? c[ch] : std::min(lo[ch], c[ch]);
                hi[ch] = innerRead == 0 ? c[ch] : std::max(hi[ch], c[ch]);
            }
            ++innerRead;
        }
    }
    if (innerRead > 0) {
        r = AntiRing(r, lo[0], hi[0]);
        g = AntiRing(g, lo[1], hi[1]);
        b = AntiRing(b, lo[2], hi[2]);
    }
    if (gradX != nullptr && gradY != nullptr) {
        *gradX = 0.0;
        *gradY = 0.0;
        if (innerRead == 4) {
            double l[4];
            for (int k = 0; k < 4; ++k) l[k] = 0.2126 * inner[k].r + 0.7152 * inner[k].g + 0.0722 * inner[k].b;
            *gradX = ((l[3] + l[1]) - (l[2] + l[0])) * 0.75 / L::kDivisor;
            *gradY = ((l[3] + l[2]) - (l[1] + l[0])) * 0.75 / L::kDivisor;
        }
    }
    return {r / L::kDivisor, g / L::kDivisor, b / L::kDivisor};
}

// Tiling Catmull-Rom bicubic at map coordinates (u, v), period 1 in both; all 16
// taps wrap around the map, and the anti-ringing limit always applies.
template <class L>
VOREL_HOST_DEVICE inline Rgb BicubicWrappedT(const PF_EffectWorld& world, double u, double v) {
    const int64_t w = world.width, h = world.height;
    const double x = static_cast<double>(w) * Fract(u), y = static_cast<double>(h) * Fract(v);
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const double fi = static_cast<double>(i), fj = static_cast<double>(j);
    double wx[4], wy[4];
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
    double r = 0.0, g = 0.0, b = 0.0;
    for (int ky = 0; ky < 4; ++ky) {
        const uint8_t* row = WorldRow(world, rows[ky]);
        const RawRgb c0 = L::Colour(row + cols[0] * L::kBytes), c1 = L::Colour(row + cols[1] * L::kBytes);
        const RawRgb c2 = L::Colour(row + cols[2] * L::kBytes), c3 = L::Colour(row + cols[3] * L::kBytes);
        r += wy[ky] * (wx[0] * c0.r + wx[1] * c1.r + wx[2] * c2.r + wx[3] * c3.r);
        g += wy[ky] * (wx[0] * c0.g + wx[1] * c1.g + wx[2] * c2.g + wx[3] * c3.g);
        b += wy[ky] * (wx[0] * c0.b + wx[1] * c1.b + wx[2] * c2.b + wx[3] * c3.b);
    }
    // Anti-ringing range of the inner 2 x 2 taps.
    const RawRgb q00 = L::Colour(WorldRow(world, rows[1]) + cols[1] * L::kBytes);
    const RawRgb q10 = L::Colour(WorldRow(world, rows[1]) + cols[2] * L::kBytes);
    const RawRgb q01 = L::Colour(WorldRow(world, rows[2]) + cols[1] * L::kBytes);
    const RawRgb q11 = L::Colour(WorldRow(world, rows[2]) + cols[2] * L::kBytes);
    const double lo[3] = {std::min({q00.r, q10.r, q01.r, q11.r}), std::min({q00.g, q10.g, q01.g, q11.g}),
                          std::min({q00.b, q10.b, q01.b, q11.b})};
    const double hi[3] = {std::max({q00.r, q10.r, q01.r, q11.r}), std::max({q00.g, q10.g, q01.g, q11.g}),
                          std::max({q00.b, q10.b, q01.b, q11.b})};
    r = AntiRing(r, lo[0], hi[0]);
    g = AntiRing(g, lo[1], hi[1]);
    b = AntiRing(b, lo[2], hi[2]);
    return {r / L::kDivisor, g / L::kDivisor, b / L::kDivisor};
}

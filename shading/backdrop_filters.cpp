/*
 * Refines background reads at fractional points, one colour channel at a time and with no state
 * kept between calls. SampleBackgroundAdaptive heads one chain: it mixes bilinear and bicubic
 * reads through SampleBackgroundFiltered and gets its smoothing direction from LumaGradientDir.
 * SharpenSampleCas changes a colour the caller has already read, so it has to follow such a read.
 * SumBilinearTaps stands apart: it tests the whole disc once and then reads the pixel bytes
 * itself.
 */
#include "shading/backdrop_filters.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"
#include "shading/backdrop_samplers.h"
#include "shading/edge_addressing.h"
#include "shading/pixel_layout.h"

namespace {

// Subtracts a share of the four neighbours from c, smaller where the range nears 0 or 2; at lo <=
// 0 or hi >= 2 the weight is 0. Example: n 0.2, s 0.8, w, e and c 0.6, k -0.2 give a = 0.25, wt =
// -0.1 and v = (0.6 - 0.22) / 0.6 = 0.633.
template <typename T>
VOREL_HOST_DEVICE T CasChannel(T c, T n, T s, T w, T e, T k) {
    const T lo = std::min({n, s, w, e, c});
    const T hi = std::max({n, s, w, e, c});
    const T a = std::clamp(std::min(lo, T(2) - hi) / std::max(hi, T(1e-4)), T(0), T(1));
    const T wt = std::sqrt(a) * k;
    T v = c;
    // With k no lower than -1/5 the divisor stays at 0.2 or above; a NaN weight fails the test and
    // keeps c.
    if (T(4) * wt + T(1) > T(1e-4)) v = ((n + s + w + e) * wt + c) / (T(4) * wt + T(1));
    return std::clamp(v, lo, hi);
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleBackgroundFiltered(const PF_EffectWorld* world, int32_t code, T x, T y,
                                                    T e) {
    const RgbOf<T> p = SampleBilinearExtended(world, code, x, y);
    if (!(e > T(0.001))) return p;
    const RgbOf<T> b = SampleBicubicClamped(world, code, x, y);
    return {(T(1) - e) * p.r + e * b.r, (T(1) - e) * p.g + e * b.g, (T(1) - e) * p.b + e * b.b};
}

template <typename T>
VOREL_HOST_DEVICE T LumaGradientDir(const PF_EffectWorld* world, int32_t code, T x, T y, T* dirX, T* dirY) {
    *dirX = T(1);
    *dirY = T(0);
    const T gx = Luma(SampleBilinearExtended(world, code, x + T(0.75), y)) -
                 Luma(SampleBilinearExtended(world, code, x - T(0.75), y));
    const T gy = Luma(SampleBilinearExtended(world, code, x, y + T(0.75))) -
                 Luma(SampleBilinearExtended(world, code, x, y - T(0.75)));
    const T g = std::sqrt(gx * gx + gy * gy);
    // The negated test also catches NaN, and the caller keeps the (1, 0) stored above. Otherwise
    // the gradient is turned by 90 degrees: gx = 0.3, gy = 0 gives (0, 1).
    if (!(g >= T(1e-4)) || !std::isfinite(g)) return T(0);
    *dirX = -gy / g;
    *dirY = gx / g;
    // The ramp starts at a luminance difference of 0.05 and is full at 0.3.
    return SmoothStep01(std::clamp((g - T(0.05)) * T(4), T(0), T(1)));
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SampleBackgroundAdaptive(const PF_EffectWorld* world, int32_t code, T x, T y,
                                                    T d) {
    if (!(d > T(1.15))) return SampleBilinearExtended(world, code, x, y);
    // The bicubic share grows from magnification 1.15 and stops at 0.7 from d = 2 on.
    const T f = T(0.7) * SmoothStep01(std::clamp((d - T(1.15)) / T(0.85), T(0), T(1)));
    const RgbOf<T> base = SampleBackgroundFiltered(world, code, x, y, f);
    T dx = T(1), dy = T(0);
    const T s = LumaGradientDir(world, code, x, y, &dx, &dy);
    // A weak edge saves the two further filtered reads.
    if (s <= T(0.02)) return base;
    const RgbOf<T> p1 = SampleBackgroundFiltered(world, code, x + T(0.5) * dx, y + T(0.5) * dy, f);
    const RgbOf<T> p2 = SampleBackgroundFiltered(world, code, x - T(0.5) * dx, y - T(0.5) * dy, f);
    // At full strength r is 0.5, so the centre keeps half and each side read gets a quarter.
    const T r = T(0.5) * s;
    return {r * (p1.r + p2.r) * T(0.5) + (T(1) - r) * base.r,
            r * (p1.g + p2.g) * T(0.5) + (T(1) - r) * base.g,
            r * (p1.b + p2.b) * T(0.5) + (T(1) - r) * base.b};
}

template <typename T>
VOREL_HOST_DEVICE void SharpenSampleCas(const PF_EffectWorld* world, int32_t code, T x, T y, T d, T e,
                                        RgbOf<T>& colour) {
    if (!(e > T(0.001)) || world == nullptr) return;
    // The floor keeps the neighbours from falling onto the centre itself, where there would be no
    // contrast to measure.
    const T s = std::max(T(0.05), d);
    const RgbOf<T> n = SampleBilinearExtended(world, code, x, y - s);
    const RgbOf<T> so = SampleBilinearExtended(world, code, x, y + s);
    const RgbOf<T> w = SampleBilinearExtended(world, code, x - s, y);
    const RgbOf<T> ea = SampleBilinearExtended(world, code, x + s, y);
    // Runs from about -1/8 for a small e to -1/5 at e = 1, the range CasChannel's divisor relies
    // on.
    const T k = -T(1) / (T(8) - T(3) * std::clamp(e, T(0), T(1)));
    colour.r = CasChannel(colour.r, n.r, so.r, w.r, ea.r, k);
    colour.g = CasChannel(colour.g, n.g, so.g, w.g, ea.g, k);
    colour.b = CasChannel(colour.b, n.b, so.b, w.b, ea.b, k);
}

template <typename T>
VOREL_HOST_DEVICE bool SumBilinearTaps(const PF_EffectWorld* world, int32_t code, T x, T y, T c, const T* tx,
                                       const T* ty, int32_t n, RgbOf<T>& sums) {
    if (code != kPixelArgb8 || !WorldSampleable(world, code) || world->width <= 2 ||
        world->height <= 2) {
        return false;
    }
    const T w = world->width, h = world->height;
    const T m = std::max(T(4), BorderMargin(w, h));
    // The extra 1 covers the right and lower pixel of each tap. With w = 100, m = 4 and c = 5, g
    // is 6 and x may run from 10 to 89.
    const T g = std::fabs(c) + T(1);
    // Written so that NaN in any of x, y or c refuses.
    if (!(x - g >= m && x + g <= w - T(1) - m && y - g >= m && y + g <= h - T(1) - m)) return false;
    using L = PixelLayout<kPixelArgb8>;
    T r = T(0), gr = T(0), b = T(0);
    for (int32_t k = 0; k < n; ++k) {
        const T px = x + c * tx[k], py = y + c * ty[k];
        const int64_t i = FloorToIndex(px), j = FloorToIndex(py);
        const T fi = static_cast<T>(i), fj = static_cast<T>(j);
        const T fx = px - fi, fy = py - fj;
        const uint8_t* row0 = WorldRow(*world, j) + i * L::kBytes;
        const uint8_t* row1 = WorldRow(*world, j + 1) + i * L::kBytes;
        const T w00 = (T(1) - fx) * (T(1) - fy), w10 = fx * (T(1) - fy);
        const T w01 = (T(1) - fx) * fy, w11 = fx * fy;
        auto add = [&](T wt, const uint8_t* p) {
            // Byte 0 is alpha and is left out. The sums are not divided by n, so each channel can
            // reach n.
            if (wt > T(0)) r += wt * p[1], gr += wt * p[2], b += wt * p[3];
        };
        add(w00, row0);
        add(w10, row0 + L::kBytes);
        add(w01, row1);
        add(w11, row1 + L::kBytes);
    }
    // Raw byte sums, scaled once.
    sums = {r / T(255), gr / T(255), b / T(255)};
    return true;
}

// The stages of this file in both number types.
#define VOREL_BACKDROP_FILTERS_STAGES(T)                                                                     \
    template RgbOf<T> SampleBackgroundFiltered<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T e); \
    template T LumaGradientDir<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T* dirX, T* dirY);    \
    template RgbOf<T> SampleBackgroundAdaptive<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T d); \
    template void SharpenSampleCas<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T d, T e,         \
                                      RgbOf<T>& colour);                                                     \
    template bool SumBilinearTaps<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T c, const T* tx,  \
                                     const T* ty, int32_t n, RgbOf<T>& sums);
// The template bodies are in this file, so other files can link only to the instantiations made
// here; a new stage needs its line in the macro.
VOREL_SHADING_NUMBER_TYPES(VOREL_BACKDROP_FILTERS_STAGES)

#include "shading/backdrop_filters.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"
#include "shading/backdrop_samplers.h"
#include "shading/edge_addressing.h"
#include "shading/pixel_layout.h"

namespace {

VOREL_HOST_DEVICE double CasChannel(double c, double n, double s, double w, double e, double k) {
    const double lo = std::min({n, s, w, e, c});
    const double hi = std::max({n, s, w, e, c});
    const double a = std::clamp(std::min(lo, 2.0 - hi) / std::max(hi, 1e-4), 0.0, 1.0);
    const double wt = std::sqrt(a) * k;
    double v = c;
    if (4.0 * wt + 1.0 > 1e-4) v = ((n + s + w + e) * wt + c) / (4.0 * wt + 1.0);
    return std::clamp(v, lo, hi);
}

}  // namespace

VOREL_STAGE Rgb SampleBackgroundFiltered(const PF_EffectWorld* world, int32_t code, double x,
                                         double y, double e) {
    const Rgb p = SampleBilinearExtended(world, code, x, y);
    if (!(e > 0.001)) return p;
    const Rgb b = SampleBicubicClamped(world, code, x, y);
    return {(1.0 - e) * p.r + e * b.r, (1.0 - e) * p.g + e * b.g, (1.0 - e) * p.b + e * b.b};
}

VOREL_STAGE double LumaGradientDir(const PF_EffectWorld* world, int32_t code, double x, double y,
                                   double* dirX, double* dirY) {
    *dirX = 1.0;
    *dirY = 0.0;
    const double gx = Luma(SampleBilinearExtended(world, code, x + 0.75, y)) -
                      Luma(SampleBilinearExtended(world, code, x - 0.75, y));
    const double gy = Luma(SampleBilinearExtended(world, code, x, y + 0.75)) -
                      Luma(SampleBilinearExtended(world, code, x, y - 0.75));
    const double g = std::sqrt(gx * gx + gy * gy);
    if (!(g >= 1e-4) || !std::isfinite(g)) return 0.0;
    *dirX = -gy / g;
    *dirY = gx / g;
    return SmoothStep01(std::clamp((g - 0.05) * 4.0, 0.0, 1.0));
}

VOREL_STAGE Rgb SampleBackgroundAdaptive(const PF_EffectWorld* world, int32_t code, double x,
                                         double y, double d) {
    if (!(d > 1.15)) return SampleBilinearExtended(world, code, x, y);
    const double f = 0.7 * SmoothStep01(std::clamp((d - 1.15) / 0.85, 0.0, 1.0));
    const Rgb base = SampleBackgroundFiltered(world, code, x, y, f);
    double dx = 1.0, dy = 0.0;
    const double s = LumaGradientDir(world, code, x, y, &dx, &dy);
    if (s <= 0.02) return base;
    const Rgb p1 = SampleBackgroundFiltered(world, code, x + 0.5 * dx, y + 0.5 * dy, f);
    const Rgb p2 = SampleBackgroundFiltered(world, code, x - 0.5 * dx, y - 0.5 * dy, f);
    const double r = 0.5 * s;
    return {r * (p1.r + p2.r) * 0.5 + (1.0 - r) * base.r, r * (p1.g + p2.g) * 0.5 + (1.0 - r) * base.g,
            r * (p1.b + p2.b) * 0.5 + (1.0 - r) * base.b};
}

VOREL_STAGE void SharpenSampleCas(const PF_EffectWorld* world, int32_t code, double x, double y,
                                  double d, double e, Rgb& colour) {
    if (!(e > 0.001) || world == nullptr) return;
    const double s = std::max(0.05, d);
    const Rgb n = SampleBilinearExtended(world, code, x, y - s);
    const Rgb so = SampleBilinearExtended(world, code, x, y + s);
    const Rgb w = SampleBilinearExtended(world, code, x - s, y);
    const Rgb ea = SampleBilinearExtended(world, code, x + s, y);
    const double k = -1.0 / (8.0 - 3.0 * std::clamp(e, 0.0, 1.0));
    colour.r = CasChannel(colour.r, n.r, so.r, w.r, ea.r, k);
    colour.g = CasChannel(colour.g, n.g, so.g, w.g, ea.g, k);
    colour.b = CasChannel(colour.b, n.b, so.b, w.b, ea.b, k);
}

VOREL_STAGE bool SumBilinearTaps(const PF_EffectWorld* world, int32_t code, double x, double y,
                                 double c, const double* tx, const double* ty, int32_t n,
                                 Rgb& sums) {
    if (code != kPixelArgb8 || !WorldSampleable(world, code) || world->width <= 2 ||
        world->height <= 2) {
        return false;
    }
    const double w = world->width, h = world->height;
    const double m = std::max(4.0, BorderMargin(w, h));
    const double g = std::fabs(c) + 1.0;
    // Written so that NaN in any of x, y or c refuses.
    if (!(x - g >= m && x + g <= w - 1.0 - m && y - g >= m && y + g <= h - 1.0 - m)) return false;
    using L = PixelLayout<kPixelArgb8>;
    double r = 0.0, gr = 0.0, b = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const double px = x + c * tx[k], py = y + c * ty[k];
        const int64_t i = FloorToIndex(px), j = FloorToIndex(py);
        const double fi = static_cast<double>(i), fj = static_cast<double>(j);
        const double fx = px - fi, fy = py - fj;
        const uint8_t* row0 = WorldRow(*world, j) + i * L::kBytes;
        const uint8_t* row1 = WorldRow(*world, j + 1) + i * L::kBytes;
        const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy);
        const double w01 = (1.0 - fx) * fy, w11 = fx * fy;
        auto add = [&](double wt, const uint8_t* p) {
            if (wt > 0.0) r += wt * p[1], gr += wt * p[2], b += wt * p[3];
        };
        add(w00, row0);
        add(w10, row0 + L::kBytes);
        add(w01, row1);
        add(w11, row1 + L::kBytes);
    }
    // Raw byte sums, scaled once.
    sums = {r / 255.0, gr / 255.0, b / 255.0};
    return true;
}

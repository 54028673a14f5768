/*
 * Computes constant tap tables in double precision: golden-angle discs, a colour ramp and Gaussian
 * dispersion weights. The functions share no state, and no set of weights is normalised to sum to
 * one.
 */
#include "shading/table_builders.h"

#include <algorithm>
#include <cmath>

#include "shading/prism.h"

double* FillGoldenDisc(double* table, int32_t n) {
    const int32_t count = std::min<int32_t>(n, 24);
    for (int32_t i = 0; i < count; ++i) {
        // Dividing by n, not the capped count, keeps only the inner points when n exceeds 24: n =
        // 48 ends at sqrt(23.5 / 48), about 0.70.
        const double r = std::sqrt((i + 0.5) / n);
        const double angle = i * 2.39996323;
        table[i] = std::cos(angle) * r;
        table[24 + i] = std::sin(angle) * r;
    }
    return table;
}

SpectrumTap EvenSpectrumTap(int32_t i, int32_t n) {
    // Needs n of at least 2; n = 1 would divide zero by zero.
    const double t = static_cast<double>(i) / (n - 1);
    const double v = 2.0 * t - 1.0;
    return SpectrumTap{t, 0.58 + 0.42 * std::cos(v * kPi / 2.0), HueToRgb(t)};
}

DispersionWeights BuildDispersionWeights() {
    DispersionWeights w{};
    for (int k = 0; k < 9; ++k) {
        // Red peaks at k = 8, green at 4, blue at 0.
        const double t = -1.0 + 0.25 * k;
        w.red[k] = std::exp(-1.35 * (t - 1.0) * (t - 1.0));
        w.green[k] = std::exp(-0.95 * t * t);
        w.blue[k] = std::exp(-1.35 * (t + 1.0) * (t + 1.0));
    }
    for (int k = 0; k < 5; ++k) {
        const double t = -1.0 + 0.5 * k;
        w.across[k] = std::exp(-1.8 * t * t);
    }
    return w;
}

DiscBlurTables BuildDiscBlurTables() {
    DiscBlurTables t{};
    const int32_t counts[4] = {16, 28, 44, 64};
    for (int s = 0; s < 4; ++s) {
        DiscTapSet& set = t.sets[s];
        set.count = counts[s];
        for (int32_t j = 0; j < set.count; ++j) {
            // f is the squared radius, so the weight is Gaussian in radius.
            const double f = (j + 0.5) / set.count;
            const double radius = std::sqrt(f), angle = j * 2.39996323;
            set.x[j] = std::cos(angle) * radius;
            set.y[j] = std::sin(angle) * radius;
            set.w[j] = std::exp(-2.3 * f);
        }
    }
    return t;
}

// How the shading's constant tables are worked out: a build tool runs these
// once (tables_gen.cpp) and writes their values as literals, so the processor
// and the GPU kernels read the same numbers from one generated header. The
// values are those the per-tap expressions give; a test holds the tables to
// these functions.
#pragma once

#include <cstdint>

#include "shading/shading_math.h"

// Fills the first min(n, 24) points of a golden-angle disc of n points (equal
// area per point): radius sqrt((i + 0.5) / n), angle i x 2.39996323, x of point
// i in slot i and its y in slot 24 + i. n <= 0 fills nothing; slots beyond the
// points are left as they are.
double* FillGoldenDisc(double* table, int32_t n);

// The records are written over their number type: the build tool works them
// out in double, and the kernels read a float copy (VOREL_NUMBER_TABLE_DEFINE).

// One tap of the prism's colour ramp.
template <typename T>
struct SpectrumTapOf {
    T t;           // i / (n - 1)
    T omega;       // 0.58 + 0.42 cos((2t - 1) pi / 2), the dispersion's tap weight
    RgbOf<T> hue;  // HueToRgb(t)
};
using SpectrumTap = SpectrumTapOf<double>;
// Tap i of an even spectrum of n taps.
SpectrumTap EvenSpectrumTap(int32_t i, int32_t n);

// The dispersion's tap weights: red, green and blue weights of the nine taps
// along the ray and the weights of the five across it.
template <typename T>
struct DispersionWeightsOf {
    T red[9], green[9], blue[9], across[5];
};
using DispersionWeights = DispersionWeightsOf<double>;
DispersionWeights BuildDispersionWeights();

// Golden-angle blur discs of 16, 28, 44 and 64 taps: (cos x radius,
// sin x radius, weight) with weight exp(-2.3 f) at f = (j + 0.5) / n.
template <typename T>
struct DiscTapSetOf {
    int32_t count;
    T x[64], y[64], w[64];
};
using DiscTapSet = DiscTapSetOf<double>;
template <typename T>
struct DiscBlurTablesOf {
    DiscTapSetOf<T> sets[4];
};
using DiscBlurTables = DiscBlurTablesOf<double>;
DiscBlurTables BuildDiscBlurTables();

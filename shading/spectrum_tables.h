// The prism's colour ramp at the fixed tap positions the kernels walk: evenly
// spaced spectra of 9, 11, 13 and 21 taps (t = i / (n - 1)) and the 24 taps of
// the frost at radical-inverse positions. Every entry is the value the per-tap
// expression gives, taken once when the library loads instead of on every tap
// of every pixel, so results stay bit for bit the same.
#pragma once

#include <cstdint>

#include "shading/shading_math.h"

struct SpectrumTap {
    double t;      // i / (n - 1)
    double omega;  // 0.58 + 0.42 cos((2t - 1) pi / 2), the dispersion's tap weight
    Rgb hue;       // HueToRgb(t)
};

// The taps of an even spectrum of n taps; null for a count without a table.
const SpectrumTap* EvenSpectrum(int32_t n);

// HueToRgb(RadicalInverse2(i)) for i < 24.
extern const Rgb (&RadicalSpectrumHues24)[24];

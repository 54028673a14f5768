// The prism's colour ramp at the fixed tap positions the kernels walk: evenly
// spaced spectra of 9, 11, 13 and 21 taps (t = i / (n - 1)) and the 24 taps of
// the frost at radical-inverse positions. Every entry is the value the per-tap
// expression gives (table_builders.h), generated at build time instead of
// worked out on every tap of every pixel, so results stay bit for bit the same.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "shading/shading_math.h"
#include "shading/shading_tables_data.h"
#include "shading/table_builders.h"

VOREL_NUMBER_TABLE_DEFINE(SpectrumTapOf, kEvenSpectrum9, [9], VOREL_EVEN_SPECTRUM_9)
VOREL_NUMBER_TABLE_DEFINE(SpectrumTapOf, kEvenSpectrum11, [11], VOREL_EVEN_SPECTRUM_11)
VOREL_NUMBER_TABLE_DEFINE(SpectrumTapOf, kEvenSpectrum13, [13], VOREL_EVEN_SPECTRUM_13)
VOREL_NUMBER_TABLE_DEFINE(SpectrumTapOf, kEvenSpectrum21, [21], VOREL_EVEN_SPECTRUM_21)

// HueToRgb(RadicalInverse2<T>(i)) for i < 24.
VOREL_NUMBER_TABLE_DEFINE(RgbOf, RadicalSpectrumHues24, [24], VOREL_RADICAL_HUES_24)

// The taps of an even spectrum of n taps; null for a count without a table.
template <typename T>
VOREL_HOST_DEVICE inline const SpectrumTapOf<T>* EvenSpectrum(int32_t n) {
    switch (n) {
        case 9: return VOREL_NUMBER_TABLE(kEvenSpectrum9, T);
        case 11: return VOREL_NUMBER_TABLE(kEvenSpectrum11, T);
        case 13: return VOREL_NUMBER_TABLE(kEvenSpectrum13, T);
        case 21: return VOREL_NUMBER_TABLE(kEvenSpectrum21, T);
        default: return nullptr;
    }
}

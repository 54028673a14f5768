#include "shading/spectrum_tables.h"

#include <cmath>

#include "shading/prism.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kEvenCounts[] = {9, 11, 13, 21};
constexpr int32_t kTables = sizeof kEvenCounts / sizeof kEvenCounts[0];

// One block, the even spectra after each other; zero until filled.
SpectrumTap g_even[kTables][21];
Rgb g_radicalHues[24];

bool FillSpectra() {
    for (int32_t k = 0; k < kTables; ++k) {
        const int32_t n = kEvenCounts[k];
        for (int32_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / (n - 1);
            const double v = 2.0 * t - 1.0;
            g_even[k][i] = SpectrumTap{t, 0.58 + 0.42 * std::cos(v * kPi / 2.0), HueToRgb(t)};
        }
    }
    for (uint32_t i = 0; i < 24; ++i) g_radicalHues[i] = HueToRgb(RadicalInverse2(i));
    return true;
}

// Filled by the library's static initialisation, before the host can call in.
[[maybe_unused]] const bool g_spectraFilled = FillSpectra();

}  // namespace

const SpectrumTap* EvenSpectrum(int32_t n) {
    for (int32_t k = 0; k < kTables; ++k) {
        if (kEvenCounts[k] == n) return g_even[k];
    }
    return nullptr;
}

const Rgb (&RadicalSpectrumHues24)[24] = g_radicalHues;

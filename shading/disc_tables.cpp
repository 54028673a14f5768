#include "shading/disc_tables.h"

#include <algorithm>
#include <cmath>

double* FillGoldenDisc(double* table, int32_t n) {
    const int32_t count = std::min<int32_t>(n, 24);
    for (int32_t i = 0; i < count; ++i) {
        const double r = std::sqrt((i + 0.5) / n);
        const double angle = i * 2.39996323;
        table[i] = std::cos(angle) * r;
        table[24 + i] = std::sin(angle) * r;
    }
    return table;
}

namespace {

// One block, the three tables after each other; zero until filled.
double g_discSamples[3][48];

bool InitDiscSamples24() { return FillGoldenDisc(g_discSamples[0], 24) != nullptr; }
bool InitDiscSamples8() { return FillGoldenDisc(g_discSamples[1], 8) != nullptr; }
bool InitDiscSamples18() { return FillGoldenDisc(g_discSamples[2], 18) != nullptr; }

// Filled by the library's static initialisation, before the host can call in.
[[maybe_unused]] const bool g_disc24Filled = InitDiscSamples24();
[[maybe_unused]] const bool g_disc8Filled = InitDiscSamples8();
[[maybe_unused]] const bool g_disc18Filled = InitDiscSamples18();

}  // namespace

const double (&DiscSamples24)[48] = g_discSamples[0];
const double (&DiscSamples8)[48] = g_discSamples[1];
const double (&DiscSamples18)[48] = g_discSamples[2];

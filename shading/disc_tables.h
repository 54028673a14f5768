// Golden-angle sample discs: points spread evenly over the unit disc (equal area
// per point), x of point i in slot i and its y in slot 24 + i.
#pragma once

#include <cstdint>

// Fills the first min(n, 24) points of a table of n points: radius
// sqrt((i + 0.5) / n), angle i x 2.39996323. n <= 0 fills nothing; slots beyond
// the points are left as they are.
double* FillGoldenDisc(double* table, int32_t n);

// The three tables of the local-lens anti-aliasing discs (24, 8 and 18 points),
// filled when the library loads and only read afterwards. Not re-centred.
extern const double (&DiscSamples24)[48];
extern const double (&DiscSamples8)[48];
extern const double (&DiscSamples18)[48];

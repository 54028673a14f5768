// Exact squared Euclidean distance transform of one line: the lower envelope
// of the parabolas y = (x - q)^2 + f[q], all in float. Values of 1e20 mark
// points with no source; they stay at or above 5e19 where nothing reaches.
#pragma once

#include <cstdint>

#include "fields/edt_rules.h"

// d[q] = min over p of (q - p)^2 + f[p]. v (n ints) and z (n + 1 floats) are
// scratch. n == 1 copies f[0]; n <= 0 does nothing. f and d may not alias.
void DistanceTransform1D(const float* f, float* d, int32_t n, int32_t* v, float* z);

// The same for a line whose values are all 0 or 1e20 (a binary seed): the
// squared distance to the nearest 0 by two scans, bit for bit what the
// envelope gives for such a line (each result is (q - p)^2 of the nearest
// source p, exact in float, or 1e20 where the line holds no source).
void BinaryDistanceTransform1D(const float* f, float* d, int32_t n);

// True when every value of the line is 0 or 1e20.
bool IsBinarySeedLine(const float* f, int32_t n);

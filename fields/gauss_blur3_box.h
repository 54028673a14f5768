// Three rounds of a fractional box blur (horizontal then vertical), close to a
// Gaussian, for the padded caustics and shadow planes. Samples outside the
// plane count as 0, so the total of a plane whose content lies at least
// 3 x ceil(radius) + 1 samples from its edges is kept.
#pragma once

#include <cstdint>

// Blurs plane (width x height) in place through scratch (same size). Each pass
// is a box of 2 radius + 1 whose two end taps weigh radius - trunc(radius),
// summed in double as a running window. Nothing happens for radius < 0.001 (or
// NaN), a missing plane or an empty size.
void GaussBlur3Box(float* plane, float* scratch, int32_t width, int32_t height, double radius);


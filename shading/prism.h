// The prism's sample spread and colour ramp.
#pragma once

#include <cstdint>

#include "shading/shading_math.h"

// Base-2 radical inverse (Van der Corput): the 32 bits of k reversed, x 2^-32.
template <typename T>
VOREL_STAGE T RadicalInverse2(uint32_t k);

// Fully saturated hue at 288 degrees x clamp(t, 0, 1): red, yellow, green, cyan,
// blue, towards magenta, never back to red. Returns the colour; its blue is the
// value the kernels also use on its own.
template <typename T>
VOREL_STAGE RgbOf<T> HueToRgb(T t);

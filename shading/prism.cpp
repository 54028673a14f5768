/*
 * Computes two independent, stateless functions for the prism: a bit-reversal sequence and a
 * piecewise linear hue ramp.
 */
#include "shading/prism.h"

#include <cmath>

template <typename T>
VOREL_HOST_DEVICE T RadicalInverse2(uint32_t k) {
    // Swapping halves, bytes, nibbles, pairs and single bits reverses the word without a loop: k =
    // 1 gives 0.5, k = 3 gives 0.75. In float the largest words round up to exactly 1.
    k = (k << 16) | (k >> 16);
    k = ((k & 0x00FF00FFu) << 8) | ((k & 0xFF00FF00u) >> 8);
    k = ((k & 0x0F0F0F0Fu) << 4) | ((k & 0xF0F0F0F0u) >> 4);
    k = ((k & 0x33333333u) << 2) | ((k & 0xCCCCCCCCu) >> 2);
    k = ((k & 0x55555555u) << 1) | ((k & 0xAAAAAAAAu) >> 1);
    return static_cast<T>(k) * T(2.3283064365386963e-10);  // 2^-32
}

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> HueToRgb(T t) {
    // Each unit of m is one 60-degree sector: t = 0.5 gives m = 2.4, x = 0.4 and the colour (0, 1,
    // 0.4).
    const T m = Clamp01(t) * T(4.8);
    const T x = T(1) - std::fabs(std::fmod(m, T(2)) - T(1));
    if (m < T(1)) return {T(1), x, T(0)};
    if (m < T(2)) return {x, T(1), T(0)};
    if (m < T(3)) return {T(0), T(1), x};
    if (m < T(4)) return {T(0), x, T(1)};
    return {x, T(0), T(1)};
}

// The stages of this file in both number types.
#define VOREL_PRISM_STAGES(T)                  \
    template T RadicalInverse2<T>(uint32_t k); \
    template RgbOf<T> HueToRgb<T>(T t);
VOREL_SHADING_NUMBER_TYPES(VOREL_PRISM_STAGES)

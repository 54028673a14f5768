#include "shading/prism.h"

#include <cmath>

VOREL_STAGE double RadicalInverse2(uint32_t k) {
    k = (k << 16) | (k >> 16);
    k = ((k & 0x00FF00FFu) << 8) | ((k & 0xFF00FF00u) >> 8);
    k = ((k & 0x0F0F0F0Fu) << 4) | ((k & 0xF0F0F0F0u) >> 4);
    k = ((k & 0x33333333u) << 2) | ((k & 0xCCCCCCCCu) >> 2);
    k = ((k & 0x55555555u) << 1) | ((k & 0xAAAAAAAAu) >> 1);
    return static_cast<double>(k) * 2.3283064365386963e-10;  // 2^-32
}

VOREL_STAGE Rgb HueToRgb(double t) {
    const double m = Clamp01(t) * 4.8;
    const double x = 1.0 - std::fabs(std::fmod(m, 2.0) - 1.0);
    if (m < 1.0) return {1.0, x, 0.0};
    if (m < 2.0) return {x, 1.0, 0.0};
    if (m < 3.0) return {0.0, 1.0, x};
    if (m < 4.0) return {0.0, x, 1.0};
    return {x, 0.0, 1.0};
}

// Writers of the shaded result into the three host pixel types. Every channel is
// clamped to [0, 1] (NaN stores 0) and stored in the pixel's A, R, G, B order;
// integer formats round to nearest. 16-bit full scale is 32768.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shading/shading_math.h"

template <class Channel>
VOREL_HOST_DEVICE inline Channel StoreChannel(double v, double fullScale) {
    return static_cast<Channel>(Clamp01(v) * fullScale + 0.5);
}

VOREL_HOST_DEVICE inline void StorePixel8(PF_Pixel8* dst, double r, double g, double b, double a) {
    dst->alpha = StoreChannel<uint8_t>(a, 255.0);
    dst->red = StoreChannel<uint8_t>(r, 255.0);
    dst->green = StoreChannel<uint8_t>(g, 255.0);
    dst->blue = StoreChannel<uint8_t>(b, 255.0);
}

VOREL_HOST_DEVICE inline void StorePixel16(PF_Pixel16* dst, double r, double g, double b,
                                           double a) {
    dst->alpha = StoreChannel<uint16_t>(a, 32768.0);
    dst->red = StoreChannel<uint16_t>(r, 32768.0);
    dst->green = StoreChannel<uint16_t>(g, 32768.0);
    dst->blue = StoreChannel<uint16_t>(b, 32768.0);
}

VOREL_HOST_DEVICE inline void StorePixelFloat(PF_PixelFloat* dst, double r, double g, double b,
                                              double a) {
    dst->alpha = static_cast<float>(Clamp01(a));
    dst->red = static_cast<float>(Clamp01(r));
    dst->green = static_cast<float>(Clamp01(g));
    dst->blue = static_cast<float>(Clamp01(b));
}

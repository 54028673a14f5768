// What differs between the depth members of both kernel families: how the
// source pixel is read and how the output pixel is written.
#pragma once

#include "platform/pf_effect.h"
#include "shading/pixel_writers.h"
#include "shading/shading_math.h"

inline constexpr RgbA kTransparentPixel{0.0, 0.0, 0.0, 0.0};

// The source colour (the host's input pixel); black when there is none.
VOREL_HOST_DEVICE inline Rgb ReadSourceColour(const PF_Pixel8* in) {
    if (in == nullptr) return {0.0, 0.0, 0.0};
    return {in->red / 255.0, in->green / 255.0, in->blue / 255.0};
}
VOREL_HOST_DEVICE inline Rgb ReadSourceColour(const PF_Pixel16* in) {
    if (in == nullptr) return {0.0, 0.0, 0.0};
    constexpr double k = 1.0 / 32768.0;
    return {in->red * k, in->green * k, in->blue * k};
}
VOREL_HOST_DEVICE inline Rgb ReadSourceColour(const PF_PixelFloat* in) {
    if (in == nullptr) return {0.0, 0.0, 0.0};
    return {in->red, in->green, in->blue};
}

VOREL_HOST_DEVICE inline void StoreOutput(PF_Pixel8* out, const RgbA& c) {
    StorePixel8(out, c.r, c.g, c.b, c.a);
}
VOREL_HOST_DEVICE inline void StoreOutput(PF_Pixel16* out, const RgbA& c) {
    StorePixel16(out, c.r, c.g, c.b, c.a);
}
VOREL_HOST_DEVICE inline void StoreOutput(PF_PixelFloat* out, const RgbA& c) {
    StorePixelFloat(out, c.r, c.g, c.b, c.a);
}

// Where a distance field reads glass coverage from: an alpha plane or a host
// world. Coverage that is NaN or infinite reads as 0, so one bad host pixel
// cannot poison the running sums and envelopes built from it.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

struct FieldAlphaSource {
    const PF_EffectWorld* world;  // read when plane is null
    int32_t format;               // PixelFormatCode of world
    const float* plane;           // width x height coverage, row-major; wins over world
    int32_t width;
    int32_t height;
};

// Coverage of one world pixel: 0 outside the world's own size or without
// pixel data. ARGB 8-bit (0 and any unknown code): byte 0 / 255; BGRA 8-bit
// (1): byte 3 / 255; ARGB 16-bit (2): word 0 / 32768; float (3): channel 0
// clamped to [0, 1].
double FieldWorldAlpha(const PF_EffectWorld* world, int32_t format, int64_t x, int64_t y);

// Coverage of sample (x, y) of the source: 0 outside width x height.
double FieldAlphaAt(const FieldAlphaSource& src, int64_t x, int64_t y);

// True when the source has something to read.
inline bool FieldAlphaPresent(const FieldAlphaSource& src) {
    return src.plane != nullptr || src.world != nullptr;
}

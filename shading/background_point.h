// Where an output pixel falls in the background layer: the kernels of both
// roads run this per pixel, from the mapping the render filled in.
#pragma once

#include "common/host_device.h"
#include "common/render_settings.h"

// Output point to background point; run per pixel by the kernels.
template <typename T>
VOREL_HOST_DEVICE inline void MapToBackground(const RenderSettingsOf<T>* rs, T x, T y, T* out_x, T* out_y) {
    if (rs == nullptr) {
        *out_x = x;
        *out_y = y;
    } else if (rs->bgMapOn != 0) {
        *out_x = rs->bgAffine[0] * x + rs->bgAffine[1] * y + rs->bgAffine[4];
        *out_y = rs->bgAffine[2] * x + rs->bgAffine[3] * y + rs->bgAffine[5];
    } else {
        *out_x = x + rs->bgOffsetX;
        *out_y = y + rs->bgOffsetY;
    }
}

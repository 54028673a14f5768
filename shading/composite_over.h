// One float pixel composited over a background pixel: the processor's
// composite of the kept input beneath a glass frame and the GPU's composite
// over the background run this one rule.
#pragma once

#include "common/host_device.h"

// c over b, both four floats with the alpha at index `alpha` and straight
// (not premultiplied) colour. c stays as it is once its alpha reaches opaque
// (or is NaN); where the two together cover nothing (1e-6 or less) c becomes
// transparent black.
VOREL_HOST_DEVICE inline void CompositeOverPixel(float* c, const float* b, int alpha, float opaque) {
    const float d = c[alpha];
    if (!(d < opaque)) return;
    const float e = (1.0f - d) * b[alpha], f = e + d;
    if (!(f > 1e-6f)) {
        for (int n = 0; n < 4; ++n) c[n] = 0.0f;
        return;
    }
    for (int n = 0; n < 4; ++n)
        if (n != alpha) c[n] = (e * b[n] + d * c[n]) / f;
    c[alpha] = f < 1.0f ? f : 1.0f;
}

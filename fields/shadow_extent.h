// The blur extent of the drop shadow. The shadow step of the field builder
// pre-blurs the glass alpha with a radius made from this extent, and the
// shading reads that plane only when its own extent equals the stored one to
// the bit; both sides therefore compute it here, with one expression.
#pragma once

#include <cmath>

#include "common/host_device.h"

// The radii of the shadow: blur r1 (blur of the coverage) and spread r2 (the
// disc), in glass pixels.
struct ShadowRadii {
    double blur;    // r1
    double spread;  // r2
};

// r1 = max(2, 72 spread + 8 thickness + 4) k and r2 = (48 spread + 10
// thickness + 6) k with k = pxs (1 when pxs <= 1e-4); above a dome inflate of
// 4 each radius beyond 2.2 x inflate keeps only 0.7 of its excess.
ShadowRadii ShadowRadiiFor(double shadowSpread, double thickness, double pxs, double domeInflate);

// max(0.35 r2 + r1, sqrt(0.82 r2^2 + r1^2)). The shading of both roads reads it.
VOREL_HOST_DEVICE inline double ShadowBlurExtent(double blur, double spread) {
    const double linear = 0.35 * spread + blur;
    const double quadratic = std::sqrt(0.82 * spread * spread + blur * blur);
    return linear > quadratic ? linear : quadratic;
}

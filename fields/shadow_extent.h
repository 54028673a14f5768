// The drop shadow's reach and the pre-blurred shadow alpha planned from it.
// The shadow step of a frame pre-blurs the glass alpha with a radius made
// from the shadow's blur extent, and the shading reads that plane only when
// its own extent equals the stored one to the bit: the processor's field
// builder, the GPU launch and the shading therefore all compute them here.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

// The radii of the shadow: blur r1 (blur of the coverage) and spread r2 (the
// disc), in glass pixels.
struct ShadowRadii {
    double blur;    // r1
    double spread;  // r2
};

// r1 = max(2, 72 spread + 8 thickness + 4) k and r2 = (48 spread + 10
// thickness + 6) k with k = pxs (1 when pxs <= 1e-4); above a dome inflate of
// 4 each radius beyond 2.2 x inflate keeps only 0.7 of its excess, since a
// tall dome would throw a shadow wider than it looks.
VOREL_HOST_DEVICE inline ShadowRadii ShadowRadiiFor(double shadowSpread, double thickness, double pxs,
                                                    double domeInflate) {
    const double k = pxs > 1e-4 ? pxs : 1.0;
    double a = (48.0 * shadowSpread + 10.0 * thickness + 6.0) * k;
    const double b0 = 72.0 * shadowSpread + 8.0 * thickness + 4.0;
    double b = (b0 > 2.0 ? b0 : 2.0) * k;
    if (domeInflate > 4.0) {
        const double c = 2.2 * domeInflate;
        if (b > c) b = c + 0.7 * (b - c);
        if (a > c) a = c + 0.7 * (a - c);
    }
    return ShadowRadii{b, a};
}

// max(0.35 r2 + r1, sqrt(0.82 r2^2 + r1^2)). The shading of both roads reads it,
// in its own number type; the plan is made in double.
template <typename T>
VOREL_HOST_DEVICE inline T ShadowBlurExtent(T blur, T spread) {
    const T linear = T(0.35) * spread + blur;
    const T quadratic = std::sqrt(T(0.82) * spread * spread + blur * blur);
    return linear > quadratic ? linear : quadratic;
}

// Blur radius of the shadow plane for an extent: trunc(0.469 extent + 0.5)
// in [1, 96] (1 for an extent that is not a number).
VOREL_HOST_DEVICE inline int32_t ShadowPlaneRadius(double extent) {
    const double d = std::trunc(0.469 * extent + 0.5);
    return static_cast<int32_t>(!(d >= 1.0) ? 1.0 : (d > 96.0 ? 96.0 : d));
}

// The shadow plane of a frame: made when the drop shadow or the caustics are
// on and the shadow is wide (spread above 8 or blur above 14 pixels) with an
// extent of at least 12; blurred with radius d = ShadowPlaneRadius(extent)
// and padded by 3d + 2 on every side, which holds the whole spread of the
// three box passes.
struct ShadowAlphaPlan {
    bool build;
    double extent;
    int32_t radius;
    int32_t pad;
};

// The plane of a blur extent (none below 12).
VOREL_HOST_DEVICE inline ShadowAlphaPlan ShadowPlaneFor(double extent) {
    if (!(extent >= 12.0)) return ShadowAlphaPlan{false, extent, 0, 0};
    const int32_t radius = ShadowPlaneRadius(extent);
    return ShadowAlphaPlan{true, extent, radius, 3 * radius + 2};
}

// The plane of a frame's settings.
VOREL_HOST_DEVICE inline ShadowAlphaPlan PlanShadowAlpha(double dropShadow, double causticsIntensity,
                                                         double shadowSpread, double thickness, double pxs,
                                                         double domeInflate) {
    const ShadowRadii r = ShadowRadiiFor(shadowSpread, thickness, pxs, domeInflate);
    const double extent = ShadowBlurExtent(r.blur, r.spread);
    const bool wanted = dropShadow > 0.001 || causticsIntensity > 0.001;
    const bool wide = r.spread > 8.0 || r.blur > 14.0;
    if (!wanted || !wide) return ShadowAlphaPlan{false, extent, 0, 0};
    return ShadowPlaneFor(extent);
}

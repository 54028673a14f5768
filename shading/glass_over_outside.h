// A pixel the glass's edge cuts, on both roads: the glass over what lies
// outside the glass there.
#pragma once

#include "common/host_device.h"
#include "shading/shading_math.h"

// The glass's pixel (straight colour, its alpha the coverage less the edge
// light's thinning) over the outside shading at the same pixel (the drop
// shadow and caustics cast onto the backdrop, straight colour and their
// alpha), each as its writer would store it. The part of the pixel the glass
// leaves uncovered, 1 - coverage, shows what the neighbouring pixel outside
// shows, so no seam of bare backdrop runs between the glass and its shadow
// or caustic; the thinned part shows the backdrop as before. The glass's
// pixel as it is where nothing is cast there or the glass covers it whole.
template <typename T>
VOREL_HOST_DEVICE inline RgbAOf<T> GlassOverOutside(const RgbAOf<T>& glass, T coverage, const RgbAOf<T>& outside) {
    const T under = (T(1) - Clamp01(coverage)) * Clamp01(outside.a);
    if (!(under > T(0))) return glass;
    const T over = Clamp01(glass.a);
    const T alpha = over + under;
    auto mix = [&](T g, T o) { return (over * Clamp01(g) + under * Clamp01(o)) / alpha; };
    return {mix(glass.r, outside.r), mix(glass.g, outside.g), mix(glass.b, outside.b), Clamp01(alpha)};
}

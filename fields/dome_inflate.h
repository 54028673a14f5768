// How high the dome is lifted for a field whose largest distance is D (taken
// as at least 4 pixels of the full-size layer: 4 x the pixel scale), and back: the GPU's main kernel is handed the inflate only
// and recovers D from it. One pair, so the processor field, the GPU field
// stage and the kernel agree.
#pragma once

#include "common/host_device.h"

VOREL_HOST_DEVICE inline double DomeInflateFor(double maxD, double smoothness, double scale = 1.0) {
    const double floor = 4.0 * scale;  // 4 pixels of the full-size layer
    const double d = maxD > floor ? maxD : floor;
    const double inflate = (0.22 * smoothness + 0.92) * d;
    return inflate > floor ? inflate : floor;
}

// The inverse. Every D that lifts the dome no higher than the floor of 4 gives
// that floor; it stands for D = 4, the processor's own floor of D, which is
// what the smallest shapes (whose largest distance is at most 4) have.
VOREL_HOST_DEVICE inline double MaxDistanceFromInflate(double inflate, double smoothness, double scale = 1.0) {
    const double floor = 4.0 * scale;
    if (!(inflate > floor)) return floor;
    const double d = inflate / (0.22 * smoothness + 0.92);
    return d < floor ? floor : d;
}

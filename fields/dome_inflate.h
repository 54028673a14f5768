// The field's largest distance D as the kernels take it, floored at 4 pixels
// of the full-size layer (4 x the pixel scale, so a reduced or supersampled
// frame floors the glass the full-size one does), and how high the dome is
// lifted for it, and back: the GPU's main kernel is handed the inflate only
// and recovers D from it. One set, so the processor field, the GPU field
// stage and the kernel agree.
#pragma once

#include "common/host_device.h"

// D taken as at least the floor.
VOREL_HOST_DEVICE inline double FlooredMaxDistance(double maxD, double scale = 1.0) {
    const double floor = 4.0 * scale;  // 4 pixels of the full-size layer
    return maxD > floor ? maxD : floor;
}

VOREL_HOST_DEVICE inline double DomeInflateFor(double maxD, double smoothness, double scale = 1.0) {
    const double floor = 4.0 * scale;
    const double inflate = (0.22 * smoothness + 0.92) * FlooredMaxDistance(maxD, scale);
    return inflate > floor ? inflate : floor;
}

// The inverse. Every D that lifts the dome no higher than the floor of 4 gives
// that floor; it stands for D = 4, the processor's own floor of D, which is
// what the smallest shapes (whose largest distance is at most 4) have.
VOREL_HOST_DEVICE inline double MaxDistanceFromInflate(double inflate, double smoothness, double scale = 1.0) {
    const double floor = 4.0 * scale;
    if (!(inflate > floor)) return floor;
    return FlooredMaxDistance(inflate / (0.22 * smoothness + 0.92), scale);
}

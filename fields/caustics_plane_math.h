// The per-sample arithmetic of the caustics plane, shared by the processor's
// plane and its GPU kernels.
#pragma once

#include <math.h>

#include "common/host_device.h"

// The rise of a dome value v toward 1 at the dome's height R: (v / R)^p,
// capped at 1; 0 at and outside the edge (and for a NaN value).
VOREL_HOST_DEVICE inline float CausticsRise(double v, double R, double p) {
    const double t = v / R;
    return t > 0.0 ? static_cast<float>(pow(t < 1.0 ? t : 1.0, p)) : 0.0f;
}

// The gain that lifts a faint plane whose brightest sample is m to 1, at most
// twelvefold; 0 when the plane is to stay as it is.
VOREL_HOST_DEVICE inline double CausticsGain(float m) {
    if (!(m > 1e-6f)) return 0.0;
    const double inverse = 1.0 / static_cast<double>(m);
    const double gain = inverse < 12.0 ? inverse : 12.0;
    return gain > 1.0 ? gain : 0.0;
}

// A sample under the gain: at most 1.
VOREL_HOST_DEVICE inline float CausticsLifted(float v, double gain) {
    const double lifted = v * gain;
    return static_cast<float>(lifted < 1.0 ? lifted : 1.0);
}

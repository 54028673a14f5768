// The per-sample arithmetic of the caustics plane, shared by the processor's
// plane and its GPU kernels.
#pragma once

#include <cmath>

#include "common/host_device.h"

// The rise of a dome value v toward 1 at the dome's height R: (v / R)^p,
// capped at 1; 0 at and outside the edge (and for a NaN value). T is double on
// the processor's plane, float in the kernels, which take R and p as floats.
template <typename T>
VOREL_HOST_DEVICE inline float CausticsRise(T v, T R, T p) {
    const T t = v / R;
    return t > T(0) ? static_cast<float>(std::pow(t < T(1) ? t : T(1), p)) : 0.0f;
}

// The gain that lifts a faint plane whose brightest sample is m to 1, at most
// twelvefold; 0 when the plane is to stay as it is.
template <typename T>
VOREL_HOST_DEVICE inline T CausticsGain(float m) {
    if (!(m > 1e-6f)) return T(0);
    const T inverse = T(1) / static_cast<T>(m);
    const T gain = inverse < T(12) ? inverse : T(12);
    return gain > T(1) ? gain : T(0);
}

// A sample under the gain: at most 1.
template <typename T>
VOREL_HOST_DEVICE inline float CausticsLifted(float v, T gain) {
    const T lifted = v * gain;
    return static_cast<float>(lifted < T(1) ? lifted : T(1));
}

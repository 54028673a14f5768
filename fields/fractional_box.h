// One fractional box pass along a line, shared by the processor's caustics and
// shadow planes and their GPU kernel: a window of 2n + 1 full taps plus the two
// next taps weighted f, divided by K = 2 radius + 1, summed in double as a
// running window. Samples outside the line count as 0.
#pragma once

#include <cstdint>

#include "common/host_device.h"

struct FractionalBox {
    int64_t n;  // full taps on each side
    double f;   // weight of the two end taps
    double K;   // divisor
};

// The pass for radius on a plane whose longer side is longest. Taps further
// out than the plane is long only ever read zeros, so a huge radius keeps its
// divisor but its window stops at the plane (which also keeps the integer
// conversion defined).
VOREL_HOST_DEVICE inline FractionalBox FractionalBoxFor(double radius, int64_t longest) {
    const double cap = static_cast<double>(longest) + 2.0;
    FractionalBox box;
    box.n = static_cast<int64_t>(radius > cap ? cap : radius);
    box.f = radius > cap ? 0.0 : radius - static_cast<double>(box.n);
    box.K = 2.0 * radius + 1.0;
    return box;
}

VOREL_HOST_DEVICE inline double LineTap(const float* in, int64_t len, int64_t stride, int64_t k) {
    return (k >= 0 && k < len) ? static_cast<double>(in[k * stride]) : 0.0;
}

// out[i * stride] for i < len from in[i * stride].
VOREL_HOST_DEVICE inline void FractionalBoxLine(const float* in, float* out, int64_t len, int64_t stride,
                                                const FractionalBox& box) {
    const int64_t n = box.n;
    double sum = 0.0;
    for (int64_t k = -n; k <= n; ++k) sum += LineTap(in, len, stride, k);
    for (int64_t i = 0; i < len; ++i) {
        const double ends = LineTap(in, len, stride, i - n - 1) + LineTap(in, len, stride, i + n + 1);
        out[i * stride] = static_cast<float>((sum + box.f * ends) / box.K);
        sum += LineTap(in, len, stride, i + n + 1) - LineTap(in, len, stride, i - n);
    }
}

// The fractional box along one line, shared by the processor field and the
// GPU blur kernels: a window of 2i + 1 full taps plus the two next taps
// weighted by the fraction of the radius, run as a running sum, the line's
// ends repeating the edge value.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

// The window of radius r: i = floor(r) full taps each side, the fraction of
// the two end taps and the divisor 1 / (2r + 1).
struct BoxBlurTaps {
    int32_t taps;
    float frac;
    float weight;
};

// Radii beyond any image are clamped to keep the tap count in range; the
// window then already covers the whole line. Callers copy for r <= 0. T is the
// radius's type: double on the processor field, float in the kernels, which
// take the radius in single precision.
template <typename T>
VOREL_HOST_DEVICE inline BoxBlurTaps MakeBoxBlurTaps(T r) {
    const T rr = r < T(1.0e9) ? r : T(1.0e9);
    const T taps = std::floor(rr);
    return BoxBlurTaps{static_cast<int32_t>(taps), static_cast<float>(rr - taps),
                       static_cast<float>(T(1) / (T(2) * rr + T(1)))};
}

VOREL_HOST_DEVICE inline int64_t ClampLineIndex(int64_t k, int64_t n) { return k < 0 ? 0 : (k >= n ? n - 1 : k); }

// (i + 1) q[0] + q[1] + ... + q[i] along a line of n values spaced by stride.
// Taps past the end all repeat the last value; they are added as one product
// so that a radius far beyond the line costs no more than the line.
VOREL_HOST_DEVICE inline float BoxLineStartSum(const float* q, int64_t stride, int64_t n, int64_t i) {
    float sum = static_cast<float>(i + 1) * q[0];
    const int64_t inside = i < n - 1 ? i : n - 1;
    for (int64_t k = 1; k <= inside; ++k) sum += q[k * stride];
    if (i > inside) sum += static_cast<float>(i - inside) * q[(n - 1) * stride];
    return sum;
}

// One output: the running sum of the full taps plus the two end taps.
VOREL_HOST_DEVICE inline float BoxLineTap(float sum, float before, float after, const BoxBlurTaps& t) {
    return t.frac > 0.0f ? ((before + after) * t.frac + sum) * t.weight : sum * t.weight;
}

// out[x * stride] for x < n from q[x * stride]; q and out must not overlap.
VOREL_HOST_DEVICE inline void BoxBlurLine(const float* q, float* out, int64_t n, int64_t stride,
                                          const BoxBlurTaps& t) {
    const int64_t i = t.taps;
    float sum = BoxLineStartSum(q, stride, n, i);
    for (int64_t x = 0; x < n; ++x) {
        const float next = q[ClampLineIndex(x + i + 1, n) * stride];
        out[x * stride] = BoxLineTap(sum, q[ClampLineIndex(x - i - 1, n) * stride], next, t);
        sum = sum + next - q[ClampLineIndex(x - i, n) * stride];
    }
}

#include "fields/distance_transform_1d.h"

#include <algorithm>

void DistanceTransform1D(const float* f, float* d, int32_t n, int32_t* v, float* z) {
    if (n <= 0) return;
    if (n == 1) {
        d[0] = f[0];
        return;
    }
    EdtEnvelopeBuild(f, n, v, z);
    EdtEnvelopeReadOut(f, v, z, 0, n, d);
}

bool IsBinarySeedLine(const float* f, int32_t n) {
    bool binary = true;
    for (int32_t q = 0; q < n; ++q) binary &= (f[q] == 0.0f) | (f[q] == kEdtInfinity);
    return binary;
}

void BinaryDistanceTransform1D(const float* f, float* d, int32_t n) {
    if (n <= 0) return;
    // Forward: squared distance to the nearest source at or before q.
    int64_t last = -1;
    for (int32_t q = 0; q < n; ++q) {
        if (f[q] == 0.0f) last = q;
        if (last < 0) {
            d[q] = kEdtInfinity;
        } else {
            const float dq = static_cast<float>(q) - static_cast<float>(last);
            d[q] = dq * dq;
        }
    }
    // Backward: the nearest source at or after q, where it is nearer.
    int64_t next = -1;
    for (int32_t q = n - 1; q >= 0; --q) {
        if (f[q] == 0.0f) next = q;
        if (next < 0) continue;
        const float dq = static_cast<float>(next) - static_cast<float>(q);
        d[q] = std::min(d[q], dq * dq);
    }
}

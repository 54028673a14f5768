#include "fields/distance_transform_1d.h"

#include <algorithm>

void DistanceTransform1D(const float* f, float* d, int32_t n, int32_t* v, float* z) {
    if (n <= 0) return;
    if (n == 1) {
        d[0] = f[0];
        return;
    }
    int32_t k = 0;
    v[0] = 0;
    z[0] = -kEdtInfinity;
    z[1] = kEdtInfinity;
    for (int32_t q = 1; q < n; ++q) {
        const float fq = f[q];
        const float qf = static_cast<float>(q);
        float s;
        for (;;) {
            const int32_t vk = v[k];
            const float vf = static_cast<float>(vk);
            // The difference form keeps the operands small: f[q] + q^2 next to
            // 1e20 would lose the small heights entirely.
            const float fv = f[vk];
            // Equal heights give 0 / (2q - 2v) = +0 exactly, so the division
            // can be skipped without changing a bit (runs of outside pixels).
            s = fq == fv ? (qf + vf) * 0.5f : (fq - fv) / (2.0f * qf - 2.0f * vf) + (qf + vf) * 0.5f;
            if (z[k] < s || k <= 0) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kEdtInfinity;
    }
    // Read-out; the parabola in use is kept in registers between changes.
    k = 0;
    float next = z[1];
    float vkf = static_cast<float>(v[0]);
    float fvk = f[v[0]];
    for (int32_t q = 0; q < n; ++q) {
        const float qf = static_cast<float>(q);
        while (qf > next) {
            ++k;
            next = z[k + 1];
            vkf = static_cast<float>(v[k]);
            fvk = f[v[k]];
        }
        const float dq = qf - vkf;
        d[q] = dq * dq + fvk;
    }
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

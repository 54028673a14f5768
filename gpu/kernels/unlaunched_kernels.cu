// Kernels that no stage of this build launches, kept in both forms because
// stages look them up: the light-transport map's reduction and dilation, and
// the local-depth plane and its grid.
#include "gpu/kernels/kernel_lang.h"
#include "shading/field_reads.h"

// dst (dw x dh) = s × the source read at (x / s, y / s), bilinear and clamped;
// 0 without a source.
VOREL_KERNEL(VorelLTDownCUDA) {
    const long long i = GlobalIndex1D();
    if (dw <= 0 || i >= static_cast<long long>(dw) * dh) return;
    float v = 0.0f;
    if (src != nullptr && sw > 0 && sh > 0 && s > 0.0f) {
        const float x = static_cast<float>(i % dw) / s, y = static_cast<float>(i / dw) / s;
        v = s * SampleFloatMapBilinear(src, sw, sh, x, y);
    }
    dst[i] = v;
}

// Values above t grow into their 3 × 3 neighbourhood's largest; the others
// stay.
VOREL_KERNEL(VorelLTDilateCUDA) {
    const long long i = GlobalIndex1D();
    if (w <= 0 || i >= static_cast<long long>(w) * h) return;
    const float v = src[i];
    if (!(v > t)) {
        dst[i] = v;
        return;
    }
    const long long x = i % w, y = i / w;
    float best = v;
    for (long long ny = y - 1; ny <= y + 1; ++ny) {
        for (long long nx = x - 1; nx <= x + 1; ++nx) {
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const float n = src[ny * w + nx];
            if (n > best) best = n;
        }
    }
    dst[i] = best;
}

// Per node of a gw x gh grid over the field (nodes every cell pixels): the
// deepest field value within steps cells around it, times depthScale.
VOREL_KERNEL(VorelLocalDGridCUDA) {
    const long long i = GlobalIndex1D();
    if (gw <= 0 || i >= static_cast<long long>(gw) * gh) return;
    const float cx = static_cast<float>(i % gw) * cell, cy = static_cast<float>(i / gw) * cell;
    const int reach = steps > 0 ? steps : 0;
    float deepest = 0.0f;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const float v = SampleFloatMapBilinear(field, w, h, cx + static_cast<float>(dx) * cell,
                                                   cy + static_cast<float>(dy) * cell);
            if (v < 1e8f && v > deepest) deepest = v;
        }
    }
    grid[i] = deepest * depthScale;
}

// One float4 per field pixel: the field scaled, the second field read at the
// same relative place (the first field where there is none), their blend,
// and the depth passed in.
VOREL_KERNEL(VorelLocalDCUDA) {
    const long long i = GlobalIndex1D();
    if (w <= 0 || i >= static_cast<long long>(w) * h) return;
    const float d = field[i];
    float d2 = d;
    if (field2 != nullptr && w2 > 0 && h2 > 0) {
        const float x = w > 1 ? static_cast<float>(i % w) * static_cast<float>(w2 - 1) / static_cast<float>(w - 1)
                              : 0.0f;
        const float y = h > 1 ? static_cast<float>(i / w) * static_cast<float>(h2 - 1) / static_cast<float>(h - 1)
                              : 0.0f;
        d2 = SampleFloatMapBilinear(field2, w2, h2, x, y);
    }
    float4 o;
    o.x = d * scale;
    o.y = d2 * scale;
    o.z = (d + (d2 - d) * blend) * scale;
    o.w = depth;
    out[i] = o;
}

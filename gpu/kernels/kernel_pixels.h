// Pixel addressing and small float4 helpers shared by the image kernels.
#pragma once

#include "gpu/kernels/kernel_lang.h"

// Pixel (x, y) of a 1-D launch over a w x h image; false past its end.
VOREL_DEVICE bool PixelOf1D(int w, int h, int* x, int* y) {
    if (w <= 0 || h <= 0) return false;
    const long long i = GlobalIndex1D();
    if (i >= static_cast<long long>(w) * h) return false;
    *x = static_cast<int>(i % w);
    *y = static_cast<int>(i / w);
    return true;
}

// Pixel (x, y) of a 2-D launch in 16 x 16 groups; false outside w x h.
VOREL_DEVICE bool PixelOf2D(int w, int h, int* x, int* y) {
    const long long px = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long py = static_cast<long long>(blockIdx.y) * blockDim.y + threadIdx.y;
    if (px >= w || py >= h) return false;
    *x = static_cast<int>(px);
    *y = static_cast<int>(py);
    return true;
}

VOREL_DEVICE long long PixelIndex(int x, int y, int pitch) { return static_cast<long long>(y) * pitch + x; }

VOREL_DEVICE float4 MakeFloat4(float x, float y, float z, float w) {
    float4 v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    return v;
}

VOREL_DEVICE float4 Float4Scaled(float4 a, float k) { return MakeFloat4(a.x * k, a.y * k, a.z * k, a.w * k); }
VOREL_DEVICE float4 Float4Sum(float4 a, float4 b) { return MakeFloat4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }

// Bilinear blend of the four neighbours of (u, v), whole pixel (i, j) at the
// top left, with weights fx, fy towards the right and lower ones.
VOREL_DEVICE float4 Float4Bilinear(float4 p00, float4 p10, float4 p01, float4 p11, float fx, float fy) {
    const float4 top = Float4Sum(Float4Scaled(p00, 1.0f - fx), Float4Scaled(p10, fx));
    const float4 bottom = Float4Sum(Float4Scaled(p01, 1.0f - fx), Float4Scaled(p11, fx));
    return Float4Sum(Float4Scaled(top, 1.0f - fy), Float4Scaled(bottom, fy));
}

// Channel k of a w x h field of ch floats per pixel, read bilinearly at (px,
// py) clamped to the field, the right and lower neighbours clamped to the last
// column and row. A NaN position reads the first pixel instead of reaching a
// conversion.
VOREL_DEVICE float ClampedBilinear(const float* f, int w, int h, int ch, int k, float px, float py) {
    px = px > 0.0f ? (px < w - 1.0f ? px : w - 1.0f) : 0.0f;
    py = py > 0.0f ? (py < h - 1.0f ? py : h - 1.0f) : 0.0f;
    const float x0 = floorf(px), y0 = floorf(py);
    const int i0 = static_cast<int>(x0), j0 = static_cast<int>(y0);
    const int i1 = i0 + 1 < w ? i0 + 1 : w - 1, j1 = j0 + 1 < h ? j0 + 1 : h - 1;
    const float fx = px - x0, fy = py - y0;
    auto at = [&](int i, int j) { return f[PixelIndex(i, j, w) * ch + k]; };
    const float top = at(i0, j0) * (1.0f - fx) + at(i1, j0) * fx;
    const float bottom = at(i0, j1) * (1.0f - fx) + at(i1, j1) * fx;
    return top * (1.0f - fy) + bottom * fy;
}

// The GPU's images as coverage sources of the shared coverage readers, and the
// ring size of the gradient normals, which scales with the frame.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "gpu/kernels/kernel_lang.h"

// Coverage as the processor reads a float pixel's alpha: clamped to [0, 1],
// NaN as none.
VOREL_HOST_DEVICE inline float CoverageOfAlpha(float a) { return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f; }

// The alpha channel of a float4 image with a row pitch in pixels.
struct Float4Coverage {
    const float4* image;
    int32_t w, h, pitch;
    VOREL_HOST_DEVICE int64_t Width() const { return w; }
    VOREL_HOST_DEVICE int64_t Height() const { return h; }
    VOREL_HOST_DEVICE float Raw(int64_t x, int64_t y) const {
        return CoverageOfAlpha(image[y * pitch + x].w);
    }
    VOREL_HOST_DEVICE float Divisor() const { return 1.0f; }
};

// A w x h plane of coverage values without row gaps.
struct FloatPlaneCoverage {
    const float* plane;
    int32_t w, h;
    VOREL_HOST_DEVICE int64_t Width() const { return w; }
    VOREL_HOST_DEVICE int64_t Height() const { return h; }
    VOREL_HOST_DEVICE float Raw(int64_t x, int64_t y) const { return CoverageOfAlpha(plane[y * w + x]); }
    VOREL_HOST_DEVICE float Divisor() const { return 1.0f; }
};

// Ring radius of the gradient normals: the thickness and smoothness reach (a
// liquid surface reaches a fixed 8 instead of the smoothness) times the
// frame's scale, truncated once, 1 to 400. In float, as the settings come: a
// reach that is whole on the processor (50 x 0.7) is whole here too, where the
// float setting worked in double would fall just short of it.
VOREL_HOST_DEVICE inline int32_t GradRingRadius(int32_t isLiquid, float thickness, float smoothness, float ratio) {
    const float reach = 50.0f * thickness + (isLiquid != 0 ? 8.0f : 100.0f * smoothness);
    const float r = reach * ratio;
    if (!(r >= 1.0f)) return 1;
    return r >= 400.0f ? 400 : static_cast<int32_t>(r);
}

// Ring count: 28 at scale 1, scaled with the frame; below full quality
// max(8, trunc(count x quality)).
VOREL_HOST_DEVICE inline int32_t GradRingCount(float quality, float ratio) {
    const float scaled = 28.0f * ratio;
    int32_t n = scaled > 0.0f ? (scaled < 1.0e6f ? static_cast<int32_t>(scaled) : 1000000) : 0;
    if (quality < 0.999f) {
        const float q = static_cast<float>(n) * quality;
        const int32_t m = q > 0.0f ? static_cast<int32_t>(q) : 0;
        n = m > 8 ? m : 8;
    }
    return n;
}

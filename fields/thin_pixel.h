// Per-pixel steps of the thin-shape refinement, shared by the processor field
// and the GPU kernels: the bilinear sampler, the ridge walk, the groove masks,
// the target radius and the blend between pre-smoothed levels.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

// The refinement's lengths are pixels of the full-size layer: at a pixel
// scale (1/2 at Half, n on a frame supersampled n times) each is that many
// of the plane's samples, so a reduced or finer frame refines the same
// stretch of glass. A box half-width rounds to whole samples, at least 1;
// at scale 1 a whole length is itself.
VOREL_HOST_DEVICE inline int32_t ThinBoxRadius(double length, double scale) {
    const int32_t r = static_cast<int32_t>(length * scale + 0.5);
    return r > 1 ? r : 1;
}

// Bilinear sample of a w x h plane at (x, y): the position is clamped into
// [0, w - 1] x [0, h - 1]; neighbours past the last row or column reuse it.
VOREL_HOST_DEVICE inline float SampleGridBilinearInline(const float* plane, int32_t w, int32_t h, float x, float y) {
    const float maxX = static_cast<float>(w - 1);
    const float maxY = static_cast<float>(h - 1);
    const float cx = x < 0.0f ? 0.0f : (x > maxX ? maxX : x);
    const float cy = y < 0.0f ? 0.0f : (y > maxY ? maxY : y);
    const int64_t x0 = static_cast<int64_t>(std::floor(cx));
    const int64_t y0 = static_cast<int64_t>(std::floor(cy));
    const int64_t x1 = x0 + 1 < w ? x0 + 1 : w - 1;
    const int64_t y1 = y0 + 1 < h ? y0 + 1 : h - 1;
    const float fx = cx - static_cast<float>(x0);
    const float fy = cy - static_cast<float>(y0);
    const float* row0 = plane + y0 * static_cast<int64_t>(w);
    const float* row1 = plane + y1 * static_cast<int64_t>(w);
    const float top = row0[x0] + (row0[x1] - row0[x0]) * fx;
    const float bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
    return top + (bottom - top) * fy;
}

// The height of the ridge that inside pixel (x, y) of the field K belongs to
// (about half the local thickness): from the pixel, walk along the unit
// gradient (central differences, neighbours clamped; fixed for the walk) with
// the first step s0, each further step max(s0, decay * v), at most `steps`
// steps, while the value v reached rises by more than `rise`. Outside pixels
// (K <= 0) give 0; a gradient shorter than 0.2, or no steps, gives K itself.
VOREL_HOST_DEVICE inline float ThinRidgeHeight(const float* K, int32_t w, int32_t h, int64_t x, int64_t y, float s0,
                                               int32_t steps, float rise, float decay) {
    const int64_t row = y * static_cast<int64_t>(w);
    float best = K[row + x];
    if (!(best > 0.0f)) return 0.0f;
    const int64_t left = x > 0 ? x - 1 : 0;
    const int64_t right = x + 1 < w ? x + 1 : w - 1;
    const int64_t up = y > 0 ? y - 1 : 0;
    const int64_t down = y + 1 < h ? y + 1 : h - 1;
    // Samples at whole-pixel offsets are the clamped grid values themselves
    // (the interpolation weights are exactly 0).
    const float gx = (K[row + right] - K[row + left]) * 0.5f;
    const float gy = (K[down * w + x] - K[up * w + x]) * 0.5f;
    const float m = std::sqrt(gx * gx + gy * gy);
    if (!(m >= 0.2f) || steps < 1) return best;
    const float ux = gx / m;
    const float uy = gy / m;
    const float maxX = static_cast<float>(w - 1);
    const float maxY = static_cast<float>(h - 1);
    float px = static_cast<float>(x);
    float py = static_cast<float>(y);
    float step = s0;
    for (int32_t k = 0; k < steps; ++k) {
        px = px + step * ux;
        py = py + step * uy;
        px = px < 0.0f ? 0.0f : (px > maxX ? maxX : px);
        py = py < 0.0f ? 0.0f : (py > maxY ? maxY : py);
        const float v = SampleGridBilinearInline(K, w, h, px, py);
        if (v <= best + rise) break;
        best = v;
        const float next = decay * v;
        step = next > s0 ? next : s0;
    }
    return best;
}

// The groove masks' combinations: mode 0 marks pixels where both a and b are
// at most 0, mode 1 where both are above 0; any other mode keeps the larger
// of the old value and b.
VOREL_HOST_DEVICE inline float MaskComboValue(float a, float b, float old, int32_t mode) {
    switch (mode) {
        case 0: return (a <= 0.0f && b <= 0.0f) ? 1.0f : 0.0f;
        case 1: return (a > 0.0f && b > 0.0f) ? 1.0f : 0.0f;
        default: return old > b ? old : b;
    }
}

// The target smoothing radius of an inside pixel: k times its ridge height,
// or the smallest radius beside a groove (groove > 0.5), kept within
// [rMin, br]. Outside pixels (d <= 0) get 0.
VOREL_HOST_DEVICE inline float ThinTargetRadius(float d, float ridge, float groove, float k, float rMin, float br) {
    if (!(d > 0.0f)) return 0.0f;
    const float wanted = groove > 0.5f ? rMin : k * ridge;
    const float low = wanted > rMin ? wanted : rMin;
    return low < br ? low : br;
}

// Inside pixels keep their own radius; outside pixels near the shape take the
// spread radius, the rest the fallback.
VOREL_HOST_DEVICE inline float CombineRadius(float d, float own, float spread, float fallback) {
    return d > 0.0f ? own : (spread > 0.0f ? spread : fallback);
}

// The bracket of radius r among the level radii radii[0 .. count]: -1 when r
// is at or below radii[0] (the finest level stands alone), otherwise the j
// below count whose radii[j] .. radii[j + 1] hold it (count - 1 at most).
// T is the type of the radii: double on the processor field, float in the
// kernel, whose radii come in single precision.
template <typename T>
VOREL_HOST_DEVICE inline int32_t ThinLevelBracket(float r, const T* radii, int32_t count) {
    if (static_cast<float>(radii[0]) >= r) return -1;
    int32_t j = 0;
    while (j < count - 1 && r >= static_cast<float>(radii[j + 1])) ++j;
    return j;
}

// The blend of bracket j at radius r, linear in log radius between lo (the
// level of radius radii[j], logarithm lnRadii[j]) and hi (radii[j + 1]).
template <typename T>
VOREL_HOST_DEVICE inline float BlendThinPair(float r, float lo, float hi, const T* lnRadii, int32_t j) {
    const T lr = static_cast<T>(r) > T(0.001) ? static_cast<T>(r) : T(0.001);
    const T span = lnRadii[j + 1] - lnRadii[j];
    T t = (std::log(lr) - lnRadii[j]) / (span > T(1e-4) ? span : T(1e-4));
    t = t < T(0) ? T(0) : (t > T(1) ? T(1) : t);
    return static_cast<float>(static_cast<T>(lo) * (T(1) - t) + static_cast<T>(hi) * t);
}

// The levels of the blend: values[j] is the field smoothed with radii[j] for
// j < count, values[count] the fully smoothed field (radius radii[count]);
// lnRadii holds their logarithms. A radius r at or below radii[0] takes
// values[0]; otherwise the two levels whose radii bracket r blend linearly in
// log radius. The caller keeps values[count] where r >= radii[count].
template <typename T>
VOREL_HOST_DEVICE inline float BlendThinLevels(float r, const float* values, const T* radii, const T* lnRadii,
                                               int32_t count) {
    const int32_t j = ThinLevelBracket(r, radii, count);
    if (j < 0) return values[0];
    return BlendThinPair(r, values[j], values[j + 1], lnRadii, j);
}

// Reads of the background pre-blur stack that the geometry fields build: level k
// is the background blurred by about bgPyramidRadius / 4^k (level 0 the most
// blurred), four floats per pixel (red, green, blue, alpha), levels one after another.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/edge_addressing.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

// Bilinear read of one level (clamped to the stack); a read past the plane's
// edge reads the edge. Colour divided by the blurred alpha, returned in .a.
template <typename T>
VOREL_STAGE RgbAOf<T> SampleBlurLevel(const RenderSettingsOf<T>& rs, int32_t level, T x, T y);

// Read between the two levels whose blur matches the footprint radius: level
// log4(F / footprint), interpolated linearly between whole levels.
template <typename T>
VOREL_STAGE RgbAOf<T> SampleBlurStack(const RenderSettingsOf<T>& rs, T footprint, T x, T y);

// The level choice of one footprint, for the taps of a pixel that share it:
// worked out once, then each tap reads with SampleBlurStackAt exactly what
// SampleBlurStack would.
template <typename T>
struct BlurStackLevelsOf {
    int32_t level;   // the sharper of the two levels read
    T frac;          // weight of the next level
    bool between;    // read the next level too
};
using BlurStackLevels = BlurStackLevelsOf<double>;
template <typename T>
VOREL_STAGE BlurStackLevelsOf<T> BlurStackLevelsFor(const RenderSettingsOf<T>& rs, T footprint);
template <typename T>
VOREL_STAGE RgbAOf<T> SampleBlurStackAt(const RenderSettingsOf<T>& rs, const BlurStackLevelsOf<T>& levels,
                                        T x, T y);

// Where one bilinear read of the stack lands, the same on every level: the
// top-left of its 2 x 2 pixels as an offset in floats into a level, their
// weights and which of them lie on the plane (a read past the plane's edge is
// moved onto the edge, so only a pixel of weight 0 there lies off it).
template <typename T>
struct BlurStackTapOf {
    int64_t offset;
    T weights[4];       // top-left, top-right, bottom-left, bottom-right
    uint32_t onPlane;   // bit t: pixel t lies on the plane; 0: the read is zero
};
using BlurStackTap = BlurStackTapOf<double>;

template <typename T>
VOREL_HOST_DEVICE inline BlurStackTapOf<T> LocateBlurStackTap(const RenderSettingsOf<T>& rs, T x, T y) {
    BlurStackTapOf<T> tap{0, {T(0), T(0), T(0), T(0)}, 0u};
    const int64_t w = rs.bgPyramidW, h = rs.bgPyramidH;
    if (rs.bgPyramid == nullptr || w <= 0 || h <= 0 || rs.bgPyramidLevels <= 0) return tap;
    if (!SafeSampleCoords(x, y)) return tap;
    // A read past the plane's edge sees the edge: the background continues
    // there, it does not fade out.
    x = x < T(0) ? T(0) : (x > static_cast<T>(w - 1) ? static_cast<T>(w - 1) : x);
    y = y < T(0) ? T(0) : (y > static_cast<T>(h - 1) ? static_cast<T>(h - 1) : y);
    const int64_t i = FloorToIndex(x), j = FloorToIndex(y);
    const T fi = static_cast<T>(i), fj = static_cast<T>(j);
    const T fx = x - fi, fy = y - fj;
    tap.weights[0] = (T(1) - fx) * (T(1) - fy);
    tap.weights[1] = fx * (T(1) - fy);
    tap.weights[2] = (T(1) - fx) * fy;
    tap.weights[3] = fx * fy;
    tap.offset = (j * w + i) * 4;
    for (int t = 0; t < 4; ++t) {
        const int64_t tx = i + (t & 1), ty = j + (t >> 1);
        if (tx >= 0 && ty >= 0 && tx < w && ty < h) tap.onPlane |= 1u << t;
    }
    return tap;
}

// Level k of the stack, k clamped to the levels there are.
template <typename T>
VOREL_HOST_DEVICE inline const float* BlurStackLevelPlane(const RenderSettingsOf<T>& rs, int32_t level) {
    const int64_t last = rs.bgPyramidLevels - 1;
    const int64_t k = level < 0 ? 0 : (level > last ? last : level);
    return rs.bgPyramid + k * int64_t{rs.bgPyramidW} * rs.bgPyramidH * 4;
}

// The floats of pixel t of a located read, from the start of a level.
template <typename T>
VOREL_HOST_DEVICE inline int64_t BlurStackPixelOffset(const RenderSettingsOf<T>& rs,
                                                      const BlurStackTapOf<T>& tap, int t) {
    return tap.offset + (t >> 1) * int64_t{rs.bgPyramidW} * 4 + (t & 1) * 4;
}

// One level of a located read: the weighted sum of its pixels on the plane,
// colour divided by the blurred alpha, which is returned in .a.
template <typename T>
VOREL_HOST_DEVICE inline RgbAOf<T> ReadBlurStackLevel(const RenderSettingsOf<T>& rs, const float* plane,
                                                      const BlurStackTapOf<T>& tap) {
    T r = T(0), g = T(0), b = T(0), a = T(0);
    for (int t = 0; t < 4; ++t) {
        if ((tap.onPlane & (1u << t)) == 0) continue;
        const float* p = plane + BlurStackPixelOffset(rs, tap, t);
        r += tap.weights[t] * p[0];
        g += tap.weights[t] * p[1];
        b += tap.weights[t] * p[2];
        a += tap.weights[t] * p[3];
    }
    if (a > T(1e-6)) return {r / a, g / a, b / a, a};
    return {r, g, b, a};
}

// SampleBlurStackAt at a located point.
template <typename T>
VOREL_HOST_DEVICE inline RgbAOf<T> SampleBlurStackTap(const RenderSettingsOf<T>& rs,
                                                      const BlurStackLevelsOf<T>& levels,
                                                      const BlurStackTapOf<T>& tap) {
    if (tap.onPlane == 0u) return {0, 0, 0, 0};
    const RgbAOf<T> a = ReadBlurStackLevel(rs, BlurStackLevelPlane(rs, levels.level), tap);
    if (!levels.between) return a;
    const RgbAOf<T> b = ReadBlurStackLevel(rs, BlurStackLevelPlane(rs, levels.level + 1), tap);
    const T frac = levels.frac;
    return {a.r + (b.r - a.r) * frac, a.g + (b.g - a.g) * frac, a.b + (b.b - a.b) * frac,
            a.a + (b.a - a.a) * frac};
}

// Asks the processor's caches for the pixels a located read will take from the
// levels it reads; changes nothing else.
template <typename T>
VOREL_HOST_DEVICE inline void PrefetchBlurStackTap(const RenderSettingsOf<T>& rs,
                                                   const BlurStackLevelsOf<T>& levels,
                                                   const BlurStackTapOf<T>& tap) {
#if !defined(__CUDA_ARCH__)
    if (tap.onPlane != 15u) return;
    for (int32_t k = 0; k < (levels.between ? 2 : 1); ++k) {
        const float* plane = BlurStackLevelPlane(rs, levels.level + k);
        // Each row's pair of pixels spans 32 bytes and may cross a cache line.
        for (int t = 0; t < 4; t += 2) {
            const float* p = plane + BlurStackPixelOffset(rs, tap, t);
            __builtin_prefetch(p);
            __builtin_prefetch(p + 7);
        }
    }
#else
    (void)rs;
    (void)levels;
    (void)tap;
#endif
}

// The n taps of one pixel at the points point(i), handed in order to
// use(i, read). On the processor every point is located and its pixels asked
// for before the first read, so the taps wait on memory together rather than
// one after another; a device runs them one by one.
template <int32_t N, class Point, class Use, typename T>
VOREL_HOST_DEVICE inline void ReadBlurStackTaps(const RenderSettingsOf<T>& rs,
                                                const BlurStackLevelsOf<T>& levels, Point point, Use use) {
#if defined(__CUDA_ARCH__)
    for (int32_t i = 0; i < N; ++i) {
        const Vec2Of<T> q = point(i);
        use(i, SampleBlurStackAt(rs, levels, q.x, q.y));
    }
#else
    BlurStackTapOf<T> taps[N];
    for (int32_t i = 0; i < N; ++i) {
        const Vec2Of<T> q = point(i);
        taps[i] = LocateBlurStackTap(rs, q.x, q.y);
        PrefetchBlurStackTap(rs, levels, taps[i]);
    }
    for (int32_t i = 0; i < N; ++i) use(i, SampleBlurStackTap(rs, levels, taps[i]));
#endif
}

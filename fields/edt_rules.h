// The arithmetic of the exact distance field that the processor passes and
// the GPU kernels share: the lower envelope of one line, the seed of a
// coverage value, the square root with its border cap, the side rule of the
// border lines and the sub-pixel pull-back. One copy, so both roads give the
// same bits for the same inputs.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/coverage_levels.h"
#include "common/host_device.h"

// Squared value of a point no source reaches, and the level from which a
// finished squared value still counts as unreached.
constexpr float kEdtInfinity = 1e20f;
constexpr float kEdtInfinityLimit = 5e19f;

// The lower envelope of the parabolas y = (x - p)^2 + f[p] over f[0..n): the
// positions of the parabolas on it in v (n ints) and their boundaries in z
// (n + 1 floats). Returns the index of the last parabola. n >= 1. The line
// starts at position origin of a longer line: the boundaries are computed in
// the longer line's positions, so that a window of a row rounds its
// boundaries as the whole row does.
VOREL_HOST_DEVICE inline int32_t EdtEnvelopeBuild(const float* f, int32_t n, int32_t* v, float* z,
                                                  int32_t origin = 0) {
    int32_t k = 0;
    v[0] = 0;
    z[0] = -kEdtInfinity;
    z[1] = kEdtInfinity;
    for (int32_t q = 1; q < n; ++q) {
        const float fq = f[q];
        const float qf = static_cast<float>(origin + q);
        float s;
        for (;;) {
            const int32_t vk = v[k];
            const float vf = static_cast<float>(origin + vk);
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
    return k;
}

// The envelope read at increasing positions: store(q, value) takes its
// value at position at(q) for begin <= q < end (positions and origin as given
// to EdtEnvelopeBuild).
template <typename At, typename Store>
VOREL_HOST_DEVICE inline void EdtEnvelopeReadOutAt(const float* f, const int32_t* v, const float* z, int32_t begin,
                                                   int32_t end, const At& at, const Store& store, int32_t origin = 0) {
    int32_t k = 0;
    float next = z[1];
    float vkf = static_cast<float>(origin + v[0]);
    float fvk = f[v[0]];
    for (int32_t q = begin; q < end; ++q) {
        const float qf = at(q);
        while (qf > next) {
            ++k;
            next = z[k + 1];
            vkf = static_cast<float>(origin + v[k]);
            fvk = f[v[k]];
        }
        const float dq = qf - vkf;
        store(q, dq * dq + fvk);
    }
}

// d[q] = the envelope's value at q for begin <= q < end (d indexed like f;
// origin as given to EdtEnvelopeBuild).
VOREL_HOST_DEVICE inline void EdtEnvelopeReadOut(const float* f, const int32_t* v, const float* z, int32_t begin,
                                                 int32_t end, float* d, int32_t origin = 0) {
    EdtEnvelopeReadOutAt(
        f, v, z, begin, end, [origin](int32_t q) { return static_cast<float>(origin + q); },
        [d](int32_t q, float value) { d[q] = value; }, origin);
}

// The envelope of a line of pixels (positions 0, 1, ..., as EdtEnvelopeBuild
// with origin 0 builds it) read at every sample of the same line sampled m
// times finer, whose pixel 0 begins at sample phase (-m < phase <= 0): sample
// q lies at (q - phase + 0.5) / m - 0.5 pixels, so the sample at a pixel's
// middle reads that pixel's value. store(q, value) takes each squared
// distance, in pixels, for q in [0, count).
template <typename Store>
VOREL_HOST_DEVICE inline void EdtEnvelopeReadOutFiner(const float* f, const int32_t* v, const float* z, int32_t count,
                                                      int32_t m, int32_t phase, const Store& store) {
    const float mf = static_cast<float>(m);
    EdtEnvelopeReadOutAt(
        f, v, z, 0, count,
        [mf, phase](int32_t q) { return (static_cast<float>(q - phase) + 0.5f) / mf - 0.5f; }, store);
}

// Pixels of a line of count samples sampled m times finer whose pixel 0
// begins at sample phase (-m < phase <= 0), the last perhaps in part.
VOREL_HOST_DEVICE inline int32_t EdtPixelsAlong(int32_t count, int32_t m, int32_t phase) {
    return (count - phase + m - 1) / m;
}

// The histogram of a field's reached values that caps its smoothing radius:
// 256 bins over [0, vmax], the scale a float as the GPU kernel takes it, and
// a value floor < v < 1e8 in bin trunc(v * scale) clamped to 0..255 (taken in
// float on both roads, so a value on a bin boundary falls alike). -1 for a
// value the histogram does not count.
VOREL_HOST_DEVICE inline float EdtHistogramScale(float vmax) { return static_cast<float>(255.0 / vmax); }
// The floor leaves out the edge's own samples, those within a quarter pixel
// of the full-size layer's edge: `unit` samples of the field per such pixel
// (the frame's pixel scale times any supersampling of the transform), so a
// reduced or supersampled field counts the samples the full-size one does.
// Exactly 0.25 at unit 1.
VOREL_HOST_DEVICE inline float EdtHistogramFloor(double unit) {
    return unit == 1.0 || !(unit > 1e-4) ? 0.25f : static_cast<float>(0.25 * unit);
}
VOREL_HOST_DEVICE inline int32_t EdtHistogramBin(float v, float scale, float floor = 0.25f) {
    if (!(v > floor && v < 1e8f)) return -1;
    const float b = v * scale;
    // Clamped before the conversion, which is undefined past int's range; a
    // NaN product counts in bin 0.
    return b >= 255.0f ? 255 : (b > 0.0f ? static_cast<int32_t>(b) : 0);
}

// Coverage as the field reads it: NaN and infinity count as 0, the rest is
// clamped to [0, 1].
VOREL_HOST_DEVICE inline float EdtCoverage(float a) {
    if (!(a > 0.0f) || a > 3.0e38f) return 0.0f;
    return a < 1.0f ? a : 1.0f;
}

// The starting squared value of a sample of coverage a: 0 at or below half
// coverage (a source), (a - 0.5)^2 for a partly covered edge sample, 1e20 when
// (nearly) fully inside. Sub-pixel seeding knows only 0 and 1e20.
VOREL_HOST_DEVICE inline float EdtSeedValue(float a, bool subpixel) {
    if (!(a > kHalfCoverage)) return 0.0f;
    if (subpixel || a >= kNearlyFullCoverage) return kEdtInfinity;
    const float t = a - kHalfCoverage;
    return t * t;
}

// The distance of a finished squared value, at most cap: 0 where nothing
// reached.
VOREL_HOST_DEVICE inline float EdtFinalValue(float sq, float cap) {
    const float root = sqrtf(sq > 0.0f ? sq : 0.0f);
    const float e = sq >= kEdtInfinityLimit ? 0.0f : root;
    return e < cap ? e : cap;
}

// A distance of a field that seeds its edges from coverage, taken `share` of
// the way from the field refined below a pixel (CoverageSeedShare).
VOREL_HOST_DEVICE inline float EdtSeedingBlend(float refined, float seeded, float share) {
    return refined + share * (seeded - refined);
}

// A border line with `border` samples above half coverage is crossed by the
// shape when that count exceeds threshold and, unless skipInner, the line
// one sample inside is not much fuller (more than border + max(2, border / 4)).
VOREL_HOST_DEVICE inline bool EdtSideTouches(int64_t border, int64_t inner, int64_t threshold, bool skipInner) {
    if (border <= threshold) return false;
    const int64_t slack = border / 4 > 2 ? border / 4 : 2;
    return skipInner || inner <= border + slack;
}

// Side bits (1 left, 2 right, 4 top, 8 bottom) from the four border counts in
// that order, each against its threshold: h / 50 + 1 for the columns, w / 50
// + 1 for the rows. Without inner counts the inner test is skipped.
VOREL_HOST_DEVICE inline int32_t EdtSidesFromCounts(const int64_t border[4], const int64_t* inner, int64_t tW,
                                                     int64_t tH) {
    int32_t bits = 0;
    for (int32_t s = 0; s < 4; ++s) {
        const int64_t threshold = s < 2 ? tH : tW;
        if (EdtSideTouches(border[s], inner != nullptr ? inner[s] : 0, threshold, inner == nullptr)) bits |= 1 << s;
    }
    return bits;
}

// The sub-pixel edge step of one sample of an exact field d (w x h): a
// distance D above 0.5 is pulled back by how far its foot point, one distance
// down the gradient, still lies outside the half-coverage line, by at most t.
// coverage(x, y) reads the coverage at a field sample. The pull is a share
// of a pixel of the glass, span samples each (1, or the frame's
// supersampling on glass each of whose pixels is span x span samples).
// Returns the new value.
template <typename Coverage>
VOREL_HOST_DEVICE inline float EdtSubpixelSample(const float* d, int64_t w, int64_t h, int64_t x, int64_t y,
                                                  const Coverage& coverage, float t, float span = 1.0f) {
    const float b = d[y * w + x];
    if (!(b > 0.5f)) return b;
    const float* row = d + y * w;
    const float up = d[(y > 0 ? y - 1 : 0) * w + x];
    const float down = d[(y + 1 < h ? y + 1 : h - 1) * w + x];
    const float gy = (down - up) * 0.5f;
    const float gx = (row[x + 1 < w ? x + 1 : w - 1] - row[x > 0 ? x - 1 : 0]) * 0.5f;
    const float g = sqrtf(gx * gx + gy * gy);
    if (!(g >= 1e-6f)) return b;
    float py = static_cast<float>(y) - gy * b / g;
    float px = static_cast<float>(x) - gx * b / g;
    const float maxY = static_cast<float>(h - 1), maxX = static_cast<float>(w - 1);
    py = py < 0.0f ? 0.0f : (py > maxY ? maxY : py);
    px = px < 0.0f ? 0.0f : (px > maxX ? maxX : px);
    const int64_t y0 = static_cast<int64_t>(floorf(py));
    const int64_t x0 = static_cast<int64_t>(floorf(px));
    const int64_t y1 = y0 == h - 1 ? y0 : y0 + 1;
    const int64_t x1 = x0 == w - 1 ? x0 : x0 + 1;
    const float fy = py - static_cast<float>(y0);
    const float fx = px - static_cast<float>(x0);
    const float a00 = coverage(x0, y0);
    const float a10 = coverage(x1, y0);
    const float a01 = coverage(x0, y1);
    const float a11 = coverage(x1, y1);
    const float top = a00 + (a10 - a00) * fx;
    const float bottom = a01 + (a11 - a01) * fx;
    const float cov = top + (bottom - top) * fy;
    float pull = (0.5f - cov) * span;
    pull = pull > 0.0f ? (pull < t ? pull : t) : 0.0f;
    const float r = b - pull;
    return r > 0.0f ? r : 0.0f;
}

// A glass pixel of a field sampled n times finer, back in glass pixels:
// src (row length sw) at (c, r) = (n x + n / 2, n y + n / 2) for odd n, the
// mean of the 2 x 2 samples ending there for even n; divided by n.
VOREL_HOST_DEVICE inline float EdtSupersampledValue(const float* src, int64_t sw, int64_t c, int64_t r, int32_t n) {
    const float y = static_cast<float>(n);
    if (n % 2 == 1) return src[r * sw + c] / y;
    const float sum = src[(r - 1) * sw + c - 1] + src[(r - 1) * sw + c] + src[r * sw + c - 1] + src[r * sw + c];
    return sum * 0.25f / y;
}

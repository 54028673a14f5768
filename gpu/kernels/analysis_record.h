// The analysis record the shape-analysis kernel fills on the device (76 words,
// 304 bytes) and what one glass pixel adds to it. Words:
//   0        sum of coverage a over all pixels
//   1 .. 3   over pixels with a > 0.05: sum a, sum a x, sum a y
//   4 .. 7   i32 min and max of round(16 u), of round(16 v): the extent in the
//            frame turned by the analysis angle about its centre, 1/16 pixel
//   8 .. 11  i32 min of x K + round(K (1 - a)), max of x K + round(K a), the
//            same in y: the extent along the axes in 1/K pixel (K =
//            kAnalysisBoxSteps), a partly covered pixel counting over the
//            fraction a from its inner side
//   12 .. 75 coverage of the 8 x 8 cells of a box (word 12 + 8 j + i)
// x and y are the whole pixel column and row; round(v) is floor(v + 0.5).
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

inline constexpr int kAnalysisRecordWords = 76;
inline constexpr int kAnalysisRecordBytes = 4 * kAnalysisRecordWords;
// The sums and extents before the cells: what a reset writes apart from zeros.
inline constexpr int kAnalysisHeaderBytes = 48;
inline constexpr int kAnalysisExtentWord = 4;
inline constexpr int kAnalysisCellWord = 12;

// Steps of a pixel in the extent along the axes: the shape's centre lies in
// the middle of it, and the lens and a Fractal Noise bump are measured from
// that centre. At 1/64 of a pixel the centre lay up to a 64th of a pixel off
// the processor's, and a strong noise bump's steep slopes moved the backdrop
// it bends by tens of levels. The whole pixel and its fraction are summed as
// integers, so the step holds at every column up to 2^31 / K.
inline constexpr int kAnalysisBoxSteps = 4096;

// Reset value of extent word 4 + k: minima start at 2^31 - 1, maxima at its
// negative.
VOREL_HOST_DEVICE inline int AnalysisExtentReset(int k) { return (k & 1) == 0 ? 2147483647 : -2147483647; }

// floor(v + 0.5) as an integer, saturated to the reset range; NaN counts as
// the lowest value.
VOREL_HOST_DEVICE inline int AnalysisRound(float v) {
    const float r = floorf(v + 0.5f);
    if (r >= 2147483647.0f) return 2147483647;
    if (!(r > -2147483647.0f)) return -2147483647;
    return static_cast<int>(r);
}

// Pixel v and the fraction f of a pixel past it in steps of 1/K pixel,
// round(f K) added as an integer, saturated to the reset range.
VOREL_HOST_DEVICE inline int AnalysisBoxStep(int v, float f) {
    const long long s = static_cast<long long>(v) * kAnalysisBoxSteps +
                        AnalysisRound(f * static_cast<float>(kAnalysisBoxSteps));
    return s < 2147483647LL ? (s > -2147483647LL ? static_cast<int>(s) : -2147483647) : 2147483647;
}

// The extent words 4 .. 11 of one covered pixel, in record order.
VOREL_HOST_DEVICE inline void AnalysisPixelExtents(int x, int y, float a, float cosA, float sinA, float cx, float cy,
                                                   int* words) {
    const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
    const float u = dx * cosA + dy * sinA, v = dy * cosA - dx * sinA;
    words[0] = words[1] = AnalysisRound(16.0f * u);
    words[2] = words[3] = AnalysisRound(16.0f * v);
    words[4] = AnalysisBoxStep(x, 1.0f - a);
    words[5] = AnalysisBoxStep(x, a);
    words[6] = AnalysisBoxStep(y, 1.0f - a);
    words[7] = AnalysisBoxStep(y, a);
}

// Cell index 8 j + i of pixel (x, y) in the 8 x 8 grid over a box that is not
// empty: i = clamp(trunc(8 (x - bx0) / (bx1 - bx0)), 0, 7), j likewise.
VOREL_HOST_DEVICE inline int AnalysisCell(int x, int y, int bx0, int by0, int bx1, int by1) {
    const long long ci = 8LL * (static_cast<long long>(x) - bx0) / (static_cast<long long>(bx1) - bx0);
    const long long cj = 8LL * (static_cast<long long>(y) - by0) / (static_cast<long long>(by1) - by0);
    const int i = ci < 0 ? 0 : (ci > 7 ? 7 : static_cast<int>(ci));
    const int j = cj < 0 ? 0 : (cj > 7 ? 7 : static_cast<int>(cj));
    return 8 * j + i;
}

// Reads of the float planes that the geometry fields leave in RenderSettings
// (distance field, its unsmoothed twin, caustics and shadow planes). Every read
// clamps to the plane, so a wild or non-finite coordinate can never leave it.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"

// A distance field is present in the settings.
template <typename T>
VOREL_HOST_DEVICE inline bool HasDistanceField(const RenderSettingsOf<T>& rs) {
    return rs.distField != nullptr && rs.fieldWidth > 0;
}

// Bilinear read of a w x h row-major plane; x and y are clamped to the plane and
// the +1 neighbour repeats the last column or row. 0 without a plane or size; a
// NaN coordinate reads the first column or row.
template <typename T>
VOREL_HOST_DEVICE inline T SampleFloatMapBilinear(const float* plane, int32_t w, int32_t h, T x, T y) {
    if (plane == nullptr || w < 1 || h < 1) return T(0);
    const T maxX = static_cast<T>(w - 1), maxY = static_cast<T>(h - 1);
    x = x > T(0) ? (x < maxX ? x : maxX) : T(0);
    y = y > T(0) ? (y < maxY ? y : maxY) : T(0);
    const int64_t x0 = static_cast<int64_t>(x), y0 = static_cast<int64_t>(y);
    const int64_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
    const T fx = x - static_cast<T>(x0), fy = y - static_cast<T>(y0);
    const float* r0 = plane + y0 * static_cast<int64_t>(w);
    const float* r1 = plane + y1 * static_cast<int64_t>(w);
    const T top = r0[x0] + (r0[x1] - static_cast<T>(r0[x0])) * fx;
    const T bottom = r1[x0] + (r1[x1] - static_cast<T>(r1[x0])) * fx;
    return top + (bottom - top) * fy;
}

// Nearest read of a plane at a clamped column and row (a negative row reads row 0).
VOREL_HOST_DEVICE inline float SampleFieldNearest(const float* plane, int32_t w, int32_t h,
                                                  int32_t column, int32_t row) {
    if (plane == nullptr || w <= 0 || h <= 0) return 0.0f;
    column = column < 0 ? 0 : (column > w - 1 ? w - 1 : column);
    row = row < 0 ? 0 : (row > h - 1 ? h - 1 : row);
    return plane[static_cast<int64_t>(row) * w + column];
}

// The smoothed distance field at a glass pixel.
template <typename T>
VOREL_HOST_DEVICE inline float SampleDistanceMap(const RenderSettingsOf<T>& rs, int32_t column, int32_t row) {
    return SampleFieldNearest(rs.distField, rs.fieldWidth, rs.fieldHeight, column, row);
}

// The distance field before smoothing when there is one, else the smoothed one.
template <typename T>
VOREL_HOST_DEVICE inline float SampleDistanceMapAlt(const RenderSettingsOf<T>& rs, int32_t column,
                                                    int32_t row) {
    const float* plane = rs.unblurredField != nullptr ? rs.unblurredField : rs.distField;
    return SampleFieldNearest(plane, rs.fieldWidth, rs.fieldHeight, column, row);
}

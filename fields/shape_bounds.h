// The centre and half sizes of a glass shape from its bounds, pulled toward
// the lens box where the box runs past the buffer (the shape continues there).
#pragma once

#include <cstdint>

#include "common/render_settings.h"

// The lens box of pre-render in the buffer's pixel grid (scale: the buffer's
// supersampling factor). False when the record holds no valid box.
bool LensBoxInBuffer(const RenderSettings* settings, double scale, double* left, double* top, double* right,
                     double* bottom);

// Buffer pixels per pixel of the full-size layer: the frame's pixel scale
// (1/2 at Half) times the buffer's supersampling factor; exactly `scale` at
// pixel scale 1.
double FullSizePixelInBuffer(const RenderSettings* settings, double scale);

// Bounds left, top, right, bottom in buffer pixels; every output may be null.
// False without settings, for an empty buffer or bounds, or when the final
// bounds are 2 pixels of the full-size layer or less across. share: how far
// the centre and half sizes found replace those the caller had (0..1, 1 from
// 2.5 such pixels across), so that the lens does not jump where a shape
// narrows to 2 pixels.
bool ShapeBoundsCentre(const RenderSettings* settings, double scale, int32_t width, int32_t height, double left,
                       double top, double right, double bottom, double* centreX, double* centreY,
                       double* halfWidth, double* halfHeight, double* share = nullptr);

// `from` moved the fraction `share` of the way to `to`: exactly `to` at a
// share of 1 (from + (to - from) is `to` only when the difference is exact),
// so that a shape the bounds take over wholly has the bounds found.
inline double ShareOfTheWay(double from, double to, double share) {
    return share >= 1.0 ? to : from + (to - from) * share;
}

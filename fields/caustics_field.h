// The caustics plane of a CPU frame: the glass interior as a padded mask that
// rises from 0 at the edge toward 1 at the dome's height, blurred and
// normalised. Caustics Size sets the steepness of the rise and the blur.
#pragma once

#include "common/render_settings.h"

// Clears causticsField / W / H / Pad, then builds them from distField when
// causticsIntensity > 0.001. A refused allocation leaves no plane.
void BuildCausticsField(RenderSettings* settings);

// The numbers of one caustics plane for a size and dome inflate, in pixels of
// a frame at pixelScale (its pixels per pixel of the full-size layer): the
// floor of the inflate and the bounds of the blur are lengths of the
// full-size layer, so a reduced or supersampled frame's plane is the full
// frame's at its size.
struct CausticsPlaneShape {
    double inflate;   // I = max(domeInflate, 4 k)
    double u;         // size on 0..1
    double radius;    // blur radius in [k, 72 k]
    int32_t pad;      // ceil(3 radius) + 2
    double exponent;  // 14 (1 - u)^2 + 1
};
CausticsPlaneShape CausticsPlaneShapeFor(double causticsSize, double domeInflate, double pixelScale = 1.0);

// The frost radius F of a frame: how far Glass Blur, Roughness, Thickness and
// the edge refraction blur reach behind the glass, at most 0.9 of the shape's
// larger half size; 0 when none of them asks for the blurred background. The
// background pyramid is built for it, and both roads' shading read its
// levels with it.
#pragma once

#include <cmath>

#include "common/host_device.h"
#include "common/render_settings.h"

VOREL_HOST_DEVICE inline bool FrostEdgeTermOn(const RenderSettings& s) {
    return !(s.edgeRefractionBlur < 0.0) && (s.edgeRefractionBlur < 1.0 ? s.edgeRefractionBlur : 1.0) > 0.001 &&
           s.edgeRefractionWidth > 0.5;
}

VOREL_HOST_DEVICE inline bool FrostPyramidWanted(const RenderSettings& s) {
    const bool frost = !(s.glassBlur < 0.0) && (s.glassBlur < 1.0 ? s.glassBlur : 1.0) > 0.001;
    return frost || s.roughness > 0.01 || FrostEdgeTermOn(s);
}

VOREL_HOST_DEVICE inline double FrostRadius(const RenderSettings& s) {
    if (!FrostPyramidWanted(s)) return 0.0;
    const double k = s.pxs > 1e-4 ? s.pxs : 1.0;
    const double g = s.glassBlur < 0.0 ? 0.0 : (s.glassBlur > 1.0 ? 1.0 : s.glassBlur);
    double v = 106.0 * g * g * k;
    if (FrostEdgeTermOn(s)) {
        const double e = s.edgeRefractionBlur < 1.0 ? s.edgeRefractionBlur : 1.0;
        v += 106.0 * e * e * k;
    }
    const double ro = s.roughness > 0.01 ? 120.0 * s.roughness * k : 0.0;
    const double t = 14.0 * s.thickness * k;
    // std::max's order: the first of equal values, a NaN where it stands.
    double reach = t;
    if (reach < ro) reach = ro;
    if (reach < v) reach = v;
    const double half = s.halfW < s.halfH ? s.halfH : s.halfW;
    const double f = reach < 0.9 * half ? reach : 0.9 * half;
    return std::isfinite(f) ? f : 0.0;
}

// The frost radius F of a frame: how far Glass Blur, Roughness, Thickness and
// the edge refraction blur reach behind the glass, at most 0.9 of the shape's
// larger half size; 0 when none of them asks for the blurred background. The
// background pyramid is built for it, and both roads' shading read its
// levels with it.
#pragma once

#include <cmath>

#include "common/host_device.h"
#include "common/render_settings.h"

// Written over the settings' number type T, as the shading stages are.
template <typename T>
VOREL_HOST_DEVICE inline bool FrostEdgeTermOn(const RenderSettingsOf<T>& s) {
    return !(s.edgeRefractionBlur < T(0)) &&
           (s.edgeRefractionBlur < T(1) ? s.edgeRefractionBlur : T(1)) > T(0.001) &&
           s.edgeRefractionWidth > T(0.5);
}

template <typename T>
VOREL_HOST_DEVICE inline bool FrostPyramidWanted(const RenderSettingsOf<T>& s) {
    const bool frost = !(s.glassBlur < T(0)) && (s.glassBlur < T(1) ? s.glassBlur : T(1)) > T(0.001);
    return frost || s.roughness > T(0.01) || FrostEdgeTermOn(s);
}

template <typename T>
VOREL_HOST_DEVICE inline T FrostRadius(const RenderSettingsOf<T>& s) {
    if (!FrostPyramidWanted(s)) return T(0);
    const T k = s.pxs > T(1e-4) ? s.pxs : T(1);
    const T g = s.glassBlur < T(0) ? T(0) : (s.glassBlur > T(1) ? T(1) : s.glassBlur);
    T v = T(106.0) * g * g * k;
    if (FrostEdgeTermOn(s)) {
        const T e = s.edgeRefractionBlur < T(1) ? s.edgeRefractionBlur : T(1);
        v += T(106.0) * e * e * k;
    }
    const T ro = s.roughness > T(0.01) ? T(120.0) * s.roughness * k : T(0);
    const T t = T(14.0) * s.thickness * k;
    // std::max's order: the first of equal values, a NaN where it stands.
    T reach = t;
    if (reach < ro) reach = ro;
    if (reach < v) reach = v;
    const T half = s.halfW < s.halfH ? s.halfH : s.halfW;
    const T f = reach < T(0.9) * half ? reach : T(0.9) * half;
    return std::isfinite(f) ? f : T(0);
}

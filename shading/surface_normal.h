// The building blocks of the glass surface normal: the coverage gradient at two
// scales, completing a slope to a unit normal, the ridge ("core") of the distance
// field, the dome of an elliptic lens, the rim falloff, the roundness overdrive,
// the Crystal facet cell size, the lens size and the fractal-noise bump. Pure
// functions of their arguments; the kernels decide the order of the calls.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

// Feature switches of the local-lens kernel; all on in this build.
constexpr bool LensSwitchA = true;
constexpr bool LensSwitchB = true;
constexpr bool LensSwitchC = true;

// Coverage gradient at (x, y) from central differences at max(2, 0.22 d) and
// max(4, 0.95 d), blended 0.32 / 0.68, pointing from covered towards uncovered
// pixels. With border flags (1 left, 2 right, 4 top, 8 bottom) each tap is
// clamped at those edges first, so a shape cut by the frame has no slope there.
// On a frame at another pixel scale the floors and the gradient are per pixel
// at full resolution.
template <typename T>
VOREL_STAGE Vec2Of<T> AlphaGradientTwoScale(const PF_EffectWorld* world, int32_t code, T x, T y, T d,
                                            int32_t borderFlags, T pixelScale = T(1));

// Completes the slope (nx, ny) to a unit normal and returns nz. A slope longer
// than 1 is scaled to unit length and nz is 0. A non-finite slope becomes flat.
template <typename T>
VOREL_HOST_DEVICE inline T HemisphereZ(T& nx, T& ny) {
    if (!std::isfinite(nx) || !std::isfinite(ny)) {
        nx = T(0);
        ny = T(0);
        return T(1);
    }
    const T r2 = nx * nx + ny * ny;
    if (r2 > T(1)) {
        // hypot, not sqrt(r2): r2 may overflow for huge finite slopes.
        const T len = std::hypot(nx, ny);
        nx /= len;
        ny /= len;
        return T(0);
    }
    return std::sqrt(T(1) - r2);
}

// The ridge point of the distance field that the pixel (x, y) climbs to, in
// pixel-centre coordinates, and the shortest axis distance from it to the shape
// edge. Without a field, or where the field is not positive, (x, y) itself and 0.
template <typename T>
struct FieldCoreOf {
    T x, y;
    T edgeDistance;
};
using FieldCore = FieldCoreOf<double>;
template <typename T>
VOREL_STAGE FieldCoreOf<T> FindFieldCore(const float* field, int32_t fieldWidth, int32_t fieldHeight,
                                         const PF_EffectWorld* world, int32_t code, T x, T y);

// Normal of the dome over the ellipse centred at (cx, cy) with half sizes (hw,
// hh) at the pixel centre (px, py); thickness g and smoothness h steepen the rim.
// A non-finite position gives the flat normal.
template <typename T>
VOREL_HOST_DEVICE inline Normal3Of<T> DomeNormal(T cx, T cy, T hw, T hh, T px, T py, T g, T h) {
    const T dx = (px - cx) / AtLeast(hw, T(8));
    const T dy = (py - cy) / AtLeast(hh, T(8));
    const T m = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(m)) return {T(0), T(0), T(1)};
    const T q = AtMost(m, T(0.995));
    const T s = AtMost((T(0.88) + T(0.28) * FiniteOr(g, T(0)) + T(0.18) * FiniteOr(h, T(0))) * q, T(0.995));
    const T nz = std::sqrt(AtLeast(T(1) - s * s, T(0.02)));
    if (!(q > T(0.001))) return {T(0), T(0), nz};
    const T side = std::sqrt(AtLeast(T(1) - nz * nz, T(0)));
    return {dx / q * side, dy / q * side, nz};
}

// Rim weight in 0..1: 0 on fully covered pixels, rising across the anti-aliased
// rim; a (coverage), b (smoothness), c (thickness).
template <typename T>
VOREL_HOST_DEVICE inline T SmoothFalloff(T a, T b, T c) {
    return SmoothStep01(Clamp01((T(1) - a) / (T(0.14) + T(0.3) * b + T(0.1) * c)));
}

// 0 .. 0.9: how far Custom roundness above 100 pushes the edge.
template <typename T>
VOREL_STAGE T RoundnessOverdrive(const RenderSettingsOf<T>& rs);

// Crystal facet cell size in pixels from the dome inflate a, lens size b and
// facet size c; never below 4. Non-finite arguments count as 0.
template <typename T>
VOREL_STAGE T FacetCellSize(T a, T b, T c);

// minHalf when above 0.5, else the smaller half size.
template <typename T>
VOREL_STAGE T LensSize(const RenderSettingsOf<T>& rs);

// Three-octave value noise in 0 .. 0.875, the same on every call for the same
// point; 0 for a non-finite point.
template <typename T>
VOREL_STAGE T ValueNoise3(T x, T y, T z);

// Gradient of the Fractal Noise bump at (x, y), the noise scaled to the shape,
// taken across `step` pixels either side (a full-resolution pixel of a frame
// at another pixel scale).
template <typename T>
VOREL_STAGE Vec2Of<T> NoiseGradient(T x, T y, T cx, T cy, T hw, T hh, T scale, T evolution, T step = T(1));

// NoiseGradient in a frame turned by angle (radians) about the centre, turned
// back into image axes, so the noise rotates with the layer.
template <typename T>
VOREL_STAGE Vec2Of<T> RotatedNoiseGradient(T x, T y, T cx, T cy, T hw, T hh, T scale, T evolution, T angle,
                                           T step = T(1));

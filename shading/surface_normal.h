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
VOREL_HOST_DEVICE Vec2d AlphaGradientTwoScale(const PF_EffectWorld* world, int32_t code, double x,
                                              double y, double d, int32_t borderFlags);

// Completes the slope (nx, ny) to a unit normal and returns nz. A slope longer
// than 1 is scaled to unit length and nz is 0. A non-finite slope becomes flat.
VOREL_HOST_DEVICE inline double HemisphereZ(double& nx, double& ny) {
    if (!std::isfinite(nx) || !std::isfinite(ny)) {
        nx = 0.0;
        ny = 0.0;
        return 1.0;
    }
    const double r2 = nx * nx + ny * ny;
    if (r2 > 1.0) {
        // hypot, not sqrt(r2): r2 may overflow for huge finite slopes.
        const double len = std::hypot(nx, ny);
        nx /= len;
        ny /= len;
        return 0.0;
    }
    return std::sqrt(1.0 - r2);
}

// The ridge point of the distance field that the pixel (x, y) climbs to, in
// pixel-centre coordinates, and the shortest axis distance from it to the shape
// edge. Without a field, or where the field is not positive, (x, y) itself and 0.
struct FieldCore {
    double x, y;
    double edgeDistance;
};
VOREL_HOST_DEVICE FieldCore FindFieldCore(const float* field, int32_t fieldWidth,
                                          int32_t fieldHeight, const PF_EffectWorld* world,
                                          int32_t code, double x, double y);

// Normal of the dome over the ellipse centred at (cx, cy) with half sizes (hw,
// hh) at the pixel centre (px, py); thickness g and smoothness h steepen the rim.
// A non-finite position gives the flat normal.
VOREL_HOST_DEVICE inline Normal3 DomeNormal(double cx, double cy, double hw, double hh, double px,
                                            double py, double g, double h) {
    const double dx = (px - cx) / AtLeast(hw, 8.0);
    const double dy = (py - cy) / AtLeast(hh, 8.0);
    const double m = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(m)) return {0.0, 0.0, 1.0};
    const double q = AtMost(m, 0.995);
    const double s = AtMost((0.88 + 0.28 * FiniteOr(g, 0.0) + 0.18 * FiniteOr(h, 0.0)) * q, 0.995);
    const double nz = std::sqrt(AtLeast(1.0 - s * s, 0.02));
    if (!(q > 0.001)) return {0.0, 0.0, nz};
    const double side = std::sqrt(AtLeast(1.0 - nz * nz, 0.0));
    return {dx / q * side, dy / q * side, nz};
}

// Rim weight in 0..1: 0 on fully covered pixels, rising across the anti-aliased
// rim; a (coverage), b (smoothness), c (thickness).
VOREL_HOST_DEVICE inline double SmoothFalloff(double a, double b, double c) {
    return SmoothStep01(Clamp01((1.0 - a) / (0.14 + 0.3 * b + 0.1 * c)));
}

// 0 .. 0.9: how far Custom roundness above 100 pushes the edge.
VOREL_HOST_DEVICE double RoundnessOverdrive(const RenderSettings& rs);

// Crystal facet cell size in pixels from the dome inflate a, lens size b and
// facet size c; never below 4. Non-finite arguments count as 0.
VOREL_HOST_DEVICE double FacetCellSize(double a, double b, double c);

// minHalf when above 0.5, else the smaller half size.
VOREL_HOST_DEVICE double LensSize(const RenderSettings& rs);

// Three-octave value noise in 0 .. 0.875, the same on every call for the same
// point; 0 for a non-finite point.
VOREL_HOST_DEVICE double ValueNoise3(double x, double y, double z);

// Gradient of the Fractal Noise bump at (x, y), the noise scaled to the shape.
VOREL_HOST_DEVICE Vec2d NoiseGradient(double x, double y, double cx, double cy, double hw,
                                      double hh, double scale, double evolution);

// NoiseGradient in a frame turned by angle (radians) about the centre, turned
// back into image axes, so the noise rotates with the layer.
VOREL_HOST_DEVICE Vec2d RotatedNoiseGradient(double x, double y, double cx, double cy, double hw,
                                             double hh, double scale, double evolution,
                                             double angle);

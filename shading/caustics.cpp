#include "shading/caustics.h"

#include <cmath>

#include "shading/backdrop_samplers.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/shading_math.h"
#include "shading/surface_normal.h"

namespace {

// The nearest pixel index of a coordinate, or false when it lies far outside
// every world (so no integer conversion overflows).
VOREL_HOST_DEVICE bool RoundedIndex(double v, int32_t& out) {
    const double r = std::floor(v + 0.5);
    if (!(r > -1.0e9 && r < 1.0e9)) return false;
    out = static_cast<int32_t>(r);
    return true;
}

}  // namespace

VOREL_STAGE BumpSettings BumpSettingsOf(const RenderSettings& rs) {
    return {rs.glassWorld, rs.glassFormat, rs.bumpMode, rs.bumpStrength, rs.bumpWorld,
            rs.bumpFormat, rs.bumpOffsetX, rs.bumpOffsetY, rs.bumpScale, rs.bumpEvolution,
            rs.layerRotation, rs.shapeCx, rs.shapeCy, rs.halfW, rs.halfH};
}

VOREL_STAGE Vec2d BumpGradient(const BumpSettings& b, double x, double y) {
    if (b.mode <= 0 || !(b.strength > 0.001)) return {0.0, 0.0};
    double gx = 0.0, gy = 0.0;
    switch (b.mode) {
        case 1: {
            int32_t ix = 0, iy = 0;
            if (!RoundedIndex(x, ix) || !RoundedIndex(y, iy)) return {0.0, 0.0};
            gx = (WorldLumaAt(b.glassWorld, b.glassCode, ix + 1, iy) -
                  WorldLumaAt(b.glassWorld, b.glassCode, ix - 1, iy)) * 0.5;
            gy = (WorldLumaAt(b.glassWorld, b.glassCode, ix, iy + 1) -
                  WorldLumaAt(b.glassWorld, b.glassCode, ix, iy - 1)) * 0.5;
            break;
        }
        case 2: {
            if (b.bumpWorld == nullptr) return {0.0, 0.0};
            const double bx = x + b.offsetX, by = y + b.offsetY;
            auto at = [&](double sx, double sy) {
                return Luma(SampleBilinearExtended(b.bumpWorld, b.bumpCode, sx, sy));
            };
            gx = (at(bx + 1.0, by) - at(bx - 1.0, by)) * 0.5;
            gy = (at(bx, by + 1.0) - at(bx, by - 1.0)) * 0.5;
            break;
        }
        case 3: {
            const Vec2d g = RotatedNoiseGradient(x, y, b.centreX, b.centreY, b.halfW, b.halfH,
                                                 b.scale, b.evolution, b.rotation);
            gx = g.x;
            gy = g.y;
            break;
        }
        default: return {0.0, 0.0};
    }
    const double k = 4.0 * b.strength;
    return {FiniteOr(k * gx, 0.0), FiniteOr(k * gy, 0.0)};
}

VOREL_STAGE CausticsSetup CausticsParams(double size, double intensity, double halfW, double halfH,
                                         double distance, int32_t /*mode*/) {
    const double g = Clamp01(intensity);
    const double a = (ClampTo(size, 0.1, 10.0) - 0.1) / 9.9;
    const double h = a * (0.65 * (0.35 * g * g + 0.65 * g) + 0.35);
    const double smaller = halfW < halfH ? halfW : halfH;
    const double k = AtMost(smaller * (0.55 * a + 0.1), 72.0) * 3.2 + 4.0;
    return {9.9 * h + 0.1, distance, 1.15 * halfW + 0.6 * distance + 20.0 + k,
            1.15 * halfH + 0.6 * distance + 20.0 + k, h};
}

VOREL_STAGE CausticsPlanes CausticsPlanesOf(const RenderSettings& rs) {
    return {rs.distField,     rs.fieldWidth,     rs.fieldHeight,     rs.domeInflate,
            rs.causticsField, rs.causticsFieldW, rs.causticsFieldH, rs.causticsFieldPad};
}

VOREL_STAGE double CausticsIntensity(double x, double y, double dx, double dy, double dist,
                                     double ior, double thickness, double size, double u,
                                     int32_t /*causticsMode*/, const BumpSettings& bump,
                                     int32_t distortMode, double /*facetSize*/,
                                     double /*facetSeed*/, double /*facetRandom*/,
                                     const CausticsPlanes& planes) {
    const double Px = x + dx * dist, Py = y + dy * dist;
    if (planes.distField == nullptr || planes.fieldWidth <= 0 || planes.fieldHeight <= 0) {
        return 0.0;
    }
    const double W = Clamp01(2.0 * (ior - 1.0)) * Clamp01(2.0 * thickness);
    const double A = distortMode == 3 ? AtLeast(W, 0.28 + 0.4 * Clamp01(u)) : W;
    const double X = (ClampTo(size, 0.1, 10.0) - 0.1) / 9.9;

    const bool usePlane =
        planes.causticsField != nullptr && planes.causticsWidth > 0 && planes.causticsHeight > 0;
    double qx = Px, qy = Py, maxX = planes.fieldWidth - 1.0, maxY = planes.fieldHeight - 1.0;
    if (usePlane) {
        qx += planes.causticsPad;
        qy += planes.causticsPad;
        maxX = planes.causticsWidth - 1.0;
        maxY = planes.causticsHeight - 1.0;
    }
    if (!(qx >= 0.0 && qy >= 0.0 && qx <= maxX && qy <= maxY)) return 0.0;

    const Vec2d bg = BumpGradient(bump, Px, Py);
    const double b = std::hypot(bg.x, bg.y);

    double v;
    if (usePlane) {
        v = SampleFloatMapBilinear(planes.causticsField, planes.causticsWidth,
                                   planes.causticsHeight, qx, qy);
        if (!(v > 1e-4)) return 0.0;
    } else {
        double d = SampleFloatMapBilinear(planes.distField, planes.fieldWidth, planes.fieldHeight,
                                          Px, Py) /
                   AtLeast(planes.domeInflate, 4.0);
        if (!(d > 0.001)) return 0.0;
        d = AtMost(d, 1.0);
        v = std::pow(d, (1.0 - X) * (1.0 - X) * 14.0 + 1.0);
    }

    const double Z = Clamp01(u);
    double c = 2.4 * Z / (0.55 * Z + 1.0) * v * (0.5 * A + 0.7) * (1.15 * Clamp01(5.0 * b) + 1.0);
    if (!(c >= 0.002)) return 0.0;
    // c / (c + 1) rounds to exactly 1 once c passes 2^53; a plane holding a huge
    // value must still leave the light below 1.
    c = AtMost(c, 1.0e6);
    return c / (c + 1.0);
}

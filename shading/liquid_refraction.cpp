// Liquid Glass refraction: how far, and where to, the backdrop seen through the
// pixel is displaced, and the sample position the backdrop stage reads at.
#include <cmath>
#include <cstdint>

#include "shading/background_point.h"
#include "shading/edge_band_refraction.h"
#include "shading/field_reads.h"
#include "shading/liquid_pixel.h"
#include "shading/pixel_access.h"
#include "shading/refraction_offset.h"
#include "shading/surface_normal.h"

VOREL_STAGE void LiquidRefraction(const RenderSettings& rs, LiquidPixel& p) {
    const double k = p.pxScale;
    const int32_t gx = p.gx, gy = p.gy;

    // Refraction normal: mostly the shading normal, a little of the raw slope.
    double rx = 0.72 * p.normal.x + 0.28 * p.slope.x;
    double ry = 0.72 * p.normal.y + 0.28 * p.slope.y;
    if (rs.distField != nullptr && rs.fieldWidth > 0) {
        // Plateaus and thin ridges of the field refract less.
        const double fx = (SampleDistanceMap(rs, gx + 1, gy) - SampleDistanceMap(rs, gx - 1, gy)) * 0.5;
        const double fy = (SampleDistanceMap(rs, gx, gy + 1) - SampleDistanceMap(rs, gx, gy - 1)) * 0.5;
        const double q = SmoothStep01(std::hypot(fx, fy) / 0.3);
        rx *= q;
        ry *= q;
    }
    const double rz = HemisphereZ(rx, ry);
    const Vec2d o = LiquidRefractOffset(rx, ry, rz, p.dx / k, p.dy / k, rs.refractionIndex,
                                        rs.thickness, p.coverage, 1.0, -1.0, 0.92);
    Vec2d off{k * o.x, k * o.y};

    // Fine detail: thin shapes (low ridge against the size) get the amount.
    const double amount = rs.fineDetailAmount;
    if (!(amount >= 0.999 && amount <= 1.001)) {
        const double g = k > 1e-6 ? p.ridge / k : p.ridge;
        if (g > 0.0 && rs.fineDetailSize > 0.5) {
            const double f = (1.0 - SmoothStep01(g / rs.fineDetailSize)) * (amount - 1.0) + 1.0;
            off.x *= f;
            off.y *= f;
        }
    }

    p.band = ApplyEdgeBandRefraction(rs, gx, gy, k, off, p.normal);

    // Looking across an alpha edge of the background: bend less, so the edge
    // does not tear.
    if (rs.backgroundWorld != nullptr) {
        double bx = 0.0, by = 0.0;
        MapToBackground(&rs, p.x * p.bgScale, p.y * p.bgScale, &bx, &by);
        const PF_EffectWorld* bg = rs.backgroundWorld;
        const int32_t fmt = rs.backgroundFormat;
        const double l = WorldAlphaBilinear(bg, fmt, bx - 3.0, by);
        const double r = WorldAlphaBilinear(bg, fmt, bx + 3.0, by);
        const double u = WorldAlphaBilinear(bg, fmt, bx, by - 3.0);
        const double d = WorldAlphaBilinear(bg, fmt, bx, by + 3.0);
        const double lo = std::fmin(std::fmin(l, r), std::fmin(u, d));
        const double hi = std::fmax(std::fmax(l, r), std::fmax(u, d));
        if (lo < 0.25 && hi > 0.75) {
            const double f = 1.0 - 0.75 * Clamp01(2.2 * std::sqrt((d - u) * (d - u) + (r - l) * (r - l)));
            off.x *= f;
            off.y *= f;
        }
    }

    // Flips mirror the sample point through the lens core.
    if (rs.flipX != 0) off.x = -2.0 * p.dx - off.x;
    if (rs.flipY != 0) off.y = -2.0 * p.dy - off.y;

    p.offX = FiniteOr(off.x, 0.0);
    p.offY = FiniteOr(off.y, 0.0);
    p.offLen = std::hypot(p.offX, p.offY);
    p.sx = (p.x + p.offX) * p.bgScale;
    p.sy = (p.y + p.offY) * p.bgScale;
}

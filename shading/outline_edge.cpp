#include "shading/outline_edge.h"

#include <cmath>

#include "shading/field_reads.h"
#include "shading/stage_vectors.h"
#include "shading/studio_environment.h"

VOREL_STAGE void ShadeOutlineEdgeBand(const RenderSettings& rs, int32_t gx, int32_t gy, int32_t px,
                                      int32_t py, double nx, double ny, double nz, double W,
                                      double S, double O, Rgb& colour) {
    if (!(W > 0.001) || !(std::fabs(O) >= 0.001)) return;
    if (rs.distField == nullptr || rs.fieldWidth <= 0 || rs.fieldHeight <= 0) return;
    const double d = SampleDistanceMapAlt(rs, gx, gy);

    double w, s;
    if (rs.outlineFlags == 2) {
        // Width and softness are percentages of the glass's largest inner distance.
        double m = rs.maxD;
        if (!(m >= 1.0)) m = AtLeast(0.3 * (rs.halfW > rs.halfH ? rs.halfW : rs.halfH), 1.0);
        w = AtLeast(W * 0.01 * m, 1.2);
        s = S * 0.01 * m;
        if (w < 3.0 && s < 1.5) s = 1.5;
    } else {
        const double p = rs.pxs > 1e-4 ? rs.pxs : 1.0;
        w = W * p;
        s = S * p;
    }
    double t = AtLeast(w, 0.5) - d;
    if (s > 0.001) t /= s;
    const double cov = Clamp01(t + 0.5);
    if (!(cov > 0.0)) return;

    Rgb c{rs.outlineColor[0], rs.outlineColor[1], rs.outlineColor[2]};
    if (rs.outlineScene > 0.001) {
        const double angle = rs.envRotationDeg * 3.14159265 / 180.0;
        const double blur = AtMost(100.0 * rs.studioBlur, 100.0);
        const Rgb e = SampleStudioSoft(rs, -2.0 * nz * nx, -2.0 * nz * ny, angle, blur, px, py);
        const double k = Clamp01(rs.outlineScene);
        c = {(1.0 - k) * c.r + k * e.r, (1.0 - k) * c.g + k * e.g, (1.0 - k) * c.b + k * e.b};
    }
    double factor = 1.0;
    const double l = std::hypot(nx, ny);
    if (rs.outlineLight > 0.001 && l > 1e-6 && std::isfinite(l)) {
        const double L = AtLeast(
            (nx / l * rs.outlineLightSin + ny / l * rs.outlineLightNegCos) * rs.outlineLight + 1.0,
            0.0);
        c = {c.r * L, c.g * L, c.b * L};
        factor = AtMost(L, 1.0);
    }
    const double J = std::fabs(O) * cov * factor;
    if (O < 0.0) {
        colour.r = Clamp01(colour.r + J * c.r);
        colour.g = Clamp01(colour.g + J * c.g);
        colour.b = Clamp01(colour.b + J * c.b);
    } else {
        colour.r = (1.0 - J) * colour.r + J * c.r;
        colour.g = (1.0 - J) * colour.g + J * c.g;
        colour.b = (1.0 - J) * colour.b + J * c.b;
    }
}

VOREL_STAGE void ShadeOutlineEdge(const RenderSettings& rs, int32_t gx, int32_t gy, int32_t px,
                                  int32_t py, double nx, double ny, double nz, Rgb& colour) {
    ShadeOutlineEdgeBand(rs, gx, gy, px, py, nx, ny, nz, rs.outline2[0], rs.outline2[2],
                         rs.outline2[1], colour);
    ShadeOutlineEdgeBand(rs, gx, gy, px, py, nx, ny, nz, rs.outlineWidth, rs.outlineSoftness,
                         rs.outlineOpacity, colour);
}

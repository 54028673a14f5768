#include "shading/edge_band_refraction.h"

#include <cmath>

#include "shading/field_reads.h"
#include "shading/shading_math.h"
#include "shading/surface_normal.h"

namespace {

VOREL_HOST_DEVICE double Cubic(double t) { return t * t * (3.0 - 2.0 * t); }

}  // namespace

VOREL_STAGE bool CurvedEdgeOffset(const RenderSettings& rs, double t, double ux, double uy,
                                  double w, double k, Vec2d* offset) {
    const double p = AtLeast(t, 0.0001);
    const double u = 1.0 - p;
    const double height = (Clamp01(rs.thickness) + 0.5) * w;
    const double slope = -AtMost(height / AtLeast(w, 0.001) * 3.0 * u * u, 2.5);
    const double len = std::sqrt(slope * slope + 1.0);
    const double nx = slope * ux / len, ny = slope * uy / len, nz = 1.0 / len;

    // Snell's law for the ray (0, 0, -1) entering the bevel.
    const double ior = AtLeast(rs.refractionIndex, 1.0001);
    const double eta = 1.0 / ior;
    const double cosI = nz;
    const double kappa = 1.0 - eta * eta * (1.0 - cosI * cosI);
    if (!(kappa > 0.0)) return false;
    const double f = eta * cosI - std::sqrt(kappa);
    double tx = f * nx, ty = f * ny, tz = -eta + f * nz;
    const double lift = height * (1.0 - u * u * u);
    Vec2d q{tx / AtLeast(-tz, 0.001) * lift, ty / AtLeast(-tz, 0.001) * lift};

    if (rs.backdropDistance > 1e-6) {
        // The ray leaves through a flat back face; keep it inside the critical
        // angle so that it does leave, then carry it to the backdrop.
        const double limit = 0.96 / ior;
        const double l = std::hypot(tx, ty);
        if (l > limit && l > 1e-9) {
            tx *= limit / l;
            ty *= limit / l;
            tz = -std::sqrt(AtLeast(1.0 - limit * limit, 1e-6));
        }
        const double c = AtLeast(-tz, 1e-6);
        const double e = std::sqrt(AtLeast(1.0 - (1.0 - c * c) * ior * ior, 0.0001));
        const double b = k * rs.backdropDistance;
        q.x += ior * tx / AtLeast(e, 0.2) * b;
        q.y += ior * ty / AtLeast(e, 0.2) * b;
    }
    *offset = q;
    return true;
}

VOREL_STAGE double ApplyEdgeBandRefraction(const RenderSettings& rs, int32_t gx, int32_t gy,
                                           double k, Vec2d& offset, Normal3& normal) {
    const double wE = rs.edgeRefractionWidth;
    if (!(wE > 0.5)) return 0.0;
    const double w = wE * k;
    const double t = ClampTo(SampleDistanceMapAlt(rs, gx, gy) / w, 0.0, 1.0);
    const double band = 1.0 - Cubic(t);
    const double strength = Cubic(AtMost(wE / 16.0, 1.0));
    const double over = RoundnessOverdrive(rs);
    const double gain = (1.0 + 0.8 * ClampTo(rs.edgeRefractionIntensity, 0.0, 4.0) * strength * band) *
                        (1.0 - over * strength * Cubic(t));
    offset.x *= gain;
    offset.y *= gain;

    const double flatten = over * Cubic(t);
    if (over > 1e-6 && flatten > 1e-6) {
        double nx = (1.0 - flatten) * normal.x, ny = (1.0 - flatten) * normal.y;
        double nz = (1.0 - flatten) * normal.z + flatten;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (len > 1e-9) {
            nx /= len;
            ny /= len;
            nz /= len;
        } else {
            nx = ny = 0.0;
            nz = 1.0;
        }
        normal = {nx, ny, nz};
    }

    const double ce = rs.curvedEdgeRefraction;
    if (ce > 1e-6) {
        auto d = [&](int32_t x, int32_t y) { return static_cast<double>(SampleDistanceMapAlt(rs, x, y)); };
        const double g1 = d(gx + 10, gy) - d(gx - 10, gy);
        const double g2 = d(gx, gy + 10) - d(gx, gy - 10);
        const double gl = std::hypot(g1, g2);
        Vec2d curved{0.0, 0.0};
        if (gl > 1e-6 && CurvedEdgeOffset(rs, t, g1 / gl, g2 / gl, w, k, &curved)) {
            const double r = (1.0 - t * t * t) * ce;
            offset.x = (1.0 - r) * offset.x + r * curved.x;
            offset.y = (1.0 - r) * offset.y + r * curved.y;
        }
    }
    return band;
}

#include "shading/surface_normal.h"

#include <cmath>

#include "shading/coverage_ring.h"
#include "shading/edge_addressing.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/shading_math.h"

namespace {

struct FieldView {
    const float* plane;
    int32_t w, h;
    VOREL_HOST_DEVICE double At(double x, double y) const { return SampleFloatMapBilinear(plane, w, h, x, y); }
};

// Whether a point belongs to the shape for the edge marches: coverage at the
// pixel centre when there is a glass world, else the field itself.
VOREL_HOST_DEVICE bool InsideShape(const FieldView& f, const PF_EffectWorld* world, int32_t code, double x,
                 double y) {
    if (world != nullptr) return WorldAlphaBilinear(world, code, x + 0.5, y + 0.5) >= 0.5;
    return f.At(x, y) > 0.5;
}

// Length of one march from (x, y) along the unit axis (dx, dy) to the edge.
VOREL_HOST_DEVICE double MarchToEdge(const FieldView& f, const PF_EffectWorld* world, int32_t code, double x,
                   double y, double dx, double dy) {
    if (!InsideShape(f, world, code, x, y)) return 0.0;
    double length = 0.0;
    for (int move = 0; move < 24; ++move) {
        const double c = f.At(x, y);
        const double v = 0.8 * c > 1.0 ? 0.8 * c : 1.0;
        length += v;
        if (!(length <= 4096.0)) break;
        const double fromX = x, fromY = y;
        x += dx * v;
        y += dy * v;
        if (!InsideShape(f, world, code, x, y)) {
            double lo = 0.0, hi = 1.0;
            for (int i = 0; i < 8; ++i) {
                const double mid = 0.5 * (lo + hi);
                if (InsideShape(f, world, code, fromX + dx * v * mid, fromY + dy * v * mid)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            return (length - v) + lo * v;
        }
    }
    return length;
}

// One octave of the value noise: trilinear blend of hashed lattice corners.
VOREL_HOST_DEVICE double NoiseOctave(double x, double y, double z) {
    const int64_t fx0 = FloorToIndex(x), fy0 = FloorToIndex(y), fz0 = FloorToIndex(z);
    const double sx0 = x - static_cast<double>(fx0), sy0 = y - static_cast<double>(fy0),
                 sz0 = z - static_cast<double>(fz0);
    const double sx = sx0 * sx0 * (3.0 - 2.0 * sx0);
    const double sy = sy0 * sy0 * (3.0 - 2.0 * sy0);
    const double sz = sz0 * sz0 * (3.0 - 2.0 * sz0);
    // The lattice arithmetic wraps modulo 2^32, as the GPU kernel does.
    const uint32_t ix = static_cast<uint32_t>(fx0), iy = static_cast<uint32_t>(fy0),
                   iz = static_cast<uint32_t>(fz0);
    const uint32_t base = iz * 1103515245u + ix * 374761393u + iy * 668265263u;
    auto corner = [base](uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t k = base + a * 374761393u + b * 668265263u + c * 1103515245u;
        const uint32_t h = (k ^ (k >> 13)) * 1274126177u;
        return static_cast<double>((h ^ (h >> 16)) & 0xFFFFFFu) / 16777215.0;
    };
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    const double x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), sx);
    const double x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), sx);
    const double x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), sx);
    const double x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), sx);
    return lerp(lerp(x00, x10, sy), lerp(x01, x11, sy), sz);
}

}  // namespace

VOREL_STAGE Vec2d AlphaGradientTwoScale(const PF_EffectWorld* world, int32_t code, double x, double y,
                            double d, int32_t borderFlags) {
    if (!WorldSampleable(world, code)) return {0.0, 0.0};
    return WithPixelLayout(code, [&](auto layout) {
        return CoverageGradientTwoScale(WorldCoverage<decltype(layout)>{*world}, x, y, d, borderFlags);
    });
}

VOREL_STAGE FieldCore FindFieldCore(const float* field, int32_t fieldWidth, int32_t fieldHeight,
                        const PF_EffectWorld* world, int32_t code, double x, double y) {
    FieldCore out{x, y, 0.0};
    if (field == nullptr || fieldWidth <= 0 || fieldHeight <= 0) return out;
    if (!std::isfinite(x) || !std::isfinite(y)) return out;
    const FieldView f{field, fieldWidth, fieldHeight};
    double g = f.At(x, y);
    if (!(g > 0.0) || !std::isfinite(g)) return out;

    // Hill climb with a step that halves whenever the uphill point is not higher.
    double px = x, py = y;
    double h = AtLeast(0.5 * g, 2.0);
    for (int step = 0; step < 24; ++step) {
        const double u = (f.At(px + 1.0, py) - f.At(px - 1.0, py)) * 0.5;
        const double t = (f.At(px, py + 1.0) - f.At(px, py - 1.0)) * 0.5;
        const double w = std::sqrt(u * u + t * t);
        bool moved = false;
        if (w >= 1e-5) {
            const double qx = px + u / w * h, qy = py + t / w * h;
            const double q = f.At(qx, qy);
            if (q > g) {
                px = qx;
                py = qy;
                g = q;
                moved = true;
            }
        }
        if (!moved) {
            h *= 0.5;
            if (h < 0.25) break;
        }
    }

    // Newton steps on the parabola through three field values per axis.
    double rx = px, ry = py;
    for (int step = 0; step < 6; ++step) {
        const double c = f.At(rx, ry);
        const double xp = f.At(rx + 1.0, ry), xm = f.At(rx - 1.0, ry);
        const double yp = f.At(rx, ry + 1.0), ym = f.At(rx, ry - 1.0);
        const double ex = xp - 2.0 * c + xm, ey = yp - 2.0 * c + ym;
        const double sx = ClampTo(ex < -1e-9 ? -0.5 * (xp - xm) / ex : 0.0, -1.0, 1.0);
        const double sy = ClampTo(ey < -1e-9 ? -0.5 * (yp - ym) / ey : 0.0, -1.0, 1.0);
        rx += sx;
        ry += sy;
        if (std::fabs(sx) < 1e-4 && std::fabs(sy) < 1e-4) break;
    }
    if (f.At(rx, ry) > 0.0) {
        px = rx;
        py = ry;
    }

    const double marches[4] = {
        MarchToEdge(f, world, code, px, py, 1.0, 0.0), MarchToEdge(f, world, code, px, py, -1.0, 0.0),
        MarchToEdge(f, world, code, px, py, 0.0, 1.0), MarchToEdge(f, world, code, px, py, 0.0, -1.0)};
    double edge = marches[0];
    for (double m : marches) edge = m < edge ? m : edge;
    out.x = px + 0.5;
    out.y = py + 0.5;
    out.edgeDistance = edge;
    return out;
}

VOREL_STAGE double RoundnessOverdrive(const RenderSettings& rs) {
    if (rs.edgeRoundnessMode != 2) return 0.0;
    const double r = rs.roundness / 100.0;
    if (!(r > 1.0)) return 0.0;
    return AtMost(r - 1.0, 0.9);
}

VOREL_STAGE double FacetCellSize(double a, double b, double c) {
    a = FiniteOr(a, 0.0);
    b = FiniteOr(b, 0.0);
    c = FiniteOr(c, 0.0);
    const double base = a > 4.5 ? 0.45 * a : 0.12 * b;
    return AtLeast(AtLeast(base, 12.0) * AtLeast(c, 0.4), 4.0);
}

VOREL_STAGE double LensSize(const RenderSettings& rs) {
    if (rs.minHalf > 0.5) return rs.minHalf;
    return rs.halfW < rs.halfH ? rs.halfW : rs.halfH;
}

VOREL_STAGE double ValueNoise3(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0;
    double sum = 0.0, amplitude = 0.5;
    for (int octave = 0; octave < 3; ++octave) {
        // Clamped so that the lattice index always fits before it wraps.
        x = ClampTo(x, -kSampleCoordLimit, kSampleCoordLimit);
        y = ClampTo(y, -kSampleCoordLimit, kSampleCoordLimit);
        z = ClampTo(z, -kSampleCoordLimit, kSampleCoordLimit);
        sum += amplitude * NoiseOctave(x, y, z);
        x *= 2.03;
        y *= 2.03;
        z *= 2.03;
        amplitude *= 0.5;
    }
    return sum;
}

VOREL_STAGE Vec2d NoiseGradient(double x, double y, double cx, double cy, double hw, double hh,
                    double scale, double evolution) {
    const double smaller = hw < hh ? hw : hh;
    const double f = (scale > 1.0 ? scale : 60.0) / 10.0 / AtLeast(smaller, 20.0);
    const double X = (x - cx) * f + 0.05 * evolution;
    const double Y = (y - cy) * f + 0.0175 * evolution;
    const double Z = 0.008 * evolution;
    const double gx = 3.0 * (ValueNoise3(X + f, Y, Z) - ValueNoise3(X - f, Y, Z));
    const double gy = 3.0 * (ValueNoise3(X, Y + f, Z) - ValueNoise3(X, Y - f, Z));
    return {gx, gy};
}

VOREL_STAGE Vec2d RotatedNoiseGradient(double x, double y, double cx, double cy, double hw, double hh,
                           double scale, double evolution, double angle) {
    if (angle == 0.0 || !std::isfinite(angle)) {
        return NoiseGradient(x, y, cx, cy, hw, hh, scale, evolution);
    }
    const double c = std::cos(angle), s = std::sin(angle);
    const double rx = cx + c * (x - cx) + s * (y - cy);
    const double ry = cy - s * (x - cx) + c * (y - cy);
    const Vec2d g = NoiseGradient(rx, ry, cx, cy, hw, hh, scale, evolution);
    return {c * g.x - s * g.y, s * g.x + c * g.y};
}

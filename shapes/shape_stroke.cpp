#include "shapes/shape_stroke.h"

#include <cmath>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool FinitePoint(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// One quad from a to b, offset by ±v, through AddOrientedPolygon.
int32_t AddSegmentQuad(std::vector<PointArray>& out, const Affine2D& m, double ax, double ay, double bx,
                       double by, double vx, double vy) {
    const PointArray quad = {ax + vx, ay + vy, bx + vx, by + vy, bx - vx, by - vy, ax - vx, ay - vy};
    return AddOrientedPolygon(out, m, quad);
}

}  // namespace

int32_t AddOrientedPolygon(std::vector<PointArray>& out, const Affine2D& m, const PointArray& polygon) {
    const size_t n = polygon.size() / 2;
    if (n < 3) return 1;
    double s = 0;
    for (size_t j = 0; j < n; ++j) {
        const size_t k = (j + 1) % n;
        s += polygon[2 * j] * polygon[2 * k + 1] - polygon[2 * k] * polygon[2 * j + 1];
    }
    try {
        PointArray mapped(2 * n);
        for (size_t j = 0; j < n; ++j) {
            // A negative sum is stored reversed, last point first, so that every
            // piece of a stroke turns the same way before and after any map.
            const size_t src = s >= 0 ? j : n - 1 - j;
            MapPoint(m, polygon[2 * src], polygon[2 * src + 1], &mapped[2 * j], &mapped[2 * j + 1]);
        }
        out.push_back(std::move(mapped));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int32_t AddCirclePolygon(std::vector<PointArray>& out, const Affine2D& m, double cx, double cy, double r) {
    PointArray circle;
    try {
        circle.resize(32);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int i = 0; i < 16; ++i) {
        const double theta = static_cast<double>(i) * 2.0 * kPi / 16.0;
        circle[2 * i] = cx + r * std::cos(theta);
        circle[2 * i + 1] = cy + r * std::sin(theta);
    }
    return AddOrientedPolygon(out, m, circle);
}

int32_t StrokeContour(std::vector<PointArray>& out, const Affine2D& m, const ShapeContour& contour,
                      double width, int32_t cap) {
    const PointArray& p = contour.points;
    const size_t n = p.size() / 2;
    // Written as "not above" so that a NaN width draws nothing as well.
    if (n < 2 || !(width > 0.01) || !std::isfinite(width)) return 1;
    const double h = width / 2;
    const bool closed = contour.closed != 0;
    const size_t segments = closed ? n : n - 1;
    const size_t sizeOnEntry = out.size();

    for (size_t i = 0; i < segments; ++i) {
        const size_t k = (i + 1) % n;
        double ax = p[2 * i], ay = p[2 * i + 1];
        double bx = p[2 * k], by = p[2 * k + 1];
        const double dx = bx - ax, dy = by - ay;
        const double len = std::hypot(dx, dy);
        // A non-finite length (a NaN or infinite end, or an overflowing
        // difference) would make a quad of NaN points: no quad then.
        if (!(len > 1e-9) || !std::isfinite(len)) continue;
        const double ux = dx / len, uy = dy / len;
        const double vx = h * -uy, vy = h * ux;
        if (!closed && cap == StrokeCap_Projecting) {
            if (i == 0) {
                ax -= h * ux;
                ay -= h * uy;
            }
            if (i == n - 2) {
                bx += h * ux;
                by += h * uy;
            }
        }
        if (AddSegmentQuad(out, m, ax, ay, bx, by, vx, vy) == 0) {
            out.resize(sizeOnEntry);
            return 0;
        }
    }

    for (size_t j = 0; j < n; ++j) {
        const bool disc = closed || (j != 0 && j != n - 1) || cap == StrokeCap_Round;
        if (!disc || !FinitePoint(p[2 * j], p[2 * j + 1])) continue;
        if (AddCirclePolygon(out, m, p[2 * j], p[2 * j + 1], h) == 0) {
            out.resize(sizeOnEntry);
            return 0;
        }
    }
    return 1;
}

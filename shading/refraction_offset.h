// How far a glass pixel's view into the backdrop moves: a Snell's-law term
// through the tilted surface mixed with a radial lens term, scaled by thickness
// and coverage and limited softly. Vectors are in glass pixels at full layer
// resolution; the kernels divide distances by the downsample factor before the
// call and multiply the result back. Every result is finite: a non-number in the
// inputs gives a zero offset. Inline, as the kernels call them per pixel and tap.
#pragma once

#include <cmath>

#include "common/host_device.h"
#include "shading/stage_vectors.h"

// The radius-dependent refraction scale of the liquid kernels; off in this build.
VOREL_HOST_DEVICE inline double RadiusScale(double) { return 1.0; }

namespace refraction_detail {

VOREL_HOST_DEVICE inline Vec2d FiniteOrZero(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return {0.0, 0.0};
    return {x, y};
}

// The local-lens limit: the vector is scaled to length tanh(l / K) K.
VOREL_HOST_DEVICE inline Vec2d SoftLimit(double vx, double vy, double K, double* excess) {
    if (!std::isfinite(vx) || !std::isfinite(vy) || !(K > 0.0) || !std::isfinite(K)) {
        return {0.0, 0.0};
    }
    const double l = std::hypot(vx, vy);
    if (!(l > 1e-6)) return {vx, vy};
    const double kept = std::tanh(l / K) * K;
    if (excess != nullptr) *excess = AtLeast(l - kept, 0.0);
    const double s = kept / l;
    return {vx * s, vy * s};
}

}  // namespace refraction_detail

// Passes a up to the knee b, approaches the ceiling c exponentially above it;
// 0 for a <= 0 (and NaN), min(a, c) when the knee is not below the ceiling.
VOREL_HOST_DEVICE inline double SoftKnee(double a, double b, double c) {
    if (!(a > 0.0)) return 0.0;
    if (b >= c) return AtMost(a, c);
    if (a <= b) return a;
    const double w = AtLeast(c - b, 1e-4);
    return b + w * (1.0 - std::exp(-(a - b) / w));
}

// Liquid Glass displacement for the normal n and the offset r from the lens core.
// k: radius factor (RadiusScale); limit L < 0: none; q: limit factor (0.92).
VOREL_HOST_DEVICE inline Vec2d LiquidRefractOffset(double nx, double ny, double nz, double rx,
                                                   double ry, double ior, double th, double cov,
                                                   double k, double limit, double q) {
    const double t = 1.0 + 0.92 * SoftKnee(AtLeast(ior - 1.0, 0.0), 1.35, 2.1);
    const double u =
        SoftKnee(SoftKnee(0.5 * (1.0 - std::exp(-2.0 * AtLeast(th, 0.0))), 0.42, 0.58), 0.3, 0.36);
    const double w = (t - 1.0) * u * cov;
    const double A = ((1.0 - nz) * 0.55 + 1.0 + 0.42 * u) * w * 420.0 * k;
    const double v = std::pow(AtLeast(nz, 0.02), 0.4) * w * 8.2;
    const double bx = -nx * A - v * rx, by = -ny * A - v * ry;

    const double ns = ClampTo(nz, 0.0, 1.0);
    const double eta = 1.0 / AtLeast(t, 1.01);
    const double E = (1.0 - ns * ns) * eta * eta;
    double gx = bx, gy = by;  // total internal reflection keeps the lens vector
    if (E <= 1.0) {
        const double c = std::sqrt(AtLeast(1.0 - E, 0.0));
        const double D = -(c + ns * eta);
        const double u2 = u * cov * 240.0 * k;
        gx = D * nx * u2 - 0.35 * v * rx;
        gy = D * ny * u2 - 0.35 * v * ry;
    }
    double h = 0.14 * std::pow(ns, 0.85);
    if (t < 1.12) h *= 0.35;
    double ix = (1.0 - h) * bx + h * gx, iy = (1.0 - h) * by + h * gy;

    double K = 1.45 * std::hypot(rx, ry) + 96.0 * k;
    if (limit >= 0.0) K = AtMost(K, AtLeast(limit * q, 0.001));
    const double l = std::hypot(ix, iy);
    if (l > K && l > 1e-4 && std::isfinite(l)) {
        const double target = limit >= 0.0 ? std::tanh(l / K) * K : K;
        ix *= target / l;
        iy *= target / l;
    }
    return refraction_detail::FiniteOrZero(ix, iy);
}

// Local-lens displacement (Solid 0, Chaos 2, Crystal 3, Real Glass 4; any other
// mode is treated as Solid). R: the smaller lens half size; depth: the pixel's
// height below the field maximum, gap: core height minus own distance, pixel
// distance: own field distance (each negative when unknown). The marble flag is
// 1 and the reserved flag false in this system; they are taken and not read.
// The result never exceeds its limit K in length; when excess is given it
// receives the length the soft limit took away (left as is when nothing was).
VOREL_HOST_DEVICE inline Vec2d LocalLensRefractOffset(double nx, double ny, double nz, double rx,
                                                      double ry, double ior, double th, double cov,
                                                      double R, int /*marble*/, int mode,
                                                      double depth, double gap,
                                                      bool /*reservedFlag*/, double /*smoothness*/,
                                                      double* excess, double pixelDistance) {
    const double nc = AtLeast(nz, 0.12);
    const double ns = AtMost(nc, 1.0);
    const double eta = 1.0 / AtLeast(ior, 1.01);
    const double E = (1.0 - ns * ns) * eta * eta;
    const bool tir = E > 1.0;
    const double S = std::sqrt(AtLeast(1.0 - E, 0.0)) + ns * eta;

    const double G = ior - 1.0;
    const double H = 0.035 * G;
    const double M = AtMost(th, 0.46);
    const double L = ((0.55 * M + 0.22) * R + 28.0 * M) * cov;
    const double T = 1.0 + 1.6 * AtLeast(th - 0.46, 0.0);
    const double a = M * H * cov * nc * R * 0.12;
    auto snell = [&](double s) -> Vec2d {
        if (tir) return {0.5 * s * nx, 0.5 * s * ny};
        return {-S * nx / nc * s, -S * ny / nc * s};
    };
    const double rLen = std::hypot(rx, ry);

    double vx = 0.0, vy = 0.0, K = 0.0;
    if (mode == 2) {  // Chaos
        const double o = 0.5 * (1.0 - std::exp(-2.0 * th));
        const double p = ((0.34 * o + 0.11) * R + 17.0 * o) * cov * G;
        const double Q = std::pow(nc, 0.4) * G * o * cov * 9.0 * 1.4;
        const Vec2d P = snell(p);
        vx = P.x - Q * rx;
        vy = P.y - Q * ry;
        K = 1.25 * R + 24.0;
    } else if (mode == 4) {  // Real Glass
        const double e = ClampTo(1.4 * G, 0.0, 1.0);
        const double s4 = ClampTo(2.0 * th, 0.0, 1.0) * cov;
        const double lo = 0.3 + 0.35 * e, hi = 1.1 + 0.3 * e;
        const double U = std::hypot(nx, ny);
        if (depth >= 0.0) {
            const double tilt = ClampTo(1.0 - nz, 0.0, 1.0);
            const double W = (tilt * tilt * (hi - lo) + lo) * s4;
            const Vec2d P = snell(L * H);
            const double scale = W / AtLeast(hi * s4, 1e-4);
            vx = T * (P.x * scale + a * rx);
            vy = T * (P.y * scale + a * ry);
            if (gap > 0.5 && pixelDistance >= 0.0) {
                const double b =
                    ClampTo(pixelDistance / AtLeast(depth + pixelDistance, 0.001), 0.0, 1.0);
                double z = (1.0 - b) * 0.8 * (0.9 - b) / 0.9;
                if (z < 0.0) z *= 0.15;
                const double push = z * gap * s4 / AtLeast(U, 1e-6);
                vx -= push * nx;
                vy -= push * ny;
            }
        } else {
            const double X =
                (std::pow(ClampTo(rLen / AtLeast(R, 1.0), 0.0, 1.0), 3.2) * (hi - lo) + lo) * s4;
            vx = -X * rx;
            vy = -X * ry;
        }
        K = 0.8 * R + 64.0;
        if (depth >= 0.0) K = AtMost(K, AtLeast(0.92 * depth, 0.001));
        K = AtMost(K, 400.0);
    } else {  // Solid, Crystal
        const Vec2d P = snell(L * H);
        vx = T * (P.x - 1.85 * a * rx);
        vy = T * (P.y - 1.85 * a * ry);
        K = 1.25 * R + 24.0;
        if (depth >= 0.0) K = AtMost(K, AtLeast(0.92 * AtLeast(depth, rLen), 0.001));
    }
    return refraction_detail::SoftLimit(vx, vy, K, excess);
}

// Backdrop stretch along the lens radius caused by the offset (ox, oy) at the
// radius (rx, ry): 1 perpendicular, below 1 outward, above 1 inward; 0.25..6.67.
VOREL_HOST_DEVICE inline double StretchWeight(double rx, double ry, double ox, double oy) {
    const double m = 1.0 + (rx * ox + ry * oy) / AtLeast(rx * rx + ry * ry, 4.0);
    if (std::isnan(m)) return 1.0;
    return 1.0 / ClampTo(m, 0.15, 4.0);
}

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
template <typename T>
VOREL_HOST_DEVICE inline T RadiusScale(T) {
    return T(1);
}

namespace refraction_detail {

template <typename T>
VOREL_HOST_DEVICE inline Vec2Of<T> FiniteOrZero(T x, T y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return {T(0), T(0)};
    return {x, y};
}

// The local-lens limit: the vector is scaled to length tanh(l / K) K.
template <typename T>
VOREL_HOST_DEVICE inline Vec2Of<T> SoftLimit(T vx, T vy, T K, SameNumberT<T>* excess) {
    if (!std::isfinite(vx) || !std::isfinite(vy) || !(K > T(0)) || !std::isfinite(K)) {
        return {T(0), T(0)};
    }
    const T l = std::hypot(vx, vy);
    if (!(l > T(1e-6))) return {vx, vy};
    const T kept = std::tanh(l / K) * K;
    if (excess != nullptr) *excess = AtLeast(l - kept, T(0));
    const T s = kept / l;
    return {vx * s, vy * s};
}

}  // namespace refraction_detail

// Passes a up to the knee b, approaches the ceiling c exponentially above it;
// 0 for a <= 0 (and NaN), min(a, c) when the knee is not below the ceiling.
template <typename T>
VOREL_HOST_DEVICE inline T SoftKnee(T a, T b, T c) {
    if (!(a > T(0))) return T(0);
    if (b >= c) return AtMost(a, c);
    if (a <= b) return a;
    const T w = AtLeast(c - b, T(1e-4));
    return b + w * (T(1) - std::exp(-(a - b) / w));
}

// Liquid Glass displacement for the normal n and the offset r from the lens core.
// k: radius factor (RadiusScale); limit L < 0: none; q: limit factor (0.92).
template <typename T>
VOREL_HOST_DEVICE inline Vec2Of<T> LiquidRefractOffset(T nx, T ny, T nz, T rx, T ry, T ior, T th, T cov, T k,
                                                       T limit, T q) {
    const T t = T(1) + T(0.92) * SoftKnee(AtLeast(ior - T(1), T(0)), T(1.35), T(2.1));
    const T u = SoftKnee(SoftKnee(T(0.5) * (T(1) - std::exp(-T(2) * AtLeast(th, T(0)))), T(0.42), T(0.58)),
                         T(0.3), T(0.36));
    const T w = (t - T(1)) * u * cov;
    const T A = ((T(1) - nz) * T(0.55) + T(1) + T(0.42) * u) * w * T(420) * k;
    const T v = std::pow(AtLeast(nz, T(0.02)), T(0.4)) * w * T(8.2);
    const T bx = -nx * A - v * rx, by = -ny * A - v * ry;

    const T ns = ClampTo(nz, T(0), T(1));
    const T eta = T(1) / AtLeast(t, T(1.01));
    const T E = (T(1) - ns * ns) * eta * eta;
    T gx = bx, gy = by;  // total internal reflection keeps the lens vector
    if (E <= T(1)) {
        const T c = std::sqrt(AtLeast(T(1) - E, T(0)));
        const T D = -(c + ns * eta);
        const T u2 = u * cov * T(240) * k;
        gx = D * nx * u2 - T(0.35) * v * rx;
        gy = D * ny * u2 - T(0.35) * v * ry;
    }
    T h = T(0.14) * std::pow(ns, T(0.85));
    if (t < T(1.12)) h *= T(0.35);
    T ix = (T(1) - h) * bx + h * gx, iy = (T(1) - h) * by + h * gy;

    T K = T(1.45) * std::hypot(rx, ry) + T(96) * k;
    if (limit >= T(0)) K = AtMost(K, AtLeast(limit * q, T(0.001)));
    const T l = std::hypot(ix, iy);
    if (l > K && l > T(1e-4) && std::isfinite(l)) {
        const T target = limit >= T(0) ? std::tanh(l / K) * K : K;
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
template <typename T>
VOREL_HOST_DEVICE inline Vec2Of<T> LocalLensRefractOffset(T nx, T ny, T nz, T rx, T ry, T ior, T th, T cov,
                                                          T R, int /*marble*/, int mode, T depth, T gap,
                                                          bool /*reservedFlag*/, T /*smoothness*/,
                                                          SameNumberT<T>* excess, T pixelDistance) {
    const T nc = AtLeast(nz, T(0.12));
    const T ns = AtMost(nc, T(1));
    const T eta = T(1) / AtLeast(ior, T(1.01));
    const T E = (T(1) - ns * ns) * eta * eta;
    const bool tir = E > T(1);
    const T S = std::sqrt(AtLeast(T(1) - E, T(0))) + ns * eta;

    const T G = ior - T(1);
    const T H = T(0.035) * G;
    const T M = AtMost(th, T(0.46));
    const T L = ((T(0.55) * M + T(0.22)) * R + T(28) * M) * cov;
    const T gain = T(1) + T(1.6) * AtLeast(th - T(0.46), T(0));  // beyond thickness 0.46
    const T a = M * H * cov * nc * R * T(0.12);
    auto snell = [&](T s) -> Vec2Of<T> {
        if (tir) return {T(0.5) * s * nx, T(0.5) * s * ny};
        return {-S * nx / nc * s, -S * ny / nc * s};
    };
    const T rLen = std::hypot(rx, ry);

    T vx = T(0), vy = T(0), K = T(0);
    if (mode == 2) {  // Chaos
        const T o = T(0.5) * (T(1) - std::exp(-T(2) * th));
        const T p = ((T(0.34) * o + T(0.11)) * R + T(17) * o) * cov * G;
        const T Q = std::pow(nc, T(0.4)) * G * o * cov * T(9) * T(1.4);
        const Vec2Of<T> P = snell(p);
        vx = P.x - Q * rx;
        vy = P.y - Q * ry;
        K = T(1.25) * R + T(24);
    } else if (mode == 4) {  // Real Glass
        const T e = ClampTo(T(1.4) * G, T(0), T(1));
        const T s4 = ClampTo(T(2) * th, T(0), T(1)) * cov;
        const T lo = T(0.3) + T(0.35) * e, hi = T(1.1) + T(0.3) * e;
        const T U = std::hypot(nx, ny);
        if (depth >= T(0)) {
            const T tilt = ClampTo(T(1) - nz, T(0), T(1));
            const T W = (tilt * tilt * (hi - lo) + lo) * s4;
            const Vec2Of<T> P = snell(L * H);
            const T scale = W / AtLeast(hi * s4, T(1e-4));
            vx = gain * (P.x * scale + a * rx);
            vy = gain * (P.y * scale + a * ry);
            if (gap > T(0.5) && pixelDistance >= T(0)) {
                const T b = ClampTo(pixelDistance / AtLeast(depth + pixelDistance, T(0.001)), T(0), T(1));
                T z = (T(1) - b) * T(0.8) * (T(0.9) - b) / T(0.9);
                if (z < T(0)) z *= T(0.15);
                const T push = z * gap * s4 / AtLeast(U, T(1e-6));
                vx -= push * nx;
                vy -= push * ny;
            }
        } else {
            const T X =
                (std::pow(ClampTo(rLen / AtLeast(R, T(1)), T(0), T(1)), T(3.2)) * (hi - lo) + lo) * s4;
            vx = -X * rx;
            vy = -X * ry;
        }
        K = T(0.8) * R + T(64);
        if (depth >= T(0)) K = AtMost(K, AtLeast(T(0.92) * depth, T(0.001)));
        K = AtMost(K, T(400));
    } else {  // Solid, Crystal
        const Vec2Of<T> P = snell(L * H);
        vx = gain * (P.x - T(1.85) * a * rx);
        vy = gain * (P.y - T(1.85) * a * ry);
        K = T(1.25) * R + T(24);
        if (depth >= T(0)) K = AtMost(K, AtLeast(T(0.92) * AtLeast(depth, rLen), T(0.001)));
    }
    return refraction_detail::SoftLimit(vx, vy, K, excess);
}

// Backdrop stretch along the lens radius caused by the offset (ox, oy) at the
// radius (rx, ry): 1 perpendicular, below 1 outward, above 1 inward; 0.25..6.67.
template <typename T>
VOREL_HOST_DEVICE inline T StretchWeight(T rx, T ry, T ox, T oy) {
    const T m = T(1) + (rx * ox + ry * oy) / AtLeast(rx * rx + ry * ry, T(4));
    if (std::isnan(m)) return T(1);
    return T(1) / ClampTo(m, T(0.15), T(4));
}

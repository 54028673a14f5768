// Brute-force forms of the thin-feature refinement for the GPU tests: plain
// loops over small planes, written from the algorithm's wording rather than
// from the kernels (double sums, direct windows, no running sums).
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fields/field_params.h"

namespace thinref {

struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
    Plane() = default;
    Plane(int width, int height, float fill = 0.0f) : w(width), h(height), v(static_cast<size_t>(width) * height, fill) {}
    float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

inline Plane RandomPlane(int w, int h, std::mt19937& random, float lo, float hi) {
    std::uniform_real_distribution<float> value(lo, hi);
    Plane p(w, h);
    for (float& v : p.v) v = value(random);
    return p;
}

// Fractional box of radius r along rows (or columns), in double, the line's
// ends repeating the edge value; r <= 0 copies.
inline Plane BoxBrute(const Plane& in, double r, bool rows) {
    if (!(r > 0.0)) return in;
    const int i = static_cast<int>(std::floor(r));
    const double frac = r - i;
    Plane out(in.w, in.h);
    const int n = rows ? in.w : in.h;
    for (int y = 0; y < in.h; ++y) {
        for (int x = 0; x < in.w; ++x) {
            const int p = rows ? x : y;
            double s = 0.0;
            for (int k = -i - 1; k <= i + 1; ++k) {
                const int q = std::clamp(p + k, 0, n - 1);
                const double weight = (k == -i - 1 || k == i + 1) ? frac : 1.0;
                s += weight * (rows ? in.at(q, y) : in.at(x, q));
            }
            out.at(x, y) = static_cast<float>(s / (2.0 * r + 1.0));
        }
    }
    return out;
}

// Binary dilation (any > 0 in the window, outside counts as 0) or box maximum
// (largest in the clamped window, never below 0) along rows or columns.
inline Plane LineBrute(const Plane& in, int r, bool rows, bool binary) {
    Plane out(in.w, in.h);
    const int n = rows ? in.w : in.h;
    for (int y = 0; y < in.h; ++y) {
        for (int x = 0; x < in.w; ++x) {
            const int p = rows ? x : y;
            float m = 0.0f;
            for (int q = std::max(0, p - r); q <= std::min(n - 1, p + r); ++q) {
                const float v = rows ? in.at(q, y) : in.at(x, q);
                m = binary ? (v > 0.0f ? 1.0f : m) : std::max(m, v);
            }
            out.at(x, y) = m;
        }
    }
    return out;
}

// Distance from each inside pixel to the nearest outside pixel (0 outside;
// an image without outside pixels takes the distance past its border).
inline Plane BruteField(const Plane& mask) {
    Plane f(mask.w, mask.h);
    for (int y = 0; y < mask.h; ++y) {
        for (int x = 0; x < mask.w; ++x) {
            if (mask.at(x, y) <= 0.0f) continue;
            double best = std::min({x + 1, y + 1, mask.w - x, mask.h - y});
            for (int j = 0; j < mask.h; ++j)
                for (int i = 0; i < mask.w; ++i)
                    if (mask.at(i, j) <= 0.0f) best = std::min(best, std::hypot(i - x, j - y));
            f.at(x, y) = static_cast<float>(best);
        }
    }
    return f;
}

// Bilinear sample of p with the position clamped to the plane.
inline float Bilinear(const Plane& p, double x, double y) {
    x = std::clamp(x, 0.0, p.w - 1.0);
    y = std::clamp(y, 0.0, p.h - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, p.w - 1), y1 = std::min(y0 + 1, p.h - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = p.at(x0, y0) * (1 - fx) + p.at(x1, y0) * fx;
    const double bottom = p.at(x0, y1) * (1 - fx) + p.at(x1, y1) * fx;
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

// The ridge walk as worded: gradient by central differences of bilinear
// samples; below 0.2 (or no steps) the value itself; else up to `steps` steps
// along the unit gradient, the first s0, then max(s0, decay * v), stopping
// when v <= best + rise.
inline Plane WalkBrute(const Plane& d, float s0, int steps, float rise, float decay) {
    Plane out(d.w, d.h);
    for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) {
            float best = d.at(x, y);
            if (best <= 0.0f) continue;
            const double gx = (Bilinear(d, x + 1, y) - Bilinear(d, x - 1, y)) / 2.0;
            const double gy = (Bilinear(d, x, y + 1) - Bilinear(d, x, y - 1)) / 2.0;
            const double g = std::hypot(gx, gy);
            if (g >= 0.2 && steps >= 1) {
                double px = x, py = y, step = s0;
                for (int k = 0; k < steps; ++k) {
                    px = std::clamp(px + step * gx / g, 0.0, d.w - 1.0);
                    py = std::clamp(py + step * gy / g, 0.0, d.h - 1.0);
                    const float v = Bilinear(d, px, py);
                    if (v <= best + rise) break;
                    best = v;
                    step = std::max<double>(s0, decay * v);
                }
            }
            out.at(x, y) = best;
        }
    }
    return out;
}

// The blend as worded, in double.
inline float BlendBrute(float r, const std::vector<float>& values, const std::vector<double>& radii) {
    const int count = static_cast<int>(values.size()) - 1;
    if (r <= radii[0]) return values[0];
    int j = 0;
    while (j < count - 1 && r >= radii[j + 1]) ++j;
    const double t = std::clamp((std::log(std::max<double>(r, 0.001)) - std::log(radii[j])) /
                                    std::max(std::log(radii[j + 1]) - std::log(radii[j]), 1e-4),
                                0.0, 1.0);
    return static_cast<float>(values[j] * (1 - t) + values[j + 1] * t);
}

// The separable square window of half-width r: rows, then columns.
inline Plane Window(const Plane& in, int r, bool binary) {
    return LineBrute(LineBrute(in, r, true, binary), r, false, binary);
}

inline Plane Box(const Plane& in, double r) { return BoxBrute(BoxBrute(in, r, true), r, false); }

// The field's smoothing: two rounds of the box, as the dome is smoothed.
inline Plane Smoothed(const Plane& in, double r) { return Box(Box(in, r), r); }

// The refinement of dome D from the sharp field K as worded: groove masks by
// square windows, walked heights, the thin count, target radii spread and
// smoothed, the levels, and the log-radius blend. thin receives the count.
inline Plane ThinStage(const Plane& K, const Plane& D, double n, float br, bool old_mask, int* thin = nullptr) {
    const int w = K.w, h = K.h;
    const int rA = std::max(1, static_cast<int>(10 * n + 0.5)), rB = std::max(1, static_cast<int>(6 * n + 0.5));
    const int r4 = std::max(1, static_cast<int>(4 * n + 0.5));
    const float k = 0.5f, rMin = static_cast<float>(2.5 * n);
    auto both = [&](const Plane& a, const Plane& b, bool above) {
        Plane out(w, h);
        for (size_t i = 0; i < out.v.size(); ++i)
            out.v[i] = above ? (a.v[i] > 0 && b.v[i] > 0 ? 1.0f : 0.0f) : (a.v[i] <= 0 && b.v[i] <= 0 ? 1.0f : 0.0f);
        return out;
    };
    const bool binary = !old_mask;
    Plane far = both(K, Window(K, rA, binary), false);
    if (!old_mask) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && K.at(x, y) <= 0) far.at(x, y) = 1.0f;
    }
    const Plane grooves = both(K, Window(far, rA, binary), false);
    const Plane beside = both(K, Window(grooves, rB, binary), true);
    const Plane T = WalkBrute(K, static_cast<float>(2.0 * n), 12, 0.1f * static_cast<float>(n), 0.8f);
    int count = 0;
    for (size_t i = 0; i < K.v.size(); ++i) count += (K.v[i] > 0 && k * T.v[i] < 0.98f * br) ? 1 : 0;
    if (thin != nullptr) *thin = count;
    if (!old_mask && count == 0) return D;
    Plane R(w, h);
    for (size_t i = 0; i < R.v.size(); ++i)
        if (K.v[i] > 0) R.v[i] = std::clamp(beside.v[i] > 0.5f ? rMin : k * T.v[i], rMin, br);
    const Plane spread = Window(R, r4, false);
    Plane combined(w, h);
    for (size_t i = 0; i < R.v.size(); ++i)
        combined.v[i] = K.v[i] > 0 ? R.v[i] : (spread.v[i] > 0 ? spread.v[i] : br);
    // Each window spans the full-size one on the glass.
    const Plane Rs = Smoothed(combined, BoxRadiusAt(3.0, n));
    std::vector<Plane> levels;
    std::vector<double> radii;
    for (double base : {2.5, 6.0, 12.0, 24.0}) {
        const double L = base * n;
        if (L >= 0.98 * br) break;
        levels.push_back(Smoothed(K, BoxRadiusAt(base, n)));
        radii.push_back(L);
    }
    radii.push_back(br);
    Plane out = D;
    if (levels.empty()) return out;
    for (size_t i = 0; i < out.v.size(); ++i) {
        if (Rs.v[i] >= br) continue;
        std::vector<float> values;
        for (const Plane& l : levels) values.push_back(l.v[i]);
        values.push_back(D.v[i]);
        out.v[i] = BlendBrute(Rs.v[i], values, radii);
    }
    return out;
}

}  // namespace thinref

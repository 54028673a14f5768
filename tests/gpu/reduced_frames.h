// A frame read back as premultiplied levels, and the full frame box-averaged
// down to a reduced Resolution's size, as the host's reduced frame is meant
// to show it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/pf_effect.h"

namespace reduced_frames {

// Premultiplied RGBA in levels of 8 bits.
struct Plane {
    int32_t w = 0, h = 0;
    std::vector<double> rgba;
    const double* At(int32_t x, int32_t y) const { return rgba.data() + 4 * (size_t(y) * size_t(w) + size_t(x)); }
};

inline Plane FromPixels(int32_t w, int32_t h, const std::vector<PF_Pixel8>& px) {
    Plane p{w, h, std::vector<double>(px.size() * 4)};
    for (size_t i = 0; i < px.size(); ++i) {
        const double a = px[i].alpha / 255.0;
        p.rgba[4 * i + 0] = px[i].red * a;
        p.rgba[4 * i + 1] = px[i].green * a;
        p.rgba[4 * i + 2] = px[i].blue * a;
        p.rgba[4 * i + 3] = px[i].alpha;
    }
    return p;
}

// The mean of each n x n block; blocks cut by the right or bottom border
// average what they hold (the reduced frame is ceil(w / n) wide).
inline Plane BoxDown(const Plane& in, int n) {
    Plane out{(in.w + n - 1) / n, (in.h + n - 1) / n, {}};
    out.rgba.assign(size_t(out.w) * size_t(out.h) * 4, 0.0);
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) {
            double* o = out.rgba.data() + 4 * (size_t(y) * size_t(out.w) + size_t(x));
            int count = 0;
            for (int32_t v = y * n; v < std::min(in.h, (y + 1) * n); ++v)
                for (int32_t u = x * n; u < std::min(in.w, (x + 1) * n); ++u, ++count)
                    for (int k = 0; k < 4; ++k) o[k] += in.At(u, v)[k];
            for (int k = 0; k < 4; ++k) o[k] /= count;
        }
    return out;
}

inline double Largest(const double* a, const double* b) {
    double d = 0;
    for (int k = 0; k < 4; ++k) d = std::max(d, std::fabs(a[k] - b[k]));
    return d;
}

}  // namespace reduced_frames

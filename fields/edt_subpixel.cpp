#include "fields/edt_subpixel.h"

#include <algorithm>
#include <cmath>

#include "fields/field_alloc.h"

void EdtSubpixelRows(EdtSubpixelClosure& c, int32_t begin, int32_t end, int32_t /*index*/) {
    const int64_t w = c.width;
    const int64_t h = c.height;
    const float* src = c.copy;
    for (int64_t y = begin; y < end; ++y) {
        const float* up = src + PlaneIndex(0, std::max<int64_t>(y - 1, 0), w);
        const float* row = src + PlaneIndex(0, y, w);
        const float* down = src + PlaneIndex(0, std::min<int64_t>(y + 1, h - 1), w);
        float* out = c.field + PlaneIndex(0, y, w);
        for (int64_t x = 0; x < w; ++x) {
            float b = row[x];
            if (!(b > 0.5f)) continue;
            const float gy = (down[x] - up[x]) * 0.5f;
            const float gx = (row[std::min<int64_t>(x + 1, w - 1)] - row[std::max<int64_t>(x - 1, 0)]) * 0.5f;
            const float g = std::sqrt(gx * gx + gy * gy);
            if (!(g >= 1e-6f)) continue;
            const float py = std::clamp(static_cast<float>(y) - gy * b / g, 0.0f, static_cast<float>(h - 1));
            const float px = std::clamp(static_cast<float>(x) - gx * b / g, 0.0f, static_cast<float>(w - 1));
            const int64_t y0 = static_cast<int64_t>(std::floor(py));
            const int64_t x0 = static_cast<int64_t>(std::floor(px));
            const int64_t y1 = y0 == h - 1 ? y0 : y0 + 1;
            const int64_t x1 = x0 == w - 1 ? x0 : x0 + 1;
            const float fy = py - static_cast<float>(y0);
            const float fx = px - static_cast<float>(x0);
            const float a00 = static_cast<float>(FieldAlphaAt(c.alpha, x0, y0));
            const float a10 = static_cast<float>(FieldAlphaAt(c.alpha, x1, y0));
            const float a01 = static_cast<float>(FieldAlphaAt(c.alpha, x0, y1));
            const float a11 = static_cast<float>(FieldAlphaAt(c.alpha, x1, y1));
            const float top = a00 + (a10 - a00) * fx;
            const float bottom = a01 + (a11 - a01) * fx;
            const float coverage = top + (bottom - top) * fy;
            b = b - std::clamp(0.5f - coverage, 0.0f, 0.5f);
            out[x] = std::max(b, 0.0f);
        }
    }
}

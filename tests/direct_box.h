// A reference box blur of an RGBA float plane, summed tap by tap: along rows
// or columns, radius r, samples outside the plane counting as 0 and the
// divisor 2r + 1 everywhere.
#pragma once

#include <cstddef>
#include <vector>

inline std::vector<float> DirectBox(const std::vector<float>& in, int w, int h, int r, bool rows) {
    std::vector<float> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (int k = -r; k <= r; ++k) {
                    const int xx = rows ? x + k : x, yy = rows ? y : y + k;
                    if (xx >= 0 && xx < w && yy >= 0 && yy < h) s += in[(size_t(yy) * w + xx) * 4 + c];
                }
                out[(size_t(y) * w + x) * 4 + c] = float(s / (2 * r + 1));
            }
    return out;
}

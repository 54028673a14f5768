#include "fields/gauss_blur3_box.h"

#include <cmath>

#include "fields/field_alloc.h"

namespace {

constexpr int kRounds = 3;

}  // namespace

void FractionalBoxLine(const float* in, float* out, int64_t len, int64_t stride, int64_t n, double f, double K) {
    auto at = [&](int64_t k) -> double { return (k >= 0 && k < len) ? static_cast<double>(in[k * stride]) : 0.0; };
    // Window [i - n, i + n] as a running sum; the two taps just outside it
    // are read directly, weighted f.
    double sum = 0.0;
    for (int64_t k = -n; k <= n; ++k) sum += at(k);
    for (int64_t i = 0; i < len; ++i) {
        const double value = (sum + f * (at(i - n - 1) + at(i + n + 1))) / K;
        out[i * stride] = static_cast<float>(value);
        sum += at(i + n + 1) - at(i - n);
    }
}

void GaussBlur3Box(float* plane, float* scratch, int32_t width, int32_t height, double radius) {
    if (!(radius >= 0.001) || plane == nullptr || scratch == nullptr || width <= 0 || height <= 0) return;
    // Taps further out than the plane is long only ever read zeros, so a
    // huge radius keeps its divisor but its window stops at the plane; that
    // also keeps the integer conversion defined.
    const double cap = static_cast<double>(width > height ? width : height) + 2.0;
    const int64_t n = static_cast<int64_t>(radius > cap ? cap : radius);
    const double f = radius > cap ? 0.0 : radius - static_cast<double>(n);
    const double K = 2.0 * radius + 1.0;
    const int64_t w = width, h = height;
    for (int round = 0; round < kRounds; ++round) {
        for (int64_t y = 0; y < h; ++y) {
            FractionalBoxLine(plane + PlaneIndex(0, y, w), scratch + PlaneIndex(0, y, w), w, 1, n, f, K);
        }
        for (int64_t x = 0; x < w; ++x) FractionalBoxLine(scratch + x, plane + x, h, w, n, f, K);
    }
}

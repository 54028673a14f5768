#include "fields/field_params.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSupersampleBudget = 6.4e7;
constexpr int64_t kMebipixel = int64_t{1} << 20;

}  // namespace

int32_t EdtPadding(double blurRadius) {
    // A NaN or absurd radius must not reach the integer conversion.
    if (!(blurRadius > -1e6)) return 8;
    const double c = std::ceil(std::min(blurRadius, 1e6)) + 8.0;
    return static_cast<int32_t>(std::clamp(c, 0.0, 128.0));
}

int32_t EdtSupersampleFactor(double quality, double minHalf) {
    return (quality > 0.999 && minHalf < 64.0) ? 3 : 1;
}

int32_t SupersampleFactorForBudget(int32_t factor, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return std::min<int32_t>(factor, 1);
    // Whole mebipixels, in doubles: a huge world must not overflow the product.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const double rounded = std::ceil(pixels / static_cast<double>(kMebipixel)) * static_cast<double>(kMebipixel);
    int32_t y = factor;
    while (y > 1 && static_cast<double>(y) * y * rounded > kSupersampleBudget) --y;
    return y;
}

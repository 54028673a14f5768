/*
 * Picks two neighbouring odd box widths and how many of the three passes use the narrower one.
 */
#include "fields/three_box_radii.h"

#include <cmath>

ThreeBoxRadii ThreeBoxRadiiFor(double sigma) {
    const double s2 = sigma * sigma;
    const double wIdeal = std::sqrt(12.0 * s2 / 3.0 + 1.0);
    int64_t wl = static_cast<int64_t>(std::floor(wIdeal));
    if (wl % 2 == 0) --wl;
    const int64_t wu = wl + 2;
    const double dwl = static_cast<double>(wl);
    const double mIdeal = (12.0 * s2 - 3.0 * dwl * dwl - 12.0 * dwl - 9.0) / (-4.0 * dwl - 4.0);
    // Sigma 2 gives wl = 3, wu = 5 and mIdeal = 1.5, so m = 2 and the radii are 1, 1, 2.
    const int64_t m = static_cast<int64_t>(mIdeal + 0.5);
    ThreeBoxRadii r{};
    for (int i = 0; i < 3; ++i) {
        const int64_t width = m > i ? wl : wu;
        r.radius[i] = static_cast<int32_t>((width - 1) / 2);
    }
    return r;
}

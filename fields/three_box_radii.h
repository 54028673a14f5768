// Three successive box blurs standing in for one Gaussian: the box widths
// whose combined variance comes closest to sigma^2.
#pragma once

#include <cstdint>

struct ThreeBoxRadii {
    int32_t radius[3];  // (width - 1) / 2 of boxes 0, 1, 2; 0 leaves a pass out
};

// wl = the odd floor of sqrt(4 sigma^2 + 1), wu = wl + 2, and the first m boxes
// of width wl with m = trunc((12 sigma^2 - 3 wl^2 - 12 wl - 9) / (-4 wl - 4) + 0.5).
ThreeBoxRadii ThreeBoxRadiiFor(double sigma);

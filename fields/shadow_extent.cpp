#include "fields/shadow_extent.h"

#include <algorithm>
#include <cmath>

ShadowRadii ShadowRadiiFor(double shadowSpread, double thickness, double pxs, double domeInflate) {
    const double k = pxs > 1e-4 ? pxs : 1.0;
    double a = (48.0 * shadowSpread + 10.0 * thickness + 6.0) * k;
    double b = std::max(2.0, 72.0 * shadowSpread + 8.0 * thickness + 4.0) * k;
    if (domeInflate > 4.0) {
        // A tall dome would throw a shadow wider than it looks: soften the excess.
        const double c = 2.2 * domeInflate;
        if (b > c) b = c + 0.7 * (b - c);
        if (a > c) a = c + 0.7 * (a - c);
    }
    return ShadowRadii{b, a};
}

#include "shading/backdrop_taps.h"

#include "shading/backdrop_samplers.h"
#include "shading/dispersion.h"

namespace {

template <bool Bicubic>
VOREL_HOST_DEVICE void AccumulateTap(const BackdropTapSums& sums, double x, double y) {
    const RenderSettings& rs = *sums.settings;
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    Rgb c{0.0, 0.0, 0.0};
    // The environment stands in only where there is no background at all: one
    // that is there but cannot be read reads black through its samplers.
    if (bg != nullptr) {
        double bx, by;
        if (rs.bgMapOn) {
            const double* a = rs.bgAffine;
            bx = a[0] * x + a[1] * y + a[4];
            by = a[2] * x + a[3] * y + a[5];
        } else {
            bx = x + rs.bgOffsetX;
            by = y + rs.bgOffsetY;
        }
        const double amount = *sums.dispersion;
        if (amount > 0.0) {
            c = Bicubic ? SampleSpectralBicubic(bg, code, bx, by, *sums.normalX, *sums.normalY, amount)
                        : SampleSpectral(bg, code, bx, by, *sums.normalX, *sums.normalY, amount);
        } else {
            c = Bicubic ? SampleBicubicClamped(bg, code, bx, by) : SampleBilinearExtended(bg, code, bx, by);
        }
    } else if (sums.envBackdrop != nullptr) {
        const double k = 0.9 * rs.thickness + 0.5;
        c = sums.envBackdrop(rs, -k * *sums.normalX, -k * *sums.normalY,
                             rs.envRotationDeg * 3.14159265 / 180.0, *sums.pixelX, *sums.pixelY);
    }
    *sums.sumR += c.r * *sums.weightR;
    *sums.sumG += c.g * *sums.weightG;
    *sums.sumB += c.b * *sums.weightB;
}

}  // namespace

VOREL_STAGE void AccumulateBackdropTap(const BackdropTapSums& sums, double x, double y) {
    AccumulateTap<false>(sums, x, y);
}

VOREL_STAGE void AccumulateBackdropTapBicubic(const BackdropTapSums& sums, double x, double y) {
    AccumulateTap<true>(sums, x, y);
}

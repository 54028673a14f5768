#include "shading/backdrop_taps.h"

#include "shading/backdrop_samplers.h"
#include "shading/dispersion.h"
#include "shading/environment_lookup.h"
#include "shading/pixel_scale.h"

namespace {

template <bool Bicubic, typename T>
VOREL_HOST_DEVICE void AccumulateTap(const BackdropTapSumsOf<T>& sums, T x, T y) {
    const RenderSettingsOf<T>& rs = *sums.settings;
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    RgbOf<T> c{T(0), T(0), T(0)};
    // The environment stands in only where there is no background at all: one
    // that is there but cannot be read reads black through its samplers.
    if (bg != nullptr) {
        T bx, by;
        if (rs.bgMapOn) {
            const T* a = rs.bgAffine;
            bx = a[0] * x + a[1] * y + a[4];
            by = a[2] * x + a[3] * y + a[5];
        } else {
            bx = x + rs.bgOffsetX;
            by = y + rs.bgOffsetY;
        }
        const T amount = *sums.dispersion;
        if (amount > T(0)) {
            const T unit = LayerPixelsPerFullPixel(rs);
            c = Bicubic ? SampleSpectralBicubic(bg, code, bx, by, *sums.normalX, *sums.normalY, amount, unit)
                        : SampleSpectral(bg, code, bx, by, *sums.normalX, *sums.normalY, amount, unit);
        } else {
            c = Bicubic ? SampleBicubicClamped(bg, code, bx, by) : SampleBilinearExtended(bg, code, bx, by);
        }
    } else {
        // Called directly, never through a pointer: on the device a function
        // whose address is taken is assembled to the fixed calling convention,
        // and then it and everything it calls save the registers their callers
        // hold to local memory on every call.
        const T k = T(0.9) * rs.thickness + T(0.5);
        c = SampleEnvBackdrop(rs, -k * *sums.normalX, -k * *sums.normalY,
                              rs.envRotationDeg * T(3.14159265) / T(180), *sums.pixelX, *sums.pixelY);
    }
    *sums.sumR += c.r * *sums.weightR;
    *sums.sumG += c.g * *sums.weightG;
    *sums.sumB += c.b * *sums.weightB;
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE void AccumulateBackdropTap(const BackdropTapSumsOf<T>& sums, T x, T y) {
    AccumulateTap<false>(sums, x, y);
}

template <typename T>
VOREL_HOST_DEVICE void AccumulateBackdropTapBicubic(const BackdropTapSumsOf<T>& sums, T x, T y) {
    AccumulateTap<true>(sums, x, y);
}

// The stages of this file in both number types.
#define VOREL_BACKDROP_TAPS_STAGES(T)                                                   \
    template void AccumulateBackdropTap<T>(const BackdropTapSumsOf<T>& sums, T x, T y); \
    template void AccumulateBackdropTapBicubic<T>(const BackdropTapSumsOf<T>& sums, T x, T y);
VOREL_SHADING_NUMBER_TYPES(VOREL_BACKDROP_TAPS_STAGES)

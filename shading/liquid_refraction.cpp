// Liquid Glass refraction: how far, and where to, the backdrop seen through the
// pixel is displaced, and the sample position the backdrop stage reads at.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shading/background_point.h"
#include "shading/edge_band_refraction.h"
#include "shading/field_reads.h"
#include "shading/liquid_pixel.h"
#include "shading/pixel_access.h"
#include "shading/refraction_offset.h"
#include "shading/surface_normal.h"

template <typename T>
VOREL_HOST_DEVICE void LiquidRefraction(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    const T k = p.pxScale;
    const int32_t gx = p.gx, gy = p.gy;

    // Refraction normal: mostly the shading normal, a little of the raw slope.
    T rx = T(0.72) * p.normal.x + T(0.28) * p.slope.x;
    T ry = T(0.72) * p.normal.y + T(0.28) * p.slope.y;
    if (rs.distField != nullptr && rs.fieldWidth > 0) {
        // Plateaus and thin ridges of the field refract less.
        const T fx = (SampleDistanceMap(rs, gx + 1, gy) - SampleDistanceMap(rs, gx - 1, gy)) * T(0.5);
        const T fy = (SampleDistanceMap(rs, gx, gy + 1) - SampleDistanceMap(rs, gx, gy - 1)) * T(0.5);
        const T q = SmoothStep01(std::hypot(fx, fy) / T(0.3));
        rx *= q;
        ry *= q;
    }
    const T rz = HemisphereZ(rx, ry);
    const Vec2Of<T> o = LiquidRefractOffset(rx, ry, rz, p.dx / k, p.dy / k, rs.refractionIndex, rs.thickness,
                                            p.coverage, T(1), -T(1), T(0.92));
    Vec2Of<T> off{k * o.x, k * o.y};

    // Fine detail: thin shapes (low ridge against the size) get the amount.
    const T amount = rs.fineDetailAmount;
    if (!(amount >= T(0.999) && amount <= T(1.001))) {
        const T g = k > T(1e-6) ? p.ridge / k : p.ridge;
        if (g > T(0) && rs.fineDetailSize > T(0.5)) {
            const T f = (T(1) - SmoothStep01(g / rs.fineDetailSize)) * (amount - T(1)) + T(1);
            off.x *= f;
            off.y *= f;
        }
    }

    p.band = ApplyEdgeBandRefraction(rs, gx, gy, k, off, p.normal);

    // Looking across an alpha edge of the background: bend less, so the edge
    // does not tear. The background's own border is no such edge: a read past
    // it sees the pixels along it.
    if (rs.backgroundWorld != nullptr) {
        T bx = T(0), by = T(0);
        MapToBackground(&rs, p.x * p.bgScale, p.y * p.bgScale, &bx, &by);
        const PF_EffectWorld* bg = rs.backgroundWorld;
        const int32_t fmt = rs.backgroundFormat;
        const T right = static_cast<T>(bg->width > 1 ? bg->width - 1 : 0);
        const T bottom = static_cast<T>(bg->height > 1 ? bg->height - 1 : 0);
        auto alpha = [&](T x, T y) {
            return WorldAlphaBilinear(bg, fmt, std::clamp(x, T(0), right), std::clamp(y, T(0), bottom));
        };
        const T l = alpha(bx - T(3), by);
        const T r = alpha(bx + T(3), by);
        const T u = alpha(bx, by - T(3));
        const T d = alpha(bx, by + T(3));
        const T lo = std::fmin(std::fmin(l, r), std::fmin(u, d));
        const T hi = std::fmax(std::fmax(l, r), std::fmax(u, d));
        if (lo < T(0.25) && hi > T(0.75)) {
            const T f = T(1) - T(0.75) * Clamp01(T(2.2) * std::sqrt((d - u) * (d - u) + (r - l) * (r - l)));
            off.x *= f;
            off.y *= f;
        }
    }

    // Flips mirror the sample point through the lens core.
    if (rs.flipX != 0) off.x = -T(2) * p.dx - off.x;
    if (rs.flipY != 0) off.y = -T(2) * p.dy - off.y;

    p.offX = FiniteOr(off.x, T(0));
    p.offY = FiniteOr(off.y, T(0));
    p.offLen = std::hypot(p.offX, p.offY);
    p.sx = (p.x + p.offX) * p.bgScale;
    p.sy = (p.y + p.offY) * p.bgScale;
}

// The stages of this file in both number types.
#define VOREL_LIQUID_REFRACTION_STAGES(T) \
    template void LiquidRefraction<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);
VOREL_SHADING_NUMBER_TYPES(VOREL_LIQUID_REFRACTION_STAGES)

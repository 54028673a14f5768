// Liquid Glass body: what the glass itself does to the colour seen through it —
// absorption (lessened by Clarity), the glass layer's own tint, the inner light
// and inner shadow of the key light, the caustics inside, and, after the
// reflections, the edge darkness and the inner light colour.
#include <cmath>

#include "shading/inner_light_shadow.h"
#include "shading/liquid_pixel.h"

template <typename T>
VOREL_HOST_DEVICE void LiquidBody(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    RgbOf<T>& c = p.colour;
    const T nz = p.normal.z;

    // Thick, rounded glass swallows a little light, blue a little more.
    const T ka = (T(0.28) * rs.smoothness + T(0.32)) *
                 Clamp01(T(0.35) * p.rho * rs.thickness + T(2) * rs.thickness * Clamp01(nz)) * T(0.3) *
                 (T(1) - Clamp01(rs.clarity));
    c.r *= T(1) - ka;
    c.g *= T(1) - ka;
    c.b *= T(1) - T(1.05) * ka;

    if (rs.glassTint > T(0.001)) {
        // Doubled multiply with the glass layer's colour, mixed in by coverage.
        const T m = p.coverage * rs.glassTint;
        c.r = T(2) * p.source.r * c.r * m + c.r * (T(1) - m);
        c.g = T(2) * p.source.g * c.g * m + c.g * (T(1) - m);
        c.b = T(2) * p.source.b * c.b * m + c.b * (T(1) - m);
    }

    const T dL = p.normal.x * p.lightSin + p.normal.y * p.lightNegCos;
    p.innerGlow = InnerLightGlow(rs, dL);
    ApplyInnerShadow(rs, nz, dL, c);
    ApplyInsideCaustics(rs, p.gx, p.gy, p.offX, p.offY, nz, dL,
                        InnerCausticsLightOf<T>{p.lightSin, p.lightNegCos, p.shadowDist}, c);
}

template <typename T>
VOREL_HOST_DEVICE void LiquidBodyFinish(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    RgbOf<T>& c = p.colour;
    if (rs.edgeDarkness > T(0.001)) {
        const T f =
            T(1) - Clamp01(T(1.55) * rs.edgeDarkness * PowNonNegative(T(1) - Clamp01(p.normal.z), T(3.2)));
        c.r *= f;
        c.g *= f;
        c.b *= f;
    }
    if (p.innerGlow > T(0)) {
        c.r += p.innerGlow * rs.innerLightColor[0];
        c.g += p.innerGlow * rs.innerLightColor[1];
        c.b += p.innerGlow * rs.innerLightColor[2];
    }
}

// The stages of this file in both number types.
#define VOREL_LIQUID_BODY_STAGES(T)                                                  \
    template void LiquidBody<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p); \
    template void LiquidBodyFinish<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);
VOREL_SHADING_NUMBER_TYPES(VOREL_LIQUID_BODY_STAGES)

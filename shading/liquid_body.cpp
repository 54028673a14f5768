// Liquid Glass body: what the glass itself does to the colour seen through it —
// absorption (lessened by Clarity), the glass layer's own tint, the inner light
// and inner shadow of the key light, the caustics inside, and, after the
// reflections, the edge darkness and the inner light colour.
#include <cmath>

#include "shading/inner_light_shadow.h"
#include "shading/liquid_pixel.h"

VOREL_STAGE void LiquidBody(const RenderSettings& rs, LiquidPixel& p) {
    Rgb& c = p.colour;
    const double nz = p.normal.z;

    // Thick, rounded glass swallows a little light, blue a little more.
    const double ka = (0.28 * rs.smoothness + 0.32) *
                      Clamp01(0.35 * p.rho * rs.thickness + 2.0 * rs.thickness * Clamp01(nz)) * 0.3 *
                      (1.0 - Clamp01(rs.clarity));
    c.r *= 1.0 - ka;
    c.g *= 1.0 - ka;
    c.b *= 1.0 - 1.05 * ka;

    if (rs.glassTint > 0.001) {
        // Doubled multiply with the glass layer's colour, mixed in by coverage.
        const double m = p.coverage * rs.glassTint;
        c.r = 2.0 * p.source.r * c.r * m + c.r * (1.0 - m);
        c.g = 2.0 * p.source.g * c.g * m + c.g * (1.0 - m);
        c.b = 2.0 * p.source.b * c.b * m + c.b * (1.0 - m);
    }

    const double dL = p.normal.x * p.lightSin + p.normal.y * p.lightNegCos;
    p.innerGlow = InnerLightGlow(rs, dL);
    ApplyInnerShadow(rs, nz, dL, c);
    ApplyInsideCaustics(rs, p.gx, p.gy, p.offX, p.offY, nz, dL,
                        InnerCausticsLight{p.lightSin, p.lightNegCos, p.shadowDist}, c);
}

VOREL_STAGE void LiquidBodyFinish(const RenderSettings& rs, LiquidPixel& p) {
    Rgb& c = p.colour;
    if (rs.edgeDarkness > 0.001) {
        const double f =
            1.0 - Clamp01(1.55 * rs.edgeDarkness * PowNonNegative(1.0 - Clamp01(p.normal.z), 3.2));
        c.r *= f;
        c.g *= f;
        c.b *= f;
    }
    if (p.innerGlow > 0.0) {
        c.r += p.innerGlow * rs.innerLightColor[0];
        c.g += p.innerGlow * rs.innerLightColor[1];
        c.b += p.innerGlow * rs.innerLightColor[2];
    }
}

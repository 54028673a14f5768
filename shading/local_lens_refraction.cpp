#include "shading/local_lens_refraction.h"

#include <cmath>

#include "shading/caustics.h"
#include "shading/edge_band_refraction.h"
#include "shading/refraction_offset.h"
#include "shading/soft_shadow.h"
#include "shading/stage_vectors.h"

VOREL_STAGE void LensRefractionOffset(const RenderSettings& rs, LocalLensPixel& p) {
    const double k = p.pxScale;
    const double depth = p.depthBelowMax < 0.0 ? -1.0 : p.depthBelowMax / k;
    const double gap = (p.core > 0.0 && p.d0 >= 0.0) ? AtLeast(p.core - p.d0, 0.0) : -1.0;
    const double own = p.d0 < 0.0 ? -1.0 : p.d0 / k;
    const Vec2d base = LocalLensRefractOffset(
        p.slopeX, p.slopeY, p.nz, p.lensDx / k, p.lensDy / k, rs.refractionIndex, rs.thickness,
        p.coverage, p.lensRmin / k, rs.marble != 0, rs.distortMode, depth, gap, false,
        rs.smoothness, nullptr, own);
    Vec2d off{base.x * k, base.y * k};

    // Fine detail: small lenses (core well below Fine Detail Size) take the
    // amount as a factor, and above 100 % are pushed further down the slope.
    const double fa = rs.fineDetailAmount;
    const double coreK = p.core / k;
    if ((fa < 0.999 || fa > 1.001) && coreK > 0.0 && rs.fineDetailSize > 0.5) {
        const double small = 1.0 - SmoothStep01(coreK / rs.fineDetailSize);
        const double m = (fa - 1.0) * small;
        off.x *= 1.0 + m;
        off.y *= 1.0 + m;
        if (fa > 1.001 && small > 0.0001) {
            const double q = AtLeast(rs.refractionIndex - 1.0, 0.0) * m * 0.6 * p.core;
            const double nzc = AtLeast(p.nz, 0.25);
            off.x -= p.slopeX / nzc * q;
            off.y -= p.slopeY / nzc * q;
        }
    }

    Normal3 n{p.slopeX, p.slopeY, p.nz};
    p.edgeBand = ApplyEdgeBandRefraction(rs, p.gx, p.gy, k, off, n);
    p.slopeX = n.x;
    p.slopeY = n.y;
    p.nz = n.z;

    // Flips mirror the sample about the lens centre.
    if (rs.flipX != 0) off.x = -2.0 * p.lensDx - off.x;
    if (rs.flipY != 0) off.y = -2.0 * p.lensDy - off.y;

    const double a = rs.postRotAngle;
    if (a != 0.0) {
        const double c = std::cos(a), s = std::sin(a);
        off = {c * off.x - s * off.y, s * off.x + c * off.y};
    }
    // A non-number from a wild input must not move the sample anywhere.
    if (!std::isfinite(off.x) || !std::isfinite(off.y)) off = {0.0, 0.0};
    p.offX = off.x;
    p.offY = off.y;
}

VOREL_STAGE void LensShadowRadii(const RenderSettings& rs, double pxScale, double* r1, double* r2) {
    *r1 = pxScale * AtLeast(72.0 * rs.shadowSpread + 8.0 * rs.thickness + 4.0, 2.0);
    *r2 = pxScale * (48.0 * rs.shadowSpread + 10.0 * rs.thickness + 6.0);
}

VOREL_STAGE void LensShadowTint(const RenderSettings& rs, LocalLensPixel& p) {
    double D = 0.0, g = 0.0;
    if (rs.dropShadow > 0.001) {
        double r1 = 0.0, r2 = 0.0;
        LensShadowRadii(rs, p.pxScale, &r1, &r2);
        const double x = p.gx + p.offX, y = p.gy + p.offY;
        double s = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, x, y, r1, r2, p.lightSin,
                                   p.lightNegCos, p.shadowDistPx, p.outX, p.outY, rs.qualityFactor,
                                   rs.shadowAlpha, rs.shadowAlphaW, rs.shadowAlphaH,
                                   rs.shadowAlphaPad, rs.shadowAlphaSize);
        if (s > 0.001) {
            const double f = Clamp01(2.0 * s);
            s *= 0.8;
            if (rs.causticsIntensity > 0.001) {
                g = f * FiniteOr(CausticsIntensity(x, y, p.lightSin, p.lightNegCos, p.shadowDistPx,
                                                   rs.refractionIndex, rs.thickness,
                                                   rs.causticsSize, rs.causticsIntensity,
                                                   rs.causticsMode, BumpSettingsOf(rs),
                                                   rs.distortMode, rs.facetSize, rs.facetSeed,
                                                   rs.facetRandom, CausticsPlanesOf(rs)),
                                 0.0);
                s *= 1.0 - g;
            }
            D = Clamp01(1.5 * s * rs.dropShadow *
                        (0.75 + 0.25 * Clamp01(1.0 - 2.0 * rs.thickness)));
        }
    }
    double* tint[3] = {&p.shadowTintR, &p.shadowTintG, &p.shadowTintB};
    for (int c = 0; c < 3; ++c) {
        const double mix = (1.0 - g) * rs.shadowColor[c] + g * rs.causticsColor[c];
        *tint[c] = 1.0 - (1.0 - mix) * D;
    }
}

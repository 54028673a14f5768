/*
 * Finds the point behind the glass that a pixel looks at, and how the shadow and caustics tint it.
 * The offset is computed in full-size pixels, scaled back to the frame, then changed by fine
 * detail, edge band, flips and rotation in that order. It needs the lens ellipse and the surface
 * normal already in the pixel values. The tint step samples at the finished offset, so it has to
 * come second.
 */
#include "shading/local_lens_refraction.h"

#include <cmath>

#include "shading/caustics.h"
#include "shading/edge_band_refraction.h"
#include "shading/pixel_scale.h"
#include "shading/refraction_offset.h"
#include "shading/soft_shadow.h"
#include "shading/stage_vectors.h"

template <typename T>
VOREL_HOST_DEVICE void LensRefractionOffset(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    const T k = p.pxScale;
    // Dividing by k turns frame pixels into full-size ones, so a reduced frame bends alike: at k =
    // 0.5 a d0 of 10 counts as 20. -1 stays the mark for a missing field and must not be scaled.
    const T depth = p.depthBelowMax < T(0) ? -T(1) : p.depthBelowMax / k;
    const T gap = (p.core > T(0) && p.d0 >= T(0)) ? AtLeast(p.core - p.d0, T(0)) / k : -T(1);
    const T own = p.d0 < T(0) ? -T(1) : p.d0 / k;
    const Vec2Of<T> base = LocalLensRefractOffset(
        p.slopeX, p.slopeY, p.nz, p.lensDx / k, p.lensDy / k, rs.refractionIndex, rs.thickness,
        CoveredPartCoverage(rs, p.coverage),
        p.lensRmin / k, rs.marble != 0, rs.distortMode, depth, gap, false, rs.smoothness, nullptr, own);
    Vec2Of<T> off{base.x * k, base.y * k};

    // Fine detail: small lenses (core well below Fine Detail Size) take the
    // amount as a factor, and above 100 % are pushed further down the slope.
    const T fa = rs.fineDetailAmount;
    const T coreK = p.core / k;
    // Without a field the core is negative, so this step is skipped.
    if ((fa < T(0.999) || fa > T(1.001)) && coreK > T(0) && rs.fineDetailSize > T(0.5)) {
        const T small = T(1) - SmoothStep01(coreK / rs.fineDetailSize);
        // At an amount of 1.5 and a core of half fineDetailSize, m is 0.25 and the offset grows by
        // a quarter; an amount of 0.5 shrinks it by a quarter.
        const T m = (fa - T(1)) * small;
        off.x *= T(1) + m;
        off.y *= T(1) + m;
        if (fa > T(1.001) && small > T(0.0001)) {
            const T q = AtLeast(rs.refractionIndex - T(1), T(0)) * m * T(0.6) * p.core;
            // The floor limits the push to four times the slope where the surface is steep.
            const T nzc = AtLeast(p.nz, T(0.25));
            off.x -= p.slopeX / nzc * q;
            off.y -= p.slopeY / nzc * q;
        }
    }

    Normal3Of<T> n{p.slopeX, p.slopeY, p.nz};
    p.edgeBand = ApplyEdgeBandRefraction(rs, p.gx, p.gy, k, off, n);
    // The edge band may have changed the normal, so it is written back for the later stages.
    p.slopeX = n.x;
    p.slopeY = n.y;
    p.nz = n.z;

    // Flips mirror the sample about the lens centre.
    if (rs.flipX != 0) off.x = -T(2) * p.lensDx - off.x;
    // With lensDy 10 and an offset of 5 the pixel looks at centre + 15; the new offset of -25 puts
    // it at centre - 15.
    if (rs.flipY != 0) off.y = -T(2) * p.lensDy - off.y;

    const T a = rs.postRotAngle;
    if (a != T(0)) {
        // Turns the offset about the pixel, not about the lens centre, with the angle in radians.
        // It follows the flips, so the mirrored offset is what gets turned.
        const T c = std::cos(a), s = std::sin(a);
        off = {c * off.x - s * off.y, s * off.x + c * off.y};
    }
    // A non-number from a wild input must not move the sample anywhere.
    if (!std::isfinite(off.x) || !std::isfinite(off.y)) off = {T(0), T(0)};
    p.offX = off.x;
    p.offY = off.y;
}

template <typename T>
VOREL_HOST_DEVICE void LensShadowRadii(const RenderSettingsOf<T>& rs, T pxScale, T* r1, T* r2) {
    *r1 = pxScale * AtLeast(T(72) * rs.shadowSpread + T(8) * rs.thickness + T(4), T(2));
    *r2 = pxScale * (T(48) * rs.shadowSpread + T(10) * rs.thickness + T(6));
}

template <typename T>
VOREL_HOST_DEVICE void LensShadowTint(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    // These zeros give a tint of 1 when no shadow is found.
    T D = T(0), g = T(0);
    if (rs.dropShadow > T(0.001)) {
        T r1 = T(0), r2 = T(0);
        LensShadowRadii(rs, p.pxScale, &r1, &r2);
        const T x = p.gx + p.offX, y = p.gy + p.offY;
        T s = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, x, y, r1, r2, p.lightSin, p.lightNegCos,
                              p.shadowDistPx, p.outX, p.outY, rs.qualityFactor, rs.shadowAlpha,
                              rs.shadowAlphaW, rs.shadowAlphaH, rs.shadowAlphaPad, rs.shadowAlphaSize);
        if (s > T(0.001)) {
            // Taken before s is reduced, so caustics reach full strength from a shadow density of
            // 0.5.
            const T f = Clamp01(T(2) * s);
            s *= T(0.8);
            if (rs.causticsIntensity > T(0.001)) {
                g = f * FiniteOr(CausticsIntensity(x, y, p.lightSin, p.lightNegCos, p.shadowDistPx,
                                                   rs.refractionIndex, rs.thickness, rs.causticsSize,
                                                   rs.causticsIntensity, rs.causticsMode,
                                                   BumpSettingsFrom(rs), rs.distortMode, rs.facetSize,
                                                   rs.facetSeed, rs.facetRandom, CausticsPlanesFrom(rs)),
                                 T(0));
                // Light replaces shadow: where the caustics are strong, the density drops by the
                // same share.
                s *= T(1) - g;
            }
            // Example: a sampled density of 0.5 becomes 0.4 above; without caustics, at full
            // dropShadow and zero thickness, D is 0.6. From thickness 0.5 upwards the last factor
            // is 0.75, giving 0.45.
            D = Clamp01(T(1.5) * s * rs.dropShadow *
                        (T(0.75) + T(0.25) * Clamp01(T(1) - T(2) * rs.thickness)));
        }
    }
    T* tint[3] = {&p.shadowTintR, &p.shadowTintG, &p.shadowTintB};
    for (int c = 0; c < 3; ++c) {
        // The tint is a multiplier moving from 1 towards the mixed colour by D: a black shadow at
        // D 0.6 leaves 0.4, and a white one leaves 1.
        const T mix = (T(1) - g) * rs.shadowColor[c] + g * rs.causticsColor[c];
        *tint[c] = T(1) - (T(1) - mix) * D;
    }
}

// The stages of this file in both number types.
#define VOREL_LOCAL_LENS_REFRACTION_STAGES(T)                                                     \
    template void LensRefractionOffset<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p); \
    template void LensShadowRadii<T>(const RenderSettingsOf<T>& rs, T pxScale, T* r1, T* r2);     \
    template void LensShadowTint<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);
VOREL_SHADING_NUMBER_TYPES(VOREL_LOCAL_LENS_REFRACTION_STAGES)

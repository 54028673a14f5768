// The Liquid Glass kernel frame: prologue, the exit for pixels outside the glass,
// the order of the inside stages, the brightness cap and the straight-colour output.
#include <cmath>
#include <cstdint>

#include "shading/background_point.h"
#include "shading/backdrop_samplers.h"
#include "shading/caustics.h"
#include "shading/field_reads.h"
#include "shading/liquid_pixel.h"
#include "shading/pixel_access.h"
#include "shading/kernel_pixel_io.h"
#include "shading/soft_shadow.h"
#include "shading/stage_diagnostics.h"
#include "shading/surface_normal.h"

namespace {


// The outside dither: its own multipliers, so it does not line up with the tap
// rotation of the inside stages.
VOREL_HOST_DEVICE double LiquidShadowDither(int32_t x, int32_t y) {
    const uint32_t h = static_cast<uint32_t>(y) * 97513827u +
                       static_cast<uint32_t>(x) * 2075976385u - 701740260u;
    return PixelHash01(h);
}

template <class Pixel>
PF_Err ShadeLiquidPixelT(void* refcon, A_long x, A_long y, const Pixel* in, Pixel* out,
                         LiquidTraceState& trace) {
    if (out == nullptr) return PF_Err_NONE;
    if (refcon == nullptr) {
        StoreOutput(out, kTransparentPixel);
        return PF_Err_NONE;
    }
    const RenderSettings& rs = *static_cast<const RenderSettings*>(refcon);
    StoreOutput(out, ShadeLiquid(rs, x, y, ReadSourceColour(in), trace));
    return PF_Err_NONE;
}

// One allowance of lens-core lines for the process, shared by the three depths.
LiquidTraceState g_liquidTrace;

}  // namespace

VOREL_STAGE RgbA ShadeLiquid(const RenderSettings& rs, int32_t x, int32_t y, Rgb source,
                             LiquidTraceState& trace) {
    LiquidPixel p = BeginLiquidPixel(rs, x, y, source);
    if (!LiquidPixelInsideGlass(p.coverage)) return ShadeLiquidOutside(rs, p);
    return ShadeLiquidInside(rs, p, trace);
}

VOREL_STAGE LiquidPixel BeginLiquidPixel(const RenderSettings& rs, int32_t x, int32_t y,
                                         Rgb source) {
    LiquidPixel p{};
    p.x = x;
    p.y = y;
    // 64-bit first: output positions near the 32-bit limits must not overflow.
    const int64_t gx = int64_t{x} - rs.glassOffsetX, gy = int64_t{y} - rs.glassOffsetY;
    const PF_EffectWorld* glass = rs.glassWorld;
    const bool inside = glass != nullptr && glass->data != nullptr && gx >= 0 && gy >= 0 &&
                        gx < glass->width && gy < glass->height;
    p.gx = static_cast<int32_t>(ClampTo(static_cast<double>(gx), -2147483648.0, 2147483647.0));
    p.gy = static_cast<int32_t>(ClampTo(static_cast<double>(gy), -2147483648.0, 2147483647.0));
    p.coverage = inside ? WorldAlphaAt(glass, rs.glassFormat, p.gx, p.gy) : 0.0;
    p.lightSin = rs.lightSin;
    p.lightNegCos = rs.lightNegCos;
    if (rs.bgScale > 0.000001) {
        p.bgScale = rs.bgScale;
    } else if (rs.worldLock != 0 && rs.worldLockScale > 0.01) {
        p.bgScale = rs.worldLockScale;
    } else {
        p.bgScale = 1.0;
    }
    p.pxScale = rs.pxs > 0.0001 ? rs.pxs : 1.0;
    const ShadowReach reach =
        DropShadowReach(p.pxScale, rs.shadowSpread, rs.thickness, rs.shadowDistance, 0.0);
    p.shadowDist = reach.dist;
    p.shadowR1 = reach.r1;
    p.shadowR2 = reach.r2;
    p.source = source;
    p.ridge = -1.0;
    return p;
}

VOREL_STAGE RgbA ShadeLiquidOutside(const RenderSettings& rs, const LiquidPixel& p) {
    const bool shadowOn = rs.dropShadow > 0.001;
    const bool causticsOn = rs.causticsIntensity > 0.001;
    if (!shadowOn && !causticsOn) return kTransparentPixel;

    const double ls = p.lightSin, lc = p.lightNegCos;

    // The shadow of a shape with its own field is shaped by the core under the
    // shadow's centre, not by the whole layer's dome.
    double Z = rs.domeInflate > 4.0 ? rs.domeInflate : 0.0;
    bool haveCore = false;
    FieldCore core{0.0, 0.0, 0.0};
    if (rs.perShapeField != 0 && HasDistanceField(rs)) {
        core = FindFieldCore(rs.distField, rs.fieldWidth, rs.fieldHeight, rs.glassWorld,
                             rs.glassFormat, p.gx + p.shadowDist * ls,
                             p.gy + p.shadowDist * lc);
        if (core.edgeDistance > 1.0) {
            haveCore = true;
            const double z = (0.22 * rs.smoothness + 0.92) * core.edgeDistance;
            if (z > 4.0) Z = z;
        }
    }
    const ShadowReach reach =
        DropShadowReach(p.pxScale, rs.shadowSpread, rs.thickness, rs.shadowDistance, Z);
    const double o = reach.dist, r1 = reach.r1, r2 = reach.r2;

    // Nine taps decide whether any glass lies near the shadow's centre at all.
    const PF_EffectWorld* glass = rs.glassWorld;
    const int32_t fmt = rs.glassFormat;
    const double cx = p.gx + o * ls, cy = p.gy + o * lc;
    const double d = 0.707 * (r1 + r2);
    const double taps[9][2] = {{0.0, 0.0}, {r1, 0.0}, {-r1, 0.0}, {0.0, r1}, {0.0, -r1},
                               {d, d},     {-d, d},   {d, -d},    {-d, -d}};
    double sum = 0.0;
    for (const auto& t : taps) sum += WorldAlphaBilinear(glass, fmt, cx + t[0], cy + t[1]);
    if (sum == 0.0 && !causticsOn) return kTransparentPixel;

    const double Gs = OutsideShadowAlpha(rs, reach, p.gx, p.gy, p.x, p.y);
    double Q = shadowOn ? 0.8 * Gs : 0.0;

    double Sg = 0.0, Sr = 0.0, Sb = 0.0;
    if (causticsOn) {
        const CausticsSetup cs =
            CausticsParams(rs.causticsSize, rs.causticsIntensity,
                           haveCore ? core.edgeDistance : rs.halfW,
                           haveCore ? core.edgeDistance : rs.halfH, o, rs.causticsMode);
        const double kx = haveCore ? core.x : rs.shapeCx, ky = haveCore ? core.y : rs.shapeCy;
        const double m = 0.4 * AtLeast(cs.boxHalfW, cs.boxHalfH) + 20.0;
        const double gate = rs.causticsField != nullptr ? 1.0 : Clamp01(2.0 * Gs);
        const bool awayFromRegion = !(std::fabs(p.gx - kx) <= m + cs.boxHalfW) ||
                                    !(std::fabs(p.gy - ky) <= m + cs.boxHalfH);
        if (awayFromRegion && (!shadowOn || Q < 0.004)) return kTransparentPixel;
        // The caustic box is always around the shape's centre.
        if (std::fabs(p.gx - rs.shapeCx) <= m + cs.boxHalfW &&
            std::fabs(p.gy - rs.shapeCy) <= m + cs.boxHalfH) {
            const BumpSettings bump = BumpSettingsOf(rs);
            const CausticsPlanes planes = CausticsPlanesOf(rs);
            auto light = [&](double size) {
                return gate * FiniteOr(CausticsIntensity(p.gx, p.gy, ls, lc, cs.distance,
                                                         rs.refractionIndex, rs.thickness, size,
                                                         rs.causticsIntensity, rs.causticsMode,
                                                         bump, rs.distortMode, rs.facetSize,
                                                         rs.facetSeed, rs.facetRandom, planes),
                                       0.0);
            };
            Sg = light(cs.size);
            Sr = Sb = Sg;
            const double spread = AtLeast(0.45 * Clamp01(0.01 * rs.chromaticAberration),
                                          Clamp01(rs.prism));
            if (spread > 0.001) {
                const double e = 0.4 * spread;
                Sr = light(cs.size * (1.0 - e));
                Sb = light(cs.size * (1.0 + e));
            }
            if (Q > 0.001) Q *= 1.0 - 0.62 * Sg;
        }
    }
    if (Q < 0.008 && Sg < 0.012) return kTransparentPixel;

    if (rs.shadowSpread > 0.3 && !causticsOn) Q = SmoothStep01(Clamp01(Q));
    double U = Clamp01(1.5 * Q * rs.dropShadow);
    if (!causticsOn) {
        // A fixed per-position offset breaks the banding of soft shadows.
        const double delta = (LiquidShadowDither(p.x, p.y) - 0.5) * (0.01 * Clamp01(U) + 0.008);
        U = Clamp01(U + (rs.qualityFactor > 0.999 ? 0.4 * delta : delta));
    }

    const double I = 1.85 * Clamp01(rs.causticsIntensity) + 0.75;
    const double cG = Clamp01(I * Sg), cR = Clamp01(I * Sr), cB = Clamp01(I * Sb);
    const double gain = 2.6 * Clamp01(Sg) + 1.35;
    double A = (1.0 - U) * cG + U;
    const double cX[3] = {cR, cG, cB};
    const double* sc = rs.shadowColor;
    const double* cc = rs.causticsColor;

    if (rs.backgroundWorld != nullptr && cG > 0.001) {
        double bx = 0.0, by = 0.0;
        MapToBackground(&rs, p.x * p.bgScale, p.y * p.bgScale, &bx, &by);
        const Rgb bgc = SampleBilinearExtended(rs.backgroundWorld, rs.backgroundFormat, bx, by);
        const double back[3] = {bgc.r, bgc.g, bgc.b};
        A = Clamp01(A);
        double v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = (U * sc[c] + (A - U) * back[c] + 1.15 * gain * cX[c] * cc[c]) / AtLeast(A, 0.05);
        }
        return {v[0], v[1], v[2], A};
    }
    const double a = AtMost(A, 1.0);
    if (A >= 0.0 && a >= 0.008) {
        const double inv = a > 0.0001 ? 1.0 / a : 0.0;
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = (U * sc[c] * (1.0 - cG) + gain * cX[c] * cc[c]) * inv;
        return {v[0], v[1], v[2], a};
    }
    return kTransparentPixel;
}

VOREL_STAGE double LiquidBrightnessCap(double coverage) {
    return 0.88 * std::pow(Clamp01(coverage), 0.55) + 0.12;
}

VOREL_STAGE void ApplyLiquidBrightnessCap(double coverage, Rgb& colour) {
    const double cap = LiquidBrightnessCap(coverage);
    const double M = MaxOf3(colour.r, colour.g, colour.b);
    if (M > cap && M > 1e-5) {
        const double s = cap / M;
        colour.r *= s;
        colour.g *= s;
        colour.b *= s;
    }
}

VOREL_STAGE RgbA ShadeLiquidInside(const RenderSettings& rs, LiquidPixel& p,
                                   LiquidTraceState& trace) {
    const bool onCore = LiquidSurface(rs, p);
#if !VOREL_IN_KERNEL
    if (onCore && rs.traceOn != 0 && ClaimTraceLine(trace.coreLines, kLiquidCoreTraceLines)) {
        char line[256];
        FormatLensTraceLine(line, sizeof line,
                            "liq px=%d,%d d=%.2f core=%.1f,%.1f r=%.2f -> R=%.1f | old c=%.1f,%.1f "
                            "R=%.1f maxD=%.2f",
                            static_cast<int>(p.gx), static_cast<int>(p.gy),
                            static_cast<double>(SampleDistanceMap(rs, p.gx, p.gy)), p.fieldCoreX,
                            p.fieldCoreY, p.fieldCoreD, p.lensR, rs.shapeCx, rs.shapeCy,
                            AtLeast(0.94 * std::fmin(rs.halfW, rs.halfH), 8.0), rs.maxD);
    }
#else
    (void)onCore;
    (void)trace;
#endif
    LiquidRefraction(rs, p);
    LiquidBackdrop(rs, p);
    LiquidBody(rs, p);
    LiquidReflections(rs, p);
    LiquidBodyFinish(rs, p);
    ApplyLiquidBrightnessCap(p.coverage, p.colour);
    LiquidSpecularAndOutline(rs, p);
    return {p.colour.r, p.colour.g, p.colour.b, p.coverage};
}

PF_Err ShadeLiquidPixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    return ShadeLiquidPixelT(refcon, x, y, in, out, g_liquidTrace);
}

PF_Err ShadeLiquidPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    return ShadeLiquidPixelT(refcon, x, y, in, out, g_liquidTrace);
}

PF_Err ShadeLiquidPixelFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                             PF_PixelFloat* out) {
    return ShadeLiquidPixelT(refcon, x, y, in, out, g_liquidTrace);
}

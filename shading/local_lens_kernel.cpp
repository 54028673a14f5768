#include "shading/local_lens_kernel.h"

#include <chrono>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "shading/background_point.h"
#include "shading/backdrop_samplers.h"
#include "shading/caustics.h"
#include "shading/local_lens_backdrop.h"
#include "shading/local_lens_colour.h"
#include "shading/local_lens_normal.h"
#include "shading/local_lens_refraction.h"
#include "shading/pixel_access.h"
#include "shading/kernel_pixel_io.h"
#include "shading/reflection_lighting.h"
#include "shading/soft_shadow.h"
#include "shading/stage_diagnostics.h"
#include "shading/stage_vectors.h"

namespace {

#if !VOREL_IN_KERNEL
// The processor's time-stamp counter where there is one; the stage sums are
// only ever compared with each other.
uint64_t StageClockNow() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
#endif

// Adds the ticks since the last lap to a timing slot, only while tracing on
// the processor (a kernel never traces).
struct StageClock {
    bool on;
    uint64_t last;
    VOREL_HOST_DEVICE void Lap(int32_t slot) {
#if !VOREL_IN_KERNEL
        if (!on) return;
        const uint64_t now = StageClockNow();
        AddShadeMixTicks(slot, now - last);
        last = now;
#else
        (void)slot;
#endif
    }
};

VOREL_HOST_DEVICE StageClock StartStageClock(const RenderSettings& rs) {
#if !VOREL_IN_KERNEL
    if (rs.traceOn != 0) return StageClock{true, StageClockNow()};
#else
    (void)rs;
#endif
    return StageClock{false, 0};
}

// ---- Inside stages after the normal ----------------------------------------

// The backdrop seen through the glass, times the shadow tint.
VOREL_HOST_DEVICE void SampleBackdrop(const RenderSettings& rs, LocalLensPixel& p,
                                      StageClock& clock) {
    if (rs.backgroundWorld != nullptr) {
        const LensBackdropPoint bp = LensBackdropFromBackground(rs, p);
        LensSecondImage(rs, p);
        clock.Lap(kLensSlotSecondImage);
        LensFrameFill(rs, p, bp);
        clock.Lap(kLensSlotFrameFill);
    } else {
        LensBackdropFromEnvironment(rs, p);
    }
    p.bgR *= p.shadowTintR;
    p.bgG *= p.shadowTintG;
    p.bgB *= p.shadowTintB;
}

// ---- Depth members ------------------------------------------------------------


template <class Pixel>
PF_Err ShadeLocalLensPixelT(void* refcon, A_long x, A_long y, const Pixel* in, Pixel* out,
                            LocalLensTraceState& trace) {
    if (out == nullptr) return PF_Err_NONE;
    if (refcon == nullptr) {
        StoreOutput(out, kTransparentPixel);
        return PF_Err_NONE;
    }
    const RenderSettings& rs = *static_cast<const RenderSettings*>(refcon);
    StoreOutput(out, ShadeLocalLens(rs, x, y, ReadSourceColour(in), trace));
    return PF_Err_NONE;
}

LocalLensTraceState g_trace8, g_trace16, g_traceFloat;

}  // namespace

VOREL_STAGE LocalLensPixel BeginLocalLensPixel(const RenderSettings& rs, int32_t x, int32_t y,
                                               Rgb source) {
    LocalLensPixel p{};
    p.outX = x;
    p.outY = y;
    // 64-bit first: output positions near the 32-bit limits must not overflow.
    const int64_t gx = int64_t{x} - rs.glassOffsetX, gy = int64_t{y} - rs.glassOffsetY;
    p.gx = static_cast<int32_t>(gx);
    p.gy = static_cast<int32_t>(gy);
    const PF_EffectWorld* glass = rs.glassWorld;
    const bool inside = glass != nullptr && glass->data != nullptr && gx >= 0 && gy >= 0 &&
                        gx < glass->width && gy < glass->height;
    p.coverage = inside ? WorldAlphaAt(glass, rs.glassFormat, p.gx, p.gy) : 0.0;
    if (!inside) {
        p.gx = static_cast<int32_t>(ClampTo(static_cast<double>(gx), -2147483648.0, 2147483647.0));
        p.gy = static_cast<int32_t>(ClampTo(static_cast<double>(gy), -2147483648.0, 2147483647.0));
    }
    p.lightSin = rs.lightSin;
    p.lightNegCos = rs.lightNegCos;
    if (rs.bgScale > 0.000001) {
        p.bgScaleEff = rs.bgScale;
    } else if (rs.worldLock != 0 && rs.worldLockScale > 0.01) {
        p.bgScaleEff = rs.worldLockScale;
    } else {
        p.bgScaleEff = 1.0;
    }
    p.pxScale = rs.pxs > 0.0001 ? rs.pxs : 1.0;
    p.shadowDistPx = p.pxScale * rs.shadowDistance;
    p.inflate = rs.domeInflate > 4.0 ? rs.domeInflate : 0.0;
    p.source = source;
    return p;
}

VOREL_STAGE RgbA ShadeLocalLens(const RenderSettings& rs, int32_t x, int32_t y, Rgb source,
                                LocalLensTraceState& trace) {
    LocalLensPixel p = BeginLocalLensPixel(rs, x, y, source);
    if (!LensPixelInsideGlass(p.coverage)) return ShadeOutsideGlass(rs, p);
    ShadeInsideGlass(rs, p, trace);
    return RgbA{p.colR, p.colG, p.colB, p.alphaOut};
}

VOREL_STAGE double ShadowDitherNoise(int32_t x, int32_t y) {
    const uint32_t h = static_cast<uint32_t>(y) * 97513827u +
                       static_cast<uint32_t>(x) * 2075976385u - 701740260u;
    return PixelHash01(h);
}

VOREL_STAGE RgbA ShadeOutsideGlass(const RenderSettings& rs, const LocalLensPixel& p) {
    const bool shadowOn = rs.dropShadow > 0.001;
    const bool causticsOn = rs.causticsIntensity > 0.001;
    if (!shadowOn && !causticsOn) return kTransparentPixel;

    const ShadowReach reach = FrameShadowReach(rs);
    const double r1 = reach.r1, r2 = reach.r2, dist = reach.dist;

    // Nine taps decide whether any glass lies near the shadow's centre at all.
    const PF_EffectWorld* glass = rs.glassWorld;
    const int32_t fmt = rs.glassFormat;
    const double cx = p.gx + dist * p.lightSin, cy = p.gy + dist * p.lightNegCos;
    const double e = 0.707 * (r1 + r2);
    const double taps[9][2] = {{r1, 0.0}, {0.0, 0.0}, {-r1, 0.0}, {0.0, r1}, {0.0, -r1},
                               {e, e},    {-e, e},    {e, -e},    {-e, -e}};
    double sum = 0.0;
    for (const auto& t : taps) sum += WorldAlphaBilinear(glass, fmt, cx + t[0], cy + t[1]);
    if (sum == 0.0 && !causticsOn) return kTransparentPixel;

    const double s = OutsideShadowAlpha(rs, reach, p.gx, p.gy, p.outX, p.outY);
    double sh = shadowOn ? 0.8 * s : 0.0;

    double cr = 0.0, cg = 0.0, cb = 0.0;
    if (causticsOn) {
        const CausticsSetup cs = CausticsParams(rs.causticsSize, rs.causticsIntensity, rs.halfW,
                                                rs.halfH, dist, rs.causticsMode);
        const double gain = rs.causticsField != nullptr ? 1.0 : Clamp01(2.0 * s);
        const double b = 0.4 * AtLeast(cs.boxHalfW, cs.boxHalfH) + 20.0;
        const bool outsideBox = !(std::fabs(p.gx - rs.shapeCx) <= b + cs.boxHalfW) ||
                                !(std::fabs(p.gy - rs.shapeCy) <= b + cs.boxHalfH);
        if (outsideBox) {
            if (!shadowOn || sh < 0.004) return kTransparentPixel;
        } else {
            const BumpSettings bump = BumpSettingsOf(rs);
            const CausticsPlanes planes = CausticsPlanesOf(rs);
            auto light = [&](double size) {
                return gain * CausticsIntensity(p.gx, p.gy, p.lightSin, p.lightNegCos,
                                                cs.distance, rs.refractionIndex, rs.thickness,
                                                size, rs.causticsIntensity, rs.causticsMode, bump,
                                                rs.distortMode, rs.facetSize, rs.facetSeed,
                                                rs.facetRandom, planes);
            };
            cg = light(cs.size);
            cr = cb = cg;
            const double spread = AtLeast(Clamp01(rs.prism),
                                          0.45 * Clamp01(rs.chromaticAberration / 100.0));
            if (spread > 0.001) {
                cr = light(cs.size * (1.0 - 0.4 * spread));
                cb = light(cs.size * (1.0 + 0.4 * spread));
            }
            if (sh > 0.001) sh *= 1.0 - 0.62 * cg;
        }
    }
    if (sh < 0.008 && cg < 0.012) return kTransparentPixel;

    if (rs.shadowSpread > 0.3 && !causticsOn) sh = SmoothStep01(Clamp01(sh));
    double Z = Clamp01(1.5 * sh * rs.dropShadow);
    if (!causticsOn) {
        // A fixed per-position offset breaks the banding of soft shadows.
        const double delta = (ShadowDitherNoise(p.outX, p.outY) - 0.5) * (0.01 * Z + 0.008);
        Z = Clamp01(Z + (rs.qualityFactor > 0.999 ? 0.4 * delta : delta));
    }

    const double k = 1.85 * Clamp01(rs.causticsIntensity) + 0.75;
    const double lr = Clamp01(k * cr), lg = Clamp01(k * cg), lb = Clamp01(k * cb);
    const double A = (1.0 - Z) * lg + Z;
    const double boost = 2.6 * Clamp01(cg) + 1.35;
    const double light[3] = {rs.causticsColor[0] * boost * lr, rs.causticsColor[1] * boost * lg,
                             rs.causticsColor[2] * boost * lb};

    if (rs.backgroundWorld != nullptr && lg > 0.001) {
        double bx = 0.0, by = 0.0;
        MapToBackground(&rs, p.outX * p.bgScaleEff, p.outY * p.bgScaleEff, &bx, &by);
        const Rgb bg = SampleBilinearExtended(rs.backgroundWorld, rs.backgroundFormat, bx, by);
        const double a = Clamp01(A);
        const double back[3] = {bg.r, bg.g, bg.b};
        double out[3];
        for (int c = 0; c < 3; ++c) {
            out[c] = (Z * rs.shadowColor[c] + (a - Z) * back[c] + 1.15 * light[c]) / AtLeast(a, 0.05);
        }
        return {out[0], out[1], out[2], a};
    }
    const double a = AtMost(A, 1.0);
    if (A >= 0.0 && a >= 0.008) {
        const double inv = a > 0.0001 ? 1.0 / a : 0.0;
        double out[3];
        for (int c = 0; c < 3; ++c) out[c] = (Z * rs.shadowColor[c] * (1.0 - lg) + light[c]) * inv;
        return {out[0], out[1], out[2], a};
    }
    return kTransparentPixel;
}

VOREL_STAGE double EdgeLitAlpha(const RenderSettings& rs, double coverage, double baseNz) {
    const double E = EdgeLightCurve(coverage, baseNz, rs.smoothness, rs.thickness);
    return coverage * (1.0 - Clamp01(0.12 * E * rs.fresnelIntensity));
}

VOREL_STAGE void ShadeInsideGlass(const RenderSettings& rs, LocalLensPixel& p,
                                  LocalLensTraceState& trace) {
    LensBaseSlope(rs, p);
    LensEllipse(rs, p);
#if !VOREL_IN_KERNEL
    if (rs.traceOn != 0 && p.lensOnCore && ClaimTraceLine(trace.coreLines, kLensCoreTraceLines)) {
        char line[192];
        FormatTraceLine(line, sizeof line,
                        "LOCAL900 %s px=%d,%d core=%.1f,%.1f r=%.1f | old c=%.1f,%.1f R=%.1f",
                        "sol", static_cast<int>(p.gx), static_cast<int>(p.gy), p.lensCx, p.lensCy,
                        p.coreRadius, rs.lensCenterX, rs.lensCenterY,
                        AtLeast(0.98 * rs.lensHalfW, 8.0));
    }
#else
    (void)trace;
#endif
    StageClock clock = StartStageClock(rs);

    LensSurfaceNormal(rs, p);
    LensRefractionOffset(rs, p);
    LensShadowTint(rs, p);
    clock.Lap(kLensSlotShadowTint);
    SampleBackdrop(rs, p, clock);
    clock.Lap(kLensSlotBackdrop);
    LensColour(rs, p);
    clock.Lap(kLensSlotColour);
    LensReflections(rs, p);
    clock.Lap(kLensSlotReflections);
}

PF_Err ShadeLocalLensPixel8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    return ShadeLocalLensPixelT(refcon, x, y, in, out, g_trace8);
}

PF_Err ShadeLocalLensPixel16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    return ShadeLocalLensPixelT(refcon, x, y, in, out, g_trace16);
}

PF_Err ShadeLocalLensPixelFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                PF_PixelFloat* out) {
    return ShadeLocalLensPixelT(refcon, x, y, in, out, g_traceFloat);
}

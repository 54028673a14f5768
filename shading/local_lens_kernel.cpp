/*
 * Shades one output pixel of the glass effect from start to finish. The per-depth entry points
 * read the source colour and hand it to ShadeLocalLens, which sets up a pixel record with
 * BeginLocalLensPixel and, by its coverage, runs the shading outside the glass, inside it, or both
 * and joins them. The inside stages pass their results through that record, later ones reading
 * what earlier ones wrote, so their order in ShadeInsideGlass matters. The settings are only read;
 * what outlives a pixel is the trace state and the timing sums.
 */
#include "shading/local_lens_kernel.h"

#include <chrono>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "shading/background_point.h"
#include "shading/backdrop_samplers.h"
#include "shading/caustics.h"
#include "shading/glass_over_outside.h"
#include "shading/local_lens_backdrop.h"
#include "shading/local_lens_colour.h"
#include "shading/local_lens_normal.h"
#include "shading/local_lens_refraction.h"
#include "shading/pixel_access.h"
#include "shading/pixel_scale.h"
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
        // Ticks since the last lap go to this slot, so a stage without its own lap is charged to
        // the next slot that laps. The clock is read once, which leaves no gap between laps.
        AddShadeMixTicks(slot, now - last);
        last = now;
#else
        (void)slot;
#endif
    }
};

template <typename T>
VOREL_HOST_DEVICE StageClock StartStageClock(const RenderSettingsOf<T>& rs) {
#if !VOREL_IN_KERNEL
    if (rs.traceOn != 0) return StageClock{true, StageClockNow()};
#else
    (void)rs;
#endif
    return StageClock{false, 0};
}

// ---- Inside stages after the normal ----------------------------------------

// The backdrop seen through the glass, times the shadow tint.
template <typename T>
VOREL_HOST_DEVICE void SampleBackdrop(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,
                                      StageClock& clock) {
    if (rs.backgroundWorld != nullptr) {
        const LensBackdropPointOf<T> bp = LensBackdropFromBackground(rs, p);
        LensSecondImage(rs, p);
        // This lap also covers the main background read above, as this clock does not lap in
        // between.
        clock.Lap(kLensSlotSecondImage);
        LensFrameFill(rs, p, bp);
        clock.Lap(kLensSlotFrameFill);
    } else {
        LensBackdropFromEnvironment(rs, p);
    }
    // Applied after the fills, so colour taken from the environment is tinted too; LensShadowTint
    // must have set the tint by then.
    p.bgR *= p.shadowTintR;
    p.bgG *= p.shadowTintG;
    p.bgB *= p.shadowTintB;
}

// ---- Depth members ------------------------------------------------------------

#if !defined(__CUDACC__)
// The processor road's (double); nvcc builds only the float stages its
// kernels call.
template <class Pixel>
PF_Err ShadeLocalLensPixelT(void* refcon, A_long x, A_long y, const Pixel* in, Pixel* out,
                            LocalLensTraceState& trace) {
    // With no output there is nothing to write; with no settings the pixel is still written, as
    // transparent, rather than left as it was.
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
#endif

}  // namespace

// Sets up the parts of the record that do not depend on the lens shape: position, coverage, light,
// scales and source colour. The rest starts value-initialized, to be filled by the later stages.
template <typename T>
VOREL_HOST_DEVICE LocalLensPixelOf<T> BeginLocalLensPixel(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,
                                                          RgbOf<T> source) {
    LocalLensPixelOf<T> p{};
    p.outX = x;
    p.outY = y;
    // 64-bit first: output positions near the 32-bit limits must not overflow.
    const int64_t gx = int64_t{x} - rs.glassOffsetX, gy = int64_t{y} - rs.glassOffsetY;
    p.gx = static_cast<int32_t>(gx);
    p.gy = static_cast<int32_t>(gy);
    const PF_EffectWorld* glass = rs.glassWorld;
    // Tested on the 64-bit positions, so a position that wraps when narrowed cannot pass as
    // inside. Outside, coverage is 0 and the layer is not read.
    const bool inside = glass != nullptr && glass->data != nullptr && gx >= 0 && gy >= 0 &&
                        gx < glass->width && gy < glass->height;
    p.coverage = inside ? WorldAlphaAt<T>(glass, rs.glassFormat, p.gx, p.gy) : T(0);
    if (!inside) {
        p.gx = static_cast<int32_t>(ClampTo(static_cast<T>(gx), -T(2147483648), T(2147483647)));
        p.gy = static_cast<int32_t>(ClampTo(static_cast<T>(gy), -T(2147483648), T(2147483647)));
    }
    p.lightSin = rs.lightSin;
    p.lightNegCos = rs.lightNegCos;
    if (rs.bgScale > T(0.000001)) {
        p.bgScaleEff = rs.bgScale;
    } else if (rs.worldLock != 0 && rs.worldLockScale > T(0.01)) {
        p.bgScaleEff = rs.worldLockScale;
    } else {
        p.bgScaleEff = T(1);
    }
    p.pxScale = rs.pxs > T(0.0001) ? rs.pxs : T(1);
    p.shadowDistPx = p.pxScale * rs.shadowDistance;
    p.inflate = rs.domeInflate > T(4) ? rs.domeInflate : T(0);
    p.source = source;
    return p;
}

// Coverage picks the work: full coverage skips the outside shading, a pixel that
// LensPixelInsideGlass rejects returns the outside result as it is, and a partly covered one needs
// both, joined by coverage.
template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> ShadeLocalLens(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,
                                           RgbOf<T> source, LocalLensTraceState& trace) {
    LocalLensPixelOf<T> p = BeginLocalLensPixel(rs, x, y, source);
    // Shaded where the glass leaves any of the pixel uncovered.
    const T coverage = p.coverage;
    const RgbAOf<T> outside =
        !(coverage >= T(1)) ? ShadeOutsideGlass(rs, p) : RgbAOf<T>{T(0), T(0), T(0), T(0)};
    if (!LensPixelInsideGlass(coverage)) return outside;
    ShadeInsideGlass(rs, p, trace);
    return GlassOverOutside(RgbAOf<T>{p.colR, p.colG, p.colB, p.alphaOut}, coverage, outside);
}

template <typename T>
VOREL_HOST_DEVICE T ShadowDitherNoise(int32_t x, int32_t y) {
    // Unsigned arithmetic wraps by definition, so negative positions work too. The value depends
    // on the position alone, so the pattern stays the same from frame to frame.
    const uint32_t h = static_cast<uint32_t>(y) * 97513827u +
                       static_cast<uint32_t>(x) * 2075976385u - 701740260u;
    return PixelHash01<T>(h);
}

// Returns straight colour, already divided by alpha, for the shadow and caustics around the glass;
// exits with nothing to show return transparent black. The simple tests come first, so that pixels
// far from the glass skip the shadow and caustics work.
template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> ShadeOutsideGlass(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p) {
    const bool shadowOn = rs.dropShadow > T(0.001);
    const bool causticsOn = rs.causticsIntensity > T(0.001);
    if (!shadowOn && !causticsOn) return RgbAOf<T>{T(0), T(0), T(0), T(0)};

    const ShadowReachOf<T> reach = FrameShadowReach(rs);
    const T r1 = reach.r1, r2 = reach.r2, dist = reach.dist;

    // Nine taps decide whether any glass lies near the shadow's centre at all.
    const PF_EffectWorld* glass = rs.glassWorld;
    const int32_t fmt = rs.glassFormat;
    const T cx = p.gx + dist * p.lightSin, cy = p.gy + dist * p.lightNegCos;
    // The diagonal taps reach r1 + r2, the axis taps only r1: for r1 = 4 and r2 = 2, e is 4.24 on
    // each axis, a distance of 6.
    const T e = T(0.707) * (r1 + r2);
    const T taps[9][2] = {{r1, T(0)}, {T(0), T(0)}, {-r1, T(0)}, {T(0), r1}, {T(0), -r1},
                          {e, e},     {-e, e},      {e, -e},     {-e, -e}};
    T sum = T(0);
    for (const auto& t : taps) sum += WorldAlphaBilinear(glass, fmt, cx + t[0], cy + t[1]);
    if (sum == T(0) && !causticsOn) return RgbAOf<T>{T(0), T(0), T(0), T(0)};

    const T s = OutsideShadowAlpha(rs, reach, p.gx, p.gy, p.outX, p.outY);
    T sh = shadowOn ? T(0.8) * s : T(0);

    T cr = T(0), cg = T(0), cb = T(0);
    if (causticsOn) {
        const CausticsSetupOf<T> cs =
            CausticsParams(rs.causticsSize, rs.causticsIntensity, rs.halfW, rs.halfH, dist, rs.causticsMode,
                           PixelScale(rs));
        const T gain = rs.causticsField != nullptr ? T(1) : Clamp01(T(2) * s);
        const T b = T(0.4) * AtLeast(cs.boxHalfW, cs.boxHalfH) + T(20) * PixelScale(rs);
        // With half sizes 100 and 50 at PixelScale 1, b is 60 and the limits are 160 and 110. The
        // negated tests count a value that is not a number as outside.
        const bool outsideBox = !(std::fabs(p.gx - rs.shapeCx) <= b + cs.boxHalfW) ||
                                !(std::fabs(p.gy - rs.shapeCy) <= b + cs.boxHalfH);
        if (outsideBox) {
            if (!shadowOn || sh < T(0.004)) return RgbAOf<T>{T(0), T(0), T(0), T(0)};
        } else {
            const BumpSettingsOf<T> bump = BumpSettingsFrom(rs);
            const CausticsPlanesOf<T> planes = CausticsPlanesFrom(rs);
            auto light = [&](T size) {
                return gain * CausticsIntensity(T(p.gx), T(p.gy), p.lightSin, p.lightNegCos, cs.distance,
                                                rs.refractionIndex, rs.thickness, size, rs.causticsIntensity,
                                                rs.causticsMode, bump, rs.distortMode, rs.facetSize,
                                                rs.facetSeed, rs.facetRandom, planes);
            };
            cg = light(cs.size);
            cr = cb = cg;
            // Prism counts in full, chromatic aberration up to 0.45. A spread of 0.5 evaluates red
            // at 0.8 and blue at 1.2 times the size, which splits the pattern into colours;
            // without spread one evaluation serves all three.
            const T spread = AtLeast(Clamp01(rs.prism), T(0.45) * Clamp01(rs.chromaticAberration / T(100)));
            if (spread > T(0.001)) {
                cr = light(cs.size * (T(1) - T(0.4) * spread));
                cb = light(cs.size * (T(1) + T(0.4) * spread));
            }
            if (sh > T(0.001)) sh *= T(1) - T(0.62) * cg;
        }
    }
    if (sh < T(0.008) && cg < T(0.012)) return RgbAOf<T>{T(0), T(0), T(0), T(0)};

    if (rs.shadowSpread > T(0.3) && !causticsOn) sh = SmoothStep01(Clamp01(sh));
    T Z = Clamp01(T(1.5) * sh * rs.dropShadow);
    if (!causticsOn) {
        // A fixed per-position offset breaks the banding of soft shadows.
        const T delta = (ShadowDitherNoise<T>(p.outX, p.outY) - T(0.5)) * (T(0.01) * Z + T(0.008));
        // The offset is at most half the width above, 0.009 at Z = 1 and 0.004 at Z = 0; full
        // quality uses 0.4 of it.
        Z = Clamp01(Z + (rs.qualityFactor > T(0.999) ? T(0.4) * delta : delta));
    }

    const T k = T(1.85) * Clamp01(rs.causticsIntensity) + T(0.75);
    const T lr = Clamp01(k * cr), lg = Clamp01(k * cg), lb = Clamp01(k * cb);
    // Union of the shadow and the green light: Z = 0.5 and lg = 0.4 give 0.7, so A is never below
    // Z.
    const T A = (T(1) - Z) * lg + Z;
    const T boost = T(2.6) * Clamp01(cg) + T(1.35);
    const T light[3] = {rs.causticsColor[0] * boost * lr, rs.causticsColor[1] * boost * lg,
                        rs.causticsColor[2] * boost * lb};

    if (rs.backgroundWorld != nullptr && lg > T(0.001)) {
        T bx = T(0), by = T(0);
        MapToBackground(&rs, p.outX * p.bgScaleEff, p.outY * p.bgScaleEff, &bx, &by);
        const RgbOf<T> bg = SampleBilinearExtended(rs.backgroundWorld, rs.backgroundFormat, bx, by);
        const T a = Clamp01(A);
        const T back[3] = {bg.r, bg.g, bg.b};
        T out[3];
        for (int c = 0; c < 3; ++c) {
            // Carries background inside the colour: laid over the same background at alpha a, the
            // shares 1 - a and a - Z leave 1 - Z of it, so the light adds without hiding it. The
            // floor of 0.05 limits the division at small alphas.
            out[c] = (Z * rs.shadowColor[c] + (a - Z) * back[c] + T(1.15) * light[c]) / AtLeast(a, T(0.05));
        }
        return {out[0], out[1], out[2], a};
    }
    const T a = AtMost(A, T(1));
    if (A >= T(0) && a >= T(0.008)) {
        const T inv = a > T(0.0001) ? T(1) / a : T(0);
        T out[3];
        // There is no background to mix in here, so the shadow colour gives way to the light by 1
        // - lg, and inv turns the sum into straight colour.
        for (int c = 0; c < 3; ++c) out[c] = (Z * rs.shadowColor[c] * (T(1) - lg) + light[c]) * inv;
        return {out[0], out[1], out[2], a};
    }
    return RgbAOf<T>{T(0), T(0), T(0), T(0)};
}

// The thinning is not linear in the coverage: at a reduced Resolution a pixel
// an edge cuts holds the full-size pixels' across it, as the box-averaged full
// frame does (their coverages sum to the pixel's).
template <typename T>
VOREL_HOST_DEVICE T EdgeLitAlpha(const RenderSettingsOf<T>& rs, T coverage, T baseNz) {
    // With E and fresnelIntensity at 1 the factor is 0.88, so a coverage of 0.5 ends at 0.44.
    return coverage * CoverageWeightedMean(rs, coverage, [&](T c) {
               const T E = EdgeLightCurve(c, baseNz, rs.smoothness, rs.thickness);
               return T(1) - Clamp01(T(0.12) * E * rs.fresnelIntensity);
           });
}

// Runs the stages in dependency order: slope and ellipse before the normal, then the refraction
// offset, the tint and the backdrop, then the colour, and last the reflections, which read what
// LensColour wrote.
template <typename T>
VOREL_HOST_DEVICE void ShadeInsideGlass(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,
                                        LocalLensTraceState& trace) {
    LensBaseSlope(rs, p);
    LensEllipse(rs, p);
#if !VOREL_IN_KERNEL
    if (rs.traceOn != 0 && p.lensOnCore && ClaimTraceLine(trace.coreLines, kLensCoreTraceLines)) {
        char line[192];
        FormatTraceLine(line, sizeof line,
                        "LOCAL900 %s px=%d,%d core=%.1f,%.1f r=%.1f | old c=%.1f,%.1f R=%.1f", "sol",
                        static_cast<int>(p.gx), static_cast<int>(p.gy), p.lensCx, p.lensCy, p.coreRadius,
                        rs.lensCenterX, rs.lensCenterY, AtLeast(T(0.98) * rs.lensHalfW, T(8)));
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
    // With a background world SampleBackdrop laps two slots itself and this one gets only the tint
    // multiply; without one it gets the whole environment read.
    clock.Lap(kLensSlotBackdrop);
    LensColour(rs, p);
    clock.Lap(kLensSlotColour);
    LensReflections(rs, p);
    clock.Lap(kLensSlotReflections);
}

#if !defined(__CUDACC__)
// The three entry points differ only in pixel type and trace state. refcon has to point to a
// RenderSettings, as the cast behind it does not check.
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
#endif

// The stages of this file in both number types.
#define VOREL_LOCAL_LENS_KERNEL_STAGES(T)                                                                    \
    template LocalLensPixelOf<T> BeginLocalLensPixel<T>(const RenderSettingsOf<T>& rs, int32_t x, int32_t y, \
                                                        RgbOf<T> source);                                    \
    template RgbAOf<T> ShadeLocalLens<T>(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,                \
                                         RgbOf<T> source, LocalLensTraceState& trace);                       \
    template T ShadowDitherNoise<T>(int32_t x, int32_t y);                                                   \
    template RgbAOf<T> ShadeOutsideGlass<T>(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p);    \
    template T EdgeLitAlpha<T>(const RenderSettingsOf<T>& rs, T coverage, T baseNz);                         \
    template void ShadeInsideGlass<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,                 \
                                      LocalLensTraceState& trace);
VOREL_SHADING_NUMBER_TYPES(VOREL_LOCAL_LENS_KERNEL_STAGES)

// The Liquid Glass kernel frame: prologue, the exit for pixels outside the glass,
// the order of the inside stages, the brightness cap and the straight-colour output.
#include <cmath>
#include <cstdint>

#include "shading/background_point.h"
#include "shading/backdrop_samplers.h"
#include "shading/caustics.h"
#include "shading/field_reads.h"
#include "shading/glass_over_outside.h"
#include "shading/liquid_pixel.h"
#include "shading/pixel_access.h"
#include "shading/pixel_scale.h"
#include "shading/kernel_pixel_io.h"
#include "shading/soft_shadow.h"
#include "shading/stage_diagnostics.h"
#include "shading/surface_normal.h"

namespace {


// The outside dither: its own multipliers, so it does not line up with the tap
// rotation of the inside stages.
template <typename T>
VOREL_HOST_DEVICE T LiquidShadowDither(int32_t x, int32_t y) {
    // Unsigned arithmetic wraps modulo 2^32, so negative positions and large products stay well
    // defined. The hash input depends on position alone, so the pattern stands still from frame to
    // frame.
    const uint32_t h = static_cast<uint32_t>(y) * 97513827u +
                       static_cast<uint32_t>(x) * 2075976385u - 701740260u;
    return PixelHash01<T>(h);
}

#if !defined(__CUDACC__)
// The depth members are the processor road's (double); nvcc builds only the
// float stages its kernels call.
template <class Pixel>
PF_Err ShadeLiquidPixelT(void* refcon, A_long x, A_long y, const Pixel* in, Pixel* out,
                         LiquidTraceState& trace) {
    // A missing output pixel is skipped and missing settings give a transparent pixel; both still
    // report success.
    if (out == nullptr) return PF_Err_NONE;
    if (refcon == nullptr) {
        StoreOutput(out, kTransparentPixel);
        return PF_Err_NONE;
    }
    // The cast is unchecked: refcon must point to a RenderSettings that stays alive for the whole
    // pass.
    const RenderSettings& rs = *static_cast<const RenderSettings*>(refcon);
    StoreOutput(out, ShadeLiquid(rs, x, y, ReadSourceColour(in), trace));
    return PF_Err_NONE;
}

// One allowance of lens-core lines for the process, shared by the three depths.
LiquidTraceState g_liquidTrace;
#endif

}  // namespace

// Splits a pixel by coverage: full coverage skips the outside stages, a pixel that fails the
// inside test returns the outside result alone, and an edge pixel runs both and composites them.
template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> ShadeLiquid(const RenderSettingsOf<T>& rs, int32_t x, int32_t y, RgbOf<T> source,
                                        LiquidTraceState& trace) {
    LiquidPixelOf<T> p = BeginLiquidPixel(rs, x, y, source);
    // Shaded where the glass leaves any of the pixel uncovered.
    const T coverage = p.coverage;
    // Written as a negation so that a non-number coverage also gets the outside shading instead of
    // counting as full.
    const RgbAOf<T> outside =
        !(coverage >= T(1)) ? ShadeLiquidOutside(rs, p) : RgbAOf<T>{T(0), T(0), T(0), T(0)};
    if (!LiquidPixelInsideGlass(coverage)) return outside;
    return GlassOverOutside(ShadeLiquidInside(rs, p, trace), coverage, outside);
}

// Builds the record that the later stages read and extend. It must run first: the outside shading
// takes its light direction, background scale and first shadow distance from here.
template <typename T>
VOREL_HOST_DEVICE LiquidPixelOf<T> BeginLiquidPixel(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,
                                                    RgbOf<T> source) {
    LiquidPixelOf<T> p{};
    p.x = x;
    p.y = y;
    // 64-bit first: output positions near the 32-bit limits must not overflow.
    const int64_t gx = int64_t{x} - rs.glassOffsetX, gy = int64_t{y} - rs.glassOffsetY;
    const PF_EffectWorld* glass = rs.glassWorld;
    // The null tests come before the size tests, and the bounds are checked on the 64-bit values,
    // before they are narrowed.
    const bool inside = glass != nullptr && glass->data != nullptr && gx >= 0 && gy >= 0 &&
                        gx < glass->width && gy < glass->height;
    p.gx = static_cast<int32_t>(ClampTo(static_cast<T>(gx), -T(2147483648), T(2147483647)));
    p.gy = static_cast<int32_t>(ClampTo(static_cast<T>(gy), -T(2147483648), T(2147483647)));
    // Off the layer, or with no layer pixels, coverage is zero and no memory is read.
    p.coverage = inside ? WorldAlphaAt<T>(glass, rs.glassFormat, p.gx, p.gy) : T(0);
    p.lightSin = rs.lightSin;
    p.lightNegCos = rs.lightNegCos;
    // An explicit scale wins, then the world lock scale, then 1. With bgScale 0 and the lock on, a
    // lock scale of 0.5 is used, but 0.005 is too small and gives 1.
    if (rs.bgScale > T(0.000001)) {
        p.bgScale = rs.bgScale;
    } else if (rs.worldLock != 0 && rs.worldLockScale > T(0.01)) {
        p.bgScale = rs.worldLockScale;
    } else {
        p.bgScale = T(1);
    }
    p.pxScale = rs.pxs > T(0.0001) ? rs.pxs : T(1);
    // This reach is worked out with height zero. ShadeLiquidOutside uses its distance to find the
    // core, then computes its own reach with the real height.
    const ShadowReachOf<T> reach =
        DropShadowReach(p.pxScale, rs.shadowSpread, rs.thickness, rs.shadowDistance, T(0));
    p.shadowDist = reach.dist;
    p.shadowR1 = reach.r1;
    p.shadowR2 = reach.r2;
    p.source = source;
    p.ridge = -T(1);
    return p;
}

// Works out a shadow strength Q and caustic light per channel, then merges them into one straight
// colour with alpha. The early returns give a transparent pixel as soon as neither can contribute
// visibly.
template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> ShadeLiquidOutside(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p) {
    const bool shadowOn = rs.dropShadow > T(0.001);
    const bool causticsOn = rs.causticsIntensity > T(0.001);
    if (!shadowOn && !causticsOn) return RgbAOf<T>{T(0), T(0), T(0), T(0)};

    const T ls = p.lightSin, lc = p.lightNegCos;

    // The shadow of a shape with its own field is shaped by the core under the
    // shadow's centre, not by the whole layer's dome. Its heights and distances
    // are lengths of the full-size layer.
    T Z = rs.domeInflate > T(4) * p.pxScale ? rs.domeInflate : T(0);
    bool haveCore = false;
    FieldCoreOf<T> core{T(0), T(0), T(0)};
    if (rs.perShapeField != 0 && HasDistanceField(rs)) {
        core = FindFieldCore(rs.distField, rs.fieldWidth, rs.fieldHeight, rs.glassWorld,
                             rs.glassFormat, p.gx + p.shadowDist * ls,
                             p.gy + p.shadowDist * lc);
        // A core closer to the edge than one scaled pixel is ignored. An accepted core also
        // replaces the shape's centre and half sizes in the caustics below, even if its height is
        // too small to replace Z. With smoothness 0.5 and edge distance 100 the height is 1.03 *
        // 100 = 103.
        if (core.edgeDistance > p.pxScale) {
            haveCore = true;
            const T z = (T(0.22) * rs.smoothness + T(0.92)) * core.edgeDistance;
            if (z > T(4) * p.pxScale) Z = z;
        }
    }
    const ShadowReachOf<T> reach =
        DropShadowReach(p.pxScale, rs.shadowSpread, rs.thickness, rs.shadowDistance, Z);
    const T o = reach.dist, r1 = reach.r1, r2 = reach.r2;

    // Nine taps decide whether any glass lies near the shadow's centre at all.
    const PF_EffectWorld* glass = rs.glassWorld;
    const int32_t fmt = rs.glassFormat;
    const T cx = p.gx + o * ls, cy = p.gy + o * lc;
    // The straight taps lie at distance r1 and the diagonal ones at about r1 + r2, since 0.707
    // times the square root of two is near 1. With r1 = 10 and r2 = 20, d is 21.21 and the
    // diagonal distance about 30.
    const T d = T(0.707) * (r1 + r2);
    const T taps[9][2] = {{T(0), T(0)}, {r1, T(0)}, {-r1, T(0)}, {T(0), r1}, {T(0), -r1},
                          {d, d},       {-d, d},    {d, -d},     {-d, -d}};
    T sum = T(0);
    for (const auto& t : taps) sum += WorldAlphaBilinear(glass, fmt, cx + t[0], cy + t[1]);
    if (sum == T(0) && !causticsOn) return RgbAOf<T>{T(0), T(0), T(0), T(0)};

    // Computed even with the shadow off, because the caustics gate below may need it.
    const T Gs = OutsideShadowAlpha(rs, reach, p.gx, p.gy, p.x, p.y);
    T Q = shadowOn ? T(0.8) * Gs : T(0);

    T Sg = T(0), Sr = T(0), Sb = T(0);
    if (causticsOn) {
        const CausticsSetupOf<T> cs =
            CausticsParams(rs.causticsSize, rs.causticsIntensity, haveCore ? core.edgeDistance : rs.halfW,
                           haveCore ? core.edgeDistance : rs.halfH, o, rs.causticsMode, PixelScale(rs));
        const T kx = haveCore ? core.x : rs.shapeCx, ky = haveCore ? core.y : rs.shapeCy;
        // Margin around the caustic box. Half sizes of 100 and 60 at pixel scale 1 give 40 + 20 =
        // 60, so the tests reach 160 across and 120 down from the centre.
        const T m = T(0.4) * AtLeast(cs.boxHalfW, cs.boxHalfH) + T(20) * PixelScale(rs);
        // Without a caustics field the light fades with the shadow: an alpha of 0.25 halves it,
        // and 0.5 or more lets it through in full.
        const T gate = rs.causticsField != nullptr ? T(1) : Clamp01(T(2) * Gs);
        // The negated comparisons make a non-number centre count as away from the region.
        const bool awayFromRegion = !(std::fabs(p.gx - kx) <= m + cs.boxHalfW) ||
                                    !(std::fabs(p.gy - ky) <= m + cs.boxHalfH);
        if (awayFromRegion && (!shadowOn || Q < T(0.004))) return RgbAOf<T>{T(0), T(0), T(0), T(0)};
        // The caustic box is always around the shape's centre.
        if (std::fabs(p.gx - rs.shapeCx) <= m + cs.boxHalfW &&
            std::fabs(p.gy - rs.shapeCy) <= m + cs.boxHalfH) {
            const BumpSettingsOf<T> bump = BumpSettingsFrom(rs);
            const CausticsPlanesOf<T> planes = CausticsPlanesFrom(rs);
            auto light = [&](T size) {
                return gate *
                       FiniteOr(CausticsIntensity(T(p.gx), T(p.gy), ls, lc, cs.distance, rs.refractionIndex,
                                                  rs.thickness, size, rs.causticsIntensity, rs.causticsMode,
                                                  bump, rs.distortMode, rs.facetSize, rs.facetSeed,
                                                  rs.facetRandom, planes),
                                T(0));
            };
            Sg = light(cs.size);
            Sr = Sb = Sg;
            // Dispersion evaluates red at a smaller and blue at a larger size. An aberration of
            // 100 with prism 0.2 gives spread 0.45 and e = 0.18, so the sizes are 0.82 and 1.18
            // times the green one. Without spread a single evaluation serves all three channels.
            const T spread = AtLeast(T(0.45) * Clamp01(T(0.01) * rs.chromaticAberration), Clamp01(rs.prism));
            if (spread > T(0.001)) {
                const T e = T(0.4) * spread;
                Sr = light(cs.size * (T(1) - e));
                Sb = light(cs.size * (T(1) + e));
            }
            // Light thins the shadow it falls in: Sg = 0.5 leaves 69 % of Q.
            if (Q > T(0.001)) Q *= T(1) - T(0.62) * Sg;
        }
    }
    if (Q < T(0.008) && Sg < T(0.012)) return RgbAOf<T>{T(0), T(0), T(0), T(0)};

    if (rs.shadowSpread > T(0.3) && !causticsOn) Q = SmoothStep01(Clamp01(Q));
    T U = Clamp01(T(1.5) * Q * rs.dropShadow);
    if (!causticsOn) {
        // A fixed per-position offset breaks the banding of soft shadows.
        const T delta = (LiquidShadowDither<T>(p.x, p.y) - T(0.5)) * (T(0.01) * Clamp01(U) + T(0.008));
        // For a hash between 0 and 1 the offset is at most 0.004 at U = 0 and 0.009 at U = 1,
        // either way. Full quality keeps 40 % of it.
        U = Clamp01(U + (rs.qualityFactor > T(0.999) ? T(0.4) * delta : delta));
    }

    const T I = T(1.85) * Clamp01(rs.causticsIntensity) + T(0.75);
    const T cG = Clamp01(I * Sg), cR = Clamp01(I * Sr), cB = Clamp01(I * Sb);
    const T gain = T(2.6) * Clamp01(Sg) + T(1.35);
    // Shadow and light combine like two layers, so alpha cannot pass 1: U = 0.5 and cG = 0.4 give
    // 0.7.
    T A = (T(1) - U) * cG + U;
    const T cX[3] = {cR, cG, cB};
    const T* sc = rs.shadowColor;
    const T* cc = rs.causticsColor;

    // The alpha that light adds is filled with the background colour, so light brightens what lies
    // below instead of covering it. With U = 0.5 and A = 0.7, shadow weighs 0.5 and background 0.2
    // before the division by alpha. The floor of 0.05 keeps faint pixels from blowing up.
    if (rs.backgroundWorld != nullptr && cG > T(0.001)) {
        T bx = T(0), by = T(0);
        MapToBackground(&rs, p.x * p.bgScale, p.y * p.bgScale, &bx, &by);
        const RgbOf<T> bgc = SampleBilinearExtended(rs.backgroundWorld, rs.backgroundFormat, bx, by);
        const T back[3] = {bgc.r, bgc.g, bgc.b};
        A = Clamp01(A);
        T v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = (U * sc[c] + (A - U) * back[c] + T(1.15) * gain * cX[c] * cc[c]) / AtLeast(A, T(0.05));
        }
        return {v[0], v[1], v[2], A};
    }
    const T a = AtMost(A, T(1));
    // The first comparison also rejects a non-number alpha, which then ends as a transparent
    // pixel.
    if (A >= T(0) && a >= T(0.008)) {
        const T inv = a > T(0.0001) ? T(1) / a : T(0);
        T v[3];
        // With no background to mix in, light displaces shadow colour: U = 0.5 and cG = 0.4 leave
        // a shadow weight of 0.3. Dividing by alpha makes the colour straight.
        for (int c = 0; c < 3; ++c) v[c] = (U * sc[c] * (T(1) - cG) + gain * cX[c] * cc[c]) * inv;
        return {v[0], v[1], v[2], a};
    }
    return RgbAOf<T>{T(0), T(0), T(0), T(0)};
}

// The cap rises from 0.12 at no coverage to 1 at full coverage; half coverage gives about 0.72.
// This holds down bright fringes on thin edges.
template <typename T>
VOREL_HOST_DEVICE T LiquidBrightnessCap(T coverage) {
    return T(0.88) * std::pow(Clamp01(coverage), T(0.55)) + T(0.12);
}

template <typename T>
VOREL_HOST_DEVICE T LiquidBrightnessCapOnFrame(const RenderSettingsOf<T>& rs, T coverage) {
    // The curve is handed over as a function because it is not linear: coverages 0 and 1 have a
    // mean cap of 0.56, while the cap of their mean is 0.72.
    return CoverageWeightedMean(rs, coverage, [](T c) { return LiquidBrightnessCap(c); });
}

// Scales the three channels by one factor, which keeps their ratios. With cap 0.5, the colour (1,
// 0.5, 0.2) becomes (0.5, 0.25, 0.1).
template <typename T>
VOREL_HOST_DEVICE void CapLiquidBrightness(T cap, RgbOf<T>& colour) {
    const T M = MaxOf3(colour.r, colour.g, colour.b);
    if (M > cap && M > T(1e-5)) {
        const T s = cap / M;
        colour.r *= s;
        colour.g *= s;
        colour.b *= s;
    }
}

template <typename T>
VOREL_HOST_DEVICE RgbAOf<T> ShadeLiquidInside(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p,
                                              LiquidTraceState& trace) {
    const bool onCore = LiquidSurface(rs, p);
#if !VOREL_IN_KERNEL
    // The claim comes last in the condition, so pixels off the core, or with tracing off, do not
    // use up the allowance.
    if (onCore && rs.traceOn != 0 && ClaimTraceLine(trace.coreLines, kLiquidCoreTraceLines)) {
        char line[256];
        FormatLensTraceLine(line, sizeof line,
                            "liq px=%d,%d d=%.2f core=%.1f,%.1f r=%.2f -> R=%.1f | old c=%.1f,%.1f "
                            "R=%.1f maxD=%.2f",
                            static_cast<int>(p.gx), static_cast<int>(p.gy),
                            static_cast<T>(SampleDistanceMap(rs, p.gx, p.gy)), p.fieldCoreX, p.fieldCoreY,
                            p.fieldCoreD, p.lensR, rs.shapeCx, rs.shapeCy,
                            AtLeast(T(0.94) * std::fmin(rs.halfW, rs.halfH), T(8)), rs.maxD);
    }
#else
    (void)onCore;
    (void)trace;
#endif
    // The order matters: LiquidBody stores the inner glow that LiquidBodyFinish adds after the
    // reflections, so the glow and edge darkness act on the reflected colour too.
    LiquidRefraction(rs, p);
    LiquidBackdrop(rs, p);
    LiquidBody(rs, p);
    LiquidReflections(rs, p);
    LiquidBodyFinish(rs, p);
    // Capped before the specular and outline stage, so what that stage adds is not held to the
    // cap.
    CapLiquidBrightness(LiquidBrightnessCapOnFrame(rs, p.coverage), p.colour);
    LiquidSpecularAndOutline(rs, p);
    return {p.colour.r, p.colour.g, p.colour.b, p.coverage};
}

#if !defined(__CUDACC__)
// The three entry points differ only in pixel type; the settings and the trace allowance are
// handled the same way.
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
#endif

// The stages of this file in both number types.
#define VOREL_LIQUID_KERNEL_STAGES(T)                                                                       \
    template RgbAOf<T> ShadeLiquid<T>(const RenderSettingsOf<T>& rs, int32_t x, int32_t y, RgbOf<T> source, \
                                      LiquidTraceState& trace);                                             \
    template LiquidPixelOf<T> BeginLiquidPixel<T>(const RenderSettingsOf<T>& rs, int32_t x, int32_t y,      \
                                                  RgbOf<T> source);                                         \
    template RgbAOf<T> ShadeLiquidOutside<T>(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p);     \
    template T LiquidBrightnessCap<T>(T coverage);                                                          \
    template T LiquidBrightnessCapOnFrame<T>(const RenderSettingsOf<T>& rs, T coverage);                    \
    template void CapLiquidBrightness<T>(T cap, RgbOf<T> & colour);                                        \
    template RgbAOf<T> ShadeLiquidInside<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p,             \
                                            LiquidTraceState& trace);
// The template bodies live in this source file, so other units can link only to the instantiations
// listed above. A new stage called from elsewhere must join that list.
VOREL_SHADING_NUMBER_TYPES(VOREL_LIQUID_KERNEL_STAGES)

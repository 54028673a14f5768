// Liquid Glass surface: the slope normal from rings of coverage taps (tilted by
// the bump), the lens core and radius the glass bulges around, and the shading
// normal that mixes the slope with a dome centred on that core.
#include <cmath>
#include <cstdint>

#include "fields/field_params.h"
#include "shading/caustics.h"
#include "shading/coverage_ring.h"
#include "shading/field_reads.h"
#include "shading/liquid_pixel.h"
#include "shading/pixel_access.h"
#include "shading/pixel_scale.h"
#include "shading/surface_normal.h"

namespace {

// What moves a coverage tap, which reads half of the frame's pixel right of
// and below its point, to half a pixel of the full-size layer: 0 at scale 1.
template <typename T>
VOREL_HOST_DEVICE T LayerHalfPixelShift(T k) {
    return T(0.5) * (k - T(1));
}

// Slope from the rings: (left - right, up - down) weighted over the radii,
// blended with the two-scale gradient by the smoothness. N and the ring radii
// are pixels of the full-size layer, k of the frame's pixels each: at another
// pixel scale the taps land where they land on the full-size layer, read from
// the coverage there, so the slope is the same function of position. On a
// supersampled frame every sample rings the centre of its host pixel.
template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> LiquidRingSlope(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy,
                                            int32_t N) {
    const PF_EffectWorld* glass = rs.glassWorld;
    const int32_t fmt = rs.glassFormat;
    const int32_t flags = rs.maskMeasure;
    const T k = PixelScale(rs);
    const T cx = HostPixelCentre(rs, gx), cy = HostPixelCentre(rs, gy);
    const T x = cx + LayerHalfPixelShift(k), y = cy + LayerHalfPixelShift(k);
    auto tap = [&](T dx, T dy) { return WorldAlphaClamped(glass, fmt, x + dx * k, y + dy * k, flags); };
    const int32_t K = LiquidRingsSampled(rs.qualityFactor);
    const int32_t M = N < K ? N : K;
    T e = T(0), f = T(0), wsum = T(0);
    int32_t ePrev = 0;
    for (int32_t i = 0; i < M; ++i) {
        // Sparse rings stand in for the radii they skip.
        const int32_t j = LensRingRadiusAt(i, K, N) - 1;
        const T w = static_cast<T>(j - ePrev + 1 > 1 ? j - ePrev + 1 : 1);
        ePrev = j + 1;
        const T r = static_cast<T>(j + 1);
        int64_t qi = static_cast<int64_t>(T(0.707106) * r);
        if (qi < 1) qi = 1;
        const T q = static_cast<T>(qi);
        const T right = tap(r, T(0)), left = tap(-r, T(0));
        const T down = tap(T(0), r), up = tap(T(0), -r);
        const T ul = tap(-q, -q), ur = tap(q, -q);
        const T dl = tap(-q, q), dr = tap(q, q);
        const T h = T(0.707106) * w;
        wsum += T(2.414212) * w;
        e += w * (left - right) + h * (ul - ur) + h * (dl - dr);
        f += w * (up - down) + h * (ul - dl) + h * (ur - dr);
    }
    if (wsum > T(0)) {
        // The gradient's reach in the frame's pixels; it returns a slope per
        // pixel at full resolution.
        const Vec2Of<T> g =
            AlphaGradientTwoScale(glass, fmt, cx + T(0.5) * k, cy + T(0.5) * k, static_cast<T>(N) * k, flags, k);
        const T b = T(0.48) * rs.smoothness;
        e = (T(1) - b) * e / wsum + b * g.x;
        f = (T(1) - b) * f / wsum + b * g.y;
    }
    return {e, f};
}

// Core and radius from the ridge of the distance field near the pixel: the
// lens widens to the ridge height and its centre moves towards the ridge.
template <typename T>
VOREL_HOST_DEVICE void RidgeMarch(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    auto F = [&](T x, T y) {
        return SampleFloatMapBilinear(rs.distField, rs.fieldWidth, rs.fieldHeight, x, y);
    };
    const T px = p.gx, py = p.gy;
    const T h = F(px, py);
    if (!(h > T(0))) return;
    const T gxv = (F(px + T(1), py) - F(px - T(1), py)) * T(0.5);
    const T gyv = (F(px, py + T(1)) - F(px, py - T(1))) * T(0.5);
    const T gl = std::hypot(gxv, gyv);
    const T ux = gl > T(1e-12) ? gxv / gl : T(0), uy = gl > T(1e-12) ? gyv / gl : T(0);
    // Steps, thresholds and the least radius are pixels of the full-size layer.
    const T k = PixelScale(rs);
    const T step = AtLeast(T(0.1) * AtLeast(rs.domeInflate, T(4) * k), k);
    T best = h, largest = h;
    for (int32_t i = 1; i <= 12; ++i) {
        const T fv = F(px + ux * i * step, py + uy * i * step);
        if (fv < largest - T(1.25) * k) break;
        if (fv > best) best = fv;
        if (fv > largest) largest = fv;
    }
    T g = best;
    if (g > h) g = h + SmoothStep01(gl / T(0.8)) * (g - h);  // weak gradient: less sure of the ridge
    const T m = rs.minHalf > T(0.5) ? rs.minHalf : std::fmin(rs.halfW, rs.halfH);
    const T B = FieldBlurRadiusAt(rs.smoothness, m, PixelScale(rs));
    const T P = T(1.133) * B + g, Q = T(2.5) * g, s = AtLeast(T(0.15) * g, T(0.001));
    const T L = (P + Q - std::sqrt((P - Q) * (P - Q) + s * s)) * T(0.5);  // soft minimum
    const T w = Clamp01(T(1) - h / AtLeast(g, T(1e-4)));
    const T wv = SmoothStep01(w / T(0.25));
    p.ridge = g;
    p.lensR = AtLeast(L, T(8) * k);
    p.coreX = px + ux * L * w * wv;
    p.coreY = py + uy * L * w * wv;
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE int32_t LiquidRingsSampled(T qualityFactor) {
    if (qualityFactor >= T(0.999)) return 28;
    const int32_t k = TruncHeld(T(28) * qualityFactor, 0, 28);
    return k > 18 ? k : 18;
}

namespace {

// Width, in twice the distance to the edge, over which the ring reach takes
// its next ring. The reach is 8 + trunc(2 dv) rings, and a straight stroke
// whose edges lie on pixel rows has whole distances on every row: in one step,
// the last bit of a coverage converted to another depth would give one depth
// a ring more than another along the whole row.
constexpr double kRingReachRamp = 0.1;
// Coverage below full over which the interior shortcut sets in. Its taps are
// means of four pixels, which an 8-bit glass holds only in steps of about
// 0.001: the shortcut taken at one coverage above 0.999 would follow the last
// level of one tap instead of the shape.
constexpr double kInteriorRamp = 0.02;
// A ring slope whose share of the interior shortcut is below this is left out.
constexpr double kRingShareNegligible = 1e-6;

// Rings are counted in pixels of the full-size layer at every pixel scale.
template <typename T>
VOREL_HOST_DEVICE int32_t BaseRingCount(const RenderSettingsOf<T>& rs) {
    int32_t N = TruncHeld(T(50) * rs.thickness, -1000000, 1000000) +
                TruncHeld(T(100) * rs.smoothness, -1000000, 1000000);
    return N < 1 ? 1 : (N > 200 ? 200 : N);
}

// Twice the distance to the edge in pixels of the full-size layer: 8 + its
// whole part is the rings' reach. At a reduced Resolution the host's field is
// the full-size layer's at the smaller size, read at the middle of the
// full-size pixels a pixel covers. A supersampled frame's field holds the
// distance plus half of the host's pixel, times the supersampling. There it
// is read at the centre of the host's pixel the sample lies in: the count
// steps in whole rings, an edge along pixel rows puts a whole count on every
// pixel centre, and read at the sample itself, half of a pixel's samples
// would count one ring fewer than the host's pixel does.
template <typename T>
VOREL_HOST_DEVICE T RingReachTerm(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy) {
    const T k = PixelScale(rs);
    if (k == T(1)) return T(2) * static_cast<T>(SampleDistanceMap(rs, gx, gy));
    if (!SupersampledFrame(rs)) return T(2) * static_cast<T>(SampleDistanceMap(rs, gx, gy)) / k;
    const T lp = rs.layerPixelScale;  // the host's pixels per sample
    const T dv = SampleFloatMapBilinear(rs.distField, rs.fieldWidth, rs.fieldHeight, HostPixelCentre(rs, gx),
                                        HostPixelCentre(rs, gy));
    return T(2) * ((dv * lp - T(0.5)) / (k * lp) + T(0.5));
}

// The ring slope of N rings, less the share of the interior shortcut: deep
// inside fully covered glass there is no slope to find. The shortcut's share
// rises from 0 to 1 as the least coverage of the pixel and of the four taps
// N pixels of the full-size layer away rises over the last kInteriorRamp below
// full. The taps read the full-size layer's coverage: at a reduced Resolution
// the host's blurrier edge would fall short of full coverage further in.
template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> RingSlopeInside(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T a,
                                            int32_t N, bool* flat) {
    T share = T(0);
    if (a > T(1) - T(kInteriorRamp)) {
        const T k = PixelScale(rs), reach = static_cast<T>(N) * k;
        const T x = HostPixelCentre(rs, gx) + LayerHalfPixelShift(k);
        const T y = HostPixelCentre(rs, gy) + LayerHalfPixelShift(k);
        auto tap = [&](T tx, T ty) {
            return FullSizeCoverage(rs, WorldAlphaClamped(rs.glassWorld, rs.glassFormat, tx, ty, rs.maskMeasure));
        };
        T least = a;
        least = std::fmin(least, tap(x + reach, y));
        least = std::fmin(least, tap(x - reach, y));
        least = std::fmin(least, tap(x, y + reach));
        least = std::fmin(least, tap(x, y - reach));
        share = SmoothStep01((least - (T(1) - T(kInteriorRamp))) / T(kInteriorRamp));
    }
    *flat = T(1) - share < T(kRingShareNegligible);
    if (*flat) return {T(0), T(0)};
    const Vec2Of<T> r = LiquidRingSlope(rs, gx, gy, N);
    return {(T(1) - share) * r.x, (T(1) - share) * r.y};
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE int32_t LiquidRingCount(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy) {
    int32_t N = BaseRingCount(rs);
    if (HasDistanceField(rs)) {
        // The rings never reach much further than twice the distance to the edge.
        const int32_t reach = 8 + TruncHeld(RingReachTerm(rs, gx, gy), 0, 1000000);
        if (N > reach) N = reach;
    }
    return N;
}

template <typename T>
VOREL_HOST_DEVICE T LiquidNextRingWeight(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy) {
    if (!HasDistanceField(rs)) return T(0);
    const T t = RingReachTerm(rs, gx, gy);
    const int32_t whole = TruncHeld(t, 0, 1000000);
    if (8 + whole >= BaseRingCount(rs)) return T(0);  // thickness and smoothness hold the count
    const T frac = t - whole;
    if (!(frac > T(1) - T(kRingReachRamp))) return T(0);
    return SmoothStep01((frac - (T(1) - T(kRingReachRamp))) / T(kRingReachRamp));
}

template <typename T>
VOREL_HOST_DEVICE bool LiquidSurface(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    const T a = p.coverage;
    const int32_t gx = p.gx, gy = p.gy;
    const int32_t N = LiquidRingCount(rs, gx, gy);
    p.rings = N;
    // N rings, and N + 1 for their share near the next whole ring (one loop,
    // so the kernel holds the ring code once).
    const T next = LiquidNextRingWeight(rs, gx, gy);
    Vec2Of<T> slope{T(0), T(0)};
    p.flat = true;
    for (int32_t k = 0; k < (next > T(0) ? 2 : 1); ++k) {
        bool flat = false;
        const Vec2Of<T> s = RingSlopeInside(rs, gx, gy, a, N + k, &flat);
        const T w = k == 0 ? T(1) - next : next;
        slope = {slope.x + w * s.x, slope.y + w * s.y};
        p.flat = p.flat && flat;
    }
    T snx = slope.x, sny = slope.y;
    T snz = HemisphereZ(snx, sny);

    if (rs.bumpStrength > T(0.001) && rs.bumpMode > 0) {
        // The liquid noise is scaled to the lens, not to the layer's box.
        BumpSettingsOf<T> bump = BumpSettingsFrom(rs);
        bump.halfW = bump.halfH = LensSize(rs);
        const Vec2Of<T> b = BumpGradient(bump, T(gx), T(gy));
        snx += b.x;
        sny += b.y;
        snz = HemisphereZ(snx, sny);
    }
    p.slope = {snx, sny, snz};

    // Lens core and radius, at least 8 pixels of the full-size layer.
    const T least = T(8) * PixelScale(rs);
    p.lensR = AtLeast(T(0.94) * std::fmin(rs.halfW, rs.halfH), least);
    p.coreX = rs.shapeCx;
    p.coreY = rs.shapeCy;
    p.ridge = -T(1);
    const bool perShape = rs.perShapeField != 0 && HasDistanceField(rs);
    if (perShape) {
        const FieldCoreOf<T> core = FindFieldCore(rs.distField, rs.fieldWidth, rs.fieldHeight, rs.glassWorld,
                                                  rs.glassFormat, T(gx), T(gy));
        p.fieldCoreX = core.x;
        p.fieldCoreY = core.y;
        p.fieldCoreD = core.edgeDistance;
        if (core.edgeDistance > PixelScale(rs)) {
            p.coreX = core.x;
            p.coreY = core.y;
            p.lensR = AtLeast(T(0.94) * core.edgeDistance, least);
        } else {
            p.coreX = gx;
            p.coreY = gy;
            p.lensR = least;
        }
        RidgeMarch(rs, p);
    }
    if (!std::isfinite(p.coreX) || !std::isfinite(p.coreY)) {
        p.coreX = gx;
        p.coreY = gy;
    }
    p.lensR = AtLeast(FiniteOr(p.lensR, least), least);
    // The shape's centre is a point of the glass, and a pixel reaches it from
    // its corner (its index), a field core from its centre. From the corner,
    // half a pixel of the full-size layer lies between them at every scale:
    // the pixel of a host's frame at a reduced resolution reaches the centre
    // from half of its own pixel times 1 - scale further on, so the pixels
    // that cover a full-size one reach it, on the whole, as that one does. (A
    // supersampled frame's centre already sits among its samples so.)
    const bool centreCore = !perShape && std::isfinite(rs.shapeCx) && std::isfinite(rs.shapeCy);
    const T n = SupersampledFrame(rs) ? T(1) / rs.layerPixelScale : T(1);
    const T corner = centreCore ? T(0.5) * (n - PixelScale(rs)) : T(0);
    p.dx = gx + corner - p.coreX;
    p.dy = gy + corner - p.coreY;
    p.rho = AtMost(std::hypot(p.dx, p.dy) / p.lensR, T(1));

    // Dome mix.
    p.normal = p.slope;
    const bool custom = rs.edgeRoundnessMode == 2;
    if (rs.smoothness > T(0.1) || custom) {
        const T ce = SmoothFalloff(a, rs.smoothness, rs.thickness);
        const T rx = perShape ? p.lensR : AtLeast(T(0.98) * rs.halfW, least);
        const T ry = perShape ? p.lensR : AtLeast(T(0.98) * rs.halfH, least);
        const Normal3Of<T> nd =
            DomeNormal(p.coreX, p.coreY, rx, ry, gx + T(0.5), gy + T(0.5), rs.thickness, rs.smoothness);
        T m;
        if (custom) {
            m = T(0.95) * Clamp01(rs.roundness / T(100));
        } else {
            const T cs =
                p.flat ? T(0) : AtMost(T(0.38) * rs.smoothness * PowNonNegative(T(1) - snz, T(1.8)), T(0.45));
            const T dome = AtMost(std::pow(p.rho, T(1.55)) * (T(0.58) * rs.thickness + T(0.32)) *
                                      (T(0.72) * rs.smoothness + T(0.28)),
                                  T(0.55));
            m = AtMost(dome + cs, T(0.95));
        }
        const T lambda = (T(1) - T(0.82) * ce) * m;
        T nx = (T(1) - lambda) * snx + lambda * nd.x;
        T ny = (T(1) - lambda) * sny + lambda * nd.y;
        const T nz = HemisphereZ(nx, ny);
        p.normal = {nx, ny, nz};
    }
    return perShape;
}

// The stages of this file in both number types.
#define VOREL_LIQUID_SURFACE_STAGES(T)                                                          \
    template int32_t LiquidRingsSampled<T>(T qualityFactor);                                    \
    template int32_t LiquidRingCount<T>(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy); \
    template T LiquidNextRingWeight<T>(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy);  \
    template bool LiquidSurface<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);
VOREL_SHADING_NUMBER_TYPES(VOREL_LIQUID_SURFACE_STAGES)

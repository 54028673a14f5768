// Liquid Glass surface: the slope normal from rings of coverage taps (tilted by
// the bump), the lens core and radius the glass bulges around, and the shading
// normal that mixes the slope with a dome centred on that core.
#include <cmath>
#include <cstdint>

#include "fields/field_params.h"
#include "shading/caustics.h"
#include "shading/field_reads.h"
#include "shading/liquid_pixel.h"
#include "shading/pixel_access.h"
#include "shading/surface_normal.h"

namespace {

// Slope from the rings: (left - right, up - down) weighted over the radii,
// blended with the two-scale gradient by the smoothness.
VOREL_HOST_DEVICE Vec2d LiquidRingSlope(const RenderSettings& rs, int32_t gx, int32_t gy, int32_t N) {
    const PF_EffectWorld* glass = rs.glassWorld;
    const int32_t fmt = rs.glassFormat;
    const int32_t flags = rs.maskMeasure;
    auto tap = [&](int64_t x, int64_t y) {
        return WorldAlphaClamped(glass, fmt, static_cast<double>(x), static_cast<double>(y), flags);
    };
    const int32_t K = LiquidRingsSampled(rs.qualityFactor);
    const int32_t M = N < K ? N : K;
    double e = 0.0, f = 0.0, wsum = 0.0;
    int32_t ePrev = 0;
    for (int32_t i = 0; i < M; ++i) {
        // Sparse rings stand in for the radii they skip.
        const int32_t j = N > K ? static_cast<int32_t>(static_cast<double>(i) / (K - 1) * (N - 1)) : i;
        const double w = static_cast<double>(j - ePrev + 1 > 1 ? j - ePrev + 1 : 1);
        ePrev = j + 1;
        const int64_t r = j + 1;
        int64_t q = static_cast<int64_t>(0.707106 * static_cast<double>(r));
        if (q < 1) q = 1;
        const double right = tap(gx + r, gy), left = tap(gx - r, gy);
        const double down = tap(gx, gy + r), up = tap(gx, gy - r);
        const double ul = tap(gx - q, gy - q), ur = tap(gx + q, gy - q);
        const double dl = tap(gx - q, gy + q), dr = tap(gx + q, gy + q);
        const double h = 0.707106 * w;
        wsum += 2.414212 * w;
        e += w * (left - right) + h * (ul - ur) + h * (dl - dr);
        f += w * (up - down) + h * (ul - dl) + h * (ur - dr);
    }
    if (wsum > 0.0) {
        const Vec2d g = AlphaGradientTwoScale(glass, fmt, gx + 0.5, gy + 0.5, N, flags);
        const double b = 0.48 * rs.smoothness;
        e = (1.0 - b) * e / wsum + b * g.x;
        f = (1.0 - b) * f / wsum + b * g.y;
    }
    return {e, f};
}

// Core and radius from the ridge of the distance field near the pixel: the
// lens widens to the ridge height and its centre moves towards the ridge.
VOREL_HOST_DEVICE void RidgeMarch(const RenderSettings& rs, LiquidPixel& p) {
    auto F = [&](double x, double y) {
        return SampleFloatMapBilinear(rs.distField, rs.fieldWidth, rs.fieldHeight, x, y);
    };
    const double px = p.gx, py = p.gy;
    const double h = F(px, py);
    if (!(h > 0.0)) return;
    const double gxv = (F(px + 1.0, py) - F(px - 1.0, py)) * 0.5;
    const double gyv = (F(px, py + 1.0) - F(px, py - 1.0)) * 0.5;
    const double gl = std::hypot(gxv, gyv);
    const double ux = gl > 1e-12 ? gxv / gl : 0.0, uy = gl > 1e-12 ? gyv / gl : 0.0;
    const double step = AtLeast(0.1 * AtLeast(rs.domeInflate, 4.0), 1.0);
    double best = h, largest = h;
    for (int32_t i = 1; i <= 12; ++i) {
        const double fv = F(px + ux * i * step, py + uy * i * step);
        if (fv < largest - 1.25) break;
        if (fv > best) best = fv;
        if (fv > largest) largest = fv;
    }
    double g = best;
    if (g > h) g = h + SmoothStep01(gl / 0.8) * (g - h);  // weak gradient: less sure of the ridge
    const double m = rs.minHalf > 0.5 ? rs.minHalf : std::fmin(rs.halfW, rs.halfH);
    const double B = FieldBlurRadius(rs.smoothness, m);
    const double P = 1.133 * B + g, Q = 2.5 * g, s = AtLeast(0.15 * g, 0.001);
    const double L = (P + Q - std::sqrt((P - Q) * (P - Q) + s * s)) * 0.5;  // soft minimum
    const double w = Clamp01(1.0 - h / AtLeast(g, 1e-4));
    const double wv = SmoothStep01(w / 0.25);
    p.ridge = g;
    p.lensR = AtLeast(L, 8.0);
    p.coreX = px + ux * L * w * wv;
    p.coreY = py + uy * L * w * wv;
}

}  // namespace

VOREL_STAGE int32_t LiquidRingsSampled(double qualityFactor) {
    if (qualityFactor >= 0.999) return 28;
    const int32_t k = TruncHeld(28.0 * qualityFactor, 0, 28);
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

VOREL_HOST_DEVICE int32_t BaseRingCount(const RenderSettings& rs) {
    const int32_t N = TruncHeld(50.0 * rs.thickness, -1000000, 1000000) +
                      TruncHeld(100.0 * rs.smoothness, -1000000, 1000000);
    return N < 1 ? 1 : (N > 200 ? 200 : N);
}

// The ring slope of N rings, less the share of the interior shortcut: deep
// inside fully covered glass there is no slope to find. The shortcut's share
// rises from 0 to 1 as the least coverage of the pixel and of the four taps
// N pixels away rises over the last kInteriorRamp below full.
VOREL_HOST_DEVICE Vec2d RingSlopeInside(const RenderSettings& rs, int32_t gx, int32_t gy, double a, int32_t N,
                                        bool* flat) {
    double share = 0.0;
    if (a > 1.0 - kInteriorRamp) {
        auto tap = [&](int64_t x, int64_t y) {
            return WorldAlphaClamped(rs.glassWorld, rs.glassFormat, static_cast<double>(x),
                                     static_cast<double>(y), rs.maskMeasure);
        };
        double least = a;
        least = std::fmin(least, tap(int64_t{gx} + N, gy));
        least = std::fmin(least, tap(int64_t{gx} - N, gy));
        least = std::fmin(least, tap(gx, int64_t{gy} + N));
        least = std::fmin(least, tap(gx, int64_t{gy} - N));
        share = SmoothStep01((least - (1.0 - kInteriorRamp)) / kInteriorRamp);
    }
    *flat = 1.0 - share < kRingShareNegligible;
    if (*flat) return {0.0, 0.0};
    const Vec2d r = LiquidRingSlope(rs, gx, gy, N);
    return {(1.0 - share) * r.x, (1.0 - share) * r.y};
}

}  // namespace

VOREL_STAGE int32_t LiquidRingCount(const RenderSettings& rs, int32_t gx, int32_t gy) {
    int32_t N = BaseRingCount(rs);
    if (HasDistanceField(rs)) {
        // The rings never reach much further than twice the distance to the edge.
        const double dv = SampleDistanceMap(rs, gx, gy);
        const int32_t reach = 8 + TruncHeld(2.0 * dv, 0, 1000000);
        if (N > reach) N = reach;
    }
    return N;
}

VOREL_STAGE double LiquidNextRingWeight(const RenderSettings& rs, int32_t gx, int32_t gy) {
    if (!HasDistanceField(rs)) return 0.0;
    const double t = 2.0 * static_cast<double>(SampleDistanceMap(rs, gx, gy));
    const int32_t whole = TruncHeld(t, 0, 1000000);
    if (8 + whole >= BaseRingCount(rs)) return 0.0;  // thickness and smoothness hold the count
    const double frac = t - whole;
    if (!(frac > 1.0 - kRingReachRamp)) return 0.0;
    return SmoothStep01((frac - (1.0 - kRingReachRamp)) / kRingReachRamp);
}

VOREL_STAGE bool LiquidSurface(const RenderSettings& rs, LiquidPixel& p) {
    const double a = p.coverage;
    const int32_t gx = p.gx, gy = p.gy;
    const int32_t N = LiquidRingCount(rs, gx, gy);
    p.rings = N;
    // N rings, and N + 1 for their share near the next whole ring (one loop,
    // so the kernel holds the ring code once).
    const double next = LiquidNextRingWeight(rs, gx, gy);
    Vec2d slope{0.0, 0.0};
    p.flat = true;
    for (int32_t k = 0; k < (next > 0.0 ? 2 : 1); ++k) {
        bool flat = false;
        const Vec2d s = RingSlopeInside(rs, gx, gy, a, N + k, &flat);
        const double w = k == 0 ? 1.0 - next : next;
        slope = {slope.x + w * s.x, slope.y + w * s.y};
        p.flat = p.flat && flat;
    }
    double snx = slope.x, sny = slope.y;
    double snz = HemisphereZ(snx, sny);

    if (rs.bumpStrength > 0.001 && rs.bumpMode > 0) {
        // The liquid noise is scaled to the lens, not to the layer's box.
        BumpSettings bump = BumpSettingsOf(rs);
        bump.halfW = bump.halfH = LensSize(rs);
        const Vec2d b = BumpGradient(bump, gx, gy);
        snx += b.x;
        sny += b.y;
        snz = HemisphereZ(snx, sny);
    }
    p.slope = {snx, sny, snz};

    // Lens core and radius.
    p.lensR = AtLeast(0.94 * std::fmin(rs.halfW, rs.halfH), 8.0);
    p.coreX = rs.shapeCx;
    p.coreY = rs.shapeCy;
    p.ridge = -1.0;
    const bool perShape = rs.perShapeField != 0 && HasDistanceField(rs);
    if (perShape) {
        const FieldCore core = FindFieldCore(rs.distField, rs.fieldWidth, rs.fieldHeight,
                                             rs.glassWorld, rs.glassFormat, gx, gy);
        p.fieldCoreX = core.x;
        p.fieldCoreY = core.y;
        p.fieldCoreD = core.edgeDistance;
        if (core.edgeDistance > 1.0) {
            p.coreX = core.x;
            p.coreY = core.y;
            p.lensR = AtLeast(0.94 * core.edgeDistance, 8.0);
        } else {
            p.coreX = gx;
            p.coreY = gy;
            p.lensR = 8.0;
        }
        RidgeMarch(rs, p);
    }
    if (!std::isfinite(p.coreX) || !std::isfinite(p.coreY)) {
        p.coreX = gx;
        p.coreY = gy;
    }
    p.lensR = AtLeast(FiniteOr(p.lensR, 8.0), 8.0);
    p.dx = gx - p.coreX;
    p.dy = gy - p.coreY;
    p.rho = AtMost(std::hypot(p.dx, p.dy) / p.lensR, 1.0);

    // Dome mix.
    p.normal = p.slope;
    const bool custom = rs.edgeRoundnessMode == 2;
    if (rs.smoothness > 0.1 || custom) {
        const double ce = SmoothFalloff(a, rs.smoothness, rs.thickness);
        const double rx = perShape ? p.lensR : AtLeast(0.98 * rs.halfW, 8.0);
        const double ry = perShape ? p.lensR : AtLeast(0.98 * rs.halfH, 8.0);
        const Normal3 nd = DomeNormal(p.coreX, p.coreY, rx, ry, gx + 0.5, gy + 0.5, rs.thickness,
                                      rs.smoothness);
        double m;
        if (custom) {
            m = 0.95 * Clamp01(rs.roundness / 100.0);
        } else {
            const double cs =
                p.flat ? 0.0 : AtMost(0.38 * rs.smoothness * PowNonNegative(1.0 - snz, 1.8), 0.45);
            const double dome = AtMost(std::pow(p.rho, 1.55) * (0.58 * rs.thickness + 0.32) *
                                           (0.72 * rs.smoothness + 0.28),
                                       0.55);
            m = AtMost(dome + cs, 0.95);
        }
        const double lambda = (1.0 - 0.82 * ce) * m;
        double nx = (1.0 - lambda) * snx + lambda * nd.x;
        double ny = (1.0 - lambda) * sny + lambda * nd.y;
        const double nz = HemisphereZ(nx, ny);
        p.normal = {nx, ny, nz};
    }
    return perShape;
}

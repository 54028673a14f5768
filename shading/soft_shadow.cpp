#include "shading/soft_shadow.h"

#include <cmath>

#include "fields/shadow_extent.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

namespace {

// The quality factor as the tap arithmetic may use it: finite, 0..1.
VOREL_HOST_DEVICE double Quality(double q) { return ClampTo(FiniteOr(q, 0.0), 0.0, 1.0); }
VOREL_HOST_DEVICE bool High(double q) { return q > 0.999; }

// Seeds of the per-pixel hashes, in wrapping unsigned arithmetic.
VOREL_HOST_DEVICE uint32_t ScaleSeed(int32_t px, int32_t py, uint32_t salt) {
    return static_cast<uint32_t>(px) * 1124284179u - static_cast<uint32_t>(py) * 953640981u + salt;
}
VOREL_HOST_DEVICE uint32_t DistanceSeed(int32_t px, int32_t py) {
    return static_cast<uint32_t>(px) * 1873806965u - static_cast<uint32_t>(py) * 1239016699u +
           1792549442u;
}

// Large-disc tap count as a real number t (taps floor(t), plus a partial one).
VOREL_HOST_DEVICE double LargeDiscTaps(double d, double q) {
    double nmax = 640.0, nmin = 96.0;
    if (!High(q)) {
        nmax = q < 0.55 ? 160.0 : 256.0;
        nmin = 64.0;
    }
    return AtMost(AtLeast(5.5 * d, nmin), nmax);
}

VOREL_HOST_DEVICE int32_t SmallDiscTaps(double q) {
    if (High(q)) return 26;
    const int32_t n = static_cast<int32_t>(18.0 * q);
    return n > 6 ? n : 6;
}

}  // namespace

VOREL_STAGE int32_t AlphaDiscBlurTapCount(double d, double q) {
    q = Quality(q);
    if (!(d >= 0.5)) return 0;
    if (d > 12.0) {
        const double t = LargeDiscTaps(d, q);
        const double w = std::floor(t);
        return static_cast<int32_t>(w) + (t - w > 1e-6 ? 1 : 0);
    }
    return SmallDiscTaps(q);
}

VOREL_STAGE double AlphaDiscBlur(const PF_EffectWorld* world, int32_t code, double x, double y,
                                 double d, int32_t px, int32_t py, double q) {
    if (world == nullptr || !(d >= 0.5)) return WorldAlphaBilinear(world, code, x, y);
    q = Quality(q);
    const double theta = PixelHash01(PixelSeed(px, py)) * kTwoPi;
    double sum = 0.0, weights = 0.0;
    if (d > 12.0) {
        const double t = LargeDiscTaps(d, q);
        const double whole = std::floor(t);
        const int32_t taps = static_cast<int32_t>(whole) + (t - whole > 1e-6 ? 1 : 0);
        const double rotation = High(q) ? 0.0 : theta;
        sum = 1.2 * WorldAlphaBilinear(world, code, x, y);
        weights = 1.2;
        for (int32_t i = 0; i < taps; ++i) {
            const double s = (i + 0.5) / t;
            double w = std::exp(-s / 0.44);
            if (i == static_cast<int32_t>(whole)) w *= t - whole;
            const double angle = i * kGoldenAngle + rotation;
            const double r = std::sqrt(s) * d;
            sum += w * WorldAlphaBilinear(world, code, x + r * std::cos(angle), y + r * std::sin(angle));
            weights += w;
        }
    } else {
        const int32_t n = SmallDiscTaps(q);
        double rotation = 0.0, scale = 1.0;
        if (!High(q)) {
            rotation = theta;
            scale = 0.88 + 0.24 * PixelHash01(ScaleSeed(px, py, 1711291919u));
        }
        for (int32_t i = 0; i < n; ++i) {
            const double rho = AtMost(std::sqrt((i + 0.5) / n) * scale, 1.0);
            const double w = std::exp(-2.0 * rho * rho);
            const double angle = i * kGoldenAngle + rotation;
            sum += w * WorldAlphaBilinear(world, code, x + rho * d * std::cos(angle),
                                          y + rho * d * std::sin(angle));
            weights += w;
        }
    }
    return weights > 1e-6 ? FiniteOr(sum / weights, 0.0) : 0.0;
}

VOREL_STAGE int32_t SoftAlphaDiscTapCount(double r2, double q) {
    q = Quality(q);
    const int32_t base = r2 > 12.0 ? 22 : 18;
    if (High(q)) {
        int32_t n = static_cast<int32_t>(1.25 * base + 0.5);
        if (n <= 21) n = 22;
        return n < 32 ? n : 32;
    }
    const int32_t n = static_cast<int32_t>(base * q);
    return n > 8 ? n : 8;
}

VOREL_STAGE double SoftAlphaDisc(const PF_EffectWorld* world, int32_t code, double x, double y,
                                 double r1, double r2, double ls, double lc, double dist,
                                 int32_t px, int32_t py, double q) {
    if (world == nullptr) return 0.0;
    q = Quality(q);
    const bool high = High(q);
    const uint32_t u = PixelSeed(px, py);
    const double a =
        high ? 0.0 : (AtMost(0.015 * r2, 0.55) + 0.4) * Clamp01(1.0 - 0.125 * r2);
    const double jx = x + (PixelHash01(u) - 0.5) * a;
    const double jy = y + (PixelHash01(u - 1086578580u) - 0.5) * a;
    const double j = high ? 0.0 : AtMost(0.0006 * r2, 0.02) + 0.03;
    const double D = dist * (1.0 + (PixelHash01(DistanceSeed(px, py)) - 0.5) * j);
    const double cx = jx + D * ls, cy = jy + D * lc;

    const double e = AlphaDiscBlur(world, code, cx, cy, r1, px, py, q);
    if (!(e >= 1e-5)) {
        const double probes = AlphaDiscBlur(world, code, cx + r2, cy, r1, px, py, q) +
                              AlphaDiscBlur(world, code, cx - r2, cy, r1, px, py, q) +
                              AlphaDiscBlur(world, code, cx, cy + r2, r1, px, py, q) +
                              AlphaDiscBlur(world, code, cx, cy - r2, r1, px, py, q);
        if (!(probes >= 1e-5)) return 0.0;
    }

    const int32_t n = SoftAlphaDiscTapCount(r2, q);
    double rotation = 0.0, scale = 1.0;
    if (!high) {
        rotation = PixelHash01(u) * kTwoPi;
        scale = 0.88 + 0.24 * PixelHash01(ScaleSeed(px, py, 1384313052u));
    }
    double sum = e, weights = 1.0;
    for (int32_t i = 0; i < n; ++i) {
        const double rho = AtMost(std::sqrt((i + 0.5) / n) * scale, 1.0);
        const double w = std::exp(-1.6 * rho * rho);
        const double angle = i * kGoldenAngle + rotation;
        sum += w * AlphaDiscBlur(world, code, cx + rho * r2 * std::cos(angle),
                                 cy + rho * r2 * std::sin(angle), r1, px, py, q);
        weights += w;
        // Fully inside the shadow: further taps cannot change the answer much.
        if (!high && i + 1 >= 5 && sum > 0.97 * weights) break;
    }
    return FiniteOr(sum / weights, 0.0);
}

VOREL_STAGE ShadowReach DropShadowReach(double pxScale, double spread, double thickness,
                                        double distance, double domeHeight) {
    ShadowReach s{pxScale * AtLeast(72.0 * spread + 8.0 * thickness + 4.0, 2.0),
                  pxScale * (48.0 * spread + 10.0 * thickness + 6.0), pxScale * distance};
    if (domeHeight > 4.0) {
        const double k = 2.8 * domeHeight;
        if (s.dist > k) s.dist = (s.dist - k) / ((s.dist - k) / AtLeast(4.0 * domeHeight, 40.0) + 1.0) + k;
        const double m = 2.2 * domeHeight;
        if (s.r1 > m) s.r1 = (s.r1 - m) * 0.7 + m;
        if (s.r2 > m) s.r2 = (s.r2 - m) * 0.7 + m;
    }
    return s;
}

// The field builder blurs the shadow plane with this same extent; the plane is
// read only when the two agree to the bit, so both use one definition.
VOREL_STAGE double SoftAlphaRadius(double r1, double r2) { return ShadowBlurExtent(r1, r2); }

VOREL_STAGE double SampleSoftAlpha(const PF_EffectWorld* world, int32_t code, double x, double y,
                                   double r1, double r2, double ls, double lc, double dist,
                                   int32_t px, int32_t py, double q, const float* plane, int32_t pw,
                                   int32_t ph, int32_t pad, double planeBlurSize) {
    if (world == nullptr) return 0.0;
    if (r2 <= 8.0 && r1 <= 14.0) {
        return SoftAlphaDisc(world, code, x, y, r1, r2, ls, lc, dist, px, py, q);
    }
    q = Quality(q);
    const bool high = High(q);
    const double R = SoftAlphaRadius(r1, r2);
    const uint32_t u = PixelSeed(px, py);
    double J = AtMost(0.055 * r2, 3.2) + 1.15;
    if (high) J *= 0.42;
    double g = AtMost(0.0012 * r2, 0.045) + 0.055;
    if (high) g *= 0.4;
    const double D = dist * (1.0 + (PixelHash01(DistanceSeed(px, py)) - 0.5) * g);
    const double Px = x + (PixelHash01(u) - 0.5) * J + D * ls;
    const double Py = y + (PixelHash01(u - 1086578580u) - 0.5) * J + D * lc;

    if (plane != nullptr && pw > 0 && ph > 0 && planeBlurSize == R) {
        const double qx = Px + pad, qy = Py + pad;
        if (!(qx >= 0.0 && qy >= 0.0 && qx <= pw - 1.0 && qy <= ph - 1.0)) return 0.0;
        return FiniteOr(SampleFloatMapBilinear(plane, pw, ph, qx, qy), 0.0);
    }
    return AlphaDiscBlur(world, code, Px, Py, R, px, py, q);
}

VOREL_STAGE ShadowReach FrameShadowReach(const RenderSettings& rs) {
    const double scale = rs.pxs > 0.0001 ? rs.pxs : 1.0;
    const double dome = rs.domeInflate > 4.0 ? rs.domeInflate : 0.0;
    return DropShadowReach(scale, rs.shadowSpread, rs.thickness, rs.shadowDistance, dome);
}

VOREL_STAGE double OutsideShadowAlpha(const RenderSettings& rs, const ShadowReach& reach, int32_t gx,
                                      int32_t gy, int32_t px, int32_t py) {
    if (rs.outsideShadow != nullptr && px >= 0 && py >= 0 && px < rs.outsideShadowW && py < rs.outsideShadowH) {
        const ShadowReach ahead = FrameShadowReach(rs);
        if (reach.r1 == ahead.r1 && reach.r2 == ahead.r2 && reach.dist == ahead.dist)
            return rs.outsideShadow[static_cast<int64_t>(py) * rs.outsideShadowW + px];
    }
    return SampleSoftAlpha(rs.glassWorld, rs.glassFormat, gx, gy, reach.r1, reach.r2, rs.lightSin,
                           rs.lightNegCos, reach.dist, px, py, rs.qualityFactor, rs.shadowAlpha,
                           rs.shadowAlphaW, rs.shadowAlphaH, rs.shadowAlphaPad, rs.shadowAlphaSize);
}

/*
 * Computes how dark a drop shadow is at a pixel by sampling and blurring the glass layer's alpha
 * on golden-angle spiral discs. Settings first become a reach (two blur radii and a distance); the
 * sample point is then pushed along the light direction by that distance and blurred there. Small
 * radii run a disc of discs, larger ones read a preblurred plane or fall back to one wide disc.
 * Per-pixel hashes turn and jitter the taps, so the result depends only on the inputs and the
 * pixel, not on call order. The tap-count functions must stay in step with the sampling loops.
 */
#include "shading/soft_shadow.h"

#include <cmath>

#include "fields/shadow_extent.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

namespace {

// The quality factor as the tap arithmetic may use it: finite, 0..1.
template <typename T>
VOREL_HOST_DEVICE T Quality(T q) {
    // An infinite q also ends at 0, the lowest quality, because it is replaced before the clamp.
    return ClampTo(FiniteOr(q, T(0)), T(0), T(1));
}
// High quality takes more taps and drops the random rotation and scale of the discs; only
// SampleSoftAlpha keeps a reduced jitter. The threshold sits just under 1 so that a rounded 1
// still counts.
template <typename T>
VOREL_HOST_DEVICE bool High(T q) {
    return q > T(0.999);
}

// Whether the shadow plane was built for the blur radius the shading asks for.
// The processor works both out with one expression and compares the bits; a
// float stage's radius, from the same settings in single precision, lies a
// few float steps from the plane's, which the launch planned in double.
template <typename T>
VOREL_HOST_DEVICE bool PlaneBuiltFor(T planeRadius, T radius) {
    if constexpr (sizeof(T) == sizeof(double)) {
        return planeRadius == radius;
    } else {
        // The tolerance is relative: at radius 100 the two may differ by 0.001. A NaN on either
        // side fails the test, and the caller then blurs directly.
        return std::fabs(planeRadius - radius) <= T(1e-5) * radius;
    }
}

// Seeds of the per-pixel hashes, in wrapping unsigned arithmetic.
VOREL_HOST_DEVICE uint32_t ScaleSeed(int32_t px, int32_t py, uint32_t salt) {
    // The salt gives the two disc loops different scale values at the same pixel, so the inner and
    // outer discs do not shrink and grow together.
    return static_cast<uint32_t>(px) * 1124284179u - static_cast<uint32_t>(py) * 953640981u + salt;
}
VOREL_HOST_DEVICE uint32_t DistanceSeed(int32_t px, int32_t py) {
    return static_cast<uint32_t>(px) * 1873806965u - static_cast<uint32_t>(py) * 1239016699u +
           1792549442u;
}

// Large-disc tap count as a real number t (taps floor(t), plus a partial one).
template <typename T>
VOREL_HOST_DEVICE T LargeDiscTaps(T d, T q) {
    // At high quality the floor of 96 holds up to a diameter argument d of about 17.5, and the
    // ceiling of 640 is reached near d = 116.
    T nmax = T(640), nmin = T(96);
    if (!High(q)) {
        nmax = q < T(0.55) ? T(160) : T(256);
        nmin = T(64);
    }
    // The count stays fractional so that it can grow smoothly with d: d = 20.1 gives 110.55, which
    // is 110 full taps and one of weight 0.55.
    return AtMost(AtLeast(T(5.5) * d, nmin), nmax);
}

template <typename T>
VOREL_HOST_DEVICE int32_t SmallDiscTaps(T q) {
    if (High(q)) return 26;
    const int32_t n = static_cast<int32_t>(T(18) * q);
    return n > 6 ? n : 6;
}

}  // namespace

// Repeats the branch choice and rounding of AlphaDiscBlur, so change both together. The extra
// centre read of the large disc is not counted, and 0 means the blur is a single bilinear read.
template <typename T>
VOREL_HOST_DEVICE int32_t AlphaDiscBlurTapCount(T d, T q) {
    q = Quality(q);
    if (!(d >= T(0.5))) return 0;
    if (d > T(12)) {
        const T t = LargeDiscTaps(d, q);
        const T w = std::floor(t);
        return static_cast<int32_t>(w) + (t - w > T(1e-6) ? 1 : 0);
    }
    return SmallDiscTaps(q);
}

template <typename T>
VOREL_HOST_DEVICE T AlphaDiscBlur(const PF_EffectWorld* world, int32_t code, T x, T y, T d, int32_t px,
                                  int32_t py, T q) {
    // The negated comparison also sends a NaN radius to the plain read.
    if (world == nullptr || !(d >= T(0.5))) return WorldAlphaBilinear(world, code, x, y);
    q = Quality(q);
    const T theta = PixelHash01<T>(PixelSeed(px, py)) * T(kTwoPi);
    T sum = T(0), weights = T(0);
    if (d > T(12)) {
        const T t = LargeDiscTaps(d, q);
        const T whole = std::floor(t);
        const int32_t taps = static_cast<int32_t>(whole) + (t - whole > T(1e-6) ? 1 : 0);
        const T rotation = High(q) ? T(0) : theta;
        // The centre read starts the sums with weight 1.2, more than a spiral tap can have, since
        // their weights begin below 1.
        sum = T(1.2) * WorldAlphaBilinear(world, code, x, y);
        weights = T(1.2);
        for (int32_t i = 0; i < taps; ++i) {
            const T s = (i + T(0.5)) / t;
            T w = std::exp(-s / T(0.44));
            // The last tap carries only the fractional part of t. Without this the blur would jump
            // each time a growing d adds a tap.
            if (i == static_cast<int32_t>(whole)) w *= t - whole;
            const T angle = i * T(kGoldenAngle) + rotation;
            // The square root spreads the taps evenly over the disc's area; a linear radius would
            // crowd them at the centre.
            const T r = std::sqrt(s) * d;
            sum += w * WorldAlphaBilinear(world, code, x + r * std::cos(angle), y + r * std::sin(angle));
            weights += w;
        }
    } else {
        const int32_t n = SmallDiscTaps(q);
        T rotation = T(0), scale = T(1);
        if (!High(q)) {
            rotation = theta;
            scale = T(0.88) + T(0.24) * PixelHash01<T>(ScaleSeed(px, py, 1711291919u));
        }
        for (int32_t i = 0; i < n; ++i) {
            // The random scale runs from 0.88 to 1.12, so outer taps can pass the rim and are held
            // at it: with n = 9 the last tap is at 0.972, times 1.12 is 1.09, limited to 1.
            const T rho = AtMost(std::sqrt((i + T(0.5)) / n) * scale, T(1));
            const T w = std::exp(-T(2) * rho * rho);
            const T angle = i * T(kGoldenAngle) + rotation;
            sum += w * WorldAlphaBilinear(world, code, x + rho * d * std::cos(angle),
                                          y + rho * d * std::sin(angle));
            weights += w;
        }
    }
    return weights > T(1e-6) ? FiniteOr(sum / weights, T(0)) : T(0);
}

// High quality gives 28 taps for r2 above 12 and 23 otherwise. Below that q scales the base, so q
// = 0.5 gives 11 or 9, never fewer than 8.
template <typename T>
VOREL_HOST_DEVICE int32_t SoftAlphaDiscTapCount(T r2, T q) {
    q = Quality(q);
    const int32_t base = r2 > T(12) ? 22 : 18;
    if (High(q)) {
        int32_t n = static_cast<int32_t>(T(1.25) * base + T(0.5));
        if (n <= 21) n = 22;
        return n < 32 ? n : 32;
    }
    const int32_t n = static_cast<int32_t>(base * q);
    return n > 8 ? n : 8;
}

template <typename T>
VOREL_HOST_DEVICE T SoftAlphaDisc(const PF_EffectWorld* world, int32_t code, T x, T y, T r1, T r2, T ls, T lc,
                                  T dist, int32_t px, int32_t py, T q) {
    if (world == nullptr) return T(0);
    q = Quality(q);
    const bool high = High(q);
    const uint32_t u = PixelSeed(px, py);
    // The position jitter fades out as r2 nears 8: r2 = 4 gives 0.46 * 0.5 = 0.23, a shift of up
    // to 0.115 either way.
    const T a = high ? T(0) : (AtMost(T(0.015) * r2, T(0.55)) + T(0.4)) * Clamp01(T(1) - T(0.125) * r2);
    const T jx = x + (PixelHash01<T>(u) - T(0.5)) * a;
    const T jy = y + (PixelHash01<T>(u - 1086578580u) - T(0.5)) * a;
    const T j = high ? T(0) : AtMost(T(0.0006) * r2, T(0.02)) + T(0.03);
    const T D = dist * (T(1) + (PixelHash01<T>(DistanceSeed(px, py)) - T(0.5)) * j);
    const T cx = jx + D * ls, cy = jy + D * lc;

    const T e = AlphaDiscBlur(world, code, cx, cy, r1, px, py, q);
    // An empty centre does not prove an empty disc, so four probes at distance r2 look for alpha
    // before the full loop is skipped. A shape lying between the probes can be missed.
    if (!(e >= T(1e-5))) {
        const T probes = AlphaDiscBlur(world, code, cx + r2, cy, r1, px, py, q) +
                         AlphaDiscBlur(world, code, cx - r2, cy, r1, px, py, q) +
                         AlphaDiscBlur(world, code, cx, cy + r2, r1, px, py, q) +
                         AlphaDiscBlur(world, code, cx, cy - r2, r1, px, py, q);
        if (!(probes >= T(1e-5))) return T(0);
    }

    const int32_t n = SoftAlphaDiscTapCount(r2, q);
    T rotation = T(0), scale = T(1);
    if (!high) {
        rotation = PixelHash01<T>(u) * T(kTwoPi);
        scale = T(0.88) + T(0.24) * PixelHash01<T>(ScaleSeed(px, py, 1384313052u));
    }
    // The centre blur counts as a tap of weight 1, which also keeps the final division away from
    // zero.
    T sum = e, weights = T(1);
    for (int32_t i = 0; i < n; ++i) {
        const T rho = AtMost(std::sqrt((i + T(0.5)) / n) * scale, T(1));
        const T w = std::exp(-T(1.6) * rho * rho);
        const T angle = i * T(kGoldenAngle) + rotation;
        // Each outer tap is a whole AlphaDiscBlur of radius r1, so the cost is the product of both
        // tap counts.
        sum += w * AlphaDiscBlur(world, code, cx + rho * r2 * std::cos(angle),
                                 cy + rho * r2 * std::sin(angle), r1, px, py, q);
        weights += w;
        // Fully inside the shadow: further taps cannot change the answer much.
        if (!high && i + 1 >= 5 && sum > T(0.97) * weights) break;
    }
    return FiniteOr(sum / weights, T(0));
}

template <typename T>
VOREL_HOST_DEVICE ShadowReachOf<T> DropShadowReach(T pxScale, T spread, T thickness, T distance,
                                                   T domeHeight) {
    ShadowReachOf<T> s{pxScale * AtLeast(T(72) * spread + T(8) * thickness + T(4), T(2)),
                       pxScale * (T(48) * spread + T(10) * thickness + T(6)), pxScale * distance};
    // The dome's height and the shortest run of the pull are lengths of the
    // full-size layer, like the reach itself.
    if (domeHeight > T(4) * pxScale) {
        // Distance beyond 2.8 dome heights is compressed and gains less than max(4 domes, 40
        // scaled pixels). With dome 10 and scale 1, a distance of 68 has 40 over the knee, which
        // becomes 20, giving 48.
        const T k = T(2.8) * domeHeight;
        if (s.dist > k)
            s.dist = (s.dist - k) / ((s.dist - k) / AtLeast(T(4) * domeHeight, T(40) * pxScale) + T(1)) + k;
        // Radii keep 70% of what exceeds 2.2 dome heights: with dome 10, 44 becomes 22 * 0.7 + 22
        // = 37.4. Both bends start at their knee, so nothing steps there.
        const T m = T(2.2) * domeHeight;
        if (s.r1 > m) s.r1 = (s.r1 - m) * T(0.7) + m;
        if (s.r2 > m) s.r2 = (s.r2 - m) * T(0.7) + m;
    }
    return s;
}

// The field builder blurs the shadow plane with this same extent; the plane is
// read only when the two agree to the bit, so both use one definition.
template <typename T>
VOREL_HOST_DEVICE T SoftAlphaRadius(T r1, T r2) {
    return ShadowBlurExtent(r1, r2);
}

template <typename T>
VOREL_HOST_DEVICE T SampleSoftAlpha(const PF_EffectWorld* world, int32_t code, T x, T y, T r1, T r2, T ls,
                                    T lc, T dist, int32_t px, int32_t py, T q, const float* plane, int32_t pw,
                                    int32_t ph, int32_t pad, T planeBlurSize) {
    if (world == nullptr) return T(0);
    // Both radii must be small for the nested discs; otherwise they merge into the single radius R
    // below.
    if (r2 <= T(8) && r1 <= T(14)) {
        return SoftAlphaDisc(world, code, x, y, r1, r2, ls, lc, dist, px, py, q);
    }
    q = Quality(q);
    const bool high = High(q);
    const T R = SoftAlphaRadius(r1, r2);
    const uint32_t u = PixelSeed(px, py);
    // Jitter stays on at high quality, only smaller: r2 = 40 gives 3.35 pixels across, or about
    // 1.41 at high quality.
    T J = AtMost(T(0.055) * r2, T(3.2)) + T(1.15);
    if (high) J *= T(0.42);
    T g = AtMost(T(0.0012) * r2, T(0.045)) + T(0.055);
    if (high) g *= T(0.4);
    const T D = dist * (T(1) + (PixelHash01<T>(DistanceSeed(px, py)) - T(0.5)) * g);
    const T Px = x + (PixelHash01<T>(u) - T(0.5)) * J + D * ls;
    const T Py = y + (PixelHash01<T>(u - 1086578580u) - T(0.5)) * J + D * lc;

    if (plane != nullptr && pw > 0 && ph > 0 && PlaneBuiltFor(planeBlurSize, R)) {
        // The plane extends beyond the layer by pad, so layer position 0 lies at plane index pad.
        // Positions off the plane, and NaN, count as unshadowed.
        const T qx = Px + pad, qy = Py + pad;
        if (!(qx >= T(0) && qy >= T(0) && qx <= pw - T(1) && qy <= ph - T(1))) return T(0);
        return FiniteOr(SampleFloatMapBilinear(plane, pw, ph, qx, qy), T(0));
    }
    return AlphaDiscBlur(world, code, Px, Py, R, px, py, q);
}

// A pixel scale that is tiny, negative or NaN falls back to 1. OutsideShadowAlpha compares against
// this result exactly, so both sides must derive the reach the same way.
template <typename T>
VOREL_HOST_DEVICE ShadowReachOf<T> FrameShadowReach(const RenderSettingsOf<T>& rs) {
    const T scale = rs.pxs > T(0.0001) ? rs.pxs : T(1);
    const T dome = rs.domeInflate > T(4) * scale ? rs.domeInflate : T(0);
    return DropShadowReach(scale, rs.shadowSpread, rs.thickness, rs.shadowDistance, dome);
}

// The stored shadow is used only if the pixel lies in its buffer and the requested reach equals
// the frame's own; any other reach is sampled afresh. Here px, py index the buffer and seed the
// hashes, while gx, gy give the sampling position.
template <typename T>
VOREL_HOST_DEVICE T OutsideShadowAlpha(const RenderSettingsOf<T>& rs, const ShadowReachOf<T>& reach,
                                       int32_t gx, int32_t gy, int32_t px, int32_t py) {
    if (rs.outsideShadow != nullptr && px >= 0 && py >= 0 && px < rs.outsideShadowW && py < rs.outsideShadowH) {
        const ShadowReachOf<T> ahead = FrameShadowReach(rs);
        if (reach.r1 == ahead.r1 && reach.r2 == ahead.r2 && reach.dist == ahead.dist)
            return rs.outsideShadow[static_cast<int64_t>(py) * rs.outsideShadowW + px];
    }
    return SampleSoftAlpha(rs.glassWorld, rs.glassFormat, T(gx), T(gy), reach.r1, reach.r2, rs.lightSin,
                           rs.lightNegCos, reach.dist, px, py, rs.qualityFactor, rs.shadowAlpha,
                           rs.shadowAlphaW, rs.shadowAlphaH, rs.shadowAlphaPad, rs.shadowAlphaSize);
}

// The stages of this file in both number types.
#define VOREL_SOFT_SHADOW_STAGES(T)                                                                          \
    template int32_t AlphaDiscBlurTapCount<T>(T d, T q);                                                     \
    template T AlphaDiscBlur<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T d, int32_t px,        \
                                int32_t py, T q);                                                            \
    template int32_t SoftAlphaDiscTapCount<T>(T r2, T q);                                                    \
    template T SoftAlphaDisc<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T r1, T r2, T ls, T lc, \
                                T dist, int32_t px, int32_t py, T q);                                        \
    template ShadowReachOf<T> DropShadowReach<T>(T pxScale, T spread, T thickness, T distance,               \
                                                 T domeHeight);                                              \
    template T SoftAlphaRadius<T>(T r1, T r2);                                                               \
    template T SampleSoftAlpha<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T r1, T r2, T ls,     \
                                  T lc, T dist, int32_t px, int32_t py, T q, const float* plane, int32_t pw, \
                                  int32_t ph, int32_t pad, T planeBlurSize);                                 \
    template ShadowReachOf<T> FrameShadowReach<T>(const RenderSettingsOf<T>& rs);                            \
    template T OutsideShadowAlpha<T>(const RenderSettingsOf<T>& rs, const ShadowReachOf<T>& reach,           \
                                     int32_t gx, int32_t gy, int32_t px, int32_t py);
// The templates are defined in this source file, so other units can link only to the
// instantiations made here. A new public stage needs its own line in the macro.
VOREL_SHADING_NUMBER_TYPES(VOREL_SOFT_SHADOW_STAGES)

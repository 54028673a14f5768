/*
 * Adjusts a pixel's already computed refraction offset and normal according to its distance-map
 * value, measured against the edge band's width. ApplyEdgeBandRefraction scales the offset, turns
 * the normal towards the viewer where the roundness overdrive asks for it, and then blends in a
 * second offset that CurvedEdgeOffset traces through a curved bevel. The order matters: the traced
 * offset is mixed in after the gain, so it is not amplified. Both functions take k, which converts
 * full-size lengths to the pixels worked in.
 */
#include "shading/edge_band_refraction.h"

#include <cmath>

#include "shading/field_reads.h"
#include "shading/pixel_scale.h"
#include "shading/shading_math.h"
#include "shading/surface_normal.h"

namespace {

// Smoothstep without a clamp of its own; callers must pass t within 0 to 1.
template <typename T>
VOREL_HOST_DEVICE T Cubic(T t) {
    return t * t * (T(3) - T(2) * t);
}

}  // namespace

// The bevel's profile is height * (1 - u^3) with u = 1 - t, steep at the edge and flat at t = 1.
// Writes the offset only when it returns true.
template <typename T>
VOREL_HOST_DEVICE bool CurvedEdgeOffset(const RenderSettingsOf<T>& rs, T t, T ux, T uy, T w, T k,
                                        Vec2Of<T>* offset) {
    const T p = AtLeast(t, T(0.0001));
    const T u = T(1) - p;
    const T height = (Clamp01(rs.thickness) + T(0.5)) * w;
    // Derivative of the profile, capped at 2.5: at full thickness height / w is 1.5, so the cap
    // acts where 4.5 * u * u exceeds 2.5, u above about 0.75.
    const T slope = -AtMost(height / AtLeast(w, T(0.001)) * T(3) * u * u, T(2.5));
    const T len = std::sqrt(slope * slope + T(1));
    const T nx = slope * ux / len, ny = slope * uy / len, nz = T(1) / len;

    // Snell's law for the ray (0, 0, -1) entering the bevel.
    const T ior = AtLeast(rs.refractionIndex, T(1.0001));
    const T eta = T(1) / ior;
    const T cosI = nz;
    const T kappa = T(1) - eta * eta * (T(1) - cosI * cosI);
    // Written negated so that a NaN is rejected too.
    if (!(kappa > T(0))) return false;
    const T f = eta * cosI - std::sqrt(kappa);
    T tx = f * nx, ty = f * ny, tz = -eta + f * nz;
    const T lift = height * (T(1) - u * u * u);
    Vec2Of<T> q{tx / AtLeast(-tz, T(0.001)) * lift, ty / AtLeast(-tz, T(0.001)) * lift};

    if (rs.backdropDistance > T(1e-6)) {
        // The ray leaves through a flat back face; keep it inside the critical
        // angle so that it does leave, then carry it to the backdrop.
        const T limit = T(0.96) / ior;
        const T l = std::hypot(tx, ty);
        if (l > limit && l > T(1e-9)) {
            tx *= limit / l;
            ty *= limit / l;
            // Recomputed so that the shortened direction keeps unit length.
            tz = -std::sqrt(AtLeast(T(1) - limit * limit, T(1e-6)));
        }
        const T c = AtLeast(-tz, T(1e-6));
        // Cosine of the exit angle; at the limit the sine is 0.96 and this is 0.28, so the added
        // shift stays within about 3.4 * b.
        const T e = std::sqrt(AtLeast(T(1) - (T(1) - c * c) * ior * ior, T(0.0001)));
        const T b = k * rs.backdropDistance;
        q.x += ior * tx / AtLeast(e, T(0.2)) * b;
        q.y += ior * ty / AtLeast(e, T(0.2)) * b;
    }
    *offset = q;
    return true;
}

// Returns the band weight, 1 at the edge and 0 from one width inwards; widths up to 0.5 return 0
// and leave offset and normal untouched.
template <typename T>
VOREL_HOST_DEVICE T ApplyEdgeBandRefraction(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T k,
                                            Vec2Of<T>& offset, Normal3Of<T>& normal) {
    const T wE = rs.edgeRefractionWidth;
    if (!(wE > T(0.5))) return T(0);
    const T w = wE * k;
    const T t = ClampTo(SampleDistanceMapAlt(rs, gx, gy) / w, T(0), T(1));
    const T band = T(1) - Cubic(t);
    // Narrow bands fade in: a width of 8 gives 0.5, 16 or more gives 1.
    const T strength = Cubic(AtMost(wE / T(16), T(1)));
    const T over = RoundnessOverdrive(rs);
    const T gain = (T(1) + T(0.8) * ClampTo(rs.edgeRefractionIntensity, T(0), T(4)) * strength * band) *
                   (T(1) - over * strength * Cubic(t));
    offset.x *= gain;
    offset.y *= gain;

    const T flatten = over * Cubic(t);
    if (over > T(1e-6) && flatten > T(1e-6)) {
        T nx = (T(1) - flatten) * normal.x, ny = (T(1) - flatten) * normal.y;
        T nz = (T(1) - flatten) * normal.z + flatten;
        const T len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (len > T(1e-9)) {
            nx /= len;
            ny /= len;
            nz /= len;
        } else {
            // Blending with (0, 0, 1) can cancel an opposed normal, which leaves nothing to
            // normalise.
            nx = ny = T(0);
            nz = T(1);
        }
        normal = {nx, ny, nz};
    }

    const T ce = rs.curvedEdgeRefraction;
    if (ce > T(1e-6)) {
        auto d = [&](int32_t x, int32_t y) { return static_cast<T>(SampleDistanceMapAlt(rs, x, y)); };
        // The edge's direction across ten pixels of the full-size layer either side.
        const int32_t reach = ScaledCount(k, 10);
        const T g1 = d(gx + reach, gy) - d(gx - reach, gy);
        const T g2 = d(gx, gy + reach) - d(gx, gy - reach);
        const T gl = std::hypot(g1, g2);
        Vec2Of<T> curved{T(0), T(0)};
        // A flat neighbourhood gives no direction to divide by, so the offset then stays as it is.
        if (gl > T(1e-6) && CurvedEdgeOffset(rs, t, g1 / gl, g2 / gl, w, k, &curved)) {
            // With ce = 1 the traced offset replaces the other at the edge, weighs 0.875 at t =
            // 0.5 and vanishes at t = 1.
            const T r = (T(1) - t * t * t) * ce;
            offset.x = (T(1) - r) * offset.x + r * curved.x;
            offset.y = (T(1) - r) * offset.y + r * curved.y;
        }
    }
    return band;
}

// The stages of this file in both number types.
#define VOREL_EDGE_BAND_REFRACTION_STAGES(T)                                                          \
    template bool CurvedEdgeOffset<T>(const RenderSettingsOf<T>& rs, T t, T ux, T uy, T w, T k,       \
                                      Vec2Of<T>* offset);                                             \
    template T ApplyEdgeBandRefraction<T>(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T k, \
                                          Vec2Of<T>& offset, Normal3Of<T>& normal);
VOREL_SHADING_NUMBER_TYPES(VOREL_EDGE_BAND_REFRACTION_STAGES)

/*
 * Turns the distance-field reading at a glass pixel into edge coverage, chooses a band colour for
 * it and blends that into the shaded colour. The band routine settles width and softness first and
 * leaves early at zero coverage, so the studio is sampled only for pixels the band touches.
 * ShadeOutlineEdge runs it twice on the same colour, so the second band is laid over the result of
 * the first.
 */
#include "shading/outline_edge.h"

#include <cmath>

#include "shading/field_reads.h"
#include "shading/stage_vectors.h"
#include "shading/studio_environment.h"

template <typename T>
VOREL_HOST_DEVICE void ShadeOutlineEdgeBand(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, int32_t px,
                                            int32_t py, T nx, T ny, T nz, T W, T S, T O, RgbOf<T>& colour) {
    // Both tests are negated comparisons, so a NaN width or opacity is turned away too.
    if (!(W > T(0.001)) || !(std::fabs(O) >= T(0.001))) return;
    if (rs.distField == nullptr || rs.fieldWidth <= 0 || rs.fieldHeight <= 0) return;
    const T d = SampleDistanceMapAlt(rs, gx, gy);

    T w, s;
    if (rs.outlineFlags == 2) {
        // Width and softness are percentages of the glass's largest inner distance.
        T m = rs.maxD;
        // A largest distance below 1, or NaN, is replaced by 0.3 of the longer half-size:
        // half-sizes 200 and 100 give 60, and a W of 5 is then a width of 3.
        if (!(m >= T(1))) m = AtLeast(T(0.3) * (rs.halfW > rs.halfH ? rs.halfW : rs.halfH), T(1));
        w = AtLeast(W * T(0.01) * m, T(1.2));
        s = S * T(0.01) * m;
        // A band this thin gets a softness of at least 1.5, which keeps its ramp from turning into
        // a hard step.
        if (w < T(3) && s < T(1.5)) s = T(1.5);
    } else {
        const T p = rs.pxs > T(1e-4) ? rs.pxs : T(1);
        w = W * p;
        s = S * p;
    }
    // The ramp is centred where d equals the width and is s wide. With width 4 and s 2, d = 3
    // gives full coverage, d = 4 half and d = 5 none. Without a softness it is one unit wide.
    T t = AtLeast(w, T(0.5)) - d;
    if (s > T(0.001)) t /= s;
    const T cov = Clamp01(t + T(0.5));
    if (!(cov > T(0))) return;

    RgbOf<T> c{rs.outlineColor[0], rs.outlineColor[1], rs.outlineColor[2]};
    if (rs.outlineScene > T(0.001)) {
        const T angle = rs.envRotationDeg * T(3.14159265) / T(180);
        const T blur = AtMost(T(100) * rs.studioBlur, T(100));
        // These are the x and y of the view axis (0, 0, 1) mirrored about the normal.
        const RgbOf<T> e = SampleStudioSoft(rs, -T(2) * nz * nx, -T(2) * nz * ny, angle, blur, px, py);
        const T k = Clamp01(rs.outlineScene);
        c = {(T(1) - k) * c.r + k * e.r, (T(1) - k) * c.g + k * e.g, (T(1) - k) * c.b + k * e.b};
    }
    T factor = T(1);
    const T l = std::hypot(nx, ny);
    // The length is a divisor below, so a flat or non-finite normal skips the lighting.
    if (rs.outlineLight > T(0.001) && l > T(1e-6) && std::isfinite(l)) {
        const T L = AtLeast(
            (nx / l * rs.outlineLightSin + ny / l * rs.outlineLightNegCos) * rs.outlineLight + T(1), T(0));
        c = {c.r * L, c.g * L, c.b * L};
        // Capped at 1, so a lit side brightens the band's colour without raising its weight, while
        // a side turned away both darkens and fades.
        factor = AtMost(L, T(1));
    }
    const T J = std::fabs(O) * cov * factor;
    if (O < T(0)) {
        colour.r = Clamp01(colour.r + J * c.r);
        colour.g = Clamp01(colour.g + J * c.g);
        colour.b = Clamp01(colour.b + J * c.b);
    } else {
        colour.r = (T(1) - J) * colour.r + J * c.r;
        colour.g = (T(1) - J) * colour.g + J * c.g;
        colour.b = (T(1) - J) * colour.b + J * c.b;
    }
}

template <typename T>
VOREL_HOST_DEVICE void ShadeOutlineEdge(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, int32_t px,
                                        int32_t py, T nx, T ny, T nz, RgbOf<T>& colour) {
    // outline2 holds opacity before softness but the band takes softness first, hence index 2
    // ahead of index 1.
    ShadeOutlineEdgeBand(rs, gx, gy, px, py, nx, ny, nz, rs.outline2[0], rs.outline2[2],
                         rs.outline2[1], colour);
    ShadeOutlineEdgeBand(rs, gx, gy, px, py, nx, ny, nz, rs.outlineWidth, rs.outlineSoftness,
                         rs.outlineOpacity, colour);
}

// The stages of this file in both number types.
#define VOREL_OUTLINE_EDGE_STAGES(T)                                                                         \
    template void ShadeOutlineEdgeBand<T>(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, int32_t px, \
                                          int32_t py, T nx, T ny, T nz, T W, T S, T O, RgbOf<T>& colour);    \
    template void ShadeOutlineEdge<T>(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, int32_t px,     \
                                      int32_t py, T nx, T ny, T nz, RgbOf<T>& colour);
VOREL_SHADING_NUMBER_TYPES(VOREL_OUTLINE_EDGE_STAGES)

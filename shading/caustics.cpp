#include "shading/caustics.h"

#include <cmath>

#include "shading/backdrop_samplers.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/pixel_scale.h"
#include "shading/shading_math.h"
#include "shading/surface_normal.h"

namespace {

// The nearest pixel index of a coordinate, or false when it lies far outside
// every world (so no integer conversion overflows).
template <typename T>
VOREL_HOST_DEVICE bool RoundedIndex(T v, int32_t& out) {
    const T r = std::floor(v + T(0.5));
    if (!(r > -T(1.0e9) && r < T(1.0e9))) return false;
    out = static_cast<int32_t>(r);
    return true;
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE BumpSettingsOf<T> BumpSettingsFrom(const RenderSettingsOf<T>& rs) {
    return {rs.glassWorld, rs.glassFormat, rs.bumpMode, rs.bumpStrength, rs.bumpWorld,
            rs.bumpFormat, rs.bumpOffsetX, rs.bumpOffsetY, rs.bumpScale, rs.bumpEvolution,
            rs.layerRotation, ShapeCentreOnFrame(rs, rs.shapeCx), ShapeCentreOnFrame(rs, rs.shapeCy), rs.halfW,
            rs.halfH, rs.layerPixelScale,
            PixelScale(rs)};
}

namespace {

// A layer pixel in samples of a glass whose pixels are layerStep of a layer
// pixel: n for 1/n, 1 for a glass at the layer's own grid.
template <typename T>
VOREL_HOST_DEVICE int32_t LayerPixelInSamples(T layerStep) {
    if (!(layerStep > T(0.001)) || !(layerStep < T(1))) return 1;
    return static_cast<int32_t>(T(1) / layerStep + T(0.5));
}

// The layer's pixels per pixel of the full-size layer: 1/2 at Half, 1 at
// full resolution however finely the frame samples it.
template <typename T>
VOREL_HOST_DEVICE T LayerPixelsPerFullPixel(const BumpSettingsOf<T>& b) {
    const T e = b.fullPixel * b.layerStep;
    return e > T(0.0001) && e < T(1) ? e : T(1);
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> BumpGradient(const BumpSettingsOf<T>& b, T x, T y) {
    if (b.mode <= 0 || !(b.strength > T(0.001))) return {T(0), T(0)};
    T gx = T(0), gy = T(0);
    switch (b.mode) {
        case 1: {
            int32_t ix = 0, iy = 0;
            if (!RoundedIndex(x, ix) || !RoundedIndex(y, iy)) return {T(0), T(0)};
            // The neighbours a layer pixel away: n samples of a supersampled
            // glass, whose samples repeat the layer's pixels.
            const int32_t d = LayerPixelInSamples(b.layerStep);
            // A slope per pixel of the full-size layer: a layer pixel of a
            // reduced frame spans several.
            const T per = T(0.5) * LayerPixelsPerFullPixel(b);
            gx = (WorldLumaAt<T>(b.glassWorld, b.glassCode, ix + d, iy) -
                  WorldLumaAt<T>(b.glassWorld, b.glassCode, ix - d, iy)) *
                 per;
            gy = (WorldLumaAt<T>(b.glassWorld, b.glassCode, ix, iy + d) -
                  WorldLumaAt<T>(b.glassWorld, b.glassCode, ix, iy - d)) *
                 per;
            break;
        }
        case 2: {
            if (b.bumpWorld == nullptr) return {T(0), T(0)};
            // The bump layer lies on the layer's grid: a supersampled glass
            // pixel reads it where the sample lies in its layer pixel.
            T lx = x, ly = y;
            if (b.layerStep != T(1)) {
                lx = (x + T(0.5)) * b.layerStep - T(0.5);
                ly = (y + T(0.5)) * b.layerStep - T(0.5);
            }
            const T bx = lx + b.offsetX, by = ly + b.offsetY;
            auto at = [&](T sx, T sy) {
                return Luma(SampleBilinearExtended(b.bumpWorld, b.bumpCode, sx, sy));
            };
            // Across a pixel of the full-size layer either side: a slope per
            // such pixel at every pixel scale.
            const T e = LayerPixelsPerFullPixel(b);
            gx = (at(bx + e, by) - at(bx - e, by)) * T(0.5);
            gy = (at(bx, by + e) - at(bx, by - e)) * T(0.5);
            break;
        }
        case 3: {
            const Vec2Of<T> g = RotatedNoiseGradient(x, y, b.centreX, b.centreY, b.halfW, b.halfH, b.scale,
                                                     b.evolution, b.rotation, b.fullPixel);
            gx = g.x;
            gy = g.y;
            break;
        }
        default: return {T(0), T(0)};
    }
    const T k = T(4) * b.strength;
    return {FiniteOr(k * gx, T(0)), FiniteOr(k * gy, T(0))};
}

template <typename T>
VOREL_HOST_DEVICE CausticsSetupOf<T> CausticsParams(T size, T intensity, T halfW, T halfH, T distance,
                                                    int32_t /*mode*/, T pixelScale) {
    const T g = Clamp01(intensity);
    const T a = (ClampTo(size, T(0.1), T(10)) - T(0.1)) / T(9.9);
    const T h = a * (T(0.65) * (T(0.35) * g * g + T(0.65) * g) + T(0.35));
    const T smaller = halfW < halfH ? halfW : halfH;
    const T s = pixelScale;
    const T k = AtMost(smaller * (T(0.55) * a + T(0.1)), T(72) * s) * T(3.2) + T(4) * s;
    return {T(9.9) * h + T(0.1), distance, T(1.15) * halfW + T(0.6) * distance + T(20) * s + k,
            T(1.15) * halfH + T(0.6) * distance + T(20) * s + k, h};
}

template <typename T>
VOREL_HOST_DEVICE CausticsPlanesOf<T> CausticsPlanesFrom(const RenderSettingsOf<T>& rs) {
    return {rs.distField,     rs.fieldWidth,     rs.fieldHeight,     rs.domeInflate,      rs.causticsField,
            rs.causticsFieldW, rs.causticsFieldH, rs.causticsFieldPad, PixelScale(rs)};
}

template <typename T>
VOREL_HOST_DEVICE T CausticsIntensity(T x, T y, T dx, T dy, T dist, T ior, T thickness, T size, T u,
                                      int32_t /*causticsMode*/, const BumpSettingsOf<T>& bump,
                                      int32_t distortMode, T /*facetSize*/, T /*facetSeed*/,
                                      T /*facetRandom*/, const CausticsPlanesOf<T>& planes) {
    const T Px = x + dx * dist, Py = y + dy * dist;
    if (planes.distField == nullptr || planes.fieldWidth <= 0 || planes.fieldHeight <= 0) {
        return T(0);
    }
    const T W = Clamp01(T(2) * (ior - T(1))) * Clamp01(T(2) * thickness);
    const T A = distortMode == 3 ? AtLeast(W, T(0.28) + T(0.4) * Clamp01(u)) : W;
    const T X = (ClampTo(size, T(0.1), T(10)) - T(0.1)) / T(9.9);

    const bool usePlane =
        planes.causticsField != nullptr && planes.causticsWidth > 0 && planes.causticsHeight > 0;
    T qx = Px, qy = Py, maxX = planes.fieldWidth - T(1), maxY = planes.fieldHeight - T(1);
    if (usePlane) {
        qx += planes.causticsPad;
        qy += planes.causticsPad;
        maxX = planes.causticsWidth - T(1);
        maxY = planes.causticsHeight - T(1);
    }
    if (!(qx >= T(0) && qy >= T(0) && qx <= maxX && qy <= maxY)) return T(0);

    const Vec2Of<T> bg = BumpGradient(bump, Px, Py);
    const T b = std::hypot(bg.x, bg.y);

    T v;
    if (usePlane) {
        v = SampleFloatMapBilinear(planes.causticsField, planes.causticsWidth,
                                   planes.causticsHeight, qx, qy);
        if (!(v > T(1e-4))) return T(0);
    } else {
        T d = SampleFloatMapBilinear(planes.distField, planes.fieldWidth, planes.fieldHeight, Px, Py) /
              AtLeast(planes.domeInflate, T(4) * planes.pixelScale);
        if (!(d > T(0.001))) return T(0);
        d = AtMost(d, T(1));
        v = std::pow(d, (T(1) - X) * (T(1) - X) * T(14) + T(1));
    }

    const T Z = Clamp01(u);
    T c =
        T(2.4) * Z / (T(0.55) * Z + T(1)) * v * (T(0.5) * A + T(0.7)) * (T(1.15) * Clamp01(T(5) * b) + T(1));
    if (!(c >= T(0.002))) return T(0);
    // c / (c + 1) rounds to exactly 1 once c passes 2^53; a plane holding a huge
    // value must still leave the light below 1.
    c = AtMost(c, T(1.0e6));
    return c / (c + T(1));
}

// The stages of this file in both number types.
#define VOREL_CAUSTICS_STAGES(T)                                                                     \
    template BumpSettingsOf<T> BumpSettingsFrom<T>(const RenderSettingsOf<T>& rs);                   \
    template Vec2Of<T> BumpGradient<T>(const BumpSettingsOf<T>& b, T x, T y);                        \
    template CausticsSetupOf<T> CausticsParams<T>(T size, T intensity, T halfW, T halfH, T distance, \
                                                  int32_t /*mode*/, T pixelScale);                   \
    template CausticsPlanesOf<T> CausticsPlanesFrom<T>(const RenderSettingsOf<T>& rs);               \
    template T CausticsIntensity<T>(T x, T y, T dx, T dy, T dist, T ior, T thickness, T size, T u,   \
                                    int32_t /*causticsMode*/, const BumpSettingsOf<T>& bump,         \
                                    int32_t distortMode, T /*facetSize*/, T /*facetSeed*/,           \
                                    T /*facetRandom*/, const CausticsPlanesOf<T>& planes);
VOREL_SHADING_NUMBER_TYPES(VOREL_CAUSTICS_STAGES)

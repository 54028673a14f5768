/*
 * Builds the glass surface under one pixel: a slope, its normal and the field values that later
 * stages read. LensBaseSlope has to run first, because the normal step takes the bump and the ring
 * slope from the pixel values it filled. With a usable distance field and a nonzero marble, the
 * field's gradient gives the rim direction, a march to the ridge gives the bevel depth, and height
 * times direction plus the bump becomes the slope. Otherwise a dome over the glass layer is
 * blended with the ring slope. LensEllipse writes the lens centre and offsets, which the normal
 * step does not read.
 */
#include "shading/local_lens_normal.h"

#include <cmath>
#include <cstdint>

#include "shading/caustics.h"
#include "shading/coverage_ring.h"
#include "shading/crystal_facets.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/pixel_scale.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

namespace {

constexpr int32_t kModeCrystal = 3;
constexpr int32_t kModeRealGlass = 4;
constexpr int32_t kRoundnessCustom = 2;

// trunc(v) of a slider product, saturated well beyond every range it is clamped to.
template <typename T>
VOREL_HOST_DEVICE int32_t TruncSaturated(T v) {
    // The negated test also catches NaN, which becomes 0. Converting an out-of-range floating
    // value to an integer is undefined, so both ends saturate before the cast.
    if (!(v > -T(1.0e6))) return std::isnan(v) ? 0 : -1000000;
    if (v > T(1.0e6)) return 1000000;
    return static_cast<int32_t>(v);
}

// The field plane read along one of its lines, linear between whole samples:
// the line's samples are plane[start + i * stride] for i in [0, count), the
// position t clamped onto them.
template <typename T>
VOREL_HOST_DEVICE T FieldAlongLine(const float* plane, int64_t start, int64_t stride, int32_t count, T t) {
    // Bounding t keeps the floor finite. Past either end both neighbours clamp to the same sample,
    // so the result is the end sample and not an extrapolation.
    const T ft = std::floor(ClampTo(t, -T(1.0e9), T(1.0e9)));
    const T f = t - ft;
    auto at = [&](T c) {
        const int32_t i = static_cast<int32_t>(ClampTo(c, T(0), static_cast<T>(count - 1)));
        return static_cast<T>(plane[start + i * stride]);
    };
    // Example: t = 2.25 reads samples 2 and 3 and returns a quarter of the way from the first to
    // the second.
    const T a = at(ft), b = at(ft + T(1));
    return a + (b - a) * f;
}

// Custom edge roundness as a 0..1 scale; 1 in Auto.
template <typename T>
VOREL_HOST_DEVICE T RoundnessScale(const RenderSettingsOf<T>& rs) {
    return rs.edgeRoundnessMode == kRoundnessCustom ? Clamp01(rs.roundness / T(100)) : T(1);
}

// Scales a slope down by its own length (refraction smoothing) and completes it.
template <typename T>
VOREL_HOST_DEVICE T SmoothSlope(T& x, T& y, T amount) {
    // A steeper slope loses a larger share: at amount 1 a length of 0.5 is scaled by 0.7 to 0.35.
    // The return value is the z that matches the shortened slope, so the caller must store it with
    // x and y.
    const T len = std::sqrt(x * x + y * y);
    const T k = T(1) - T(0.6) * len * amount;
    x *= k;
    y *= k;
    return HemisphereZ(x, y);
}

// Depth of the bevel after a march up to `core`.
template <typename T>
VOREL_HOST_DEVICE T BevelDepth(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T core) {
    // Floors and widths are pixels of the full-size layer, px of the frame's.
    const T px = p.pxScale;
    const T inflate = AtLeast(rs.domeInflate, px);
    // The bevel runs slightly past or short of the ridge depending on smoothness, but a core no
    // higher than the dome height cannot push it beyond that height.
    T D = AtLeast(core * (T(0.92) + T(0.22) * rs.smoothness), px);
    if (D > inflate && core <= inflate) D = inflate;

    // Thin shapes use the band depth instead. With edgeBandBase unset and a core of 5 full-size
    // pixels, t is 0 and D is 40, so the height at the ridge is still 35/40. Between cores of 6
    // and 20 pixels t fades over to the depth above; a core of 13 lies halfway.
    const T band = core * (rs.edgeBandBase > T(0) ? rs.edgeBandBase : T(8));
    T t = SmoothStep01((core - T(6) * px) / (T(14) * px));
    // Custom roundness replaces the choice by size: 0 gives the band depth, 100 the core-based
    // one.
    if (rs.edgeRoundnessMode == kRoundnessCustom) t = Clamp01(rs.roundness / T(100));
    if (rs.distortMode == kModeRealGlass && core > T(0.5)) {
        // Raises t towards 1 as the pixel nears the ridge and never lowers it. The core counts as
        // at most 2 * d0 + px, so with core 100, d0 10 and px 1, q is 10/21 instead of 1/10.
        const T q = Clamp01(p.d0 / AtLeast(AtMost(core, T(2) * p.d0 + px), T(0.001)));
        t = t + SmoothStep01((q - T(0.15)) / T(0.85)) * (T(1) - t);
    }
    D = AtLeast(band + (D - band) * t, px);

    // Deepens the bevel of small details. With fineDetailRoundness 2, a core of half
    // fineDetailSize gives a factor of 1.5; from the full size upwards D stays as it is.
    if (rs.fineDetailRoundness > T(1.001) && core > T(0) && rs.fineDetailSize > T(0.5)) {
        D = D *
            ((T(1) - SmoothStep01(core / px / rs.fineDetailSize)) * (rs.fineDetailRoundness - T(1)) + T(1));
    }
    return D;
}

// The bevel over the distance field at the frame point (fx, fy): slope,
// normal and the field values. The pixel's own point reads the field's
// samples along its row and column; a point between pixels (a full-size
// pixel's centre inside a reduced frame's pixel) reads it bilinearly.
template <typename T>
VOREL_HOST_DEVICE void FieldBevel(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p, T fx, T fy) {
    const int32_t w = rs.fieldWidth, h = rs.fieldHeight;
    // Steps and thresholds are pixels of the full-size layer, px of the frame's.
    const T px = p.pxScale;
    // The difference step grows with the dome to smooth out field noise, between 1 and 12
    // full-size pixels: a dome height of 200 gives 4.
    const T step = AtMost(AtLeast(T(0.02) * AtLeast(rs.domeInflate, T(4) * px), px), T(12) * px);
    // The gradient prefers extraField, while d0 and the march stay on distField. Both planes are
    // indexed with the same width and height, so their sizes must match.
    const float* plane = rs.extraField != nullptr ? rs.extraField : rs.distField;
    T gdx, gdy;
    // The exact comparison works because LensSurfaceNormal passes the pixel's integer position
    // converted to T, unchanged.
    if (fx == T(p.gx) && fy == T(p.gy)) {
        p.d0 = SampleDistanceMap(rs, p.gx, p.gy);
        const int32_t row = p.gy < 0 ? 0 : (p.gy > h - 1 ? h - 1 : p.gy);
        const int32_t col = p.gx < 0 ? 0 : (p.gx > w - 1 ? w - 1 : p.gx);
        const int64_t rowStart = static_cast<int64_t>(row) * w;
        gdx = (FieldAlongLine(plane, rowStart, 1, w, p.gx + step) -
               FieldAlongLine(plane, rowStart, 1, w, p.gx - step)) *
              T(0.5) / step;
        gdy = (FieldAlongLine(plane, col, w, h, p.gy + step) - FieldAlongLine(plane, col, w, h, p.gy - step)) *
              T(0.5) / step;
    } else {
        p.d0 = SampleFloatMapBilinear(rs.distField, w, h, fx, fy);
        gdx = (SampleFloatMapBilinear(plane, w, h, fx + step, fy) -
               SampleFloatMapBilinear(plane, w, h, fx - step, fy)) *
              T(0.5) / step;
        gdy = (SampleFloatMapBilinear(plane, w, h, fx, fy + step) -
               SampleFloatMapBilinear(plane, w, h, fx, fy - step)) *
              T(0.5) / step;
    }
    p.gradMag = std::sqrt(gdx * gdx + gdy * gdy);
    // A gradient that is not finite counts as flat, so the divisions by gradMag below are skipped.
    if (!std::isfinite(p.gradMag)) p.gradMag = T(0);

    // March up the field to its ridge; the ridge sets how deep the bevel runs.
    p.core = -T(1);
    T D;
    // Without a direction to climb, the core stays -1, which also switches off the thickness step
    // further down, and the dome height sets the depth.
    if (p.gradMag > T(1e-4)) {
        const T s = AtLeast(T(0.1) * AtLeast(rs.domeInflate, px), px);
        const T ux = gdx / p.gradMag, uy = gdy / p.gradMag;
        T core = p.d0;
        // Keeps the highest sample and stops once the field falls more than 1.25 full-size pixels
        // below it, so small dips are walked over. Samples 10, 14, 18, 16 end with a core of 18.
        // Twelve steps of a tenth of the dome height reach at most 1.2 heights, unless the
        // one-pixel minimum step applies.
        for (int i = 1; i <= 12; ++i) {
            const T v = SampleFloatMapBilinear(rs.distField, w, h, fx + i * s * ux, fy + i * s * uy);
            if (core - T(1.25) * px > v) break;
            core = core > v ? core : v;
        }
        p.core = core;
        D = BevelDepth(rs, p, core);
    } else {
        D = AtLeast(rs.domeInflate, px);
    }

    // Height is 1 at the edge and falls linearly to 0 at depth D. D is at least px, so the
    // division holds. Crystal keeps the straight ramp for its facets.
    const T plain = Clamp01((D - p.d0) / D);
    T edge = rs.distortMode == kModeCrystal ? plain : LensEase(plain);

    // Rim direction: down the field, turning radial where the field is flat.
    T l = T(0), m = T(0);
    if (p.gradMag > T(1e-4)) {
        l = -gdx / p.gradMag;
        m = -gdy / p.gradMag;
    }
    T rx = fx - ShapeCentreOnFrame(rs, rs.shapeCx), ry = fy - ShapeCentreOnFrame(rs, rs.shapeCy);
    const T rl = std::sqrt(rx * rx + ry * ry);
    if (rl > T(1e-4) && std::isfinite(rl)) {
        rx /= rl;
        ry /= rl;
        // From a gradient of 1/6 upwards the field direction counts alone; at 1/12 it is mixed
        // half and half with the radial one.
        const T wr = SmoothStep01(T(6) * p.gradMag);
        l = (T(1) - wr) * rx + wr * l;
        m = (T(1) - wr) * ry + wr * m;
        const T len = std::sqrt(l * l + m * m);
        // Opposite directions can cancel in the mix; then the short vector is left as it is
        // instead of being divided by almost zero.
        if (len > T(1e-6)) {
            l /= len;
            m /= len;
        }
    }

    const T k = RoundnessScale(rs);
    T M;
    if (rs.distortMode == kModeCrystal) {
        // The facets take over both direction and height, so the steps below work on the cut
        // surface.
        const FacetResultOf<T> f = CutCrystalFacets(
            rs, FacetInputOf<T>{l, m, edge, D, p.d0, p.gradMag, p.bumpX, p.bumpY, p.gx, p.gy});
        l = f.l;
        m = f.m;
        edge = f.height;
        p.facetBorder = f.facetBorder;
        p.crystalNz = f.crystalNz;
        p.crystalNzValid = true;
        M = p.gradMag > T(0.22) ? T(1) : SmoothStep01(p.gradMag / T(0.22));
    } else {
        // M fades the slope where the field levels out, which avoids a crease along the ridge. In
        // Auto it is full from a gradient of 0.9; custom roundness 50 lowers that to 0.45. Near
        // zero roundness it is 1, which avoids the division.
        M = T(0.9) * k > T(0.001) ? SmoothStep01(p.gradMag / (T(0.9) * k)) : T(1);
    }

    // Real Glass keeps the core of thick shapes flat.
    if (rs.distortMode == kModeRealGlass) {
        const T c = T(0.01) * k;
        if (c > T(0.001) && p.core > p.d0) {
            // The fade spans the last 1 % of the core at full roundness, but at least one
            // full-size pixel. With core 200 and d0 199 the height is halved.
            edge *= SmoothStep01((p.core - p.d0) / AtLeast(c * p.core, px));
        }
    }

    // Thickness pushes the bevel towards the edge.
    if (p.d0 >= T(0) && p.core > T(0)) {
        // The push is strongest at the edge and gone at 45 % of the core. At the edge with
        // thickness 1, e is 2.5, so a height of 0.5 becomes 0.8.
        const T u = SmoothStep01(p.d0 / AtLeast(T(0.45) * p.core, T(2) * px));
        const T e = T(1) + T(1.5) * Clamp01(rs.thickness) * (T(1) - u);
        if (e > T(1.0001)) edge = Clamp01(T(1) - (T(1) - edge) / e);
    }
    p.edgeFactor = edge;

    // The bump is added after the fade, so it survives where the bevel itself is flat.
    p.slopeX = M * edge * l + p.bumpX;
    p.slopeY = M * edge * m + p.bumpY;
    const T z = HemisphereZ(p.slopeX, p.slopeY);
    p.nz = AtLeast(z, T(0.02));
    // Clamped at 0 because a negative value tells the refraction stage that there is no field.
    p.depthBelowMax = AtLeast(rs.maxD - p.d0, T(0));
}

// The dome over the whole glass layer, blended with the ring slope.
template <typename T>
VOREL_HOST_DEVICE void DomeFallback(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    const T F = SmoothFalloff(p.coverage, rs.smoothness, rs.thickness);
    const T W2 = T(0.5) * rs.glassWidth, H2 = T(0.5) * rs.glassHeight;
    const T floor = T(8) * PixelScale(rs);
    const Normal3Of<T> dome = DomeNormal(W2, H2, AtLeast(T(0.98) * W2, floor), AtLeast(T(0.98) * H2, floor),
                                         p.gx + T(0.5), p.gy + T(0.5), rs.thickness, rs.smoothness);
    // W is the dome's share. Off the flat interior it drops by up to 40 % as coverage falls, but
    // not below 0.72; with thickness 1 and smoothness 0 the full drop is reached at coverage 0.76.
    T W = T(1) - T(0.25) * F;
    if (!p.flat) {
        const T reach = AtLeast(T(0.1) * rs.thickness + T(0.14) + T(0.3) * rs.smoothness, T(0.02));
        W = AtLeast(W * (T(1) - T(0.4) * SmoothStep01((T(1) - p.coverage) / reach)), T(0.72));
    }
    p.slopeX = (T(1) - W) * p.baseSlopeX + W * dome.x;
    p.slopeY = (T(1) - W) * p.baseSlopeY + W * dome.y;
    p.nz = HemisphereZ(p.slopeX, p.slopeY);
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE bool LensFieldUsable(const RenderSettingsOf<T>& rs) {
    // The sizes are tested too, since readers clamp indices to size - 1, which is -1 for an empty
    // plane.
    return rs.distField != nullptr && rs.fieldWidth > 0 && rs.fieldHeight > 0;
}

template <typename T>
VOREL_HOST_DEVICE int32_t LensRingRadius(T thickness, T smoothness) {
    // The two terms are truncated separately: thickness 0.55 and smoothness 0.255 give 27 + 25 =
    // 52.
    const int64_t r =
        int64_t{TruncSaturated(T(50) * thickness)} + int64_t{TruncSaturated(T(100) * smoothness)};
    return static_cast<int32_t>(r < 1 ? 1 : (r > 200 ? 200 : r));
}

template <typename T>
VOREL_HOST_DEVICE int32_t LensRingCount(T quality) {
    // A NaN quality also gets the full 28 rings. A quality of 0.5 gives 14, and 0.25 gives 7,
    // raised to 8.
    if (!(quality < T(0.999))) return 28;
    const int32_t n = TruncSaturated(T(28) * quality);
    return n > 8 ? n : 8;
}

template <typename T>
VOREL_HOST_DEVICE T LensEase(T e) {
    // The curve starts with zero slope and meets the line at 0.25 with equal value and slope 1, so
    // no crease shows there. At 0.125 it gives 0.09375.
    return e < T(0.25) ? T(4) * e * e * (T(2) - T(4) * e) : e;
}

template <typename T>
VOREL_HOST_DEVICE void LensBaseSlope(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    T sx = T(0), sy = T(0), nz = T(1);
    p.flat = false;
    // This must stay the opposite of the branch in LensSurfaceNormalAt, because the dome needs the
    // ring slope and the field bevel does not.
    if (!(LensFieldUsable(rs) && rs.marble != 0) && WorldSampleable(rs.glassWorld, rs.glassFormat)) {
        const RingSlopeOf<T> ring = WithPixelLayout(rs.glassFormat, [&](auto layout) {
            const WorldCoverage<decltype(layout), T> glass{*rs.glassWorld};
            return CoverageRingSlope(
                glass, glass, p.gx, p.gy, p.coverage,
                ScaledCount(PixelScale(rs), LensRingRadius(rs.thickness, rs.smoothness)),
                LensRingCount(rs.qualityFactor), T(0.48) * rs.smoothness, rs.maskMeasure);
        });
        p.flat = ring.flat;
        if (!p.flat) {
            sx = ring.x;
            sy = ring.y;
            nz = HemisphereZ(sx, sy);
        }
    }

    // Fractal noise is scaled to the lens, not to the shape's box.
    BumpSettingsOf<T> bump = BumpSettingsFrom(rs);
    bump.halfW = bump.halfH = LensSize(rs);
    // Kept apart from the base slope as well, because the field bevel adds the bump to its own
    // slope.
    const Vec2Of<T> b = BumpGradient(bump, T(p.gx), T(p.gy));
    p.bumpX = b.x;
    p.bumpY = b.y;
    if (rs.bumpMode > 0 && rs.bumpStrength > T(0.001)) {
        sx += b.x;
        sy += b.y;
        nz = HemisphereZ(sx, sy);
    }
    p.baseSlopeX = sx;
    p.baseSlopeY = sy;
    p.baseNz = nz;
}

template <typename T>
VOREL_HOST_DEVICE void LensEllipse(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    const T k = PixelScale(rs);
    T cx = ShapeCentreOnFrame(rs, rs.lensCenterX), cy = ShapeCentreOnFrame(rs, rs.lensCenterY);
    // The lens is at least 8 pixels of the full-size layer.
    const T least = T(8) * p.pxScale;
    T rx = AtLeast(T(0.98) * rs.lensHalfW, least), ry = AtLeast(T(0.98) * rs.lensHalfH, least);
    p.lensOnCore = false;
    p.coreRadius = T(0);
    if (rs.perShapeField != 0 && LensFieldUsable(rs)) {
        // Each pixel bends around a circle on the core found from its position, so separate shapes
        // get separate lenses.
        const FieldCoreOf<T> c = FindFieldCore(rs.distField, rs.fieldWidth, rs.fieldHeight, rs.glassWorld,
                                               rs.glassFormat, T(p.gx), T(p.gy));
        if (c.edgeDistance > k) {
            cx = c.x;
            cy = c.y;
            rx = ry = AtLeast(T(0.98) * c.edgeDistance, least);
            p.lensOnCore = true;
            p.coreRadius = c.edgeDistance;
        } else {
            // Without a deep enough core the lens sits on the pixel itself, which makes its offset
            // and normalised radius 0.
            cx = p.gx;
            cy = p.gy;
            rx = ry = least;
        }
    }
    p.lensCx = cx;
    p.lensCy = cy;
    p.lensDx = p.gx - cx;
    p.lensDy = p.gy - cy;
    p.lensRmin = rx < ry ? rx : ry;
    // Both radii are at least 8 full-size pixels, so the division holds. Outside the ellipse the
    // radius stays at 1.
    const T qx = p.lensDx / rx, qy = p.lensDy / ry;
    p.lensR = AtMost(std::sqrt(qx * qx + qy * qy), T(1));
}

template <typename T>
VOREL_HOST_DEVICE void LensSurfaceNormal(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    LensSurfaceNormalAt(rs, p, T(p.gx), T(p.gy));
}

template <typename T>
VOREL_HOST_DEVICE void LensSurfaceNormalAt(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p, T fx, T fy) {
    // -1 marks "no field" for the refraction stage; the dome path leaves these values alone.
    // Resetting here keeps results of an earlier point from leaking in.
    p.d0 = p.core = p.depthBelowMax = p.edgeFactor = -T(1);
    p.gradMag = T(0);
    p.crystalNz = T(0);
    p.crystalNzValid = false;
    p.facetBorder = T(0);

    if (LensFieldUsable(rs) && rs.marble != 0) {
        FieldBevel(rs, p, fx, fy);
    } else {
        DomeFallback(rs, p);
    }

    // Shortens both slopes in place, so a call needs the base slope as LensBaseSlope left it;
    // calling again on the same values would shorten it twice.
    if (rs.refractionSmoothing > T(0.01)) {
        p.nz = SmoothSlope(p.slopeX, p.slopeY, rs.refractionSmoothing);
        p.baseNz = SmoothSlope(p.baseSlopeX, p.baseSlopeY, rs.refractionSmoothing);
    }
}

// The stages of this file in both number types.
#define VOREL_LOCAL_LENS_NORMAL_STAGES(T)                                                  \
    template bool LensFieldUsable<T>(const RenderSettingsOf<T>& rs);                       \
    template int32_t LensRingRadius<T>(T thickness, T smoothness);                         \
    template int32_t LensRingCount<T>(T quality);                                          \
    template T LensEase<T>(T e);                                                           \
    template void LensBaseSlope<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p); \
    template void LensEllipse<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);   \
    template void LensSurfaceNormal<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);   \
    template void LensSurfaceNormalAt<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p, T fx, T fy);
// The templates are defined in this source file, so other files can link to them only through
// these explicit instantiations.
VOREL_SHADING_NUMBER_TYPES(VOREL_LOCAL_LENS_NORMAL_STAGES)

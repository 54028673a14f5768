#include "shading/local_lens_normal.h"

#include <cmath>
#include <cstdint>

#include "shading/caustics.h"
#include "shading/coverage_ring.h"
#include "shading/crystal_facets.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

namespace {

constexpr int32_t kModeCrystal = 3;
constexpr int32_t kModeRealGlass = 4;
constexpr int32_t kRoundnessCustom = 2;

// trunc(v) of a slider product, saturated well beyond every range it is clamped to.
VOREL_HOST_DEVICE int32_t TruncSaturated(double v) {
    if (!(v > -1.0e6)) return std::isnan(v) ? 0 : -1000000;
    if (v > 1.0e6) return 1000000;
    return static_cast<int32_t>(v);
}

// The field plane read along a row or a column, linear between whole samples.
VOREL_HOST_DEVICE double FieldAlongRow(const float* plane, int32_t w, int32_t row, double x) {
    const double fx = std::floor(ClampTo(x, -1.0e9, 1.0e9));
    const double f = x - fx;
    auto at = [&](double c) {
        const int32_t col = static_cast<int32_t>(ClampTo(c, 0.0, static_cast<double>(w - 1)));
        return static_cast<double>(plane[static_cast<int64_t>(row) * w + col]);
    };
    const double a = at(fx), b = at(fx + 1.0);
    return a + (b - a) * f;
}

VOREL_HOST_DEVICE double FieldAlongColumn(const float* plane, int32_t w, int32_t h, int32_t col, double y) {
    const double fy = std::floor(ClampTo(y, -1.0e9, 1.0e9));
    const double f = y - fy;
    auto at = [&](double r) {
        const int32_t row = static_cast<int32_t>(ClampTo(r, 0.0, static_cast<double>(h - 1)));
        return static_cast<double>(plane[static_cast<int64_t>(row) * w + col]);
    };
    const double a = at(fy), b = at(fy + 1.0);
    return a + (b - a) * f;
}

// Custom edge roundness as a 0..1 scale; 1 in Auto.
VOREL_HOST_DEVICE double RoundnessScale(const RenderSettings& rs) {
    return rs.edgeRoundnessMode == kRoundnessCustom ? Clamp01(rs.roundness / 100.0) : 1.0;
}

// Scales a slope down by its own length (refraction smoothing) and completes it.
VOREL_HOST_DEVICE double SmoothSlope(double& x, double& y, double amount) {
    const double len = std::sqrt(x * x + y * y);
    const double k = 1.0 - 0.6 * len * amount;
    x *= k;
    y *= k;
    return HemisphereZ(x, y);
}

// Depth of the bevel after a march up to `core`.
VOREL_HOST_DEVICE double BevelDepth(const RenderSettings& rs, const LocalLensPixel& p, double core) {
    const double inflate = AtLeast(rs.domeInflate, 1.0);
    double D = AtLeast(core * (0.92 + 0.22 * rs.smoothness), 1.0);
    if (D > inflate && core <= inflate) D = inflate;

    const double band = core * (rs.edgeBandBase > 0.0 ? rs.edgeBandBase : 8.0);
    const double px = p.pxScale;
    double t = SmoothStep01((core - 6.0 * px) / (14.0 * px));
    if (rs.edgeRoundnessMode == kRoundnessCustom) t = Clamp01(rs.roundness / 100.0);
    if (rs.distortMode == kModeRealGlass && core > 0.5) {
        const double q = Clamp01(p.d0 / AtLeast(AtMost(core, 2.0 * p.d0 + 1.0), 0.001));
        t = t + SmoothStep01((q - 0.15) / 0.85) * (1.0 - t);
    }
    D = AtLeast(band + (D - band) * t, 1.0);

    if (rs.fineDetailRoundness > 1.001 && core > 0.0 && rs.fineDetailSize > 0.5) {
        D = D * ((1.0 - SmoothStep01(core / px / rs.fineDetailSize)) * (rs.fineDetailRoundness - 1.0) +
                 1.0);
    }
    return D;
}

// The bevel over the distance field: slope, normal and the field values.
VOREL_HOST_DEVICE void FieldBevel(const RenderSettings& rs, LocalLensPixel& p) {
    const int32_t w = rs.fieldWidth, h = rs.fieldHeight;
    const double step = AtMost(AtLeast(0.02 * AtLeast(rs.domeInflate, 4.0), 1.0), 12.0);
    p.d0 = SampleDistanceMap(rs, p.gx, p.gy);

    const float* plane = rs.extraField != nullptr ? rs.extraField : rs.distField;
    const int32_t row = p.gy < 0 ? 0 : (p.gy > h - 1 ? h - 1 : p.gy);
    const int32_t col = p.gx < 0 ? 0 : (p.gx > w - 1 ? w - 1 : p.gx);
    const double gdx =
        (FieldAlongRow(plane, w, row, p.gx + step) - FieldAlongRow(plane, w, row, p.gx - step)) *
        0.5 / step;
    const double gdy = (FieldAlongColumn(plane, w, h, col, p.gy + step) -
                        FieldAlongColumn(plane, w, h, col, p.gy - step)) *
                       0.5 / step;
    p.gradMag = std::sqrt(gdx * gdx + gdy * gdy);
    if (!std::isfinite(p.gradMag)) p.gradMag = 0.0;

    // March up the field to its ridge; the ridge sets how deep the bevel runs.
    p.core = -1.0;
    double D;
    if (p.gradMag > 1e-4) {
        const double s = AtLeast(0.1 * AtLeast(rs.domeInflate, 1.0), 1.0);
        const double ux = gdx / p.gradMag, uy = gdy / p.gradMag;
        double core = p.d0;
        for (int i = 1; i <= 12; ++i) {
            const double v = SampleFloatMapBilinear(rs.distField, w, h, p.gx + i * s * ux,
                                                    p.gy + i * s * uy);
            if (core - 1.25 > v) break;
            core = core > v ? core : v;
        }
        p.core = core;
        D = BevelDepth(rs, p, core);
    } else {
        D = AtLeast(rs.domeInflate, 1.0);
    }

    const double plain = Clamp01((D - p.d0) / D);
    double edge = rs.distortMode == kModeCrystal ? plain : LensEase(plain);

    // Rim direction: down the field, turning radial where the field is flat.
    double l = 0.0, m = 0.0;
    if (p.gradMag > 1e-4) {
        l = -gdx / p.gradMag;
        m = -gdy / p.gradMag;
    }
    double rx = p.gx - rs.shapeCx, ry = p.gy - rs.shapeCy;
    const double rl = std::sqrt(rx * rx + ry * ry);
    if (rl > 1e-4 && std::isfinite(rl)) {
        rx /= rl;
        ry /= rl;
        const double wr = SmoothStep01(6.0 * p.gradMag);
        l = (1.0 - wr) * rx + wr * l;
        m = (1.0 - wr) * ry + wr * m;
        const double len = std::sqrt(l * l + m * m);
        if (len > 1e-6) {
            l /= len;
            m /= len;
        }
    }

    const double k = RoundnessScale(rs);
    double M;
    if (rs.distortMode == kModeCrystal) {
        const FacetResult f = CutCrystalFacets(
            rs, FacetInput{l, m, edge, D, p.d0, p.gradMag, p.bumpX, p.bumpY, p.gx, p.gy});
        l = f.l;
        m = f.m;
        edge = f.height;
        p.facetBorder = f.facetBorder;
        p.crystalNz = f.crystalNz;
        p.crystalNzValid = true;
        M = p.gradMag > 0.22 ? 1.0 : SmoothStep01(p.gradMag / 0.22);
    } else {
        M = 0.9 * k > 0.001 ? SmoothStep01(p.gradMag / (0.9 * k)) : 1.0;
    }

    // Real Glass keeps the core of thick shapes flat.
    if (rs.distortMode == kModeRealGlass) {
        const double c = 0.01 * k;
        if (c > 0.001 && p.core > p.d0) {
            edge *= SmoothStep01((p.core - p.d0) / AtLeast(c * p.core, 1.0));
        }
    }

    // Thickness pushes the bevel towards the edge.
    if (p.d0 >= 0.0 && p.core > 0.0) {
        const double u = SmoothStep01(p.d0 / AtLeast(0.45 * p.core, 2.0));
        const double e = 1.0 + 1.5 * Clamp01(rs.thickness) * (1.0 - u);
        if (e > 1.0001) edge = Clamp01(1.0 - (1.0 - edge) / e);
    }
    p.edgeFactor = edge;

    p.slopeX = M * edge * l + p.bumpX;
    p.slopeY = M * edge * m + p.bumpY;
    const double z = HemisphereZ(p.slopeX, p.slopeY);
    p.nz = AtLeast(z, 0.02);
    p.depthBelowMax = AtLeast(rs.maxD - p.d0, 0.0);
}

// The dome over the whole glass layer, blended with the ring slope.
VOREL_HOST_DEVICE void DomeFallback(const RenderSettings& rs, LocalLensPixel& p) {
    const double F = SmoothFalloff(p.coverage, rs.smoothness, rs.thickness);
    const double W2 = 0.5 * rs.glassWidth, H2 = 0.5 * rs.glassHeight;
    const Normal3 dome = DomeNormal(W2, H2, AtLeast(0.98 * W2, 8.0), AtLeast(0.98 * H2, 8.0),
                                    p.gx + 0.5, p.gy + 0.5, rs.thickness, rs.smoothness);
    double W = 1.0 - 0.25 * F;
    if (!p.flat) {
        const double reach = AtLeast(0.1 * rs.thickness + 0.14 + 0.3 * rs.smoothness, 0.02);
        W = AtLeast(W * (1.0 - 0.4 * SmoothStep01((1.0 - p.coverage) / reach)), 0.72);
    }
    p.slopeX = (1.0 - W) * p.baseSlopeX + W * dome.x;
    p.slopeY = (1.0 - W) * p.baseSlopeY + W * dome.y;
    p.nz = HemisphereZ(p.slopeX, p.slopeY);
}

}  // namespace

VOREL_STAGE bool LensFieldUsable(const RenderSettings& rs) {
    return rs.distField != nullptr && rs.fieldWidth > 0 && rs.fieldHeight > 0;
}

VOREL_STAGE int32_t LensRingRadius(double thickness, double smoothness) {
    const int64_t r =
        int64_t{TruncSaturated(50.0 * thickness)} + int64_t{TruncSaturated(100.0 * smoothness)};
    return static_cast<int32_t>(r < 1 ? 1 : (r > 200 ? 200 : r));
}

VOREL_STAGE int32_t LensRingCount(double quality) {
    if (!(quality < 0.999)) return 28;
    const int32_t n = TruncSaturated(28.0 * quality);
    return n > 8 ? n : 8;
}

VOREL_STAGE double LensEase(double e) { return e < 0.25 ? 4.0 * e * e * (2.0 - 4.0 * e) : e; }

VOREL_STAGE void LensBaseSlope(const RenderSettings& rs, LocalLensPixel& p) {
    double sx = 0.0, sy = 0.0, nz = 1.0;
    p.flat = false;
    if (!(LensFieldUsable(rs) && rs.marble != 0) && WorldSampleable(rs.glassWorld, rs.glassFormat)) {
        const RingSlope ring = WithPixelLayout(rs.glassFormat, [&](auto layout) {
            const WorldCoverage<decltype(layout)> glass{*rs.glassWorld};
            return CoverageRingSlope(glass, glass, p.gx, p.gy, p.coverage,
                                     LensRingRadius(rs.thickness, rs.smoothness), LensRingCount(rs.qualityFactor),
                                     0.48 * rs.smoothness, rs.maskMeasure);
        });
        p.flat = ring.flat;
        if (!p.flat) {
            sx = ring.x;
            sy = ring.y;
            nz = HemisphereZ(sx, sy);
        }
    }

    // Fractal noise is scaled to the lens, not to the shape's box.
    BumpSettings bump = BumpSettingsOf(rs);
    bump.halfW = bump.halfH = LensSize(rs);
    const Vec2d b = BumpGradient(bump, p.gx, p.gy);
    p.bumpX = b.x;
    p.bumpY = b.y;
    if (rs.bumpMode > 0 && rs.bumpStrength > 0.001) {
        sx += b.x;
        sy += b.y;
        nz = HemisphereZ(sx, sy);
    }
    p.baseSlopeX = sx;
    p.baseSlopeY = sy;
    p.baseNz = nz;
}

VOREL_STAGE void LensEllipse(const RenderSettings& rs, LocalLensPixel& p) {
    double cx = rs.lensCenterX, cy = rs.lensCenterY;
    double rx = AtLeast(0.98 * rs.lensHalfW, 8.0), ry = AtLeast(0.98 * rs.lensHalfH, 8.0);
    p.lensOnCore = false;
    p.coreRadius = 0.0;
    if (rs.perShapeField != 0 && LensFieldUsable(rs)) {
        const FieldCore c = FindFieldCore(rs.distField, rs.fieldWidth, rs.fieldHeight,
                                          rs.glassWorld, rs.glassFormat, p.gx, p.gy);
        if (c.edgeDistance > 1.0) {
            cx = c.x;
            cy = c.y;
            rx = ry = AtLeast(0.98 * c.edgeDistance, 8.0);
            p.lensOnCore = true;
            p.coreRadius = c.edgeDistance;
        } else {
            cx = p.gx;
            cy = p.gy;
            rx = ry = 8.0;
        }
    }
    p.lensCx = cx;
    p.lensCy = cy;
    p.lensDx = p.gx - cx;
    p.lensDy = p.gy - cy;
    p.lensRmin = rx < ry ? rx : ry;
    const double qx = p.lensDx / rx, qy = p.lensDy / ry;
    p.lensR = AtMost(std::sqrt(qx * qx + qy * qy), 1.0);
}

VOREL_STAGE void LensSurfaceNormal(const RenderSettings& rs, LocalLensPixel& p) {
    p.d0 = p.core = p.depthBelowMax = p.edgeFactor = -1.0;
    p.gradMag = 0.0;
    p.crystalNz = 0.0;
    p.crystalNzValid = false;
    p.facetBorder = 0.0;

    if (LensFieldUsable(rs) && rs.marble != 0) {
        FieldBevel(rs, p);
    } else {
        DomeFallback(rs, p);
    }

    if (rs.refractionSmoothing > 0.01) {
        p.nz = SmoothSlope(p.slopeX, p.slopeY, rs.refractionSmoothing);
        p.baseNz = SmoothSlope(p.baseSlopeX, p.baseSlopeY, rs.refractionSmoothing);
    }
}

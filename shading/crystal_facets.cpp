#include "shading/crystal_facets.h"

#include <cmath>
#include <cstdint>

#include "shading/edge_addressing.h"
#include "shading/field_reads.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

namespace {

constexpr double kTwelfthTurn = 3.14159265 / 6.0;  // bevel sectors of the cells
constexpr double kFullTurn = 6.2831853;

// Settings every facet pixel derives from the frame.
struct FacetSettings {
    bool hq;
    double fe;        // Facet Edge 0..1
    double ew;        // border width as a fraction of a cell or sector
    double invEx;     // 1 / sharpness exponent
    double fs;        // facet size, at least 0.4
    double theta;     // layer rotation
    double cosT, sinT;
};

VOREL_HOST_DEVICE FacetSettings FacetSettingsOf(const RenderSettings& rs) {
    FacetSettings s{};
    s.hq = rs.qualityFactor > 0.999;
    s.fe = Clamp01(rs.facetEdge);
    s.ew = AtLeast(0.16 - 0.12 * s.fe, 0.025);
    if (s.hq) s.ew = AtLeast(s.ew, 0.04);
    s.invEx = 1.0 / (1.0 + (s.hq ? 1.55 : 2.2) * s.fe);
    s.fs = AtLeast(rs.facetSize, 0.4);
    s.theta = FiniteOr(rs.layerRotation, 0.0);
    s.cosT = std::cos(s.theta);
    s.sinT = std::sin(s.theta);
    return s;
}

VOREL_HOST_DEVICE double Ease(double e) { return e < 0.25 ? 4.0 * e * e * (2.0 - 4.0 * e) : e; }

// Distance from t to its nearest whole number, with that whole number below t.
struct SnapPoint {
    double k;     // floor(t)
    double edge;  // min(t - k, 1 - (t - k))
};
VOREL_HOST_DEVICE SnapPoint SnapOf(double t) {
    if (!std::isfinite(t)) return {0.0, 0.0};
    const double k = std::floor(t);
    const double f = t - k;
    return {k, f < 1.0 - f ? f : 1.0 - f};
}

VOREL_HOST_DEVICE void NormaliseIfLong(double& x, double& y) {
    const double len = std::sqrt(x * x + y * y);
    if (len > 1e-6) {
        x /= len;
        y /= len;
    }
}

VOREL_HOST_DEVICE double Field(const RenderSettings& rs, int64_t x, int64_t y) {
    // Pixel positions are clamped to the 32-bit range; the read clamps to the field.
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    return SampleDistanceMap(rs, narrow(x), narrow(y));
}

// The field slope at a pixel from central differences of `step` pixels.
VOREL_HOST_DEVICE Vec2d FieldSlope(const RenderSettings& rs, int64_t x, int64_t y, int32_t step,
                                   double scale) {
    return {(Field(rs, x + step, y) - Field(rs, x - step, y)) * scale,
            (Field(rs, x, y + step) - Field(rs, x, y - step)) * scale};
}

// A finite coordinate inside the safe range as an index (0 for non-finite).
VOREL_HOST_DEVICE int64_t FloorIndex(double v) {
    if (!std::isfinite(v)) return 0;
    return FloorToIndex(ClampTo(v, -kSampleCoordLimit, kSampleCoordLimit));
}

VOREL_TABLE_DEFINE(int32_t, kNeighbourDx, [4], { 1, -1, 0, 0 })
VOREL_TABLE_DEFINE(int32_t, kNeighbourDy, [4], { 0, 0, 1, -1 })

// Irregular cells of a jittered grid in the shape frame.
VOREL_HOST_DEVICE void CutCells(const RenderSettings& rs, const FacetSettings& s,
                                const FacetInput& in, FacetResult& out) {
    const double fr = rs.facetRandom;
    const double c = FacetCellSize(rs.domeInflate, LensSize(rs), s.fs);
    const double cx = FiniteOr(rs.shapeCx, 0.0), cy = FiniteOr(rs.shapeCy, 0.0);

    double vx = in.gx - cx, vy = in.gy - cy;
    if (s.theta != 0.0) {
        const double rx = s.cosT * vx + s.sinT * vy;
        const double ry = -s.sinT * vx + s.cosT * vy;
        vx = rx;
        vy = ry;
    }

    const int32_t seed = FacetSeedOf(rs.facetSeed);
    const int64_t i0 = FloorIndex(vx / c) - 1, j0 = FloorIndex(vy / c) - 1;
    double f1 = 1e30, f2 = 1e30;
    double siteX = in.gx, siteY = in.gy;
    for (int64_t j = j0; j <= j0 + 2; ++j) {
        for (int64_t i = i0; i <= i0 + 2; ++i) {
            const FacetJitter jt =
                FacetCellJitter(static_cast<int32_t>(i), static_cast<int32_t>(j), seed);
            const double su = ((jt.x - 0.5) * fr + static_cast<double>(i) + 0.5) * c;
            const double sv = ((jt.y - 0.5) * fr + static_cast<double>(j) + 0.5) * c;
            const double du = su - vx, dv = sv - vy;
            const double dist = std::sqrt(du * du + dv * dv);
            if (dist < f1) {
                f2 = f1;
                f1 = dist;
                if (s.theta != 0.0) {
                    siteX = cx + s.cosT * su - s.sinT * sv;
                    siteY = cy + s.sinT * su + s.cosT * sv;
                } else {
                    siteX = cx + su;
                    siteY = cy + sv;
                }
            } else if (dist < f2) {
                f2 = dist;
            }
        }
    }

    // The facet leans the way the field falls at its site.
    const int64_t ix = static_cast<int64_t>(ClampTo(siteX, -kSampleCoordLimit, kSampleCoordLimit));
    const int64_t iy = static_cast<int64_t>(ClampTo(siteY, -kSampleCoordLimit, kSampleCoordLimit));
    const double ds = Field(rs, ix, iy);
    const Vec2d gs = FieldSlope(rs, ix, iy, 2, 0.25);
    const double gsLen = std::sqrt(gs.x * gs.x + gs.y * gs.y);
    double fx = in.l, fy = in.m;
    if (gsLen > 0.18 && ds > 0.45 * in.d0) {
        fx = -gs.x / gsLen;
        fy = -gs.y / gsLen;
    }

    const double border = AtLeast(c * s.ew, s.hq ? 1.55 : 1.25);
    const double w = AtMost(std::pow(SmoothStep01((f2 - f1) / border), s.invEx), 1.0);
    out.facetBorder = 1.0 - w;

    double dx = w * fx + (1.0 - w) * in.l, dy = w * fy + (1.0 - w) * in.m;
    NormaliseIfLong(dx, dy);

    const double D = in.depth;
    const double dsClamped = AtMost(AtLeast(ds, 0.82 * in.d0), 1.3 * in.d0);
    double ef = Ease(Clamp01(1.0 - dsClamped / D));

    if (s.fe > 0.001) {
        const double a = std::atan2(fy, fx);
        const SnapPoint sp = SnapOf((a - s.theta) / kTwelfthTurn);
        const double s1 = SmoothStep01(4.0 * sp.edge);
        const double a2 = a + s1 * s.fe * ((sp.k + 0.5) * kTwelfthTurn + s.theta - a);
        const double e2 = Ease(Clamp01((D - ds) / D));
        const SnapPoint tp = SnapOf(5.0 * e2);
        const double s2 = SmoothStep01(4.0 * tp.edge);
        ef = ef + s2 * s.fe * (AtMost((tp.k + 0.5) / 5.0, 1.0) - ef);
        dx = w * std::cos(a2) + (1.0 - w) * in.l;
        dy = w * std::sin(a2) + (1.0 - w) * in.m;
        NormaliseIfLong(dx, dy);
    }

    double o = w * ef + (1.0 - w) * in.height;

    if (s.hq && out.facetBorder > 0.22) {
        const double g = 0.22 * out.facetBorder;
        double sx = 2.0 * dx, sy = 2.0 * dy, so = 2.0 * o;
        for (int n = 0; n < 4; ++n) {
            const int64_t nx = int64_t{in.gx} + VOREL_TABLE(kNeighbourDx)[n];
            const int64_t ny = int64_t{in.gy} + VOREL_TABLE(kNeighbourDy)[n];
            const double dn = Field(rs, nx, ny);
            const Vec2d gn = FieldSlope(rs, nx, ny, 1, 0.5);
            const double gl = std::sqrt(gn.x * gn.x + gn.y * gn.y);
            so += g * Clamp01((D - dn) / D);
            sx += g * (gl > 1e-4 ? -gn.x / gl : dx);
            sy += g * (gl > 1e-4 ? -gn.y / gl : dy);
        }
        const double q = 1.0 / (4.0 * g + 2.0);
        dx = q * sx;
        dy = q * sy;
        NormaliseIfLong(dx, dy);
        o = Clamp01(q * so);
    }

    out.l = dx;
    out.m = dy;
    out.height = o;
}

// Sector snap weight of an angle's distance to its sector edge.
VOREL_HOST_DEVICE double SectorSnap(double edge, double tw, double invEx, double weight) {
    return AtMost(AtMost(std::pow(SmoothStep01(edge / tw), invEx), 1.0) * weight, 1.0);
}

// Regular sectors and terraces around the shape.
VOREL_HOST_DEVICE void CutSectors(const RenderSettings& rs, const FacetSettings& s,
                                  const FacetInput& in, FacetResult& out) {
    const double fe = s.fe;
    const double sg = SmoothStep01((in.gradMag - 0.3) / 0.35);
    const int32_t nS = FacetSectorCount(rs.facetSize);
    const int32_t nR = FacetRingCount(rs.facetSize);
    const double A = kFullTurn / nS;
    const double Lr = AtLeast(LensSize(rs), 8.0);
    const double ws = AtLeast(AtLeast(in.height, 0.12) * Lr * A, 2.0);
    const double wr = AtLeast(Lr / nR, 2.0);
    const double q = AtLeast(s.hq ? AtLeast(1.35 - 0.45 * fe, 1.0) : 0.75 - 0.3 * fe, 0.5);
    const double tw = AtLeast(q / ws, s.ew);
    const double rw = AtLeast(q / wr, s.ew);
    const double lift = (1.0 - fe) * sg + fe;                // how hard sectors snap
    const double terraceGain = 0.35 * fe + 0.65;

    const double a = std::atan2(in.m, in.l);
    const SnapPoint sp = SnapOf((a - s.theta) / A);
    const double snap = SectorSnap(sp.edge, tw, s.invEx, s.hq ? 0.18 * lift + 0.82 : lift);
    const double a2 = a + snap * ((sp.k + 0.5) * A + s.theta - a);
    double dx = std::cos(a2), dy = std::sin(a2);

    double o = in.height;
    const SnapPoint rp = SnapOf(nR * o);
    const double r = AtMost(std::pow(SmoothStep01(rp.edge / rw), s.invEx), 1.0) * terraceGain;
    const double s3 = SmoothStep01((o - 0.78) / 0.22);
    o = o + (1.0 - 0.85 * s3) * r * (AtMost((rp.k + 0.5) / nR, 1.0) - o);

    out.facetBorder = MaxOf3(1.0 - Clamp01(sp.edge / AtLeast(tw, 1e-4)),
                             0.85 * (1.0 - Clamp01(rp.edge / AtLeast(rw, 1e-4))), 0.0);

    if (s.hq && out.facetBorder > 0.2) {
        // Neighbour order: right, down, left, up.
        static constexpr int32_t kDx[4] = {1, 0, -1, 0};
        static constexpr int32_t kDy[4] = {0, 1, 0, -1};
        const double g = 0.35 * out.facetBorder;
        double sx = 3.0 * dx, sy = 3.0 * dy, so = 3.0 * o;
        const double D = in.depth;
        for (int n = 0; n < 4; ++n) {
            const int64_t nx = int64_t{in.gx} + kDx[n], ny = int64_t{in.gy} + kDy[n];
            const double dn = Field(rs, nx, ny);
            const Vec2d gn = FieldSlope(rs, nx, ny, 1, 0.5);
            const double gl = std::sqrt(gn.x * gn.x + gn.y * gn.y);
            const double un = Clamp01((D - dn) / D);
            const double an = gl > 1e-4 ? std::atan2(-gn.y / gl, -gn.x / gl) : std::atan2(0.0, 0.0);
            const SnapPoint np = SnapOf((an - s.theta) / A);
            const double sn = SectorSnap(np.edge, tw, s.invEx, 0.18 * lift + 0.82);
            const double an2 = an + sn * ((np.k + 0.5) * A + s.theta - an);
            const SnapPoint nr = SnapOf(nR * un);
            const double pn = std::pow(SmoothStep01(nr.edge / rw), s.invEx);
            sx += g * std::cos(an2);
            sy += g * std::sin(an2);
            so += g * (AtMost(pn, 1.0) * terraceGain * (AtMost((nr.k + 0.5) / nR, 1.0) - un) + un);
        }
        const double qn = 1.0 / (1.4 * out.facetBorder + 3.0);
        dx = qn * sx;
        dy = qn * sy;
        NormaliseIfLong(dx, dy);
        o = Clamp01(qn * so);
    }

    out.l = dx;
    out.m = dy;
    out.height = o;
}

}  // namespace

VOREL_STAGE int32_t FacetSeedOf(double facetSeed) {
    if (!std::isfinite(facetSeed)) return 0;
    const double v = std::trunc(1000.0 * facetSeed);
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

VOREL_STAGE FacetJitter FacetCellJitter(int32_t i, int32_t j, int32_t seed) {
    const uint32_t ui = static_cast<uint32_t>(i), uj = static_cast<uint32_t>(j);
    const uint32_t us = static_cast<uint32_t>(seed);
    uint32_t hx = ui * 0x165667B1u + uj * 0x27D4EB2Fu + us * 0x4BF19F61u;
    hx = (hx ^ (hx >> 13)) * 0x4BF19F61u;
    uint32_t hy = ui * 0x27D4EB2Fu + uj * 0x165667B1u + us * 0x85EBCA77u;
    hy = (hy ^ (hy >> 13)) * 0x85EBCA77u;
    constexpr double kInv24 = 1.0 / 16777216.0;
    return {static_cast<double>((hx ^ (hx >> 16)) & 0xFFFFFFu) * kInv24,
            static_cast<double>((hy ^ (hy >> 16)) & 0xFFFFFFu) * kInv24};
}

VOREL_STAGE int32_t FacetSectorCount(double facetSize) {
    const double n = std::floor(12.0 / AtLeast(facetSize, 0.4) + 0.5);
    return static_cast<int32_t>(ClampTo(n, 3.0, 24.0));
}

VOREL_STAGE int32_t FacetRingCount(double facetSize) {
    const double n = std::floor(5.0 / AtLeast(facetSize, 0.4) + 0.5);
    return static_cast<int32_t>(ClampTo(n, 2.0, 10.0));
}

VOREL_STAGE FacetResult CutCrystalFacets(const RenderSettings& rs, const FacetInput& in) {
    const FacetSettings s = FacetSettingsOf(rs);
    FacetResult out{in.l, in.m, in.height, 0.0, 1.0};
    if (rs.facetRandom > kFacetRandomCells) {
        CutCells(rs, s, in, out);
    } else {
        CutSectors(rs, s, in, out);
    }

    // The Fresnel term sees the smooth rim, not the facets.
    const double k = SmoothStep01(2.5 * in.gradMag) * in.height;
    const double sx = k * in.l + in.bumpX, sy = k * in.m + in.bumpY;
    const double s2 = sx * sx + sy * sy;
    out.crystalNz = s2 > 1.0 ? 0.02 : AtLeast(std::sqrt(1.0 - s2), 0.02);
    return out;
}

#include "shading/crystal_facets.h"

#include <cmath>
#include <cstdint>

#include "shading/edge_addressing.h"
#include "shading/field_reads.h"
#include "shading/pixel_scale.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

namespace {

constexpr double kTwelfthTurn = 3.14159265 / 6.0;  // bevel sectors of the cells
constexpr double kFullTurn = 6.2831853;
// Angle from a sector edge, in radians, over which the sector snap sets in:
// several times the tilt an 8-bit coverage level gives a rim's slope on a
// stroke, and a pixel's width at about a hundred pixels from the centre.
constexpr double kSectorSnapRamp = 0.01;

// Settings every facet pixel derives from the frame.
template <typename T>
struct FacetSettingsOf {
    bool hq;
    T fe;     // Facet Edge 0..1
    T ew;     // border width as a fraction of a cell or sector
    T invEx;  // 1 / sharpness exponent
    T fs;     // facet size, at least 0.4
    T theta;  // layer rotation
    T cosT, sinT;
};

template <typename T>
VOREL_HOST_DEVICE FacetSettingsOf<T> FacetSettingsFrom(const RenderSettingsOf<T>& rs) {
    FacetSettingsOf<T> s{};
    s.hq = rs.qualityFactor > T(0.999);
    s.fe = Clamp01(rs.facetEdge);
    s.ew = AtLeast(T(0.16) - T(0.12) * s.fe, T(0.025));
    if (s.hq) s.ew = AtLeast(s.ew, T(0.04));
    s.invEx = T(1) / (T(1) + (s.hq ? T(1.55) : T(2.2)) * s.fe);
    s.fs = AtLeast(rs.facetSize, T(0.4));
    s.theta = FiniteOr(rs.layerRotation, T(0));
    s.cosT = std::cos(s.theta);
    s.sinT = std::sin(s.theta);
    return s;
}

template <typename T>
VOREL_HOST_DEVICE T Ease(T e) {
    return e < T(0.25) ? T(4) * e * e * (T(2) - T(4) * e) : e;
}

// Distance from t to its nearest whole number, with that whole number below t.
template <typename T>
struct SnapPointOf {
    T k;     // floor(t)
    T edge;  // min(t - k, 1 - (t - k))
};
template <typename T>
VOREL_HOST_DEVICE SnapPointOf<T> SnapOf(T t) {
    if (!std::isfinite(t)) return {T(0), T(0)};
    const T k = std::floor(t);
    const T f = t - k;
    return {k, f < T(1) - f ? f : T(1) - f};
}

template <typename T>
VOREL_HOST_DEVICE void NormaliseIfLong(T& x, T& y) {
    const T len = std::sqrt(x * x + y * y);
    if (len > T(1e-6)) {
        x /= len;
        y /= len;
    }
}

template <typename T>
VOREL_HOST_DEVICE T Field(const RenderSettingsOf<T>& rs, int64_t x, int64_t y) {
    // Pixel positions are clamped to the 32-bit range; the read clamps to the field.
    auto narrow = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    return SampleDistanceMap(rs, narrow(x), narrow(y));
}

// The field slope at a pixel from central differences of `step` pixels.
template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> FieldSlope(const RenderSettingsOf<T>& rs, int64_t x, int64_t y, int32_t step) {
    const T scale = T(0.5) / static_cast<T>(step);
    return {(Field(rs, x + step, y) - Field(rs, x - step, y)) * scale,
            (Field(rs, x, y + step) - Field(rs, x, y - step)) * scale};
}

// A finite coordinate inside the safe range as an index (0 for non-finite).
template <typename T>
VOREL_HOST_DEVICE int64_t FloorIndex(T v) {
    if (!std::isfinite(v)) return 0;
    return FloorToIndex(ClampTo(v, -T(kSampleCoordLimit), T(kSampleCoordLimit)));
}

// The field and its slope at a cell's site: at the pixel the site lies in,
// the slope from central differences two pixels of the full-size layer either
// side.
template <typename T>
struct SiteReadOf {
    T d;
    Vec2Of<T> slope;
};
template <typename T>
VOREL_HOST_DEVICE SiteReadOf<T> SiteRead(const RenderSettingsOf<T>& rs, T k, T siteX, T siteY) {
    siteX = ClampTo(siteX, -T(kSampleCoordLimit), T(kSampleCoordLimit));
    siteY = ClampTo(siteY, -T(kSampleCoordLimit), T(kSampleCoordLimit));
    if (!(k < T(1))) {
        const int64_t ix = static_cast<int64_t>(siteX), iy = static_cast<int64_t>(siteY);
        return {Field(rs, ix, iy), FieldSlope(rs, ix, iy, ScaledCount(k, 2))};
    }
    // A reduced frame reads where the full frame does: at the full-size pixel
    // the site lies in, which falls between this frame's pixels. Read at the
    // reduced frame's own pixel instead, the point moved by up to a pixel and
    // a half of the full-size layer at Half, and the whole facet took another
    // height and lean than the full-size pixels under it.
    auto toFull = [k](T v) { return (v + T(0.5)) / k - T(0.5); };
    auto toFrame = [k](T v) { return (v + T(0.5)) * k - T(0.5); };
    const T x = toFrame(std::trunc(toFull(siteX))), y = toFrame(std::trunc(toFull(siteY)));
    const int32_t w = rs.fieldWidth, h = rs.fieldHeight;
    auto at = [&](T u, T v) { return static_cast<T>(SampleFloatMapBilinear(rs.distField, w, h, u, v)); };
    const T step = T(2) * k;
    return {at(x, y), {(at(x + step, y) - at(x - step, y)) * (T(0.5) / step),
                       (at(x, y + step) - at(x, y - step)) * (T(0.5) / step)}};
}

VOREL_TABLE_DEFINE(int32_t, kNeighbourDx, [4], { 1, -1, 0, 0 })
VOREL_TABLE_DEFINE(int32_t, kNeighbourDy, [4], { 0, 0, 1, -1 })

// Irregular cells of a jittered grid in the shape frame.
template <typename T>
VOREL_HOST_DEVICE void CutCells(const RenderSettingsOf<T>& rs, const FacetSettingsOf<T>& s,
                                const FacetInputOf<T>& in, FacetResultOf<T>& out) {
    const T fr = rs.facetRandom;
    // Cells sized at full resolution, in the frame's pixels.
    const T k = PixelScale(rs);
    const T c = k * FacetCellSize(rs.domeInflate / k, LensSize(rs) / k, s.fs);
    const T cx = FiniteOr(ShapeCentreOnFrame(rs, rs.shapeCx), T(0));
    const T cy = FiniteOr(ShapeCentreOnFrame(rs, rs.shapeCy), T(0));

    T vx = in.gx - cx, vy = in.gy - cy;
    if (s.theta != T(0)) {
        const T rx = s.cosT * vx + s.sinT * vy;
        const T ry = -s.sinT * vx + s.cosT * vy;
        vx = rx;
        vy = ry;
    }

    const int32_t seed = FacetSeedOf(rs.facetSeed);
    const int64_t i0 = FloorIndex(vx / c) - 1, j0 = FloorIndex(vy / c) - 1;
    T f1 = T(1e30), f2 = T(1e30);
    T siteX = in.gx, siteY = in.gy;
    for (int64_t j = j0; j <= j0 + 2; ++j) {
        for (int64_t i = i0; i <= i0 + 2; ++i) {
            const FacetJitterOf<T> jt =
                FacetCellJitter<T>(static_cast<int32_t>(i), static_cast<int32_t>(j), seed);
            const T su = ((jt.x - T(0.5)) * fr + static_cast<T>(i) + T(0.5)) * c;
            const T sv = ((jt.y - T(0.5)) * fr + static_cast<T>(j) + T(0.5)) * c;
            const T du = su - vx, dv = sv - vy;
            const T dist = std::sqrt(du * du + dv * dv);
            if (dist < f1) {
                f2 = f1;
                f1 = dist;
                if (s.theta != T(0)) {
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
    const SiteReadOf<T> site = SiteRead(rs, k, siteX, siteY);
    const T ds = site.d;
    const Vec2Of<T> gs = site.slope;
    const T gsLen = std::sqrt(gs.x * gs.x + gs.y * gs.y);
    T fx = in.l, fy = in.m;
    if (gsLen > T(0.18) && ds > T(0.45) * in.d0) {
        fx = -gs.x / gsLen;
        fy = -gs.y / gsLen;
    }

    const T border = AtLeast(c * s.ew, (s.hq ? T(1.55) : T(1.25)) * k);
    const T w = AtMost(std::pow(SmoothStep01((f2 - f1) / border), s.invEx), T(1));
    out.facetBorder = T(1) - w;

    T dx = w * fx + (T(1) - w) * in.l, dy = w * fy + (T(1) - w) * in.m;
    NormaliseIfLong(dx, dy);

    const T D = in.depth;
    const T dsClamped = AtMost(AtLeast(ds, T(0.82) * in.d0), T(1.3) * in.d0);
    T ef = Ease(Clamp01(T(1) - dsClamped / D));

    if (s.fe > T(0.001)) {
        const T a = std::atan2(fy, fx);
        const SnapPointOf<T> sp = SnapOf((a - s.theta) / T(kTwelfthTurn));
        const T s1 = SmoothStep01(T(4) * sp.edge);
        const T a2 = a + s1 * s.fe * ((sp.k + T(0.5)) * T(kTwelfthTurn) + s.theta - a);
        const T e2 = Ease(Clamp01((D - ds) / D));
        const SnapPointOf<T> tp = SnapOf(T(5) * e2);
        const T s2 = SmoothStep01(T(4) * tp.edge);
        ef = ef + s2 * s.fe * (AtMost((tp.k + T(0.5)) / T(5), T(1)) - ef);
        dx = w * std::cos(a2) + (T(1) - w) * in.l;
        dy = w * std::sin(a2) + (T(1) - w) * in.m;
        NormaliseIfLong(dx, dy);
    }

    T o = w * ef + (T(1) - w) * in.height;

    if (s.hq && out.facetBorder > T(0.22)) {
        const T g = T(0.22) * out.facetBorder;
        T sx = T(2) * dx, sy = T(2) * dy, so = T(2) * o;
        const int32_t reach = ScaledCount(k, 1);  // a full-resolution pixel away
        for (int n = 0; n < 4; ++n) {
            const int64_t nx = int64_t{in.gx} + reach * VOREL_TABLE(kNeighbourDx)[n];
            const int64_t ny = int64_t{in.gy} + reach * VOREL_TABLE(kNeighbourDy)[n];
            const T dn = Field(rs, nx, ny);
            const Vec2Of<T> gn = FieldSlope(rs, nx, ny, reach);
            const T gl = std::sqrt(gn.x * gn.x + gn.y * gn.y);
            so += g * Clamp01((D - dn) / D);
            sx += g * (gl > T(1e-4) ? -gn.x / gl : dx);
            sy += g * (gl > T(1e-4) ? -gn.y / gl : dy);
        }
        const T q = T(1) / (T(4) * g + T(2));
        dx = q * sx;
        dy = q * sy;
        NormaliseIfLong(dx, dy);
        o = Clamp01(q * so);
    }

    out.l = dx;
    out.m = dy;
    out.height = o;
}

// Sector snap weight of an angle's distance to its sector edge, both in
// sectors; `ramp` is the distance from the edge over which the snap sets in.
// The sharpened snap alone rises with an unbounded slope from the edge (its
// power is below one half once Facet Edge passes 65 %), and on either side of
// the edge it turns the direction towards another sector's middle: a rim
// whose direction lies on a sector edge, as a stroke's along the pixel grid
// does, would turn by degrees where the last level of an 8-bit coverage tilts
// its slope by a tenth of one.
template <typename T>
VOREL_HOST_DEVICE T SectorSnap(T edge, T tw, T invEx, T weight, T ramp) {
    const T snap = AtMost(AtMost(std::pow(SmoothStep01(edge / tw), invEx), T(1)) * weight, T(1));
    return snap * SmoothStep01(edge / ramp);
}

// Regular sectors and terraces around the shape.
template <typename T>
VOREL_HOST_DEVICE void CutSectors(const RenderSettingsOf<T>& rs, const FacetSettingsOf<T>& s,
                                  const FacetInputOf<T>& in, FacetResultOf<T>& out) {
    const T fe = s.fe;
    const T sg = SmoothStep01((in.gradMag - T(0.3)) / T(0.35));
    const int32_t nS = FacetSectorCount(rs.facetSize);
    const int32_t nR = FacetRingCount(rs.facetSize);
    const T A = T(kFullTurn) / nS;
    // Widths of sectors, terraces and their borders in the frame's pixels.
    const T k = PixelScale(rs);
    const T Lr = AtLeast(LensSize(rs), T(8) * k);
    const T ws = AtLeast(AtLeast(in.height, T(0.12)) * Lr * A, T(2) * k);
    const T wr = AtLeast(Lr / nR, T(2) * k);
    const T q = k * AtLeast(s.hq ? AtLeast(T(1.35) - T(0.45) * fe, T(1)) : T(0.75) - T(0.3) * fe, T(0.5));
    const T tw = AtLeast(q / ws, s.ew);
    const T rw = AtLeast(q / wr, s.ew);
    const T lift = (T(1) - fe) * sg + fe;  // how hard sectors snap
    const T terraceGain = T(0.35) * fe + T(0.65);

    const T a = std::atan2(in.m, in.l);
    const SnapPointOf<T> sp = SnapOf((a - s.theta) / A);
    const T ramp = T(kSectorSnapRamp) / A;
    const T snap = SectorSnap(sp.edge, tw, s.invEx, s.hq ? T(0.18) * lift + T(0.82) : lift, ramp);
    const T a2 = a + snap * ((sp.k + T(0.5)) * A + s.theta - a);
    T dx = std::cos(a2), dy = std::sin(a2);

    T o = in.height;
    const SnapPointOf<T> rp = SnapOf(nR * o);
    const T r = AtMost(std::pow(SmoothStep01(rp.edge / rw), s.invEx), T(1)) * terraceGain;
    const T s3 = SmoothStep01((o - T(0.78)) / T(0.22));
    o = o + (T(1) - T(0.85) * s3) * r * (AtMost((rp.k + T(0.5)) / nR, T(1)) - o);

    out.facetBorder = MaxOf3(T(1) - Clamp01(sp.edge / AtLeast(tw, T(1e-4))),
                             T(0.85) * (T(1) - Clamp01(rp.edge / AtLeast(rw, T(1e-4)))), T(0));

    if (s.hq && out.facetBorder > T(0.2)) {
        // Neighbour order: right, down, left, up.
        static constexpr int32_t kDx[4] = {1, 0, -1, 0};
        static constexpr int32_t kDy[4] = {0, 1, 0, -1};
        const T g = T(0.35) * out.facetBorder;
        T sx = T(3) * dx, sy = T(3) * dy, so = T(3) * o;
        const T D = in.depth;
        const int32_t reach = ScaledCount(k, 1);  // a full-resolution pixel away
        for (int n = 0; n < 4; ++n) {
            const int64_t nx = int64_t{in.gx} + reach * kDx[n], ny = int64_t{in.gy} + reach * kDy[n];
            const T dn = Field(rs, nx, ny);
            const Vec2Of<T> gn = FieldSlope(rs, nx, ny, reach);
            const T gl = std::sqrt(gn.x * gn.x + gn.y * gn.y);
            const T un = Clamp01((D - dn) / D);
            const T an = gl > T(1e-4) ? std::atan2(-gn.y / gl, -gn.x / gl) : std::atan2(T(0), T(0));
            const SnapPointOf<T> np = SnapOf((an - s.theta) / A);
            const T sn = SectorSnap(np.edge, tw, s.invEx, T(0.18) * lift + T(0.82), ramp);
            const T an2 = an + sn * ((np.k + T(0.5)) * A + s.theta - an);
            const SnapPointOf<T> nr = SnapOf(nR * un);
            const T pn = std::pow(SmoothStep01(nr.edge / rw), s.invEx);
            sx += g * std::cos(an2);
            sy += g * std::sin(an2);
            so += g * (AtMost(pn, T(1)) * terraceGain * (AtMost((nr.k + T(0.5)) / nR, T(1)) - un) + un);
        }
        const T qn = T(1) / (T(1.4) * out.facetBorder + T(3));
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

template <typename T>
VOREL_HOST_DEVICE int32_t FacetSeedOf(T facetSeed) {
    if (!std::isfinite(facetSeed)) return 0;
    const T v = std::trunc(T(1000) * facetSeed);
    if (v <= -T(2147483648)) return INT32_MIN;
    if (v >= T(2147483647)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

template <typename T>
VOREL_HOST_DEVICE FacetJitterOf<T> FacetCellJitter(int32_t i, int32_t j, int32_t seed) {
    const uint32_t ui = static_cast<uint32_t>(i), uj = static_cast<uint32_t>(j);
    const uint32_t us = static_cast<uint32_t>(seed);
    uint32_t hx = ui * 0x165667B1u + uj * 0x27D4EB2Fu + us * 0x4BF19F61u;
    hx = (hx ^ (hx >> 13)) * 0x4BF19F61u;
    uint32_t hy = ui * 0x27D4EB2Fu + uj * 0x165667B1u + us * 0x85EBCA77u;
    hy = (hy ^ (hy >> 13)) * 0x85EBCA77u;
    constexpr T kInv24 = T(1) / T(16777216);
    return {static_cast<T>((hx ^ (hx >> 16)) & 0xFFFFFFu) * kInv24,
            static_cast<T>((hy ^ (hy >> 16)) & 0xFFFFFFu) * kInv24};
}

template <typename T>
VOREL_HOST_DEVICE int32_t FacetSectorCount(T facetSize) {
    const T n = std::floor(T(12) / AtLeast(facetSize, T(0.4)) + T(0.5));
    return static_cast<int32_t>(ClampTo(n, T(3), T(24)));
}

template <typename T>
VOREL_HOST_DEVICE int32_t FacetRingCount(T facetSize) {
    const T n = std::floor(T(5) / AtLeast(facetSize, T(0.4)) + T(0.5));
    return static_cast<int32_t>(ClampTo(n, T(2), T(10)));
}

template <typename T>
VOREL_HOST_DEVICE FacetResultOf<T> CutCrystalFacets(const RenderSettingsOf<T>& rs,
                                                    const FacetInputOf<T>& in) {
    const FacetSettingsOf<T> s = FacetSettingsFrom(rs);
    FacetResultOf<T> out{in.l, in.m, in.height, T(0), T(1)};
    if (rs.facetRandom > T(kFacetRandomCells)) {
        CutCells(rs, s, in, out);
    } else {
        CutSectors(rs, s, in, out);
    }

    // The Fresnel term sees the smooth rim, not the facets.
    const T k = SmoothStep01(T(2.5) * in.gradMag) * in.height;
    const T sx = k * in.l + in.bumpX, sy = k * in.m + in.bumpY;
    const T s2 = sx * sx + sy * sy;
    out.crystalNz = s2 > T(1) ? T(0.02) : AtLeast(std::sqrt(T(1) - s2), T(0.02));
    return out;
}

// The stages of this file in both number types.
#define VOREL_CRYSTAL_FACETS_STAGES(T)                                                \
    template FacetJitterOf<T> FacetCellJitter<T>(int32_t i, int32_t j, int32_t seed); \
    template int32_t FacetSeedOf<T>(T facetSeed);                                     \
    template int32_t FacetSectorCount<T>(T facetSize);                                \
    template int32_t FacetRingCount<T>(T facetSize);                                  \
    template FacetResultOf<T> CutCrystalFacets<T>(const RenderSettingsOf<T>& rs, const FacetInputOf<T>& in);
VOREL_SHADING_NUMBER_TYPES(VOREL_CRYSTAL_FACETS_STAGES)

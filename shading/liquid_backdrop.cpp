// Liquid Glass backdrop: what is seen through the glass at the sample position,
// frosted, spread into a prism line or sharp, times the tint of the glass's own
// shadow and caustics on the background behind it.
#include "shading/liquid_backdrop.h"

#include <cmath>
#include <cstdint>

#include "shading/background_point.h"
#include "shading/backdrop_filters.h"
#include "shading/backdrop_samplers.h"
#include "shading/backdrop_taps.h"
#include "shading/blur_stack.h"
#include "shading/caustics.h"
#include "shading/dispersion.h"
#include "shading/environment_lookup.h"
#include "shading/liquid_pixel.h"
#include "shading/prism.h"
#include "shading/refraction_offset.h"
#include "shading/soft_shadow.h"
#include "shading/spectrum_tables.h"
#include "shading/pixel_scale.h"

namespace {

// Turns a frame position into a background position. The result starts at zero, so a component
// that MapToBackground leaves unwritten has a defined value.
template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> Map(const RenderSettingsOf<T>& rs, T x, T y) {
    Vec2Of<T> m{T(0), T(0)};
    MapToBackground(&rs, x, y, &m.x, &m.y);
    return m;
}

// Plain and hue-weighted sums of the frosted taps.
template <typename T>
struct FrostSumsOf {
    // Total weight, the divisor of the plain average. The hue sums below carry a divisor per
    // channel, since a hue contributes unequally to red, green and blue.
    T w = T(0);
    RgbOf<T> plain{T(0), T(0), T(0)};
    RgbOf<T> hueW{T(0), T(0), T(0)};
    RgbOf<T> hueC{T(0), T(0), T(0)};

    // Weight and colour are passed apart: callers put the tap's alpha in wt and hand over a
    // straight colour, so transparent background does not darken the average.
    VOREL_HOST_DEVICE void Add(T wt, const RgbOf<T>& c, const RgbOf<T>& hue) {
        w += wt;
        plain.r += wt * c.r;
        plain.g += wt * c.g;
        plain.b += wt * c.b;
        hueW.r += wt * hue.r;
        hueW.g += wt * hue.g;
        hueW.b += wt * hue.b;
        hueC.r += wt * hue.r * c.r;
        hueC.g += wt * hue.g * c.g;
        hueC.b += wt * hue.b * c.b;
    }
    // The plain average, mixed by mu towards the hue-weighted one.
    VOREL_HOST_DEVICE RgbOf<T> Resolve(T mu) const {
        // Needs w above 0; both users test it against 1e-6 before calling.
        RgbOf<T> c{plain.r / w, plain.g / w, plain.b / w};
        // The hue-weighted average replaces part of the plain one only if the three channels all
        // received weight; a missing channel would divide by nearly nothing and give a colour
        // cast.
        if (mu > T(1e-4) && hueW.r > T(1e-6) && hueW.g > T(1e-6) && hueW.b > T(1e-6)) {
            c.r = (T(1) - mu) * c.r + mu * hueC.r / hueW.r;
            c.g = (T(1) - mu) * c.g + mu * hueC.g / hueW.g;
            c.b = (T(1) - mu) * c.b + mu * hueC.b / hueW.b;
        }
        return c;
    }
};

// The tint that the glass's own drop shadow (and the caustics in it) puts on
// the background seen through the pixel.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> ShadowTint(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p) {
    const RgbOf<T> untinted{T(1), T(1), T(1)};
    if (!(rs.dropShadow > T(0.001))) return untinted;
    // The shadow is looked up where the refracted ray lands, not at the pixel itself, so that it
    // bends along with the background.
    const T qx = p.gx + p.offX, qy = p.gy + p.offY;
    const T Gs = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, qx, qy, p.shadowR1, p.shadowR2, p.lightSin,
                                 p.lightNegCos, p.shadowDist, p.x, p.y, rs.qualityFactor, rs.shadowAlpha,
                                 rs.shadowAlphaW, rs.shadowAlphaH, rs.shadowAlphaPad, rs.shadowAlphaSize);
    if (!(Gs > T(0.001))) return untinted;
    T q = T(0.8) * Gs, cv = T(0);
    if (rs.causticsIntensity > T(0.001)) {
        // Caustics fade out with the shadow that holds them: a shadow alpha of 0.5 or more lets
        // them through in full, 0.25 lets through half.
        cv = Clamp01(T(2) * Gs) *
             FiniteOr(CausticsIntensity(qx, qy, p.lightSin, p.lightNegCos, p.shadowDist, rs.refractionIndex,
                                        rs.thickness, rs.causticsSize, rs.causticsIntensity, rs.causticsMode,
                                        BumpSettingsFrom(rs), rs.distortMode, rs.facetSize, rs.facetSeed,
                                        rs.facetRandom, CausticsPlanesFrom(rs)),
                      T(0));
        // Where the caustic is bright the shadow gives way by the same share.
        q *= T(1) - cv;
    }
    // The light that remains. With Gs = 0.5, no caustics and a drop shadow of 1, q is 0.4 and cl
    // is 0.4; a black shadow colour then gives a tint of 0.4, a white one leaves 1.
    const T cl = T(1) - Clamp01(T(1.5) * q * rs.dropShadow);
    auto ch = [&](int c) {
        return T(1) - (T(1) - ((T(1) - cv) * rs.shadowColor[c] + cv * rs.causticsColor[c])) * (T(1) - cl);
    };
    return {ch(0), ch(1), ch(2)};
}

// Stack reads for the frosted route. False when none of them had weight.
template <typename T>
VOREL_HOST_DEVICE bool FrostFromStack(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p, T rf, T t,
                                      T mu, RgbOf<T>& out) {
    // Two frame positions one pixel apart are mapped to measure how many background pixels a frame
    // pixel covers here. The stack levels are chosen from the frost radius times that scale.
    const Vec2Of<T> m0 = Map(rs, p.sx, p.sy);
    const Vec2Of<T> m1 = Map(rs, p.sx + T(1), p.sy);
    T beta = std::hypot(m1.x - m0.x, m1.y - m0.y);
    // A collapsed, huge or NaN scale falls back to 1 and does not pick a senseless level.
    if (!(beta > T(0.001) && beta < T(1000))) beta = T(1);
    // The stack holds no blur wider than its own radius, so the footprint stops there.
    const T foot = AtMost(rf * beta, rs.bgPyramidRadius);
    const BlurStackLevelsOf<T> levels = BlurStackLevelsFor(rs, foot);
    const T tl = InLayerPixels(rs, t);
    // A positive t means the caller judged the pixel dispersed; it passes 0 otherwise. The 24
    // reads then lie along the dispersion line, while the stack supplies the blur across it.
    if (t > T(0)) {
        FrostSumsOf<T> s;
        ReadBlurStackTaps<24>(
            rs, levels,
            [&](int32_t j) {
                // Maps l from 0..1 to -1..1 along the line: l = 0.25 lies half the length before
                // the centre.
                const T l = RadicalInverse2<T>(static_cast<uint32_t>(j));
                return Map(rs, p.sx + tl * p.dirX * (T(2) * l - T(1)), p.sy + tl * p.dirY * (T(2) * l - T(1)));
            },
            [&](int32_t j, const RgbAOf<T>& c) {
                // The hue table is indexed by the same j as the positions, so its order and its
                // length of 24 must go with the tap sequence above.
                if (c.a > T(1e-6))
                    s.Add(c.a, RgbOf<T>{c.r, c.g, c.b}, VOREL_NUMBER_TABLE(RadicalSpectrumHues24, T)[j]);
            });
        // The taps were transparent throughout; the caller then tries the spiral over the
        // background itself.
        if (!(s.w > T(1e-6))) return false;
        out = s.Resolve(mu);
        return true;
    }
    if (p.frostDisp > T(1e-6)) {
        const T footL = InLayerPixels(rs, T(0.7) * foot);
        // The blur footprint widens the colour spread in quadrature: 3 from the aberration and 4
        // from the footprint give 5. Without it a wide blur would swallow the fringes.
        const T mf = std::sqrt(p.frostDisp * p.frostDisp + footL * footL);
        RgbOf<T> w{T(0), T(0), T(0)}, c{T(0), T(0), T(0)};
        for (int i = 0; i < 5; ++i) {
            const T f = VOREL_NUMBER_TABLE(kSpectralT, T)[i] * mf;
            const Vec2Of<T> q = Map(rs, p.sx + p.normal.x * f, p.sy + p.normal.y * f);
            const RgbAOf<T> s = SampleBlurStackAt(rs, levels, q.x, q.y);
            if (!(s.a > T(1e-6))) continue;
            w.r += VOREL_NUMBER_TABLE(kSpectralR, T)[i] * s.a;
            w.g += VOREL_NUMBER_TABLE(kSpectralG, T)[i] * s.a;
            w.b += VOREL_NUMBER_TABLE(kSpectralB, T)[i] * s.a;
            c.r += VOREL_NUMBER_TABLE(kSpectralR, T)[i] * s.a * s.r;
            c.g += VOREL_NUMBER_TABLE(kSpectralG, T)[i] * s.a * s.g;
            c.b += VOREL_NUMBER_TABLE(kSpectralB, T)[i] * s.a * s.b;
        }
        // If a channel got no weight, the spectral result is dropped and the single read below
        // decides.
        if (w.r > T(1e-6) && w.g > T(1e-6) && w.b > T(1e-6)) {
            out = {c.r / w.r, c.g / w.g, c.b / w.b};
            return true;
        }
    }
    // The undispersed read, at the sample position mapped at the start.
    const RgbAOf<T> s = SampleBlurStackAt(rs, levels, m0.x, m0.y);
    if (!(s.a > T(1e-6))) return false;
    out = {s.r, s.g, s.b};
    return true;
}

// Tries the blur stack first and falls back to a spiral of box reads, then lays a dispersion
// streak and a spectral correction over the result. The returned colour is untinted;
// LiquidBackdrop multiplies the tint in.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> FrostedBackdrop(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p, T rf) {
    const bool high = rs.qualityFactor > T(0.999);
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const bool hasBg = bg != nullptr;
    RgbOf<T> env{T(0), T(0), T(0)};
    if (!hasBg) {
        const T kap = T(0.9) * rs.thickness + T(0.5);
        // Without a background the environment is read once, in a direction leaning against the
        // normal and further for thicker glass. LiquidFrostTapCount gives one tap in that case, as
        // more would repeat the same colour.
        env = SampleEnvBackdrop(rs, -kap * p.normal.x, -kap * p.normal.y,
                                rs.envRotationDeg * T(3.14159265) / T(180), p.x, p.y);
    }
    // rf and the dispersion length are in the frame's pixels: judged at full
    // resolution, stepped in the background's pixels.
    const T k = p.pxScale, lp = rs.layerPixelScale;
    const int32_t N = LiquidFrostTapCount(rf / k, hasBg, high);
    // At full quality the spiral keeps a fixed angle, having taps enough; below it a hash of the
    // host pixel turns the pattern, so that sparse taps show as noise instead of a repeated
    // figure.
    const T phi = high ? T(0) : T(kTwoPi) * PixelHash01<T>(PixelSeed(HostPixel(rs, p.x), HostPixel(rs, p.y)));
    T t = p.dispLen;
    const bool dispersed = hasBg && t > T(0.2) * k;
    if (!dispersed) t = T(0);
    // Fades the hue weighting in from 0.2 to 0.8 full-resolution pixels of dispersion, so no step
    // shows where dispersion sets in.
    const T mu = SmoothStep01((t / k - T(0.2)) / T(0.6));
    const T rfl = rf * lp, tl = t * lp;

    RgbOf<T> cb{T(0), T(0), T(0)};
    bool done = false;
    if (hasBg && rs.bgPyramid != nullptr) done = FrostFromStack(rs, p, rf, t, mu, cb);
    if (!done) {
        // Vogel spiral over the background itself.
        FrostSumsOf<T> s;
        // The box of a tap shrinks with the tap count so that the boxes together roughly cover the
        // disc: radius 40 with 152 taps gives 3.2.
        const T boxR = rfl / std::sqrt(static_cast<T>(N));
        for (int32_t j = 0; j < N; ++j) {
            // The square root spaces the taps evenly by area. Their weight falls from nearly 1 in
            // the middle to about 0.14 at the rim.
            const T rj = std::sqrt((j + T(0.5)) / N);
            T wj = std::exp(-T(2) * rj * rj);
            const T th = T(kGoldenAngle) * j + phi;
            RgbOf<T> hue{T(1), T(1), T(1)};
            T cj = T(0);
            if (dispersed) {
                // The position along the dispersion line and the hue come from the same l, which
                // ties a colour to its place on the line.
                const T l = RadicalInverse2<T>(static_cast<uint32_t>(j));
                hue = HueToRgb(l);
                cj = T(2) * l - T(1);
            }
            RgbOf<T> c = env;
            if (hasBg) {
                const Vec2Of<T> q = Map(rs, p.sx + rfl * rj * std::cos(th) + tl * p.dirX * cj,
                                        p.sy + rfl * rj * std::sin(th) + tl * p.dirY * cj);
                const RgbAOf<T> b = SampleBox4(bg, rs.backgroundFormat, q.x, q.y, boxR);
                // A transparent read is skipped before its weight is counted.
                if (!(b.a > T(1e-6))) continue;
                wj *= b.a;
                c = {b.r, b.g, b.b};
            }
            s.Add(wj, c, hue);
        }
        // Black when no tap had weight, which also keeps Resolve from dividing by zero.
        cb = s.w > T(1e-6) ? s.Resolve(mu) : RgbOf<T>{T(0), T(0), T(0)};
    }

    if (hasBg && t > T(0.25) * k) {
        // A short dispersion streak along the normal.
        const T e7 = Clamp01((p.coverage - T(0.08)) / T(0.38));
        // The share of the streak, at most 0.42. It grows with coverage and with length: 78
        // full-resolution pixels at full coverage give 0.42 * 0.43 = 0.18.
        const T sigma = (T(0.75) * SmoothStep01(e7) + T(0.25)) * T(0.42) * Clamp01(T(0.0055) * t / k);
        if (sigma > T(0.004)) {
            // Half the streak's length, 0.14 of the dispersion but no more than 9 full-resolution
            // pixels, a limit reached at a length of about 64.
            const T L = AtMost(T(0.14) * t, T(9) * k) * lp;
            const Vec2Of<T> a = Map(rs, p.sx - p.dirX * L, p.sy - p.dirY * L);
            const Vec2Of<T> b = Map(rs, p.sx + p.dirX * L, p.sy + p.dirY * L);
            const Vec2Of<T> m = Map(rs, p.sx, p.sy);
            // The direction is taken between the mapped end points, because the mapping to the
            // background may turn or scale it. The small addition to the length avoids dividing by
            // zero.
            const T ddx = b.x - a.x, ddy = b.y - a.y;
            const T len = std::hypot(ddx, ddy) + T(1e-6);
            const RgbOf<T> d = SampleDispersion(bg, rs.backgroundFormat, m.x, m.y, ddx / len, ddy / len,
                                                T(0.5) * len, T(0.18) * len);
            cb.r = (T(1) - sigma) * cb.r + sigma * d.r;
            cb.g = (T(1) - sigma) * cb.g + sigma * d.g;
            cb.b = (T(1) - sigma) * cb.b + sigma * d.b;
        }
    }
    // Comes last, as it scales the finished colour by how far a spectral read differs from a plain
    // read at the same point.
    if (hasBg && p.frostDisp > T(1e-6)) {
        const Vec2Of<T> m = Map(rs, p.sx, p.sy);
        const RgbOf<T> sp =
            SampleSpectral(bg, rs.backgroundFormat, m.x, m.y, p.normal.x, p.normal.y, p.frostDisp,
                           LayerPixelsPerFullPixel(rs));
        const RgbOf<T> pl = SampleBilinearExtended(bg, rs.backgroundFormat, m.x, m.y);
        ApplySpectralCorrection(sp, pl, cb);
    }
    return cb;
}

// Averages hue-weighted reads along the dispersion line and blends them over the sharp centre
// read. The background is used without a null check: LiquidRouteFor picks this route only when
// there is one.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> PrismLineBackdrop(const RenderSettingsOf<T>& rs, const LiquidPixelOf<T>& p) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t fmt = rs.backgroundFormat;
    const T t = p.dispLen;
    const T k = p.pxScale, tl = InLayerPixels(rs, t);
    const int32_t N = LiquidPrismLineTapCount(t / k, rs.qualityFactor);
    RgbOf<T> hw{T(0), T(0), T(0)}, hc{T(0), T(0), T(0)}, hy{T(0), T(0), T(0)};
    T ymin = T(0), ymax = T(0);
    for (int32_t i = 0; i < N; ++i) {
        // The tap count is at least 12, so N - 1 is not zero. The first tap lies at one end of the
        // line and the last at the other.
        const T f = static_cast<T>(i) / (N - 1);
        const RgbOf<T> h = HueToRgb(f);
        const Vec2Of<T> q =
            Map(rs, p.sx + tl * p.dirX * (T(2) * f - T(1)), p.sy + tl * p.dirY * (T(2) * f - T(1)));
        const RgbOf<T> c = SampleBilinearExtended(bg, fmt, q.x, q.y);
        // Luminance with the Rec. 709 weights; its range along the line decides below how much
        // fringe colour is kept.
        const T Y = T(0.2126) * c.r + T(0.7152) * c.g + T(0.0722) * c.b;
        hw.r += h.r;
        hw.g += h.g;
        hw.b += h.b;
        hc.r += h.r * c.r;
        hc.g += h.g * c.g;
        hc.b += h.b * c.b;
        hy.r += h.r * Y;
        hy.g += h.g * Y;
        hy.b += h.b * Y;
        // The first tap sets both limits, otherwise the starting zeros would count as a black
        // sample.
        if (i == 0 || Y < ymin) ymin = Y;
        if (i == 0 || Y > ymax) ymax = Y;
    }
    // Where the background varies strongly along the line, half the fringe
    // colour gives way to brightness.
    const T kap = ymax > ymin ? T(0.5) * SmoothStep01((ymax - ymin) / T(0.06)) : T(0);
    // A channel is divided by its own hue weight, so an evenly coloured background comes out
    // unchanged wherever the fringe falls.
    const RgbOf<T> line{(kap * hy.r + (T(1) - kap) * hc.r) / AtLeast(hw.r, T(0.001)),
                        (kap * hy.g + (T(1) - kap) * hc.g) / AtLeast(hw.g, T(0.001)),
                        (kap * hy.b + (T(1) - kap) * hc.b) / AtLeast(hw.b, T(0.001))};
    const Vec2Of<T> m = Map(rs, p.sx, p.sy);
    const RgbOf<T> P = SampleBilinearExtended(bg, fmt, m.x, m.y);
    // The blend rises with coverage from 0.06 to 0.48 and with length up to about 9
    // full-resolution pixels. A length of 5 at full coverage gives 0.55.
    const T f = (T(0.65) * SmoothStep01((p.coverage - T(0.06)) / T(0.42)) + T(0.35)) * Clamp01(T(0.11) * t / k);
    return {(T(1) - f) * P.r + f * line.r, (T(1) - f) * P.g + f * line.g, (T(1) - f) * P.b + f * line.b};
}

// Sharp route: a small disc of taps, stretched along background edges where the
// refraction magnifies. The tap functions apply the tint.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> SharpBackdrop(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    // Picks a radius from the distortion, settles a tap count for it, and sums a spiral of taps
    // through the shared accumulators. The taps are read as they are and averaged by count.
    const bool high = rs.qualityFactor > T(0.999);
    const T rho = p.rho;
    // The disc is sized at full resolution and stepped in the background's pixels.
    const T offLen = p.offLen / p.pxScale;
    const T r0 = T(2.2) * rho * rho * rho + T(0.5);
    // The wanted radius: 0.5 at rho = 0 and 2.7 at rho = 1. Full quality adds a term for long
    // offsets and allows up to 12; below it the radius ends at 3.5, in keeping with the few taps
    // spent there.
    const T A = high ? AtMost(r0 + T(0.1) * offLen * rho, T(12)) : AtMost(r0, T(3.5));
    const T st = StretchWeight(p.dx, p.dy, p.offX, p.offY);
    // Rises from 0 at a stretch of 1.05 to 1 at 1.55.
    const T ks = SmoothStep01(T(2) * (st - T(1.05)));
    T Tg = (high ? T(1.05) : T(0.55)) + T(0.6) * ks * Clamp01(T(1) - T(0.85) * rho) * Clamp01(rs.thickness) +
           T(0.55) * Clamp01(offLen / T(36));
    const T layerScale = BackgroundLayerScale(rs);
    // An enlarged background layer gets a slightly wider disc, which hides its coarser pixels.
    if (layerScale > T(1.001)) Tg += T(0.3) * Clamp01(T(0.35) * (layerScale - T(1)));
    const T mn = AtMost(Tg, high ? T(1.95) : T(1.35));
    // Blends smoothly from the minimum radius to the wanted one: A up to mn keeps mn, A from 1.5
    // mn on is used as it is. With mn = 1.2 and A = 1.5, w is 0.5 and the radius 1.35.
    const T w = SmoothStep01((A - mn) / AtLeast(T(0.5) * mn, T(1e-4)));
    T radius = (T(1) - w) * mn + w * A;
    // Where the glass magnifies, the disc shrinks by the same factor so that detail is not
    // smeared.
    if (st > T(1.02)) radius /= st;
    const T rd = AtLeast(radius, T(0.16));
    const int32_t Nt = LiquidSharpTapCount(A, rd, rs.qualityFactor);
    // Its taps spread over as much of the full-size layer at a reduced
    // Resolution; a supersampled frame spreads them over its own pixels and
    // averages its samples to the host's afterwards.
    const T discPixels = SupersampledFrame(rs) ? rd : rd * PixelScale(rs);

    T along = T(1), across = T(1), g1 = T(1), g2 = T(0);
    bool stretched = false;
    if (rs.backgroundWorld != nullptr && st > T(1.02)) {
        const Vec2Of<T> m = Map(rs, p.sx, p.sy);
        const T gs = LumaGradientDir(rs.backgroundWorld, rs.backgroundFormat, m.x, m.y, &g1, &g2);
        // The gradient strength counts in full from a stretch of 1.42, and the stretching grows
        // from zero, so round and stretched discs meet without a seam.
        const T cg = gs * SmoothStep01((st - T(1.02)) / T(0.4));
        if (cg > T(0.02)) {
            stretched = true;
            // Lengthens small discs only: a radius of 0.275 at full weight doubles, one of 0.55 or
            // more keeps its length. The other axis narrows to as little as 0.45.
            along = (AtLeast(T(0.55) / AtLeast(rd, T(0.12)), T(1)) - T(1)) * cg + T(1);
            across = T(1) - T(0.55) * cg;
        }
    }
    const T phi = high ? T(0) : T(kTwoPi) * PixelHash01<T>(PixelSeed(HostPixel(rs, p.x), HostPixel(rs, p.y)));

    RgbOf<T> sum{T(0), T(0), T(0)};
    const int32_t px = p.x, py = p.y;
    const T nx = p.normal.x, ny = p.normal.y;
    // The accumulators work through pointers to these locals and to fields of p, so the locals
    // must outlive the loop and p.tint and p.frostDisp must be set beforehand.
    const BackdropTapSumsOf<T> sums{&rs, &p.frostDisp, &nx, &ny, &px, &py, &p.tint.r, &p.tint.g, &p.tint.b,
                                    &sum.r, &sum.g, &sum.b};
    for (int32_t k = 0; k < Nt; ++k) {
        const T rk = InLayerPixels(rs, discPixels) * std::sqrt((k + T(0.5)) / Nt);
        const T th = T(kGoldenAngle) * k + phi;
        T ox = rk * std::cos(th), oy = rk * std::sin(th);
        if (stretched) {
            // Splits the offset into parts along and across the axis (g1, g2), scales them apart,
            // and turns them back. With both scales at 1 the original offset comes out.
            const T a2 = (std::cos(th) * g1 + std::sin(th) * g2) * rk * along;
            const T c2 = (std::sin(th) * g1 - std::cos(th) * g2) * rk * across;
            ox = a2 * g1 - c2 * g2;
            oy = c2 * g1 + a2 * g2;
        }
        if (high) {
            AccumulateBackdropTapBicubic(sums, p.sx + ox, p.sy + oy);
        } else {
            AccumulateBackdropTap(sums, p.sx + ox, p.sy + oy);
        }
    }
    // Nt is at least 4, so the division is sound.
    return {sum.r / Nt, sum.g / Nt, sum.b / Nt};
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE LiquidBackdropRoute LiquidRouteFor(T frost, bool hasBackground, T prism, T t) {
    // The order of the tests is the priority: frost wins over the prism line even when both apply.
    // Lengths are expected in full-resolution pixels, so reduced and supersampled frames choose
    // alike.
    if (frost > T(0.5)) return LiquidBackdropRoute::kFrosted;
    if (hasBackground && prism > T(0.005) && t > T(0.25)) return LiquidBackdropRoute::kPrismLine;
    return LiquidBackdropRoute::kSharp;
}

template <typename T>
VOREL_HOST_DEVICE int32_t LiquidFrostTapCount(T rf, bool hasBackground, bool high) {
    if (!hasBackground) return 1;
    // Taps grow with the radius within limits. A radius of 10 at full quality gives 38.
    int32_t m = TruncHeld((high ? T(3.8) : T(2.2)) * rf, 0, 1000000);
    if (m < 24) m = 24;
    // Above a radius of 12 the minimum jumps from 24 to 96: a radius of 13 at lower quality would
    // give 28 and takes 96.
    if (rf > T(12) && m < 96) m = 96;
    const int32_t cap = high ? 640 : 192;
    return m < cap ? m : cap;
}

template <typename T>
VOREL_HOST_DEVICE int32_t LiquidPrismLineTapCount(T t, T qualityFactor) {
    // Held to 17..48 at full quality: a length of 30 gives 27. Lower quality scales that with a
    // floor of 12, so 27 at half quality gives 13.
    int32_t N = TruncHeld(T(0.9) * t, 17, 48);
    if (!(qualityFactor > T(0.999))) {
        const int32_t scaled = TruncHeld(N * qualityFactor, 0, 48);
        N = scaled > 12 ? scaled : 12;
    }
    return N;
}

template <typename T>
VOREL_HOST_DEVICE int32_t LiquidSharpTapCount(T A, T rd, T qualityFactor) {
    int32_t Nt;
    if (qualityFactor > T(0.999)) {
        Nt = TruncHeld(T(5.5) * A + T(22), 24, 72);
    } else {
        Nt = qualityFactor > T(0.66) ? 10 : (qualityFactor < T(0.34) ? 6 : 8);
    }
    // Small discs need few taps whatever the quality. A = 4 at full quality asks for 44, but a
    // radius of 3 allows 0.55 * 9 + 4.5, cut to 9.
    int32_t byRadius = TruncHeld(T(0.55) * rd * rd + T(4.5), 0, 1000000);
    if (byRadius < 4) byRadius = 4;
    return Nt < byRadius ? Nt : byRadius;
}

template <typename T>
VOREL_HOST_DEVICE void ApplySpectralCorrection(const RgbOf<T>& spectral, const RgbOf<T>& plain,
                                               RgbOf<T>& colour) {
    // One 8-bit step added to both sides keeps dark pixels from producing wild ratios or a
    // division by zero.
    constexpr T e = T(1) / T(255);
    auto factor = [](T sp, T pl) {
        const T ratio = AtLeast((sp + e) / AtLeast(pl + e, e), T(0.3));
        // The ratio is held to 0.3..3 and 0.3 of the original stays, so a channel is scaled by
        // 0.51 to 2.4. Equal reads give exactly 1.
        return T(0.7) * AtMost(ratio, T(3)) + T(0.3);
    };
    colour.r *= factor(spectral.r, plain.r);
    colour.g *= factor(spectral.g, plain.g);
    colour.b *= factor(spectral.b, plain.b);
}

// Fills in dispersion, spectral spread and tint on p, works out the frost radius, and runs one of
// three routes. The order matters, because the routes read those fields from p. Position, offset,
// normal, coverage and band must be set before the call.
template <typename T>
VOREL_HOST_DEVICE void LiquidBackdrop(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p) {
    const T a = p.coverage, k = p.pxScale;
    const T nx = p.normal.x, ny = p.normal.y;
    // The lean of the surface: 0 where the normal faces the viewer, 1 at a right angle. It drives
    // dispersion and both frost terms that depend on slope.
    const T b = T(1) - Clamp01(p.normal.z);

    // Dispersion length and direction.
    T D =
        ((T(0.7) * b + T(0.3)) * T(38) * rs.prism + T(0.38) * rs.chromaticAberration * std::pow(b, T(2.2))) *
        (T(2.2) * rs.thickness + T(2)) * k;
    // The small addition gives a flat normal a direction of (0, 0) instead of a division by zero.
    const T h = std::hypot(nx, ny) + T(1e-6);
    p.dirX = nx / h;
    p.dirY = ny / h;
    // Nearly flat surfaces, with a slope up to 0.05, get no dispersion; the full amount comes at
    // 0.25. Low coverage keeps 0.18 of it.
    D *= SmoothStep01((h - T(0.05)) / T(0.2)) * (T(0.82) * SmoothStep01((a - T(0.06)) / T(0.42)) + T(0.18));
    const T c78 = T(78) * k;
    T cap = c78;
    if (rs.prism > T(0.001)) {
        // With the prism on, large shapes may exceed the 78 pixel cap. A smaller half side of 400
        // at pixel scale 1 allows 140, reached at a prism of 0.05 and blended in below that.
        const T m = rs.minHalf > T(0.5) ? rs.minHalf : std::fmin(rs.halfW, rs.halfH);
        const T Tm = AtLeast(T(0.35) * m, c78);
        cap = c78 + (Tm - c78) * Clamp01(T(20) * rs.prism);
    }
    T t = D > T(0.25) * k ? AtMost(D, cap) : T(0);
    // The lowest quality shortens the line to 18 pixels, in step with its smaller tap counts.
    if (rs.qualityFactor < T(0.35)) t = AtMost(t, T(18) * k);
    p.dispLen = FiniteOr(t, T(0));
    // A spread in the background's pixels, as the samplers step it.
    p.frostDisp = rs.chromaticAberration > T(0.01)
                      ? InLayerPixels(rs, (T(2.5) * b + T(1) + T(1.2) * (T(1) - Clamp01(a))) * T(3.4) * b *
                                              rs.chromaticAberration * k)
                      : T(0);

    // Must precede the routes: the sharp one hands pointers to this tint to its tap functions.
    p.tint = ShadowTint(rs, p);

    // Frost radius.
    const T Kr =
        rs.roughness > T(0.01) ? T(60) * rs.roughness * (T(1.75) * std::pow(b, T(1.6)) + T(0.25)) * k : T(0);
    // Quadratic in the setting: a glass blur of 0.5 gives 26.5 full-resolution pixels.
    T Gb = T(106) * rs.glassBlur * rs.glassBlur * k;
    // Polishing clears the blur towards the edge; at full strength and full band weight nothing of
    // it is left. The edge blur is added afterwards, so polishing does not reduce it.
    if (rs.polishedEdge > T(1e-6) && p.band > T(1e-6)) Gb *= T(1) - rs.polishedEdge * p.band;
    if (rs.edgeRefractionBlur > T(1e-6) && p.band > T(1e-6)) {
        Gb += T(106) * rs.edgeRefractionBlur * rs.edgeRefractionBlur * k * p.band;
    }
    // The glass blur is limited to 0.9 of the larger half side. Roughness is applied outside that
    // limit and acts as a minimum.
    const T F = AtLeast(AtMost(Gb, T(0.9) * std::fmax(rs.halfW, rs.halfH)), Kr);
    // Thick, steep glass widens the frost further. The route below is chosen by F, so this term
    // alone does not turn a clear pixel frosted.
    const T rf = AtLeast(T(14) * rs.thickness * std::pow(b, T(2.6)) * k, F);

    RgbOf<T> c{T(0), T(0), T(0)};
    switch (LiquidRouteFor(F / k, rs.backgroundWorld != nullptr, rs.prism, p.dispLen / k)) {
        case LiquidBackdropRoute::kFrosted:
            c = FrostedBackdrop(rs, p, rf);
            // The frosted and prism results are tinted here, while the sharp route's taps already
            // carry the tint; multiplying there again would darken the shadow twice.
            c = {c.r * p.tint.r, c.g * p.tint.g, c.b * p.tint.b};
            break;
        case LiquidBackdropRoute::kPrismLine:
            c = PrismLineBackdrop(rs, p);
            c = {c.r * p.tint.r, c.g * p.tint.g, c.b * p.tint.b};
            break;
        case LiquidBackdropRoute::kSharp:
            c = SharpBackdrop(rs, p);
            break;
    }
    p.colour = c;
}

// The stages of this file in both number types.
#define VOREL_LIQUID_BACKDROP_STAGES(T)                                                        \
    template LiquidBackdropRoute LiquidRouteFor<T>(T frost, bool hasBackground, T prism, T t); \
    template int32_t LiquidFrostTapCount<T>(T rf, bool hasBackground, bool high);              \
    template int32_t LiquidPrismLineTapCount<T>(T t, T qualityFactor);                         \
    template int32_t LiquidSharpTapCount<T>(T A, T rd, T qualityFactor);                       \
    template void ApplySpectralCorrection<T>(const RgbOf<T>& spectral, const RgbOf<T>& plain,  \
                                             RgbOf<T>& colour);                                \
    template void LiquidBackdrop<T>(const RenderSettingsOf<T>& rs, LiquidPixelOf<T>& p);
// Emits the instances for the number types, including the helper functions above that take no
// settings; the anonymous-namespace templates are instantiated through LiquidBackdrop.
VOREL_SHADING_NUMBER_TYPES(VOREL_LIQUID_BACKDROP_STAGES)

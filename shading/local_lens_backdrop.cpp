/*
 * Works out the backdrop colour seen through one pixel of a lens and leaves it in the pixel's bgR,
 * bgG and bgB. With a background, the refracted position is mapped into that layer, a frost radius
 * and a dispersion spread are derived from slope and settings, and those two numbers choose a
 * frosted, dispersed or plain read. The second image and the frame fill then mix into the stored
 * colour, so they have to run after it, and the fill also needs the point the first stage
 * returned. Without a background the environment supplies the colour directly. Lengths are judged
 * in full-size pixels and converted to the background's pixels just before sampling.
 */
#include "shading/local_lens_backdrop.h"

#include <cmath>

#include "common/pixel_format.h"
#include "shading/background_point.h"
#include "shading/backdrop_filters.h"
#include "shading/backdrop_samplers.h"
#include "shading/blur_stack.h"
#include "shading/disc_tables.h"
#include "shading/environment_lookup.h"
#include "shading/pixel_access.h"
#include "shading/prism.h"
#include "shading/refraction_offset.h"
#include "shading/spectrum_tables.h"
#include "shading/stage_diagnostics.h"
#include "shading/surface_normal.h"
#include "shading/pixel_scale.h"

namespace {

// The comparison is strict, and LensFrostTapCount uses the same limit for its High branch, so the
// two must change together or a High pixel would get the sparser tap count.
template <typename T>
VOREL_HOST_DEVICE bool HighQuality(const RenderSettingsOf<T>& rs) {
    return rs.qualityFactor > T(0.999);
}

template <typename T>
VOREL_HOST_DEVICE T Lum(const RgbOf<T>& c) {
    // Rec. 709 luminance weights. They add up to 1, so a grey keeps its own value.
    return T(0.2126) * c.r + T(0.7152) * c.g + T(0.0722) * c.b;
}

// Slope length (never 0) and unit slope direction.
template <typename T>
struct SlopeDirOf {
    T len, ux, uy;
};
template <typename T>
VOREL_HOST_DEVICE SlopeDirOf<T> SlopeOf(const LocalLensPixelOf<T>& p) {
    // The small term is added to the length, so a pixel with no slope gets the direction (0, 0)
    // instead of a division by zero, and its spectral taps all fall on one point.
    const T len = std::sqrt(p.slopeX * p.slopeX + p.slopeY * p.slopeY) + T(0.000001);
    return {len, p.slopeX / len, p.slopeY / len};
}

// Spectral tap sums: per channel colour x channel weight x tap weight, the
// channel weights, the luminance-weighted twins, plain sums and the luminance range.
template <typename T>
struct SpectralSumsOf {
    // C over W gives the spectral colour, L over W the same mean taken from luminance alone, and P
    // over Pw the mean without any hue weighting. All are kept in one pass so the caller can
    // choose or blend them afterwards.
    T C[3] = {0, 0, 0}, W[3] = {0, 0, 0}, L[3] = {0, 0, 0}, P[3] = {0, 0, 0};
    T Pw = T(0);
    T lmin = T(0), lmax = T(0);
    bool any = false;

    VOREL_HOST_DEVICE void Add(const RgbOf<T>& c, const RgbOf<T>& w, T omega) {
        const T l = Lum(c);
        // The first tap sets both ends of the luminance range. Starting from the zeros above would
        // make every bright, even backdrop look like one with strong contrast.
        if (!any) {
            lmin = lmax = l;
            any = true;
        } else {
            lmin = l < lmin ? l : lmin;
            lmax = l > lmax ? l : lmax;
        }
        const T col[3] = {c.r, c.g, c.b}, wc[3] = {w.r, w.g, w.b};
        for (int k = 0; k < 3; ++k) {
            C[k] += col[k] * wc[k] * omega;
            W[k] += wc[k] * omega;
            L[k] += l * wc[k] * omega;
            P[k] += col[k] * omega;
        }
        Pw += omega;
    }
    // Each channel needs weight of its own: taps that all fell in the red part of the spectrum
    // would leave blue to be divided by nearly zero.
    VOREL_HOST_DEVICE bool Normalisable() const { return W[0] > T(1e-6) && W[1] > T(1e-6) && W[2] > T(1e-6); }
    VOREL_HOST_DEVICE RgbOf<T> Mean() const { return {C[0] / W[0], C[1] / W[1], C[2] / W[2]}; }
    // Spectral mean pulled towards the luminance by q where the taps differ.
    VOREL_HOST_DEVICE RgbOf<T> Spectral(T gainScale, T minW) const {
        // Over an even backdrop q is 0. A luminance range of 0.03 is half of 0.06, where the
        // smooth step gives 0.5, so a gainScale of 0.14 yields q = 0.07. From a range of 0.06 on,
        // the full gainScale applies.
        const T q = lmax > lmin ? gainScale * SmoothStep01((lmax - lmin) / T(0.06)) : T(0);
        T out[3];
        // minW is the only guard on this division. A caller that passes 0 must have checked
        // Normalisable first.
        for (int k = 0; k < 3; ++k) out[k] = (q * L[k] + (T(1) - q) * C[k]) / AtLeast(W[k], minW);
        return {out[0], out[1], out[2]};
    }
};

template <typename T>
VOREL_HOST_DEVICE RgbOf<T> Mix(const RgbOf<T>& a, const RgbOf<T>& b, T t) {
    return {(T(1) - t) * a.r + t * b.r, (T(1) - t) * a.g + t * b.g, (T(1) - t) * a.b + t * b.b};
}

// Sum of n disc taps of radius r from a table: the fast 8-bit sum when it
// accepts, else per-tap reads by `read`.
template <class Read, typename T>
VOREL_HOST_DEVICE RgbOf<T> DiscSum(const PF_EffectWorld* world, int32_t code, T bx, T by, T r, const T* table,
                                   int32_t n, Read read) {
    // The tables hold all x values first and the y values from index 24 on, even when fewer than
    // 24 taps are used, so the 24 here is a stride and not the count n.
    RgbOf<T> sum{T(0), T(0), T(0)};
    if (SumBilinearTaps(world, code, bx, by, r, table, table + 24, n, sum)) return sum;
    // Starts from zero again, so nothing a declined fast sum may have written is counted twice.
    sum = {T(0), T(0), T(0)};
    for (int32_t i = 0; i < n; ++i) {
        const RgbOf<T> c = read(bx + r * table[i], by + r * table[24 + i]);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
    }
    return sum;
}

// Disc radius shrunk for a stretched backdrop (floor lo), capped at hi.
template <typename T>
VOREL_HOST_DEVICE T DiscRadius(T r, T sw, T lo, T hi) {
    // A stretched backdrop has the disc divided by the stretch: a radius of 1.4 at a stretch of 2
    // becomes 0.7. The floor keeps a strong stretch from closing the disc to a point.
    if (sw > T(1.02)) r = AtLeast(r / sw, lo);
    return AtMost(r, hi);
}

// Frost and dispersion share one set of taps: each tap is placed in the frost disc and also
// shifted along the slope by its place in the spectrum. The blur pyramid is tried first, and
// direct taps of the background are the fallback when it is absent or returns no coverage.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> FrostedBackdrop(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p,
                                           const LensBackdropPointOf<T>& bp, T F, T Q,
                                           const SlopeDirOf<T>& u) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    const bool hq = HighQuality(rs);
    // F and Q are in the frame's pixels: judged at full resolution, stepped
    // in the background's pixels.
    const T kp = p.pxScale, lp = rs.layerPixelScale;
    // Weak slopes use 72% of the spread, rising to all of it between slope lengths 0.06 and 0.28.
    // A spread of at most a quarter of a full-size pixel is dropped.
    const T Qf = Q > T(0.25) * kp ? (T(0.72) + T(0.28) * SmoothStep01((u.len - T(0.06)) / T(0.22))) * Q : T(0);
    // A spread just over the quarter pixel can still miss this limit: 0.26 on a weak slope becomes
    // 0.187, and the pixel is treated as colourless frost.
    const bool spectral = Qf > T(0.2) * kp;
    const int32_t n = LensFrostTapCount(F / kp, Q / kp, rs.qualityFactor);
    // Below High the spiral is turned by an angle hashed from the output position, so the sparser
    // pattern does not repeat from pixel to pixel. High keeps a fixed angle.
    const T rot = hq ? T(0) : PixelHash01<T>(PixelSeed(p.outX, p.outY)) * T(2) * T(kPi);
    const T R = AtMost(F, rs.bgPyramidRadius);
    const T Fl = F * lp, Qfl = Qf * lp;

    SpectralSumsOf<T> s;
    bool done = false;
    RgbOf<T> result{T(0), T(0), T(0)};
    bool haveResult = false;
    if (rs.bgPyramid != nullptr) {
        if (spectral) {
            const BlurStackLevelsOf<T> levels = BlurStackLevelsFor(rs, R);
            ReadBlurStackTaps<24>(
                rs, levels,
                [&](int32_t i) {
                    // The radical inverse visits the spread in the order -Qfl, 0, -Qfl/2, +Qfl/2
                    // and so on. The hue table is indexed by the same i, so position and hue stay
                    // matched only while both use this order.
                    const T o = (T(2) * RadicalInverse2<T>(static_cast<uint32_t>(i)) - T(1)) * Qfl;
                    return Vec2Of<T>{bp.bx + o * u.ux, bp.by + o * u.uy};
                },
                [&](int32_t i, const RgbAOf<T>& tap) {
                    if (tap.a > T(1e-6))
                        s.Add({tap.r, tap.g, tap.b}, VOREL_NUMBER_TABLE(RadicalSpectrumHues24, T)[i], tap.a);
                });
            // One accepted tap already lifts Pw over this limit. If the fallback below runs, the
            // sums are therefore still empty and nothing from the pyramid mixes into it.
            done = s.Pw > T(1e-6);
        } else {
            const RgbAOf<T> tap = SampleBlurStack(rs, R, bp.bx, bp.by);
            if (tap.a > T(1e-6)) {
                result = {tap.r, tap.g, tap.b};
                haveResult = done = true;
            }
        }
    }
    if (!done) {
        // The box shrinks with the root of the tap count, as each tap then stands for less of the
        // disc: with 100 taps it is a tenth of the radius.
        const T box = Fl / std::sqrt(static_cast<T>(n));
        for (int32_t i = 0; i < n; ++i) {
            T t = T(0);
            RgbOf<T> w{T(1), T(1), T(1)};
            if (spectral) {
                t = RadicalInverse2<T>(static_cast<uint32_t>(i));
                // The table covers the first 24 taps; later ones compute the hue from t itself.
                w = i < 24 ? VOREL_NUMBER_TABLE(RadicalSpectrumHues24, T)[i] : HueToRgb(t);
            } else {
                t = n > 1 ? static_cast<T>(i) / (n - 1) : T(0);
            }
            // The root spaces the taps evenly by area instead of crowding them at the centre. With
            // 20 taps the radii run from 0.158 to 0.987 of the disc.
            const T ri = std::sqrt((i + T(0.5)) / n);
            // Successive taps turn by the golden angle, which keeps them from lining up in spokes
            // at any count.
            const T th = T(2.39996323) * i + rot;
            const T o = (T(2) * t - T(1)) * Qfl;
            const RgbAOf<T> tap = SampleBox4(bg, code, bp.bx + Fl * ri * std::cos(th) + o * u.ux,
                                             bp.by + Fl * ri * std::sin(th) + o * u.uy, box);
            // The Gaussian falls to about 0.06 at the rim. Multiplying by alpha lets partly
            // covered taps count less, and empty ones are skipped so they cannot darken the mean.
            if (tap.a > T(1e-6)) s.Add({tap.r, tap.g, tap.b}, w, std::exp(-T(2.8) * ri * ri) * tap.a);
        }
    }

    if (!haveResult) {
        if (!spectral) {
            // Without dispersion the direct taps carry a weight of 1 in each channel, so this is a
            // plain weighted mean. It is black when every tap was empty.
            result = s.Normalisable() ? s.Mean() : RgbOf<T>{T(0), T(0), T(0)};
        } else {
            RgbOf<T> c{T(0), T(0), T(0)};
            if (s.Normalisable()) {
                c = s.Spectral(T(0.14), T(0));
                // Fades from the unhued mean to the spectral one as the spread grows from 0.2 to
                // 0.8 full-size pixels, so colour does not jump in where the spectral branch
                // begins. At 0.5 the two are mixed equally.
                const T v = SmoothStep01((Qf / kp - T(0.2)) / T(0.6));
                if (v < T(0.999) && s.Pw > T(1e-6)) {
                    const RgbOf<T> plain{s.P[0] / s.Pw, s.P[1] / s.Pw, s.P[2] / s.Pw};
                    c = Mix(plain, c, v);
                }
            }
            const RgbOf<T> b = SampleBackgroundAdaptive(bg, code, bp.bx, bp.by, bp.sw);
            // The share of the tapped colour against a sharp read grows with the spread, then
            // frost pushes it on to 1, reached at a radius of 6 full-size pixels. With te 0.5, a
            // spread of 2 and a radius of 3.5, t is about 0.585 here and 0.79 after the next step.
            T t = (T(0.14) * bp.te + T(0.86)) * Clamp01(T(0.32) * Q / kp) *
                  (T(1) - T(0.12) * Clamp01(F / kp / T(24)));
            t = t + (T(1) - t) * Clamp01((F / kp - T(1)) / T(5));
            result = Mix(b, c, t);
        }
    }

    // A light frost (or a Crystal facet border) at High quality also gets the
    // small anti-aliasing disc, so its edges do not step.
    const bool crystal = rs.distortMode == 3;
    if (hq && (F < T(1.25) * kp || (crystal && p.facetBorder > T(0.22)))) {
        T rho = T(1.05) + T(0.25) * Clamp01(rs.thickness) + T(0.2) * Clamp01(Q / kp / T(80));
        // The stretch, floor and cap are applied in full-size pixels and the result is converted
        // last, so the limits mean the same at every pixel scale.
        rho = InLayerPixels(rs, DiscRadius(rho, bp.sw, T(0.16), T(1.85)));
        const RgbOf<T> sum = DiscSum(bg, code, bp.bx, bp.by, rho, VOREL_NUMBER_TABLE(DiscSamples18, T), 18,
                                     [&](T x, T y) { return SampleBilinearExtended(bg, code, x, y); });
        // The disc's share falls from 0.34 towards 0.153 as the frost radius nears 1.25 full-size
        // pixels, since the frost then does more of the smoothing itself.
        T k = T(0.34) * (T(1) - T(0.55) * Clamp01(F / kp / T(1.25)));
        if (crystal && p.facetBorder > T(0.18)) k = AtLeast(k, T(0.1) + T(0.12) * p.facetBorder);
        result = Mix(result, {sum.r / T(18), sum.g / T(18), sum.b / T(18)}, k);
    }
    return result;
}

// For clear glass with a visible spread: walks the spectrum along the slope in both directions
// from the refracted point and weights each tap by its hue. The result is blended with a plain
// read so that a small spread sets in gradually.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> DispersedBackdrop(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p,
                                             const LensBackdropPointOf<T>& bp, T Q, const SlopeDirOf<T>& u) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    const bool hq = HighQuality(rs);
    const int32_t m = hq ? 21 : 13;
    // Q is in the frame's pixels: stepped in the background's.
    const T Ql = InLayerPixels(rs, Q);
    // The m taps share a span of 2 Ql, so h is half the gap between neighbours.
    const T h = Ql / m;
    const SpectrumTapOf<T>* taps = EvenSpectrum<T>(m);
    SpectralSumsOf<T> s;
    for (int32_t i = 0; i < m; ++i) {
        const SpectrumTapOf<T>& tap = taps[i];
        const T v = T(2) * tap.t - T(1);
        const T x = bp.bx + Ql * u.ux * v, y = bp.by + Ql * u.uy * v;
        RgbOf<T> c{T(0), T(0), T(0)};
        // Close taps need one bilinear read. Wider ones average four reads h away, so detail
        // between taps is not skipped: at High a spread of 6 gives h = 0.29 and one read, a spread
        // of 42 gives h = 2 and four.
        if (h < T(0.4)) {
            c = SampleBilinearExtended(bg, code, x, y);
        } else {
            const T d[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
            for (const auto& o : d) {
                const RgbOf<T> q = SampleBilinearExtended(bg, code, x + o[0], y + o[1]);
                c.r += T(0.25) * q.r;
                c.g += T(0.25) * q.g;
                c.b += T(0.25) * q.b;
            }
        }
        s.Add(c, tap.hue, tap.omega);
    }
    const RgbOf<T> c = s.Spectral(T(0.1), T(0.001));
    const RgbOf<T> b = SampleBackgroundAdaptive(bg, code, bp.bx, bp.by, bp.sw);
    // The spectral colour reaches its largest share at a spread of about 2.8 full-size pixels; at
    // 1 pixel the factor is 0.36.
    const T v = (T(0.1) * bp.te + T(0.9)) * Clamp01(T(0.36) * Q / p.pxScale);
    RgbOf<T> result = Mix(b, c, v);

    if (hq && rs.distortMode == 3 && p.facetBorder > T(0.28)) {
        const T rho = InLayerPixels(rs, DiscRadius(T(0.4) + T(0.35) * p.facetBorder, bp.sw, T(0.14), T(1e300)));
        const RgbOf<T> sum = DiscSum(bg, code, bp.bx, bp.by, rho, VOREL_NUMBER_TABLE(DiscSamples8, T), 8,
                                     [&](T x, T y) { return SampleBilinearExtended(bg, code, x, y); });
        result = Mix(result, {sum.r / T(8), sum.g / T(8), sum.b / T(8)}, T(0.08) + T(0.1) * p.facetBorder);
    }
    return result;
}

// For glass with neither frost nor dispersion. High averages a 24-tap disc that widens with
// thickness and with the refraction offset, up to an offset of 40 full-size pixels; lower
// qualities take one adaptive read.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> PlainBackdrop(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p,
                                         const LensBackdropPointOf<T>& bp) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    if (!HighQuality(rs)) return SampleBackgroundAdaptive(bg, code, bp.bx, bp.by, bp.sw);
    T rho = T(1.05) + T(0.35) * Clamp01(rs.thickness) +
            T(0.35) * Clamp01(std::hypot(p.offX, p.offY) / p.pxScale / T(40));
    rho = InLayerPixels(rs, DiscRadius(rho, bp.sw, T(0.14), T(2.2)));
    RgbOf<T> sum{T(0), T(0), T(0)};
    const T* tx = VOREL_NUMBER_TABLE(DiscSamples24, T);
    // The fast sum knows nothing of the stretch, so it is tried only up to 1.15. Beyond that each
    // tap is read with the stretch passed along.
    if (!(bp.sw <= T(1.15) && SumBilinearTaps(bg, code, bp.bx, bp.by, rho, tx, tx + 24, 24, sum))) {
        sum = {T(0), T(0), T(0)};
        for (int32_t i = 0; i < 24; ++i) {
            const RgbOf<T> c =
                SampleBackgroundAdaptive(bg, code, bp.bx + rho * tx[i], bp.by + rho * tx[24 + i], bp.sw);
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
        }
    }
    return {sum.r / T(24), sum.g / T(24), sum.b / T(24)};
}

template <typename T>
VOREL_HOST_DEVICE void StoreBackdrop(LocalLensPixelOf<T>& p, const RgbOf<T>& c) {
    p.bgR = c.r;
    p.bgG = c.g;
    p.bgB = c.b;
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE T LensTransmission(T nz) {
    return T(0.92) * std::pow(T(1) - Clamp01(nz), T(1.12)) + T(0.08);
}

// The frost radius in the frame's pixels, taken as the larger of roughness and glass blur and not
// their sum. Roughness grows with tilt: at roughness 1 and scale 1 it gives 10.5 pixels facing the
// viewer and 84 edge on.
template <typename T>
VOREL_HOST_DEVICE T LensFrostRadius(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p) {
    const T k = p.pxScale;
    const T rough =
        rs.roughness > T(0.01)
            ? T(42) * rs.roughness * (T(1.75) * std::pow(T(1) - Clamp01(p.nz), T(1.6)) + T(0.25)) * k
            : T(0);
    const T gb = Clamp01(rs.glassBlur);
    // Squared, so low settings stay fine: half of the blur gives 26.5 full-size pixels, a quarter
    // of the maximum.
    T blur = T(106) * gb * gb * k;
    if (p.edgeBand > T(1e-6)) {
        // Polishing comes before the edge blur is added. It thins the general blur within the band
        // but leaves the edge's own blur untouched.
        if (rs.polishedEdge > T(1e-6)) blur *= T(1) - p.edgeBand * rs.polishedEdge;
        if (rs.edgeRefractionBlur > T(1e-6))
            blur += T(106) * rs.edgeRefractionBlur * rs.edgeRefractionBlur * k * p.edgeBand;
    }
    // The cap of 0.9 times the larger half size holds the blur alone; the roughness radius is
    // compared after it and can exceed it.
    return AtLeast(rough, AtMost(T(0.9) * AtLeast(rs.halfW, rs.halfH), blur));
}

// The dispersion spread in the frame's pixels: how far the outermost hues lie to each side of the
// refracted point. A result of 0 tells the caller to skip dispersion.
template <typename T>
VOREL_HOST_DEVICE T LensDispersionSpread(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T te) {
    T Q = (T(115) * rs.prism + T(1.15) * rs.chromaticAberration) * te * (T(3.5) * rs.thickness + T(3)) *
          p.pxScale;
    if (rs.distortMode == 3) {
        const T k = p.pxScale;
        const T c = T(0.55) * k * FacetCellSize(rs.domeInflate / k, LensSize(rs) / k, rs.facetSize);
        // On facets, what exceeds c is compressed softly and approaches 0.6 c, so the spread stays
        // below 1.6 c. With c = 10, a spread of 16 has an excess of 6, which is halved to give 13.
        // The curve meets the uncompressed one at c without a step.
        if (Q > c) Q = (Q - c) / ((Q - c) / (T(0.6) * c) + T(1)) + c;
    }
    // Below a slope length of 0.05 there is no clear direction to disperse along, so the spread
    // fades in from there to 0.25.
    Q *= SmoothStep01((SlopeOf(p).len - T(0.05)) / T(0.2));
    return Q > T(0.25) * p.pxScale ? AtMost(Q, T(110) * p.pxScale) : T(0);
}

// Expects F and Q in full-size pixels, so the count does not depend on the frame's scale. At High,
// a radius of 10 without dispersion gives 18 x 3.2, cut to 57 taps.
template <typename T>
VOREL_HOST_DEVICE int32_t LensFrostTapCount(T F, T Q, T q) {
    const bool hq = q > T(0.999);
    const T e = AtLeast(T(1.8) * F, Q > T(0.25) ? T(0.85) * Q : T(0));
    // Kept in doubles until bounded: a huge radius must not overflow the count.
    T n = AtLeast(std::trunc(AtMost(e * (hq ? T(3.2) : T(2.2)), T(1e6))), T(20));
    // Wide frost gets at least 96 taps: a radius of 13 at High works out at 74 and is raised.
    if (F > T(12) && n < T(96)) n = T(96);
    n = AtMost(n, hq ? T(640) : T(192));
    // The quality scales the count after the bounds, so the 96 above can drop to 48 at quality
    // 0.5. The floor of 10 also keeps the caller's divisions by n and n - 1 away from zero.
    if (q < T(0.999)) n = AtLeast(std::trunc(q * n), T(10));
    return static_cast<int32_t>(n);
}

// Stores the refracted background colour in p and returns the point it came from. te has to be set
// before the spread is computed, and te and sw before any of the three reads, which all take them
// from bp.
template <typename T>
VOREL_HOST_DEVICE LensBackdropPointOf<T> LensBackdropFromBackground(const RenderSettingsOf<T>& rs,
                                                                    LocalLensPixelOf<T>& p) {
    LensBackdropPointOf<T> bp{};
    MapToBackground(&rs, (p.outX + p.offX) * p.bgScaleEff, (p.outY + p.offY) * p.bgScaleEff,
                    &bp.bx, &bp.by);
#if !VOREL_IN_KERNEL
    if (rs.traceOn != 0 && p.gy == rs.glassHeight / 2 && p.gx == rs.glassWidth / 2 + 40) {
        char line[224];
        FormatTraceLine(line, sizeof line,
                        "PXCHAIN gx=%ld col=%ld off=%.4f,%.4f bx=%.4f,%.4f n=%.5f,%.5f,%.5f "
                        "cap=%.2f lens=%.2f",
                        static_cast<long>(p.gx), static_cast<long>(p.outX), p.offX, p.offY, bp.bx,
                        bp.by, p.slopeX, p.slopeY, p.nz, p.depthBelowMax, p.lensCx);
    }
#endif
    bp.te = LensTransmission(p.nz);
    bp.sw = StretchWeight(p.lensDx, p.lensDy, p.offX, p.offY);
    const SlopeDirOf<T> u = SlopeOf(p);
    const T Q = LensDispersionSpread(rs, p, bp.te);
    const T F = LensFrostRadius(rs, p);

    RgbOf<T> c{T(0), T(0), T(0)};
    // Frost is tested first because its branch also handles dispersion; the dispersed branch is
    // for clear glass.
    if (F > T(0.08)) {
        c = FrostedBackdrop(rs, p, bp, F, Q, u);
    } else if (Q > T(0)) {
        c = DispersedBackdrop(rs, p, bp, Q, u);
    } else {
        c = PlainBackdrop(rs, p, bp);
    }
    // Sharpening makes up for detail softened by stretching, so it is limited to stretched,
    // practically unfrosted glass, where it does not work against a wanted blur.
    if (rs.refractionSharpen > T(0.001) && bp.sw > T(1.05) && rs.roughness <= T(0.01) &&
        rs.glassBlur <= T(0.001)) {
        SharpenSampleCas(rs.backgroundWorld, rs.backgroundFormat, bp.bx, bp.by, T(1), rs.refractionSharpen,
                         c);
    }
    StoreBackdrop(p, c);
    return bp;
}

// Mixes a faint second read of the background into the colour already stored, for distort mode 4.
// The read lies 1.35 lens vectors back from the output point and skips the refraction offset.
template <typename T>
VOREL_HOST_DEVICE void LensSecondImage(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    if (rs.distortMode != 4) return;
    const T layerScale = BackgroundLayerScale(rs);
    const bool scaled = layerScale > T(1e-6) && std::fabs(layerScale - T(1)) > T(0.05);
    // The image sets in at a lensR of 0.55 and is strongest from 0.95, at 8%, or 2.4% when the
    // background layer's scale is more than 0.05 away from 1.
    const T w = SmoothStep01((p.lensR - T(0.55)) / T(0.4)) * (scaled ? T(0.024) : T(0.08));
    if (!(w > T(0.003))) return;
    T qx = T(0), qy = T(0);
    MapToBackground(&rs, (p.outX - T(1.35) * p.lensDx) * p.bgScaleEff,
                    (p.outY - T(1.35) * p.lensDy) * p.bgScaleEff, &qx, &qy);
    const RgbOf<T> s = SampleBilinearExtended(rs.backgroundWorld, rs.backgroundFormat, qx, qy);
    StoreBackdrop(p, Mix({p.bgR, p.bgG, p.bgB}, s, w));
}

template <typename T>
VOREL_HOST_DEVICE void LensFrameFill(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,
                                     const LensBackdropPointOf<T>& bp) {
    const T c = WorldAlphaEdgeExtended(rs.backgroundWorld, rs.backgroundFormat, bp.bx, bp.by);
    if (!(c < T(0.999))) return;
    const RgbOf<T> e = LensEnvironmentColour(rs, p, bp.te, 9, T(0.01), false);
    StoreBackdrop(p, Mix({p.bgR, p.bgG, p.bgB}, e, T(1) - Clamp01(c)));
}

template <typename T>
VOREL_HOST_DEVICE void LensBackdropFromEnvironment(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p) {
    // The transmission is the same term as with a background.
    StoreBackdrop(p, LensEnvironmentColour(rs, p, LensTransmission(p.nz), 11, T(0.008), true));
}

// Reads the environment at a point set by the negated slope, or spreads reads along the slope when
// dispersion is strong enough. slopeFade removes the spread on nearly flat glass; the frame fill
// leaves it off.
template <typename T>
VOREL_HOST_DEVICE RgbOf<T> LensEnvironmentColour(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p,
                                                 T te, int32_t steps, T threshold, bool slopeFade) {
    const T a = rs.envRotationDeg * T(3.14159265) / T(180);
    const T k = T(0.9) * rs.thickness + T(0.5);
    const T px = -p.slopeX * k, py = -p.slopeY * k;
    const SlopeDirOf<T> u = SlopeOf(p);
    T Qe = (T(20) * rs.prism + T(0.2) * rs.chromaticAberration) * te * (T(0.95) * rs.thickness + T(0.85));
    if (slopeFade) Qe *= SmoothStep01((u.len - T(0.05)) / T(0.2));
    // The spread is in units of slope here, not pixels, hence the small cap and no pixel scale.
    Qe = AtMost(Qe, T(0.7));
    // Written as a negated comparison so that a spread that is not a number also ends in the
    // single read.
    if (!(Qe > threshold)) return SampleEnvBackdrop(rs, px, py, a, p.outX, p.outY);
    const SpectrumTapOf<T>* taps = EvenSpectrum<T>(steps);
    T sum[3] = {0, 0, 0}, wsum[3] = {0, 0, 0};
    for (int32_t i = 0; i < steps; ++i) {
        const T t = static_cast<T>(i) / (steps - 1);
        // If there is no table for this step count, the hue is computed from the tap's position.
        const RgbOf<T> w = taps != nullptr ? taps[i].hue : HueToRgb(t);
        const T o = (T(2) * t - T(1)) * Qe;
        const RgbOf<T> c = SampleEnvBackdrop(rs, px + o * u.ux, py + o * u.uy, a, p.outX, p.outY);
        sum[0] += c.r * w.r;
        sum[1] += c.g * w.g;
        sum[2] += c.b * w.b;
        wsum[0] += w.r;
        wsum[1] += w.g;
        wsum[2] += w.b;
    }
    // Each channel is divided by its own hue weight, so an even environment keeps its colour; the
    // floor prevents a division by zero.
    return {sum[0] / AtLeast(wsum[0], T(0.001)), sum[1] / AtLeast(wsum[1], T(0.001)),
            sum[2] / AtLeast(wsum[2], T(0.001))};
}

// The stages of this file in both number types.
#define VOREL_LOCAL_LENS_BACKDROP_STAGES(T)                                                                 \
    template T LensTransmission<T>(T nz);                                                                   \
    template T LensFrostRadius<T>(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p);             \
    template T LensDispersionSpread<T>(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T te);  \
    template int32_t LensFrostTapCount<T>(T F, T Q, T q);                                                   \
    template LensBackdropPointOf<T> LensBackdropFromBackground<T>(const RenderSettingsOf<T>& rs,            \
                                                                  LocalLensPixelOf<T>& p);                  \
    template void LensSecondImage<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);                \
    template void LensFrameFill<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p,                   \
                                   const LensBackdropPointOf<T>& bp);                                       \
    template void LensBackdropFromEnvironment<T>(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);    \
    template RgbOf<T> LensEnvironmentColour<T>(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, \
                                               T te, int32_t steps, T threshold, bool slopeFade);
// The templates are defined in this source file, so a new stage called from elsewhere needs an
// entry in the list above to be instantiated for each number type.
VOREL_SHADING_NUMBER_TYPES(VOREL_LOCAL_LENS_BACKDROP_STAGES)

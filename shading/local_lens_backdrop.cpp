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

namespace {

VOREL_HOST_DEVICE bool HighQuality(const RenderSettings& rs) { return rs.qualityFactor > 0.999; }

VOREL_HOST_DEVICE double Lum(const Rgb& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// Slope length (never 0) and unit slope direction.
struct SlopeDir {
    double len, ux, uy;
};
VOREL_HOST_DEVICE SlopeDir SlopeOf(const LocalLensPixel& p) {
    const double len = std::sqrt(p.slopeX * p.slopeX + p.slopeY * p.slopeY) + 0.000001;
    return {len, p.slopeX / len, p.slopeY / len};
}

// Spectral tap sums: per channel colour x channel weight x tap weight, the
// channel weights, the luminance-weighted twins, plain sums and the luminance range.
struct SpectralSums {
    double C[3] = {0, 0, 0}, W[3] = {0, 0, 0}, L[3] = {0, 0, 0}, P[3] = {0, 0, 0};
    double Pw = 0.0;
    double lmin = 0.0, lmax = 0.0;
    bool any = false;

    VOREL_HOST_DEVICE void Add(const Rgb& c, const Rgb& w, double omega) {
        const double l = Lum(c);
        if (!any) {
            lmin = lmax = l;
            any = true;
        } else {
            lmin = l < lmin ? l : lmin;
            lmax = l > lmax ? l : lmax;
        }
        const double col[3] = {c.r, c.g, c.b}, wc[3] = {w.r, w.g, w.b};
        for (int k = 0; k < 3; ++k) {
            C[k] += col[k] * wc[k] * omega;
            W[k] += wc[k] * omega;
            L[k] += l * wc[k] * omega;
            P[k] += col[k] * omega;
        }
        Pw += omega;
    }
    VOREL_HOST_DEVICE bool Normalisable() const {
        return W[0] > 1e-6 && W[1] > 1e-6 && W[2] > 1e-6;
    }
    VOREL_HOST_DEVICE Rgb Mean() const { return {C[0] / W[0], C[1] / W[1], C[2] / W[2]}; }
    // Spectral mean pulled towards the luminance by q where the taps differ.
    VOREL_HOST_DEVICE Rgb Spectral(double gainScale, double minW) const {
        const double q = lmax > lmin ? gainScale * SmoothStep01((lmax - lmin) / 0.06) : 0.0;
        double out[3];
        for (int k = 0; k < 3; ++k) out[k] = (q * L[k] + (1.0 - q) * C[k]) / AtLeast(W[k], minW);
        return {out[0], out[1], out[2]};
    }
};

VOREL_HOST_DEVICE Rgb Mix(const Rgb& a, const Rgb& b, double t) {
    return {(1.0 - t) * a.r + t * b.r, (1.0 - t) * a.g + t * b.g, (1.0 - t) * a.b + t * b.b};
}

// Bilinear read that counts as black outside the world's pixels.
VOREL_HOST_DEVICE Rgb BilinearInside(const PF_EffectWorld* world, int32_t code, double x,
                                     double y) {
    if (!WorldSampleable(world, code)) return {0.0, 0.0, 0.0};
    if (!(x >= 0.0 && y >= 0.0 && x < world->width && y < world->height)) return {0.0, 0.0, 0.0};
    return SampleBilinearExtended(world, code, x, y);
}

// Sum of n disc taps of radius r from a table: the fast 8-bit sum when it
// accepts, else per-tap reads by `read`.
template <class Read>
VOREL_HOST_DEVICE Rgb DiscSum(const PF_EffectWorld* world, int32_t code, double bx, double by,
                              double r, const double* table, int32_t n, Read read) {
    Rgb sum{0.0, 0.0, 0.0};
    if (SumBilinearTaps(world, code, bx, by, r, table, table + 24, n, sum)) return sum;
    sum = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < n; ++i) {
        const Rgb c = read(bx + r * table[i], by + r * table[24 + i]);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
    }
    return sum;
}

// Disc radius shrunk for a stretched backdrop (floor lo), capped at hi.
VOREL_HOST_DEVICE double DiscRadius(double r, double sw, double lo, double hi) {
    if (sw > 1.02) r = AtLeast(r / sw, lo);
    return AtMost(r, hi);
}

VOREL_HOST_DEVICE Rgb FrostedBackdrop(const RenderSettings& rs, const LocalLensPixel& p,
                                      const LensBackdropPoint& bp, double F, double Q,
                                      const SlopeDir& u) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    const bool hq = HighQuality(rs);
    const double Qf = Q > 0.25 ? (0.72 + 0.28 * SmoothStep01((u.len - 0.06) / 0.22)) * Q : 0.0;
    const bool spectral = Qf > 0.2;
    const int32_t n = LensFrostTapCount(F, Q, rs.qualityFactor);
    const double rot = hq ? 0.0 : PixelHash01(PixelSeed(p.outX, p.outY)) * 2.0 * kPi;
    const double R = AtMost(F, rs.bgPyramidRadius);

    SpectralSums s;
    bool done = false;
    Rgb result{0.0, 0.0, 0.0};
    bool haveResult = false;
    if (rs.bgPyramid != nullptr) {
        if (spectral) {
            const BlurStackLevels levels = BlurStackLevelsFor(rs, R);
            ReadBlurStackTaps<24>(
                rs, levels,
                [&](int32_t i) {
                    const double o = (2.0 * RadicalInverse2(static_cast<uint32_t>(i)) - 1.0) * Qf;
                    return Vec2d{bp.bx + o * u.ux, bp.by + o * u.uy};
                },
                [&](int32_t i, const RgbA& tap) {
                    if (tap.a > 1e-6)
                        s.Add({tap.r, tap.g, tap.b}, VOREL_TABLE(RadicalSpectrumHues24)[i], tap.a);
                });
            done = s.Pw > 1e-6;
        } else {
            const RgbA tap = SampleBlurStack(rs, R, bp.bx, bp.by);
            if (tap.a > 1e-6) {
                result = {tap.r, tap.g, tap.b};
                haveResult = done = true;
            }
        }
    }
    if (!done) {
        const double box = F / std::sqrt(static_cast<double>(n));
        for (int32_t i = 0; i < n; ++i) {
            double t = 0.0;
            Rgb w{1.0, 1.0, 1.0};
            if (spectral) {
                t = RadicalInverse2(static_cast<uint32_t>(i));
                w = i < 24 ? VOREL_TABLE(RadicalSpectrumHues24)[i] : HueToRgb(t);
            } else {
                t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
            }
            const double ri = std::sqrt((i + 0.5) / n);
            const double th = 2.39996323 * i + rot;
            const double o = (2.0 * t - 1.0) * Qf;
            const RgbA tap = SampleBox4(bg, code, bp.bx + F * ri * std::cos(th) + o * u.ux,
                                        bp.by + F * ri * std::sin(th) + o * u.uy, box);
            if (tap.a > 1e-6) s.Add({tap.r, tap.g, tap.b}, w, std::exp(-2.8 * ri * ri) * tap.a);
        }
    }

    if (!haveResult) {
        if (!spectral) {
            result = s.Normalisable() ? s.Mean() : Rgb{0.0, 0.0, 0.0};
        } else {
            Rgb c{0.0, 0.0, 0.0};
            if (s.Normalisable()) {
                c = s.Spectral(0.14, 0.0);
                const double v = SmoothStep01((Qf - 0.2) / 0.6);
                if (v < 0.999 && s.Pw > 1e-6) {
                    const Rgb plain{s.P[0] / s.Pw, s.P[1] / s.Pw, s.P[2] / s.Pw};
                    c = Mix(plain, c, v);
                }
            }
            const Rgb b = SampleBackgroundAdaptive(bg, code, bp.bx, bp.by, bp.sw);
            double t = (0.14 * bp.te + 0.86) * Clamp01(0.32 * Q) * (1.0 - 0.12 * Clamp01(F / 24.0));
            t = t + (1.0 - t) * Clamp01((F - 1.0) / 5.0);
            result = Mix(b, c, t);
        }
    }

    // A light frost (or a Crystal facet border) at High quality also gets the
    // small anti-aliasing disc, so its edges do not step.
    const bool crystal = rs.distortMode == 3;
    if (hq && (F < 1.25 || (crystal && p.facetBorder > 0.22))) {
        double rho = 1.05 + 0.25 * Clamp01(rs.thickness) + 0.2 * Clamp01(Q / 80.0);
        rho = DiscRadius(rho, bp.sw, 0.16, 1.85);
        const Rgb sum =
            DiscSum(bg, code, bp.bx, bp.by, rho, VOREL_TABLE(DiscSamples18), 18,
                    [&](double x, double y) { return SampleBilinearExtended(bg, code, x, y); });
        double k = 0.34 * (1.0 - 0.55 * Clamp01(F / 1.25));
        if (crystal && p.facetBorder > 0.18) k = AtLeast(k, 0.1 + 0.12 * p.facetBorder);
        result = Mix(result, {sum.r / 18.0, sum.g / 18.0, sum.b / 18.0}, k);
    }
    return result;
}

VOREL_HOST_DEVICE Rgb DispersedBackdrop(const RenderSettings& rs, const LocalLensPixel& p,
                                        const LensBackdropPoint& bp, double Q, const SlopeDir& u) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    const bool hq = HighQuality(rs);
    const int32_t m = hq ? 21 : 13;
    const double h = Q / m;
    const SpectrumTap* taps = EvenSpectrum(m);
    SpectralSums s;
    for (int32_t i = 0; i < m; ++i) {
        const SpectrumTap& tap = taps[i];
        const double v = 2.0 * tap.t - 1.0;
        const double x = bp.bx + Q * u.ux * v, y = bp.by + Q * u.uy * v;
        Rgb c{0.0, 0.0, 0.0};
        if (h < 0.4) {
            c = BilinearInside(bg, code, x, y);
        } else {
            const double d[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
            for (const auto& o : d) {
                const Rgb q = BilinearInside(bg, code, x + o[0], y + o[1]);
                c.r += 0.25 * q.r;
                c.g += 0.25 * q.g;
                c.b += 0.25 * q.b;
            }
        }
        s.Add(c, tap.hue, tap.omega);
    }
    const Rgb c = s.Spectral(0.1, 0.001);
    const Rgb b = SampleBackgroundAdaptive(bg, code, bp.bx, bp.by, bp.sw);
    const double v = (0.1 * bp.te + 0.9) * Clamp01(0.36 * Q);
    Rgb result = Mix(b, c, v);

    if (hq && rs.distortMode == 3 && p.facetBorder > 0.28) {
        const double rho = DiscRadius(0.4 + 0.35 * p.facetBorder, bp.sw, 0.14, 1e300);
        const Rgb sum =
            DiscSum(bg, code, bp.bx, bp.by, rho, VOREL_TABLE(DiscSamples8), 8,
                    [&](double x, double y) { return SampleBilinearExtended(bg, code, x, y); });
        result = Mix(result, {sum.r / 8.0, sum.g / 8.0, sum.b / 8.0}, 0.08 + 0.1 * p.facetBorder);
    }
    return result;
}

VOREL_HOST_DEVICE Rgb PlainBackdrop(const RenderSettings& rs, const LocalLensPixel& p,
                                    const LensBackdropPoint& bp) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t code = rs.backgroundFormat;
    if (!HighQuality(rs)) return SampleBackgroundAdaptive(bg, code, bp.bx, bp.by, bp.sw);
    double rho = 1.05 + 0.35 * Clamp01(rs.thickness) + 0.35 * Clamp01(std::hypot(p.offX, p.offY) / 40.0);
    rho = DiscRadius(rho, bp.sw, 0.14, 2.2);
    Rgb sum{0.0, 0.0, 0.0};
    const double* tx = VOREL_TABLE(DiscSamples24);
    if (!(bp.sw <= 1.15 && SumBilinearTaps(bg, code, bp.bx, bp.by, rho, tx, tx + 24, 24, sum))) {
        sum = {0.0, 0.0, 0.0};
        for (int32_t i = 0; i < 24; ++i) {
            const Rgb c = SampleBackgroundAdaptive(bg, code, bp.bx + rho * tx[i],
                                                   bp.by + rho * tx[24 + i], bp.sw);
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
        }
    }
    return {sum.r / 24.0, sum.g / 24.0, sum.b / 24.0};
}

VOREL_HOST_DEVICE void StoreBackdrop(LocalLensPixel& p, const Rgb& c) {
    p.bgR = c.r;
    p.bgG = c.g;
    p.bgB = c.b;
}

}  // namespace

VOREL_STAGE double LensTransmission(double nz) {
    return 0.92 * std::pow(1.0 - Clamp01(nz), 1.12) + 0.08;
}

VOREL_STAGE double LensFrostRadius(const RenderSettings& rs, const LocalLensPixel& p) {
    const double k = p.pxScale;
    const double rough = rs.roughness > 0.01
                             ? 42.0 * rs.roughness *
                                   (1.75 * std::pow(1.0 - Clamp01(p.nz), 1.6) + 0.25) * k
                             : 0.0;
    const double gb = Clamp01(rs.glassBlur);
    double blur = 106.0 * gb * gb * k;
    if (p.edgeBand > 1e-6) {
        if (rs.polishedEdge > 1e-6) blur *= 1.0 - p.edgeBand * rs.polishedEdge;
        if (rs.edgeRefractionBlur > 1e-6)
            blur += 106.0 * rs.edgeRefractionBlur * rs.edgeRefractionBlur * k * p.edgeBand;
    }
    return AtLeast(rough, AtMost(0.9 * AtLeast(rs.halfW, rs.halfH), blur));
}

VOREL_STAGE double LensDispersionSpread(const RenderSettings& rs, const LocalLensPixel& p,
                                        double te) {
    double Q = (115.0 * rs.prism + 1.15 * rs.chromaticAberration) * te *
               (3.5 * rs.thickness + 3.0) * p.pxScale;
    if (rs.distortMode == 3) {
        const double c = 0.55 * FacetCellSize(rs.domeInflate, LensSize(rs), rs.facetSize);
        if (Q > c) Q = (Q - c) / ((Q - c) / (0.6 * c) + 1.0) + c;
    }
    Q *= SmoothStep01((SlopeOf(p).len - 0.05) / 0.2);
    return Q > 0.25 ? AtMost(Q, 110.0) : 0.0;
}

VOREL_STAGE int32_t LensFrostTapCount(double F, double Q, double q) {
    const bool hq = q > 0.999;
    const double e = AtLeast(1.8 * F, Q > 0.25 ? 0.85 * Q : 0.0);
    // Kept in doubles until bounded: a huge radius must not overflow the count.
    double n = AtLeast(std::trunc(AtMost(e * (hq ? 3.2 : 2.2), 1e6)), 20.0);
    if (F > 12.0 && n < 96.0) n = 96.0;
    n = AtMost(n, hq ? 640.0 : 192.0);
    if (q < 0.999) n = AtLeast(std::trunc(q * n), 10.0);
    return static_cast<int32_t>(n);
}

VOREL_STAGE LensBackdropPoint LensBackdropFromBackground(const RenderSettings& rs,
                                                         LocalLensPixel& p) {
    LensBackdropPoint bp{};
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
    const SlopeDir u = SlopeOf(p);
    const double Q = LensDispersionSpread(rs, p, bp.te);
    const double F = LensFrostRadius(rs, p);

    Rgb c{0.0, 0.0, 0.0};
    if (F > 0.08) {
        c = FrostedBackdrop(rs, p, bp, F, Q, u);
    } else if (Q > 0.0) {
        c = DispersedBackdrop(rs, p, bp, Q, u);
    } else {
        c = PlainBackdrop(rs, p, bp);
    }
    if (rs.refractionSharpen > 0.001 && bp.sw > 1.05 && rs.roughness <= 0.01 &&
        rs.glassBlur <= 0.001) {
        SharpenSampleCas(rs.backgroundWorld, rs.backgroundFormat, bp.bx, bp.by, 1.0,
                         rs.refractionSharpen, c);
    }
    StoreBackdrop(p, c);
    return bp;
}

VOREL_STAGE void LensSecondImage(const RenderSettings& rs, LocalLensPixel& p) {
    if (rs.distortMode != 4) return;
    const bool scaled = rs.bgScale > 1e-6 && std::fabs(rs.bgScale - 1.0) > 0.05;
    const double w = SmoothStep01((p.lensR - 0.55) / 0.4) * (scaled ? 0.024 : 0.08);
    if (!(w > 0.003)) return;
    double qx = 0.0, qy = 0.0;
    MapToBackground(&rs, (p.outX - 1.35 * p.lensDx) * p.bgScaleEff,
                    (p.outY - 1.35 * p.lensDy) * p.bgScaleEff, &qx, &qy);
    const Rgb s = SampleBilinearExtended(rs.backgroundWorld, rs.backgroundFormat, qx, qy);
    StoreBackdrop(p, Mix({p.bgR, p.bgG, p.bgB}, s, w));
}

VOREL_STAGE void LensFrameFill(const RenderSettings& rs, LocalLensPixel& p,
                               const LensBackdropPoint& bp) {
    const double c = WorldAlphaEdgeExtended(rs.backgroundWorld, rs.backgroundFormat, bp.bx, bp.by);
    if (!(c < 0.999)) return;
    const Rgb e = LensEnvironmentColour(rs, p, bp.te, 9, 0.01, false);
    StoreBackdrop(p, Mix({p.bgR, p.bgG, p.bgB}, e, 1.0 - Clamp01(c)));
}

VOREL_STAGE void LensBackdropFromEnvironment(const RenderSettings& rs, LocalLensPixel& p) {
    // The transmission is the same term as with a background.
    StoreBackdrop(p, LensEnvironmentColour(rs, p, LensTransmission(p.nz), 11, 0.008, true));
}

VOREL_STAGE Rgb LensEnvironmentColour(const RenderSettings& rs, const LocalLensPixel& p, double te,
                                      int32_t steps, double threshold, bool slopeFade) {
    const double a = rs.envRotationDeg * 3.14159265 / 180.0;
    const double k = 0.9 * rs.thickness + 0.5;
    const double px = -p.slopeX * k, py = -p.slopeY * k;
    const SlopeDir u = SlopeOf(p);
    double Qe = (20.0 * rs.prism + 0.2 * rs.chromaticAberration) * te * (0.95 * rs.thickness + 0.85);
    if (slopeFade) Qe *= SmoothStep01((u.len - 0.05) / 0.2);
    Qe = AtMost(Qe, 0.7);
    if (!(Qe > threshold)) return SampleEnvBackdrop(rs, px, py, a, p.outX, p.outY);
    const SpectrumTap* taps = EvenSpectrum(steps);
    double sum[3] = {0, 0, 0}, wsum[3] = {0, 0, 0};
    for (int32_t i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / (steps - 1);
        const Rgb w = taps != nullptr ? taps[i].hue : HueToRgb(t);
        const double o = (2.0 * t - 1.0) * Qe;
        const Rgb c = SampleEnvBackdrop(rs, px + o * u.ux, py + o * u.uy, a, p.outX, p.outY);
        sum[0] += c.r * w.r;
        sum[1] += c.g * w.g;
        sum[2] += c.b * w.b;
        wsum[0] += w.r;
        wsum[1] += w.g;
        wsum[2] += w.b;
    }
    return {sum[0] / AtLeast(wsum[0], 0.001), sum[1] / AtLeast(wsum[1], 0.001),
            sum[2] / AtLeast(wsum[2], 0.001)};
}

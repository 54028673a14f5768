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

namespace {

VOREL_HOST_DEVICE Vec2d Map(const RenderSettings& rs, double x, double y) {
    Vec2d m{0.0, 0.0};
    MapToBackground(&rs, x, y, &m.x, &m.y);
    return m;
}

// Plain and hue-weighted sums of the frosted taps.
struct FrostSums {
    double w = 0.0;
    Rgb plain{0.0, 0.0, 0.0};
    Rgb hueW{0.0, 0.0, 0.0};
    Rgb hueC{0.0, 0.0, 0.0};

    VOREL_HOST_DEVICE void Add(double wt, const Rgb& c, const Rgb& hue) {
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
    VOREL_HOST_DEVICE Rgb Resolve(double mu) const {
        Rgb c{plain.r / w, plain.g / w, plain.b / w};
        if (mu > 1e-4 && hueW.r > 1e-6 && hueW.g > 1e-6 && hueW.b > 1e-6) {
            c.r = (1.0 - mu) * c.r + mu * hueC.r / hueW.r;
            c.g = (1.0 - mu) * c.g + mu * hueC.g / hueW.g;
            c.b = (1.0 - mu) * c.b + mu * hueC.b / hueW.b;
        }
        return c;
    }
};

// The tint that the glass's own drop shadow (and the caustics in it) puts on
// the background seen through the pixel.
VOREL_HOST_DEVICE Rgb ShadowTint(const RenderSettings& rs, const LiquidPixel& p) {
    Rgb T{1.0, 1.0, 1.0};
    if (!(rs.dropShadow > 0.001)) return T;
    const double qx = p.gx + p.offX, qy = p.gy + p.offY;
    const double Gs = SampleSoftAlpha(rs.glassWorld, rs.glassFormat, qx, qy, p.shadowR1,
                                      p.shadowR2, p.lightSin, p.lightNegCos, p.shadowDist, p.x,
                                      p.y, rs.qualityFactor, rs.shadowAlpha, rs.shadowAlphaW,
                                      rs.shadowAlphaH, rs.shadowAlphaPad, rs.shadowAlphaSize);
    if (!(Gs > 0.001)) return T;
    double q = 0.8 * Gs, cv = 0.0;
    if (rs.causticsIntensity > 0.001) {
        cv = Clamp01(2.0 * Gs) *
             FiniteOr(CausticsIntensity(qx, qy, p.lightSin, p.lightNegCos, p.shadowDist,
                                        rs.refractionIndex, rs.thickness, rs.causticsSize,
                                        rs.causticsIntensity, rs.causticsMode, BumpSettingsOf(rs),
                                        rs.distortMode, rs.facetSize, rs.facetSeed,
                                        rs.facetRandom, CausticsPlanesOf(rs)),
                      0.0);
        q *= 1.0 - cv;
    }
    const double cl = 1.0 - Clamp01(1.5 * q * rs.dropShadow);
    auto ch = [&](int c) {
        return 1.0 - (1.0 - ((1.0 - cv) * rs.shadowColor[c] + cv * rs.causticsColor[c])) * (1.0 - cl);
    };
    return {ch(0), ch(1), ch(2)};
}

// Stack reads for the frosted route. False when none of them had weight.
VOREL_HOST_DEVICE bool FrostFromStack(const RenderSettings& rs, const LiquidPixel& p, double rf,
                                      double t, double mu, Rgb& out) {
    const Vec2d m0 = Map(rs, p.sx, p.sy);
    const Vec2d m1 = Map(rs, p.sx + 1.0, p.sy);
    double beta = std::hypot(m1.x - m0.x, m1.y - m0.y);
    if (!(beta > 0.001 && beta < 1000.0)) beta = 1.0;
    const double foot = AtMost(rf * beta, rs.bgPyramidRadius);
    const BlurStackLevels levels = BlurStackLevelsFor(rs, foot);
    if (t > 0.0) {
        FrostSums s;
        ReadBlurStackTaps<24>(
            rs, levels,
            [&](int32_t j) {
                const double l = RadicalInverse2(static_cast<uint32_t>(j));
                return Map(rs, p.sx + t * p.dirX * (2.0 * l - 1.0), p.sy + t * p.dirY * (2.0 * l - 1.0));
            },
            [&](int32_t j, const RgbA& c) {
                if (c.a > 1e-6) s.Add(c.a, Rgb{c.r, c.g, c.b}, VOREL_TABLE(RadicalSpectrumHues24)[j]);
            });
        if (!(s.w > 1e-6)) return false;
        out = s.Resolve(mu);
        return true;
    }
    if (p.frostDisp > 1e-6) {
        const double mf = std::sqrt(p.frostDisp * p.frostDisp + (0.7 * foot) * (0.7 * foot));
        Rgb w{0.0, 0.0, 0.0}, c{0.0, 0.0, 0.0};
        for (int i = 0; i < 5; ++i) {
            const double f = VOREL_TABLE(kSpectralT)[i] * mf;
            const Vec2d q = Map(rs, p.sx + p.normal.x * f, p.sy + p.normal.y * f);
            const RgbA s = SampleBlurStackAt(rs, levels, q.x, q.y);
            if (!(s.a > 1e-6)) continue;
            w.r += VOREL_TABLE(kSpectralR)[i] * s.a;
            w.g += VOREL_TABLE(kSpectralG)[i] * s.a;
            w.b += VOREL_TABLE(kSpectralB)[i] * s.a;
            c.r += VOREL_TABLE(kSpectralR)[i] * s.a * s.r;
            c.g += VOREL_TABLE(kSpectralG)[i] * s.a * s.g;
            c.b += VOREL_TABLE(kSpectralB)[i] * s.a * s.b;
        }
        if (w.r > 1e-6 && w.g > 1e-6 && w.b > 1e-6) {
            out = {c.r / w.r, c.g / w.g, c.b / w.b};
            return true;
        }
    }
    const RgbA s = SampleBlurStackAt(rs, levels, m0.x, m0.y);
    if (!(s.a > 1e-6)) return false;
    out = {s.r, s.g, s.b};
    return true;
}

VOREL_HOST_DEVICE Rgb FrostedBackdrop(const RenderSettings& rs, LiquidPixel& p, double rf) {
    const bool high = rs.qualityFactor > 0.999;
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const bool hasBg = bg != nullptr;
    Rgb env{0.0, 0.0, 0.0};
    if (!hasBg) {
        const double kap = 0.9 * rs.thickness + 0.5;
        env = SampleEnvBackdrop(rs, -kap * p.normal.x, -kap * p.normal.y,
                                rs.envRotationDeg * 3.14159265 / 180.0, p.x, p.y);
    }
    const int32_t N = LiquidFrostTapCount(rf, hasBg, high);
    const double phi = high ? 0.0 : kTwoPi * PixelHash01(PixelSeed(p.x, p.y));
    double t = p.dispLen;
    const bool dispersed = hasBg && t > 0.2;
    if (!dispersed) t = 0.0;
    const double mu = SmoothStep01((t - 0.2) / 0.6);

    Rgb cb{0.0, 0.0, 0.0};
    bool done = false;
    if (hasBg && rs.bgPyramid != nullptr) done = FrostFromStack(rs, p, rf, t, mu, cb);
    if (!done) {
        // Vogel spiral over the background itself.
        FrostSums s;
        const double boxR = rf / std::sqrt(static_cast<double>(N));
        for (int32_t j = 0; j < N; ++j) {
            const double rj = std::sqrt((j + 0.5) / N);
            double wj = std::exp(-2.0 * rj * rj);
            const double th = kGoldenAngle * j + phi;
            Rgb hue{1.0, 1.0, 1.0};
            double cj = 0.0;
            if (dispersed) {
                const double l = RadicalInverse2(static_cast<uint32_t>(j));
                hue = HueToRgb(l);
                cj = 2.0 * l - 1.0;
            }
            Rgb c = env;
            if (hasBg) {
                const Vec2d q = Map(rs, p.sx + rf * rj * std::cos(th) + t * p.dirX * cj,
                                    p.sy + rf * rj * std::sin(th) + t * p.dirY * cj);
                const RgbA b = SampleBox4(bg, rs.backgroundFormat, q.x, q.y, boxR);
                if (!(b.a > 1e-6)) continue;
                wj *= b.a;
                c = {b.r, b.g, b.b};
            }
            s.Add(wj, c, hue);
        }
        cb = s.w > 1e-6 ? s.Resolve(mu) : Rgb{0.0, 0.0, 0.0};
    }

    if (hasBg && t > 0.25) {
        // A short dispersion streak along the normal.
        const double e7 = Clamp01((p.coverage - 0.08) / 0.38);
        const double sigma = (0.75 * SmoothStep01(e7) + 0.25) * 0.42 * Clamp01(0.0055 * t);
        if (sigma > 0.004) {
            const double L = AtMost(0.14 * t, 9.0);
            const Vec2d a = Map(rs, p.sx - p.dirX * L, p.sy - p.dirY * L);
            const Vec2d b = Map(rs, p.sx + p.dirX * L, p.sy + p.dirY * L);
            const Vec2d m = Map(rs, p.sx, p.sy);
            const double ddx = b.x - a.x, ddy = b.y - a.y;
            const double len = std::hypot(ddx, ddy) + 1e-6;
            const Rgb d = SampleDispersion(bg, rs.backgroundFormat, m.x, m.y, ddx / len, ddy / len,
                                           0.5 * len, 0.18 * len);
            cb.r = (1.0 - sigma) * cb.r + sigma * d.r;
            cb.g = (1.0 - sigma) * cb.g + sigma * d.g;
            cb.b = (1.0 - sigma) * cb.b + sigma * d.b;
        }
    }
    if (hasBg && p.frostDisp > 1e-6) {
        const Vec2d m = Map(rs, p.sx, p.sy);
        const Rgb sp = SampleSpectral(bg, rs.backgroundFormat, m.x, m.y, p.normal.x, p.normal.y,
                                      p.frostDisp);
        const Rgb pl = SampleBilinearExtended(bg, rs.backgroundFormat, m.x, m.y);
        ApplySpectralCorrection(sp, pl, cb);
    }
    return cb;
}

VOREL_HOST_DEVICE Rgb PrismLineBackdrop(const RenderSettings& rs, const LiquidPixel& p) {
    const PF_EffectWorld* bg = rs.backgroundWorld;
    const int32_t fmt = rs.backgroundFormat;
    const double t = p.dispLen;
    const int32_t N = LiquidPrismLineTapCount(t, rs.qualityFactor);
    Rgb hw{0.0, 0.0, 0.0}, hc{0.0, 0.0, 0.0}, hy{0.0, 0.0, 0.0};
    double ymin = 0.0, ymax = 0.0;
    for (int32_t i = 0; i < N; ++i) {
        const double f = static_cast<double>(i) / (N - 1);
        const Rgb h = HueToRgb(f);
        const Vec2d q = Map(rs, p.sx + t * p.dirX * (2.0 * f - 1.0), p.sy + t * p.dirY * (2.0 * f - 1.0));
        const Rgb c = SampleBilinearExtended(bg, fmt, q.x, q.y);
        const double Y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        hw.r += h.r;
        hw.g += h.g;
        hw.b += h.b;
        hc.r += h.r * c.r;
        hc.g += h.g * c.g;
        hc.b += h.b * c.b;
        hy.r += h.r * Y;
        hy.g += h.g * Y;
        hy.b += h.b * Y;
        if (i == 0 || Y < ymin) ymin = Y;
        if (i == 0 || Y > ymax) ymax = Y;
    }
    // Where the background varies strongly along the line, half the fringe
    // colour gives way to brightness.
    const double kap = ymax > ymin ? 0.5 * SmoothStep01((ymax - ymin) / 0.06) : 0.0;
    const Rgb line{(kap * hy.r + (1.0 - kap) * hc.r) / AtLeast(hw.r, 0.001),
                   (kap * hy.g + (1.0 - kap) * hc.g) / AtLeast(hw.g, 0.001),
                   (kap * hy.b + (1.0 - kap) * hc.b) / AtLeast(hw.b, 0.001)};
    const Vec2d m = Map(rs, p.sx, p.sy);
    const Rgb P = SampleBilinearExtended(bg, fmt, m.x, m.y);
    const double f = (0.65 * SmoothStep01((p.coverage - 0.06) / 0.42) + 0.35) * Clamp01(0.11 * t);
    return {(1.0 - f) * P.r + f * line.r, (1.0 - f) * P.g + f * line.g, (1.0 - f) * P.b + f * line.b};
}

// Sharp route: a small disc of taps, stretched along background edges where the
// refraction magnifies. The tap functions apply the tint.
VOREL_HOST_DEVICE Rgb SharpBackdrop(const RenderSettings& rs, LiquidPixel& p) {
    const bool high = rs.qualityFactor > 0.999;
    const double rho = p.rho;
    const double r0 = 2.2 * rho * rho * rho + 0.5;
    const double A = high ? AtMost(r0 + 0.1 * p.offLen * rho, 12.0) : AtMost(r0, 3.5);
    const double st = StretchWeight(p.dx, p.dy, p.offX, p.offY);
    const double ks = SmoothStep01(2.0 * (st - 1.05));
    double Tg = (high ? 1.05 : 0.55) + 0.6 * ks * Clamp01(1.0 - 0.85 * rho) * Clamp01(rs.thickness) +
                0.55 * Clamp01(p.offLen / 36.0);
    if (rs.bgScale > 1.001) Tg += 0.3 * Clamp01(0.35 * (rs.bgScale - 1.0));
    const double mn = AtMost(Tg, high ? 1.95 : 1.35);
    const double w = SmoothStep01((A - mn) / AtLeast(0.5 * mn, 1e-4));
    double radius = (1.0 - w) * mn + w * A;
    if (st > 1.02) radius /= st;
    const double rd = AtLeast(radius, 0.16);
    const int32_t Nt = LiquidSharpTapCount(A, rd, rs.qualityFactor);

    double along = 1.0, across = 1.0, g1 = 1.0, g2 = 0.0;
    bool stretched = false;
    if (rs.backgroundWorld != nullptr && st > 1.02) {
        const Vec2d m = Map(rs, p.sx, p.sy);
        const double gs = LumaGradientDir(rs.backgroundWorld, rs.backgroundFormat, m.x, m.y, &g1, &g2);
        const double cg = gs * SmoothStep01((st - 1.02) / 0.4);
        if (cg > 0.02) {
            stretched = true;
            along = (AtLeast(0.55 / AtLeast(rd, 0.12), 1.0) - 1.0) * cg + 1.0;
            across = 1.0 - 0.55 * cg;
        }
    }
    const double phi = high ? 0.0 : kTwoPi * PixelHash01(PixelSeed(p.x, p.y));

    Rgb sum{0.0, 0.0, 0.0};
    const int32_t px = p.x, py = p.y;
    const double nx = p.normal.x, ny = p.normal.y;
    const BackdropTapSums sums{&rs,       &p.frostDisp, &nx,    &ny,    &px,    &py,
                               &p.tint.r, &p.tint.g,    &p.tint.b, &sum.r, &sum.g, &sum.b,
                               &SampleEnvBackdrop};
    for (int32_t k = 0; k < Nt; ++k) {
        const double rk = rd * std::sqrt((k + 0.5) / Nt);
        const double th = kGoldenAngle * k + phi;
        double ox = rk * std::cos(th), oy = rk * std::sin(th);
        if (stretched) {
            const double a2 = (std::cos(th) * g1 + std::sin(th) * g2) * rk * along;
            const double c2 = (std::sin(th) * g1 - std::cos(th) * g2) * rk * across;
            ox = a2 * g1 - c2 * g2;
            oy = c2 * g1 + a2 * g2;
        }
        if (high) {
            AccumulateBackdropTapBicubic(sums, p.sx + ox, p.sy + oy);
        } else {
            AccumulateBackdropTap(sums, p.sx + ox, p.sy + oy);
        }
    }
    return {sum.r / Nt, sum.g / Nt, sum.b / Nt};
}

}  // namespace

VOREL_STAGE LiquidBackdropRoute LiquidRouteFor(double frost, bool hasBackground, double prism,
                                               double t) {
    if (frost > 0.5) return LiquidBackdropRoute::kFrosted;
    if (hasBackground && prism > 0.005 && t > 0.25) return LiquidBackdropRoute::kPrismLine;
    return LiquidBackdropRoute::kSharp;
}

VOREL_STAGE int32_t LiquidFrostTapCount(double rf, bool hasBackground, bool high) {
    if (!hasBackground) return 1;
    int32_t m = TruncHeld((high ? 3.8 : 2.2) * rf, 0, 1000000);
    if (m < 24) m = 24;
    if (rf > 12.0 && m < 96) m = 96;
    const int32_t cap = high ? 640 : 192;
    return m < cap ? m : cap;
}

VOREL_STAGE int32_t LiquidPrismLineTapCount(double t, double qualityFactor) {
    int32_t N = TruncHeld(0.9 * t, 17, 48);
    if (!(qualityFactor > 0.999)) {
        const int32_t scaled = TruncHeld(N * qualityFactor, 0, 48);
        N = scaled > 12 ? scaled : 12;
    }
    return N;
}

VOREL_STAGE int32_t LiquidSharpTapCount(double A, double rd, double qualityFactor) {
    int32_t Nt;
    if (qualityFactor > 0.999) {
        Nt = TruncHeld(5.5 * A + 22.0, 24, 72);
    } else {
        Nt = qualityFactor > 0.66 ? 10 : (qualityFactor < 0.34 ? 6 : 8);
    }
    int32_t byRadius = TruncHeld(0.55 * rd * rd + 4.5, 0, 1000000);
    if (byRadius < 4) byRadius = 4;
    return Nt < byRadius ? Nt : byRadius;
}

VOREL_STAGE void ApplySpectralCorrection(const Rgb& spectral, const Rgb& plain, Rgb& colour) {
    constexpr double e = 1.0 / 255.0;
    auto factor = [](double sp, double pl) {
        const double ratio = AtLeast((sp + e) / AtLeast(pl + e, e), 0.3);
        return 0.7 * AtMost(ratio, 3.0) + 0.3;
    };
    colour.r *= factor(spectral.r, plain.r);
    colour.g *= factor(spectral.g, plain.g);
    colour.b *= factor(spectral.b, plain.b);
}

VOREL_STAGE void LiquidBackdrop(const RenderSettings& rs, LiquidPixel& p) {
    const double a = p.coverage, k = p.pxScale;
    const double nx = p.normal.x, ny = p.normal.y;
    const double b = 1.0 - Clamp01(p.normal.z);

    // Dispersion length and direction.
    double D = ((0.7 * b + 0.3) * 38.0 * rs.prism + 0.38 * rs.chromaticAberration * std::pow(b, 2.2)) *
               (2.2 * rs.thickness + 2.0) * k;
    const double h = std::hypot(nx, ny) + 1e-6;
    p.dirX = nx / h;
    p.dirY = ny / h;
    D *= SmoothStep01((h - 0.05) / 0.2) * (0.82 * SmoothStep01((a - 0.06) / 0.42) + 0.18);
    double cap = 78.0;
    if (rs.prism > 0.001) {
        const double m = rs.minHalf > 0.5 ? rs.minHalf : std::fmin(rs.halfW, rs.halfH);
        const double Tm = AtLeast(0.35 * m, 78.0);
        cap = 78.0 + (Tm - 78.0) * Clamp01(20.0 * rs.prism);
    }
    double t = D > 0.25 ? AtMost(D, cap) : 0.0;
    if (rs.qualityFactor < 0.35) t = AtMost(t, 18.0);
    p.dispLen = FiniteOr(t, 0.0);
    p.frostDisp = rs.chromaticAberration > 0.01
                      ? (2.5 * b + 1.0 + 1.2 * (1.0 - Clamp01(a))) * 3.4 * b * rs.chromaticAberration
                      : 0.0;

    p.tint = ShadowTint(rs, p);

    // Frost radius.
    const double Kr = rs.roughness > 0.01
                          ? 60.0 * rs.roughness * (1.75 * std::pow(b, 1.6) + 0.25) * k
                          : 0.0;
    double Gb = 106.0 * rs.glassBlur * rs.glassBlur * k;
    if (rs.polishedEdge > 1e-6 && p.band > 1e-6) Gb *= 1.0 - rs.polishedEdge * p.band;
    if (rs.edgeRefractionBlur > 1e-6 && p.band > 1e-6) {
        Gb += 106.0 * rs.edgeRefractionBlur * rs.edgeRefractionBlur * k * p.band;
    }
    const double F = AtLeast(AtMost(Gb, 0.9 * std::fmax(rs.halfW, rs.halfH)), Kr);
    const double rf = AtLeast(14.0 * rs.thickness * std::pow(b, 2.6), F);

    Rgb c{0.0, 0.0, 0.0};
    switch (LiquidRouteFor(F, rs.backgroundWorld != nullptr, rs.prism, p.dispLen)) {
        case LiquidBackdropRoute::kFrosted:
            c = FrostedBackdrop(rs, p, rf);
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

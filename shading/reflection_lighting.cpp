#include "shading/reflection_lighting.h"

#include <cmath>
#include <limits>

#include "shading/environment_lookup.h"
#include "shading/prism.h"
#include "shading/stage_vectors.h"
#include "shading/surface_normal.h"

namespace {

// Adds the environment colour e with weight m; bright channels take less.
VOREL_HOST_DEVICE void AddDimmed(const Rgb& e, double m, Rgb& colour) {
    colour.r += e.r * m * AtLeast(1.0 - 0.55 * Clamp01(colour.r), 0.0);
    colour.g += e.g * m * AtLeast(1.0 - 0.55 * Clamp01(colour.g), 0.0);
    colour.b += e.b * m * AtLeast(1.0 - 0.55 * Clamp01(colour.b), 0.0);
}

}  // namespace

VOREL_STAGE double FresnelWidthExponent(double W) {
#if defined(__CUDA_ARCH__)
    return (1.0 - std::pow(Clamp01(W), 0.25)) * 5.2 + 0.8;
#else
    // A processor thread keeps the last width's exponent: a frame asks for one
    // width. NaN never equals the kept width, so it is always worked out afresh.
    thread_local double keptWidth = std::numeric_limits<double>::quiet_NaN();
    thread_local double keptExponent = 0.0;
    if (W != keptWidth) {
        keptExponent = (1.0 - std::pow(Clamp01(W), 0.25)) * 5.2 + 0.8;
        keptWidth = W;
    }
    return keptExponent;
#endif
}

VOREL_STAGE void InnerReflection(const RenderSettings& rs, double nx, double ny, double nz,
                                 double blur, int32_t px, int32_t py, Rgb& colour) {
    const double e = AtLeast(rs.refractionIndex, 1.001);
    double f = (e - 1.02) * 2.2;
    if (f < 0.0) return;
    f = AtMost(f, 1.0);
    if (!(f > 0.01)) return;

    const double l = std::sqrt(Clamp01(nx * nx + ny * ny));
    const double c = Clamp01(nz);
    const double b = Clamp01(1.0 - c);
    if (l < 1e-4 || !std::isfinite(nx) || !std::isfinite(ny)) return;

    const double ti = std::acos(c);
    const double sinTi = std::sin(ti);
    if (sinTi / e < 0.999) {
        const double tt = std::asin(sinTi / e);
        const double m = f * std::pow(b, 0.6) * 0.32 /
                         (std::fabs(2.0 - 4.0 * std::cos(ti) / (AtLeast(std::cos(tt), 0.001) * e)) +
                          0.35);
        if (m > 0.008) {
            const double k = std::sin(2.0 * ti - 4.0 * tt);
            const Rgb env = SampleEnvReflection(rs, nx / l * k, ny / l * k, 0.65 * blur, px, py);
            AddDimmed(env, m, colour);
        }
    }

    const double o = SmoothStep01(Clamp01((l - 0.8) / 0.17));
    const double u = SmoothStep01(Clamp01((l - 0.972) / 0.028));
    const double v = (1.0 - u) * o * f * 0.38;
    if (v > 0.006) {
        const Rgb env = SampleEnvReflection(rs, -nx / l, -ny / l, 0.3 * blur, px, py);
        AddDimmed(env, v, colour);
    }
}

VOREL_STAGE void AddSpecularColor(double a, double nx, double ny, double nz, double cr, double cg,
                                  double cb, int32_t mode, Rgb& colour) {
    if (!(a >= 1e-8) || !std::isfinite(a)) return;
    if (mode <= 1) {
        colour.r += a;
        colour.g += a;
        colour.b += a;
    } else if (mode == 2) {
        colour.r += a * cr;
        colour.g += a * cg;
        colour.b += a * cb;
    } else {
        const double turn = Fract(std::atan2(ny, nx) * 0.15915494309189535);
        const double h = Clamp01(turn + (1.0 - Clamp01(nz)) * 0.28);
        const Rgb hue = HueToRgb(h);
        colour.r += (0.18 + 0.82 * hue.r) * a * cr;
        colour.g += (0.18 + 0.82 * hue.g) * a * cg;
        colour.b += (0.18 + 0.82 * hue.b) * a * cb;
    }
}

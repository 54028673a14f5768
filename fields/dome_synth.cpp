#include "fields/dome_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fields/field_alloc.h"
#include "fields/shape_bounds.h"
#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"

namespace {

constexpr double kCoverageThreshold = 0.95;
constexpr double kFlatFraction = 0.02;
// Pixels of the full-size layer: the lens box is the glass's own only when
// it runs this far past the buffer, and a dome needs half axes longer than
// this, at every pixel scale alike.
constexpr double kBoxOverhang = 2.0;
constexpr double kMinHalfAxis = 2.0;
constexpr double kMaxHalfAxis = 100000.0;

double ReadCoverageThreshold() {
    return TempMarkerSize("Vorel_OldSynth.txt") >= 0 ? 0.0 : kCoverageThreshold;
}

}  // namespace

double DomeSynthCoverageThreshold() {
    // Render threads may make the first call together: the function-local
    // static is initialised exactly once, and read-only after that.
    static const double threshold = ReadCoverageThreshold();
    return threshold;
}

int32_t domeSynth(const RenderSettings* settings, float* field, int32_t width, int32_t height, double scale,
                  double coverage, float* maxD) {
    if (settings == nullptr || field == nullptr || maxD == nullptr || width <= 0 || height <= 0) return 0;
    if (!(scale > 0.0)) scale = 1.0;
    const double threshold = DomeSynthCoverageThreshold();
    if (coverage >= 0.0 && coverage < threshold) return 0;
    if (*maxD >= kFlatFraction * std::min(width, height)) return 0;

    double cx = width / 2.0, cy = height / 2.0;
    double hx = width / 2.0, hy = height / 2.0;
    double bL = 0, bT = 0, bR = 0, bB = 0;
    const double unit = FullSizePixelInBuffer(settings, scale);
    if (LensBoxInBuffer(settings, scale, &bL, &bT, &bR, &bB)) {
        const double bhx = (bR - bL) / 2.0, bhy = (bB - bT) / 2.0;
        const double overhang = kBoxOverhang * unit;
        if (bhx > width / 2.0 + overhang && bhy > height / 2.0 + overhang) {
            cx = (bL + bR) / 2.0;
            cy = (bT + bB) / 2.0;
            hx = bhx;
            hy = bhy;
        }
    }
    const double least = kMinHalfAxis * unit;
    if (!(hx > least) || !(hy > least) || !(hx < kMaxHalfAxis) || !(hy < kMaxHalfAxis)) return 0;

    const double reff = std::min(hx, hy);
    for (int64_t y = 0; y < height; ++y) {
        const double v = (y + 0.5 - cy) / hy;
        float* row = field + PlaneIndex(0, y, width);
        for (int64_t x = 0; x < width; ++x) {
            const double u = (x + 0.5 - cx) / hx;
            const double rho = std::sqrt(u * u + v * v);
            row[x] = static_cast<float>((1.0 - std::min(1.0, rho)) * reff);
        }
    }
    const float old = *maxD;
    *maxD = static_cast<float>(reff);
    if (ProfilingOn()) {
        char line[320];
        std::snprintf(line, sizeof line,
                      "domeSynth c=%.1f,%.1f half=%.1f,%.1f Reff=%.1f (buf %dx%d ss=%.0f cov=%.4f) maxD %.2f -> %.2f",
                      cx, cy, hx, hy, reff, width, height, scale, coverage, static_cast<double>(old), reff);
        ProfLog(line);
    }
    return 1;
}

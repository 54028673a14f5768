// The numbers through which the field builder, the GPU road and the shading
// agree on one glass: smoothing radius, padding and supersampling factor.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"

// Smoothing radius of the shape field: grows with the smoothness (a fraction)
// and with shapes whose smallest half extent lies between 60 and 360 pixels,
// at most 4000. The shading of both roads reads it.
VOREL_HOST_DEVICE inline double FieldBlurRadius(double smoothness, double minHalf) {
    const double t = (minHalf - 60.0) / 300.0;
    const double e = t < 0.0 ? 0.0 : (1.0 < t ? 1.0 : t);  // std::clamp's order, NaN kept
    const double blurR = smoothness * (11.0 + 22.0 * e) + 3.0 + 21.0 * e;
    return blurR < 4000.0 ? blurR : 4000.0;  // std::min's order: a NaN radius gives 4000
}

// The same radius at a pixel scale (1/2 at Half resolution, n when
// supersampled n times): the smoothing of the full-size layer's shape, in
// pixels of the frame; minHalf is in those pixels too. Exactly
// FieldBlurRadius at scale 1.
VOREL_HOST_DEVICE inline double FieldBlurRadiusAt(double smoothness, double minHalf, double scale) {
    if (scale == 1.0 || !(scale > 1e-4)) return FieldBlurRadius(smoothness, minHalf);
    return scale * FieldBlurRadius(smoothness, minHalf / scale);
}

// How far one pass of the fractional box of radius r spreads (its variance,
// in pixels squared): 2i + 1 taps of weight 1 and the next two of weight
// f = r - i.
VOREL_HOST_DEVICE inline double BoxPassVariance(double r) {
    const double i = std::floor(r), f = r - i;
    return (i * (i + 1.0) * (2.0 * i + 1.0) / 3.0 + 2.0 * f * (i + 1.0) * (i + 1.0)) / (2.0 * i + 1.0 + 2.0 * f);
}

// The box radius that smooths a frame at a pixel scale (1/2 at Half, n on a
// frame supersampled n times) as radius r smooths the full-size layer: the
// pass spreads as far over the glass (scale^2 times the variance, in the
// frame's pixels). A window of 2r + 1 pixels holds the pixel itself, so r
// times the scale would smooth a Half frame further over the glass and a
// supersampled one less (a Half field's thin ridges lower, a finer one's
// higher). Exactly r at scale 1.
VOREL_HOST_DEVICE inline double BoxRadiusAt(double r, double scale) {
    if (scale == 1.0 || !(scale > 1e-4)) return r;
    if (!(r > 0.0)) return 0.0;
    const double v = scale * scale * BoxPassVariance(r);
    // The whole taps: the widest plain box, i (i + 1) / 3, that spreads no further.
    double i = std::floor((std::sqrt(1.0 + 12.0 * v) - 1.0) / 2.0);
    if (i * (i + 1.0) / 3.0 > v) i -= 1.0;
    if ((i + 1.0) * (i + 2.0) / 3.0 <= v) i += 1.0;
    const double f =
        (v * (2.0 * i + 1.0) - i * (i + 1.0) * (2.0 * i + 1.0) / 3.0) / (2.0 * (i + 1.0) * (i + 1.0) - 2.0 * v);
    return i + (f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f));
}

// A radius already taken to the frame's pixels (a length on the full-size
// layer times scale) as the box that smooths as far over the glass as that
// length's box smooths the full-size layer. Exactly r at scale 1.
VOREL_HOST_DEVICE inline double BoxRadiusForScaledLength(double r, double scale) {
    return scale > 1e-4 ? BoxRadiusAt(r / scale, scale) : r;
}

// Rounds of the separable box blur (rows, then columns) that smooth the
// field, its thin-shape levels and their radius map, on both roads.
constexpr int32_t kFieldBlurRounds = 2;

// Margin of the padded transform on the GPU road: ceil(blur) + 8 in [0, 128].
int32_t EdtPadding(double blurRadius);

// 3 at High quality for shapes below 64 pixels of half extent, else 1.
int32_t EdtSupersampleFactor(double quality, double minHalf);

// Whether a field refines its edges below a pixel: only for a shape whose
// half extent, in samples of the transform (after any supersampling), is
// below 64. A larger shape seeds its edges from coverage alone.
VOREL_HOST_DEVICE inline bool SubpixelEdgesFor(double halfInSamples) { return halfInSamples < 64.0; }

// The same for a frame at a pixel scale (1/2 at Half): the half size is
// judged at full resolution, so a reduced frame seeds its edges as the full
// one does. Exactly SubpixelEdgesFor at scale 1.
VOREL_HOST_DEVICE inline bool SubpixelEdgesAt(double halfInSamples, double scale) {
    return SubpixelEdgesFor(scale == 1.0 || !(scale > 1e-4) ? halfInSamples : halfInSamples / scale);
}

// The share of the coverage-seeded distances in a field that seeds its edges
// from coverage, at a pixel scale: 1 at scale 1 and on supersampled frames;
// at a reduced scale (1/2 at Half) the scale itself, the rest taken from the
// same field with its edges refined below a pixel. Seeding from coverage puts
// a distance off the edge by up to half a pixel of the frame, which at Half is
// a whole pixel of the full-size layer: twice as far as the full frame's own
// field lies, and the bevel and its highlight move with it. Scaled so, the
// seeding's offset is the one it has at full size, in the layer's pixels.
VOREL_HOST_DEVICE inline double CoverageSeedShare(double scale) {
    return scale > 1e-4 && scale < 1.0 ? scale : 1.0;
}

// The factor lowered until factor^2 x (pixels rounded up to whole mebipixels)
// is at most 6.4e7, so a supersampled build never outgrows its memory budget.
int32_t SupersampleFactorForBudget(int32_t factor, int64_t width, int64_t height);

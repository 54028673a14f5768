// Lengths at the frame's pixel scale (PixelScale: how many of the frame's
// pixels span one glass pixel at full layer resolution, below 1 at a reduced
// resolution, n on a frame supersampled n times). Every length a stage
// measures in pixels (ring reaches, radius floors, steps, smoothing) is a
// length at full resolution taken to the frame's pixels by it, so a frame at
// another pixel scale is the same picture sampled coarser or finer. At scale
// 1 each helper returns its input unchanged, to the bit.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/shading_math.h"
#include "shading/stage_vectors.h"

// A length in the frame's pixels, as a step in the background's coordinates.
template <typename T>
VOREL_HOST_DEVICE inline T InLayerPixels(const RenderSettingsOf<T>& rs, T length) {
    return length * rs.layerPixelScale;
}

// The background layer's own scale against the glass layer's pixels (0.6
// for a glass layer scaled to 60 % over an unscaled background), whatever
// grid the frame samples on: the record's bgScale is the sampling scale at
// the frame's pixels, 1/n of it on a frame the GPU supersamples n times over
// a plainly mapped background. 0 when the background is not mapped by a
// plain scale (turned, sheared, or the glass layer's own input).
template <typename T>
VOREL_HOST_DEVICE inline T BackgroundLayerScale(const RenderSettingsOf<T>& rs) {
    return rs.bgMapOn != 0 ? rs.bgScale : rs.bgScale / rs.layerPixelScale;
}

// A host layer's pixels per pixel of the full-size layer: 1/2 at Half, and 1
// at full size and on a supersampled frame, which reads its host layers in the
// host's pixels.
template <typename T>
VOREL_HOST_DEVICE inline T LayerPixelsPerFullPixel(const RenderSettingsOf<T>& rs) {
    return PixelScale(rs) * rs.layerPixelScale;
}

// Where a pixel of the frame lies on the processor's pixel grid: a frame
// supersampled n times holds n samples of each pixel p, which lie at
// (i + 0.5) / n - 0.5 about it; a pixel of any other frame is its own point.
template <typename T>
VOREL_HOST_DEVICE inline T FramePoint(const RenderSettingsOf<T>& rs, T p) {
    const T s = rs.layerPixelScale;
    return s == T(1) ? p : (p + T(0.5)) * s - T(0.5);
}

// The shape's centre, measured on this frame's layer as the middle of its
// edges, as the index the shading measures a pixel's reach from. That middle
// lies half a pixel past the middle of the pixels' indices, half a pixel of
// the full-size layer on the full frame but a whole one at Half; it comes
// back by the difference, half of 1 - scale of the frame's pixel, so the
// reduced frame's pixels reach it as the full frame's do. A supersampled
// frame's centre is placed among its samples already (scale 1 and above).
template <typename T>
VOREL_HOST_DEVICE inline T ShapeCentreOnFrame(const RenderSettingsOf<T>& rs, T c) {
    const T s = PixelScale(rs);
    return s < T(1) ? c - T(0.5) * (T(1) - s) : c;
}

// A whole count of full-resolution pixels in the frame's pixels, at least 1.
template <typename T>
VOREL_HOST_DEVICE inline int32_t ScaledCount(T scale, int32_t count) {
    if (scale == T(1)) return count;
    const int32_t n = TruncHeld(scale * static_cast<T>(count), 1, 1000000);
    return n > 1 ? n : 1;
}

// Whether this is a frame the GPU supersamples: each host pixel is then a
// block of 1 / layerPixelScale samples on a side.
template <typename T>
VOREL_HOST_DEVICE inline bool SupersampledFrame(const RenderSettingsOf<T>& rs) {
    return rs.layerPixelScale > T(0) && rs.layerPixelScale < T(1);
}

// The host's pixel a pixel of this frame lies in: itself, but on a frame the
// GPU supersamples n times, the one its n x n samples share. A pattern drawn
// pixel by pixel (the turn of a tap spiral, a dither) is the host pixel's on
// every sample, so the supersampled frame averages the pattern the processor
// draws instead of n x n others.
template <typename T>
VOREL_HOST_DEVICE inline int32_t HostPixel(const RenderSettingsOf<T>& rs, int32_t v) {
    if (!SupersampledFrame(rs)) return v;
    return static_cast<int32_t>(std::floor(static_cast<T>(v) * rs.layerPixelScale));
}

// The centre of the host's pixel a pixel of this frame lies in, in the
// frame's pixel coordinates: the pixel itself, but on a frame the GPU
// supersamples n times the middle of the n samples across the host's pixel.
// The GPU's glass holds the host's pixel on all its samples; a stage that
// reads the glass around the pixel (a ring of coverage taps) reads it so from
// every sample, as the processor does from the host's pixel.
template <typename T>
VOREL_HOST_DEVICE inline T HostPixelCentre(const RenderSettingsOf<T>& rs, int32_t v) {
    if (!SupersampledFrame(rs)) return static_cast<T>(v);
    const T n = T(1) / rs.layerPixelScale;
    return std::floor(static_cast<T>(v) / n) * n + T(0.5) * (n - T(1));
}

// The coverage the full-size layer has at a point, from the coverage c a
// host layer at a reduced Resolution reads there. The host averages blocks of
// the full-size layer's pixels, so a hard edge the full-size layer draws over
// one of its pixels spans one of the frame's, 1 / scale of the full-size
// layer's: steepened about its middle by 1 / scale, the read is the
// full-size layer's across such an edge. Unchanged at full size and on a
// supersampled frame.
template <typename T>
VOREL_HOST_DEVICE inline T FullSizeCoverage(const RenderSettingsOf<T>& rs, T c) {
    const T k = PixelScale(rs);
    if (!(k < T(1))) return c;
    return Clamp01(T(0.5) + (c - T(0.5)) / k);
}

// How many pixels of the full-size layer lie across one of the frame's: 2 at
// Half, 4 at Quarter; 1 at full size and on a supersampled frame.
template <typename T>
VOREL_HOST_DEVICE inline int32_t FullPixelsAcross(const RenderSettingsOf<T>& rs) {
    const T k = PixelScale(rs);
    return k < T(1) ? TruncHeld(T(1) / k + T(0.5), 1, 64) : 1;
}

// The coverage of the j-th (0 outermost) of the n = FullPixelsAcross pixels
// of the full-size layer that lie across a host pixel of coverage c at a
// reduced Resolution, on a straight edge: the host's pixel is their mean, the
// inner ones fill before the outer. A stage whose value is not linear in the
// coverage (a rim that brightens where the coverage falls, a cap that rises
// with it) takes the mean of its value over these, weighted by them, as the
// host's box-averaged frame shows it; taken once at the mean coverage, a
// Half pixel across the edge is neither the full-size layer's bright outer
// pixel nor its inner one. c itself when n is 1.
template <typename T>
VOREL_HOST_DEVICE inline T FullPixelCoverage(T c, int32_t n, int32_t j) {
    if (n == 1) return c;
    return Clamp01(static_cast<T>(j + 1 - n) + static_cast<T>(n) * c);
}

// A stage value f of the coverage, as the box-averaged full frame holds it at
// a host pixel of coverage c at a reduced Resolution: the mean of f over the
// full-size pixels across it (FullPixelCoverage), weighted by their coverage.
// f(c) itself at full size and on a supersampled frame, and where nothing is
// covered.
template <typename T, typename F>
VOREL_HOST_DEVICE inline T CoverageWeightedMean(const RenderSettingsOf<T>& rs, T c, F f) {
    const int32_t n = FullPixelsAcross(rs);
    if (n == 1) return f(c);
    T covered = T(0), weighted = T(0);
    for (int32_t j = 0; j < n; ++j) {
        const T w = FullPixelCoverage(c, n, j);
        covered += w;
        weighted += w * f(w);
    }
    return covered > T(0) ? weighted / covered : f(c);
}

// The coverage a stage that scales with it (a refraction offset) takes at a
// host pixel of coverage c: the full-size pixels' coverage-weighted mean
// coverage. A Half pixel half covered by a straight edge holds one whole
// full-size pixel and one bare: the full frame bends that one by the whole
// offset, where c itself would halve it.
template <typename T>
VOREL_HOST_DEVICE inline T CoveredPartCoverage(const RenderSettingsOf<T>& rs, T c) {
    return CoverageWeightedMean(rs, c, [](T w) { return w; });
}


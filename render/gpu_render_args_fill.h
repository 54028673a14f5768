// The parameter record of the main GPU render, filled from a frame's render
// settings. The record is filled once without supersampling; when the road
// settles on a factor n it rescales it once, so every size and every term in
// pixels follows the supersampled buffers and nothing is scaled twice.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "gpu/gpu_render_args.h"

// The device side of a frame as the road found it: pointers (0 when absent),
// pitches in pixels and the sizes of the worlds behind them.
struct GpuArgsDevice {
    CUdeviceptr glass, output, background, environment, bump;
    int32_t glassPitch, outputPitch, backgroundPitch, environmentPitch, bumpPitch;
    int32_t backgroundW, backgroundH, environmentW, environmentH, bumpW, bumpH;
};

// Zero-fills the record and fills every field the road uses, for n = 1. A
// background or environment without a device pointer is not on the device:
// the kernel reads the glass there, with pitch and size 0; a missing bump
// likewise. The field, mip, normals and studio map stay empty for the later
// stages to fill.
void FillGpuRenderArgs(const RenderSettings& rs, const GpuArgsDevice& device, GpuRenderArgs* args);

// Writes every field that depends on the supersampling factor n (at least
// 1): frame sizes and offsets, shape centre and half sizes, the downsample
// value and 1/n, the background scale and linear mapping terms, and the
// outline, edge and backdrop terms in pixels.
void ScaleGpuRenderArgs(const RenderSettings& rs, int32_t n, GpuRenderArgs* args);

// Where a point of the frame lies on a grid n times finer, less n times the
// point: the frame's pixel p is the n samples n p .. n p + n - 1, whose
// middle is n p + (n - 1) / 2. A centre the shading measures pixels from
// (the shape's) moves by it, so the samples of a pixel lie about the
// pixel's own point; 0 at n = 1. Called with n times the host's pixel scale,
// it places a centre measured at a reduced Resolution where the full-size
// frame has it on the samples' grid (no shift where that grid is the
// full-size layer's, as at Half with 2x); below 1 the shading takes the
// rest (ShapeCentreOnFrame).
inline double SampleGridCentreShift(double n) { return n > 1.0 ? (n - 1.0) / 2.0 : 0.0; }

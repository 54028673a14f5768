// The small image stages of the GPU road around the distance field and the
// main render: the affine warp of a layer into the render's grid,
// supersampling up and down, the whole-pixel shift of the kept field, and the
// composite over a background. Images are float4 with pitches in pixels. Each
// launcher ensures its target in the device state, launches one kernel on the
// stream and answers 1, or 0 leaving the caller's images untouched.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// Resamples src (sw x sh, pitch spitch) into a dw x dh image of pitch dw:
// target pixel (x, y) reads src bilinearly at (m0 x + m2 y + m4, m1 x + m3 y
// + m5). The glass layer (LaunchShapeWarpAlt, into the state's glass-layer
// warp buffer) is 0 outside; the bump layer (LaunchShapeWarp, into its
// bump-layer warp buffer) is read through the processor's edge-extended
// sampler, opaque, so its border carries on as on the processor's warp. The
// target is kept at exactly its size; *out receives it.
int32_t LaunchShapeWarp(GpuDeviceState* state, CUstream stream, uint64_t src, int32_t sw, int32_t sh, int32_t spitch,
                        int32_t dw, int32_t dh, float m0, float m1, float m2, float m3, float m4, float m5,
                        uint64_t* out);
int32_t LaunchShapeWarpAlt(GpuDeviceState* state, CUstream stream, uint64_t src, int32_t sw, int32_t sh,
                           int32_t spitch, int32_t dw, int32_t dh, float m0, float m1, float m2, float m3, float m4,
                           float m5, uint64_t* out);

// Prepares rendering at factor f (2 or more): the glass upsampled into the
// state's first supersampling buffer ((w f) x (h f), pitch w f) and a render
// target of (outW f) x (outH f), pitch outW f, in the second (not cleared).
// 0 when either size reaches 2e9 pixels, when 30 bytes per glass pixel and 16
// per target pixel exceed 70 % of the free device memory and what the two
// buffers already hold, or on any failure; a failed setup leaves neither
// buffer allocated.
int32_t LaunchSuperSampleUp(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h,
                            int32_t pitch, int32_t outW, int32_t outH, int32_t f, uint64_t* upsampledGlass,
                            int32_t* upsampledPitch, uint64_t* target, int32_t* targetPitch);

// Resolves the render target (sw x sh, pitch spitch) into dst (dw x dh, pitch
// dpitch): each pixel the alpha-weighted mean of its f x f block. Waits for
// the stream.
int32_t LaunchSuperSampleDown(GpuDeviceState* state, CUstream stream, uint64_t dst, int32_t dw, int32_t dh,
                              int32_t sw, int32_t sh, int32_t spitch, int32_t dpitch, int32_t f);

// Results of LaunchShiftMap: bit 1 the field moved, bit 2 the normals too.
inline constexpr int32_t kShiftMapField = 1;
inline constexpr int32_t kShiftMapNormals = 2;

// Moves the kept distance field (srcW x srcH) by the whole-pixel offset (dx,
// dy) into a dstW x dstH field, uncovered pixels 0, by writing the field's
// scratch plane and exchanging the two; with withNormals, the gradient normals
// likewise. Counts as a new field whatever follows. 0 on failure, else the
// bits above.
int32_t LaunchShiftMap(GpuDeviceState* state, CUstream stream, int32_t srcW, int32_t srcH, int32_t dstW,
                       int32_t dstH, int32_t dx, int32_t dy, int32_t withNormals);

// Composites out (outW x outH) over the background pixel (x + offX, y + offY)
// in place; opaque pixels (alpha 0.9999 and above) and pixels off the
// background stay.
int32_t LaunchCompositeOverBg(GpuDeviceState* state, CUstream stream, uint64_t out, int32_t outPitch, int32_t outW,
                              int32_t outH, uint64_t bg, int32_t bgPitch, int32_t bgW, int32_t bgH, int32_t offX,
                              int32_t offY);

// The GPU stages the smart render's GPU road calls, as one table. The road
// goes through the table only, so a stage is wired in one place, and a test
// can make any one stage fail to watch the road fall back. A null entry is a
// stage that fails.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"
#include "gpu/gpu_render_args.h"

struct GpuStageOps {
    // Shape analysis of the glass about the rotated frame (rotation in
    // radians, centre in glass pixels), read back into twelve values: sum,
    // weight, the two weighted coordinate sums, the rotated extents (u min,
    // u max, v min, v max) and the axis bounds (x min, x max, y min, y max).
    int32_t (*analyze)(GpuDeviceState* state, CUstream stream, CUdeviceptr glass, int32_t w, int32_t h,
                       int32_t pitch, float rotation, float cx, float cy);
    int32_t (*readAnalysis)(GpuDeviceState* state, CUstream stream, float summary[12]);
    // Distance field into state->fieldBuffer, with a margin of pad pixels
    // (sides receives the border sides the shape crosses) or without one.
    int32_t (*edtPadded)(GpuDeviceState* state, CUstream stream, CUdeviceptr glass, int32_t w, int32_t h,
                         int32_t pitch, float blur, int32_t pad, float* maxD, uint32_t* sides);
    int32_t (*edtNoPad)(GpuDeviceState* state, CUstream stream, CUdeviceptr glass, int32_t w, int32_t h,
                        int32_t pitch, float blur, float* maxD);
    // Affine warp of a float4 image into a kept target of dw x dh, pitch dw:
    // the glass layer's own (glassWarp) or the bump layer's (bumpWarp).
    int32_t (*glassWarp)(GpuDeviceState* state, CUstream stream, CUdeviceptr src, int32_t sw, int32_t sh,
                         int32_t spitch, int32_t dw, int32_t dh, const float m[6], CUdeviceptr* out);
    int32_t (*bumpWarp)(GpuDeviceState* state, CUstream stream, CUdeviceptr src, int32_t sw, int32_t sh,
                        int32_t spitch, int32_t dw, int32_t dh, const float m[6], CUdeviceptr* out);
    int32_t (*superSampleUp)(GpuDeviceState* state, CUstream stream, CUdeviceptr glass, int32_t w, int32_t h,
                             int32_t pitch, int32_t outW, int32_t outH, int32_t n, CUdeviceptr* ssGlass,
                             int32_t* ssGlassPitch, CUdeviceptr* ssOutput, int32_t* ssOutputPitch);
    // Resolves the supersampled target (sw x sh, pitch spitch) into dst
    // (dw x dh, pitch dpitch).
    int32_t (*superSampleDown)(GpuDeviceState* state, CUstream stream, CUdeviceptr dst, int32_t dw, int32_t dh,
                               int32_t sw, int32_t sh, int32_t spitch, int32_t dpitch, int32_t n);
    int32_t (*mainRender)(GpuDeviceState* state, CUstream stream, const GpuRenderArgs* args);
    int32_t (*compositeOverBg)(GpuDeviceState* state, CUstream stream, CUdeviceptr out, int32_t outPitch,
                               int32_t outW, int32_t outH, CUdeviceptr bg, int32_t bgPitch, int32_t bgW,
                               int32_t bgH, int32_t offX, int32_t offY);
};

// The stages of this build. Tests may replace entries and restore them.
extern GpuStageOps g_gpuStageOps;

// The field stage of the GPU road: the shape analysis of a frame (on the
// device, else on the processor), the shape's bounds, the frame-to-frame
// change and drag detection, and the distance field the main render reads,
// rebuilt only when the shape, its smoothing or the quality changed. The
// field and what decides its reuse live in the device state's render cache.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"
#include "gpu/gpu_render_args.h"

struct GpuFieldStageResult {
    int32_t analysis;   // 0 none, 1 on the device, 2 on the processor
    bool rebuilt;       // a new field was built (or synthesised) this frame
    bool keptField;     // the frame analysed and kept the field of an earlier frame
    // With profiling on: the device analysis's launch and read-back
    // milliseconds, and the time (NowMs) the analysis, device or processor, ended.
    double analysisLaunchMs, analysisReadMs, analysedAt;
};

// Runs on the glass as args holds it after supersampling at n (sizes and
// pitch already n times), for the host time `time`. Writes into args the
// shape centre and half sizes, the rotated half size, the blur radius, the
// field and where it lives, its size and the field's border bits of the
// kernel mask; into rs the shape centre and half sizes. The field's largest
// distance and dome inflate stay in the state's render cache, from which the
// road's hand-over record is filled.
// edgeSuppress: the border sides the frame must not treat as cut.
GpuFieldStageResult RunGpuFieldStage(GpuDeviceState* state, CUstream stream, GpuRenderArgs* args,
                                     RenderSettings* rs, int32_t n, int32_t time, int32_t edgeSuppress);

// The shape distance field and its dome on the device, from the float4 glass
// image (alpha in the fourth channel): state->fieldBuffer receives the dome
// (w x h f32, distance to the nearest edge in glass pixels, smoothed),
// state->fieldCopy the sharp field. Either entry returns 1 on success; on 0
// the caller builds the field on the processor and uses nothing of this one.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// The padded pipeline: a margin of pad pixels (> 0) on every side, sides the
// shape runs across continued past the border (cut), supersampling, the
// sub-pixel edge and the dome blur of blurRadius capped by the field's 90th
// percentile. *maxDOut receives the dome's largest value; *cutOut (when given)
// the cut sides (1 left, 2 right, 4 top, 8 bottom).
int32_t RunEdtPipeline(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                       float blurRadius, int32_t pad, float* maxDOut, uint32_t* cutOut);

// Without margin: every image border is an edge; no cut sides, no
// supersampling. The blur is capped by a fifth of the field's maximum.
int32_t RunEdtNoPad(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h, int32_t pitch,
                    float blurRadius, float* maxDOut);

// The supersampled plane of the padded pipeline for a w x h image with pad:
// the factor wanted (<= 0: 3; clamped to 1..4) lowered while the plane would
// reach 8e7 samples or a side beyond 16384 (sides rounded up to 256, counts to
// 2^20); fits = false when even the last factor is too large.
struct EdtPaddedPlane {
    int32_t n;
    int64_t PW, PH;
    bool fits;
};
EdtPaddedPlane PlanEdtPaddedPlane(int64_t w, int64_t h, int64_t pad, int32_t wanted);

// Developer switches and dumps. GpuOldMaskSwitch: on while
// "Vorel_OldMask.txt" (at most 15 bytes) is in the temporary folder; looked
// at on the first and second call, then every 8th. DumpEdtRaw writes bytes
// raw to "Vorel_EdtDump_<n>_<tag>_<w>x<h>.raw" there.
int32_t GpuOldMaskSwitch();
void DumpEdtRaw(int32_t n, const char* tag, int32_t w, int32_t h, const void* data, uint64_t bytes);

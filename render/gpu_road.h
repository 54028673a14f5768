// The GPU road of the smart render: a frame whose worlds live on the GPU is
// turned into device pointers, one parameter record is filled from its
// render settings, and the GPU stages run in a fixed order under the render
// and pipeline locks. Everything that outlives the frame lives in the
// device's state; the road keeps nothing of its own.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "gpu/cuda/driver_api.h"
#include "platform/pf_effect.h"
#include "render/affine_conventions.h"

// What the smart render prepared for the frame.
struct GpuRoadFrame {
    PF_InData* in_data;
    PF_SmartRenderExtra* extra;
    RenderSettings* rs;
    PF_EffectWorld* glass;   // the host's glass world, or one this call built (usedSelfShape)
    // The frame the glass is placed by (PlacedGlass of the smart frame); null: the glass's own.
    const PF_EffectWorld* placedGlass;
    PF_EffectWorld* output;
    PF_EffectWorld* input;   // the kept input, composited under a replaced glass
    PF_EffectWorld* bgWorld;
    PF_EffectWorld* envWorld;
    PF_EffectWorld* bumpWorld;  // null unless the bump layer is active
    PF_EffectWorld* sampleFrom;
    bool usedSelfShape;
    int32_t glassCode;       // pixel code of a glass this call built
    bool glassReplaced, hasBG, smartBg, hasEnv, smartEnv, envIsBg, hasRefractBg;
    bool bgMappingNonTrivial;
    // The glass shape layer's own linear map on a GPU frame: the checked-out
    // layer world and the effect glass size it is warped into.
    bool shapeMapped;
    ColumnLinearMap shapeMap;
    const PF_EffectWorld* shapeWorld;
    int32_t shapeTargetW, shapeTargetH;
};

// With profiling on, when the road passed each point (NowMs; 0 for a point it
// did not reach), for the frame's profiling summary.
struct GpuRoadMarks {
    double start;       // the road entered
    double deviceData;  // every world has its device pointer
    double remap;       // the background re-mapped, when it needed it
    double uploads;     // studio map, bump and supersampled buffers on the device
    double analysed;    // the field stage's shape analysis ended (0 when the stage did not run)
    double field, mip, gradient;  // each stage done or passed over
    double end;         // the main render, its resolve and composite done, buffers released
    bool fieldOnGpu;     // the frame's field lives on the device
    int32_t bufW, bufH;  // the glass as the stages saw it, supersampled
};

// How the road ended, and what the failure path and the finish need.
struct GpuRoadOutcome {
    bool rendered;
    // The device pointers the passthrough copies between; 0 when the road
    // did not get both. Pitches in pixels.
    CUdeviceptr glass, output;
    int32_t glassPitch, outputPitch;
    // Direct3D 12: the heap copies this frame made, and the heap output that
    // stands in for the host's output buffer until the finish exports it.
    uint64_t dxImports[8];
    int32_t dxImportCount;
    void* dxHostOutput;
    uint64_t dxHeapOutput;
    uint64_t dxOutputBytes;
    GpuRoadMarks marks;
};

void RunGpuRoad(const GpuRoadFrame& frame, GpuRoadOutcome* outcome);

// The end of a GPU frame's command, after the failure path if it ran: on
// Direct3D 12 the heap output goes to the host's buffer and every heap copy
// of the frame is released.
void FinishGpuRoad(GpuRoadOutcome* outcome);

// One smart-render command as its phases hand it on: what the host gave,
// what the command holds of it, the glass and the backdrops it chose, the
// render settings it filled and how the road ended. SmartRender keeps the
// record on its stack for the whole command and passes its address; the
// glass may point at the header copies the record holds, so it is never copied.
#pragma once

#include <cstdint>

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "platform/suite_handler.h"
#include "render/affine_conventions.h"
#include "render/gpu_road.h"
#include "render/layer_checkouts.h"
#include "render/param_checkout.h"
#include "render/pre_render.h"
#include "render/subst_glass_world.h"

// The glass shape layer rendered with its own effects, which this command
// owns; disposed on every path, before the layers are checked in.
struct RenderedWorld {
    const PF_InData* in_data = nullptr;
    PF_EffectWorld world = {};
    bool held = false;
    RenderedWorld() = default;
    RenderedWorld(const RenderedWorld&) = delete;
    RenderedWorld& operator=(const RenderedWorld&) = delete;
    ~RenderedWorld() { Dispose(); }
    void Dispose();
};

// What the command holds of the host. Each is given back when it leaves
// scope, so the owners stay on SmartRender's stack and the record points at them.
struct SmartFrameHeld {
    ParamCheckoutSet* params;
    LayerCheckoutSet* layers;
    RenderedWorld* rendered;
    SubstGlassWorldScope* subst;
    AEGP_SuiteHandler* suites;
};

struct SmartFrame {
    PF_InData* in_data = nullptr;
    PF_OutData* out_data = nullptr;
    PF_SmartRenderExtra* extra = nullptr;
    int isAdj = 0;  // 1 for the adjustment effect
    bool prof = false;
    const PreRenderData* prd = nullptr;  // may be null: the host dropped the block
    bool gpu = false;                    // the host asked for a GPU frame
    SmartFrameHeld held = {};

    PF_EffectWorld* input = nullptr;  // kept as the host gave it, for the composite under a replaced glass
    PF_EffectWorld* output = nullptr;

    // The world the glass is rendered from: the input, the glass shape layer
    // of the two-layer setup, or a glass this command built for one layer.
    PF_EffectWorld* glass = nullptr;
    bool glassReplaced = false;    // the glass is not the input
    bool usedSelfShape = false;    // the glass is a world this command built
    bool ownIsAdjustment = false;  // the adjustment effect sits on an adjustment layer
    int32_t builtCode = kPixelUnsupported;          // PixelFormatCode of a built glass
    const PF_EffectWorld* formatStandIn = nullptr;  // the host world whose format stands for a built glass
    PF_EffectWorld* shapeWorld = nullptr;           // the glass shape layer as checked out
    PF_EffectWorld glassCopy = {};                  // header copies the glass may point at
    PF_EffectWorld gpuInputHeader = {};
    // On a GPU frame the glass shape layer is warped on the device: its map
    // into the input's frame, whose size, origin and whole extent the header
    // copy gives, as the processor's resampled glass carries them.
    bool gpuShapeMapped = false;
    ColumnLinearMap gpuShapeMap = {};

    // The backdrops.
    PF_EffectWorld* bgWorld = nullptr;
    PF_EffectWorld* envWorld = nullptr;
    PF_EffectWorld* sampleFrom = nullptr;  // what the glass refracts
    PF_EffectWorld* bumpWorld = nullptr;
    bool hasBG = false, smartBg = false, wantBgPixels = false;
    bool hasEnv = false, smartEnv = false, wantEnvPixels = false, envIsBg = false;
    bool hasRefractBg = false, bgMappingNonTrivial = false;
    PF_Err bgCheckoutErr = PF_Err_NONE, envCheckoutErr = PF_Err_NONE;
    int32_t cachedBgLayerId = 0, cachedEnvLayerId = 0;
    A_long inputLayerType = 0;

    RenderSettings rs = {};
    PF_PixelFormat hostFormat = PF_PixelFormat_INVALID;  // the glass's, which decides the road

    // How the road ended, for the finish.
    PF_Err err = PF_Err_NONE;
    bool gpuFrame = false;
    bool messageShown = false;  // the GPU failure path showed its message
    GpuRoadOutcome road = {};
};

// The frame the glass is placed by: the warped glass's when the GPU warps the
// shape layer (not the checked-out layer's, which may be moved and turned
// against it, nor its copy moved by the layers' offset), else the glass's own.
inline const PF_EffectWorld* PlacedGlass(const SmartFrame& f) {
    return f.gpuShapeMapped ? &f.gpuInputHeader : f.glass;
}

// The marks of a smart render's phases in ThreadScratch.renderPhaseMs, by
// what has just happened; the profiling summary reports the time between them.
enum SmartRenderMark : int {
    kMarkEntry = 0,
    kMarkInputCheckedOut = 1,
    kMarkOutputCheckedOut = 2,
    kMarkGlassSubstituted = 3,
    kMarkFillStarted = 4,
    kMarkPostFxChosen = 5,
    kMarkParamsFilled = 6,
    kMarkFramesStarted = 7,
    kMarkFramesDone = 8,
};

// Takes the mark's time when profiling.
void MarkSmartRender(bool prof, SmartRenderMark mark);

// Checks a parameter out, its time counted when profiling.
void CheckoutTimed(ParamCheckoutSet* params, PF_ParamIndex index, bool prof);

bool WorldHasSize(const PF_EffectWorld* w);

// Whether a layer parameter's layer is checked out: another layer by its
// cached id, or, without an id, the parameter's own world carrying pixels.
bool LayerEligible(const PF_InData* in_data, const ParamCheckoutSet& params, PF_ParamIndex index,
                   int32_t cached_id);

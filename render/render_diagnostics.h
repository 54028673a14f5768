// Smart render's diagnostic snapshot "Vorel_Diag.txt" and the two developer
// probes behind their marker files. None of them changes what is rendered.
#pragma once

#include <cstdint>
#include <string>

#include "common/render_settings.h"
#include "platform/aegp_api.h"
#include "platform/pf_effect.h"

// What smart render decided, as the snapshot reports it.
struct RenderDiagFrame {
    const PF_EffectWorld* glass;
    const PF_EffectWorld* output;
    const PF_EffectWorld* bgWorld;       // the background world, or null
    const PF_EffectWorld* bgParamWorld;  // the Background Layer parameter's own world, or null
    PF_PixelFormat hostFormat;
    int hasBG, smartBg, hasEnv, smartEnv, hasRefractBg;
    int wantBgPixels, wantEnvPixels;
    PF_Err bgCheckoutErr, envCheckoutErr;
    int32_t cachedBgLayerId, cachedEnvLayerId;
};

// The snapshot's lines, in order (the text written to the file).
std::string FormatRenderDiag(const PF_InData* in_data, const RenderDiagFrame& f,
                             const RenderSettings& rs);

// Writes the snapshot on the first call and again after the studio
// reflection, the background's mapped position or its scale changed. A write
// that fails is not retried until one of them changes.
void RenderDiagSnapshot(const PF_InData* in_data, const RenderDiagFrame& f, const RenderSettings& rs);

// Forgets what the snapshot remembered (tests).
void ResetRenderDiagSnapshot();

struct MaskMeasure {
    double coverage;  // percent
    int32_t left, top, right, bottom;
    uint64_t hash;
};
// Alpha statistics of a world by its PixelFormatCode.
MaskMeasure MeasureMaskOf(const PF_EffectWorld* world, int32_t format_code);

// The probe behind "Vorel_AdjSelf.txt": can a layer be rendered from smart render?
void AdjSelfProbe(const PF_InData* in_data, PF_OutData* out_data, const PF_EffectWorld* input);

// The probe behind "Vorel_ShapeFx.txt": does a render of the glass shape layer carry its effects?
void ProbeGlassLayerEffects(const PF_InData* in_data, PF_OutData* out_data, AEGP_LayerIDVal layer_id,
                            const PF_EffectWorld* checked_out);

// Sets the layer's adjustment flag back to what it was when destroyed, on
// every path, when it was changed (used by the second probe).
struct AdjustmentFlagRestore {
    const PF_InData* in_data = nullptr;
    AEGP_LayerH layer = nullptr;
    bool changed = false;
    A_Boolean wasOn = 0;
    AdjustmentFlagRestore() = default;
    AdjustmentFlagRestore(const AdjustmentFlagRestore&) = delete;
    AdjustmentFlagRestore& operator=(const AdjustmentFlagRestore&) = delete;
    ~AdjustmentFlagRestore();
};
// Clears the flag and arms the restore; false when that cannot be done.
bool ClearAdjustmentFlag(AdjustmentFlagRestore* restore, const PF_InData* in_data, AEGP_LayerH layer);

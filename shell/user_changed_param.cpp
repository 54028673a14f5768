/*
 * Answers a change of one parameter by rewriting those that depend on it. The layer-setup buttons
 * of the adjustment effect are tried first and end the command. After that the post-effect copies
 * are brought in step, whichever parameter changed, and a switch does the work that belongs to the
 * changed index. The preset buttons report through a local text buffer, which is shown after the
 * switch; the return value stays PF_Err_NONE throughout.
 */
#include "shell/user_changed_param.h"

#include <cmath>
#include <cstdio>

#include "setup/layer_requests.h"
#include "setup/shape_layer_upkeep.h"
#include "shell/host_layer_queries.h"
#include "shell/material_presets.h"
#include "shell/param_index.h"
#include "shell/param_values.h"
#include "shell/preset_buttons.h"
#include "shell/preset_folder.h"
#include "shell/sequence_data.h"

namespace {

// Hidden older copy, visible copy, and the flag that the user set the visible one.
struct PostFxPair {
    ParamIndex hidden, visible, userSet;
};
constexpr PostFxPair kPostFxPairs[] = {
    {ParamPrismRainbowLegacy, ParamPrismRainbow, ParamPrismRainbowUserSet},
    {ParamAntiAliasingLegacy, ParamAntiAliasing, ParamAntiAliasingUserSet},
    {ParamRefractionSharpenLegacy, ParamRefractionSharpen, ParamRefractionSharpenUserSet},
};

constexpr int kEdgeRoundnessCustom = 2;
constexpr int kBumpMapFractalNoise = 4;

// The visible copy follows its older twin until the user first touches it.
void KeepPostFxInStep(PF_ParamDef* params[], int index) {
    // A change of a visible copy marks it as the user's own and stops here. Without this pass the
    // second loop would overwrite the value just entered with the hidden one.
    for (const PostFxPair& pair : kPostFxPairs) {
        if (index == pair.visible) {
            WriteIntParam(params, pair.userSet, 1);
            return;
        }
    }
    // Any other change copies each hidden value whose flag is still 0: hidden 30 and visible 10
    // give visible 30. Once the flag is 1 the pair is left alone.
    for (const PostFxPair& pair : kPostFxPairs) {
        if (ReadIntParam(params, pair.userSet) != 0) continue;
        const PF_ParamDef* hidden = params[pair.hidden];
        if (hidden == nullptr) continue;
        // The hidden parameter need not be a slider. A slider is read as a floating-point value,
        // so 12.5 keeps its fraction; other types go through the integer reader.
        if (hidden->param_type == PF_Param_FLOAT_SLIDER)
            WriteNumberParam(params, pair.visible, hidden->u.fs_d.value);
        else
            WriteNumberParam(params, pair.visible, ReadIntParam(params, pair.hidden));
    }
}

// Moving the roundness slider selects the custom entry of the popup. A value of 50, within the
// tolerance, leaves the popup as it is, while 50.5 switches it to 2.
void ForceCustomRoundness(PF_ParamDef* params[]) {
    if (ReadIntParam(params, ParamEdgeRoundness) == kEdgeRoundnessCustom) return;
    if (std::fabs(ReadFloatParam(params, ParamRoundness) - 50.0) > 0.000001)
        WriteIntParam(params, ParamEdgeRoundness, kEdgeRoundnessCustom);
}

// The layer's position minus its anchor point, in 16.16; World Lock Position
// when the layer cannot tell.
void StoreWorldLockOrigin(PF_InData* in_data, PF_ParamDef* params[]) {
    // Switching the lock off keeps the origin stored last.
    if (ReadIntParam(params, ParamWorldLockStillImage) == 0) return;
    double x = 0, y = 0;
    // NaN and infinity have no 16.16 form, so they take the fallback too. A finite offset of 100.5
    // is stored as 6586368, which is 100.5 times 65536.
    if (GetOwnLayerOffset(in_data, &x, &y) && std::isfinite(x) && std::isfinite(y)) {
        WritePointParam(params, ParamWorldLockOrigin, ToFixed1616(x), ToFixed1616(y));
        return;
    }
    // The position parameter already holds 16.16 values and is copied without conversion.
    const PF_ParamDef* position = ParamOfType(params, ParamWorldLockPosition, PF_Param_POINT);
    if (position != nullptr)
        WritePointParam(params, ParamWorldLockOrigin, position->u.td.x_value,
                        position->u.td.y_value);
}

void ForgetLayerIds(PF_InData* in_data) {
    SequenceDataLock lock(in_data);
    // Clearing the flag is enough: the four ids stay in the record but no longer count as current.
    // Without a record there is nothing to clear.
    if (SequenceData* data = lock.get()) data->layerIdsValid = 0;
}

// Without an environment layer the glass would reflect nothing: bring the
// built-in studio back.
void KeepSomethingToReflect(PF_InData* in_data, PF_ParamDef* params[]) {
    // A layer id settles the matter. Only when it is 0 do the parameter's pixels decide, and data
    // with a width of 0 counts as no pixels.
    if (LayerParamLayerId(in_data, ParamEnvironmentMap) != 0) return;
    const PF_ParamDef* env = params[ParamEnvironmentMap];
    const bool hasPixels = env != nullptr && env->u.ld.data != nullptr && env->u.ld.width != 0;
    if (hasPixels) return;
    // A studio strength the user has already raised, say 20, is kept; only one at or below 0.001
    // becomes 50.
    if (ReadFloatParam(params, ParamStudioReflection) <= 0.001)
        WriteFloatParam(params, ParamStudioReflection, 50);
}

void ShowMessage(PF_InData* in_data, PF_OutData* out_data, const char* message) {
    if (out_data == nullptr) return;
    // PF_STRCPY calls through in_data->utils, so each pointer on that path is tested first.
    if (in_data != nullptr && in_data->utils != nullptr && in_data->utils->ansi.strcpy != nullptr)
        PF_STRCPY(out_data->return_msg, message);
    else
        std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", message);
    // The flag is added with OR, so flags set earlier in this command survive.
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

// The layer-setup buttons of the adjustment effect; true when the command ends here.
bool LayerSetupButton(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                      int index) {
    switch (index) {
        case ParamPreferTheTwoLayerSetup:
            RequestSplitTwoLayers(in_data);
            return true;
        case ParamPreferOneLayer:
            RequestMergeOneLayer(in_data, out_data);
            return true;
        case ParamNewGlassIsBuiltAs:
            // When the parameter is not a popup, false sends the command on to the common path
            // instead of storing a value read from the wrong type.
            if (ParamOfType(params, ParamNewGlassIsBuiltAs, PF_Param_POPUP) == nullptr) return false;
            StoreNewGlassSetup(ReadIntParam(params, ParamNewGlassIsBuiltAs));
            return true;
        default:
            return false;
    }
}

}  // namespace

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra, EffectMainMode mode) {
    if (extra == nullptr) return PF_Err_NONE;
    const int index = extra->param_index;
    if (mode == EffectMainMode_Adjustment && LayerSetupButton(in_data, out_data, params, index))
        return PF_Err_NONE;
    if (params == nullptr) return PF_Err_NONE;

    KeepPostFxInStep(params, index);
    if (index == ParamRoundness) ForceCustomRoundness(params);

    char message[kPresetMessageCapacity] = {};
    switch (index) {
        case ParamMaterialPreset:
            ApplyMaterialPreset(params, ReadIntParam(params, ParamMaterialPreset));
            break;
        case ParamDistortionMode:
            ApplyDistortionModeDefaults(params, ReadIntParam(params, ParamDistortionMode));
            break;
        case ParamWorldLockStillImage:
            StoreWorldLockOrigin(in_data, params);
            break;
        case ParamBumpMap:
            // Noise at zero strength would leave the new choice without effect, so the strength
            // becomes 30; one of 12 would stay.
            if (ReadIntParam(params, ParamBumpMap) == kBumpMapFractalNoise &&
                ReadFloatParam(params, ParamBumpStrength) < 0.001)
                WriteFloatParam(params, ParamBumpStrength, 30);
            break;
        case ParamBackgroundLayer:
        case ParamEnvironmentMap:
        case ParamBumpLayer:
        case ParamGlassShapeLayerAdjLayer:
            // The ids are dropped before the follow-up steps, so neither of them meets old ids
            // still marked as current.
            ForgetLayerIds(in_data);
            if (index == ParamEnvironmentMap) KeepSomethingToReflect(in_data, params);
            if (index == ParamGlassShapeLayerAdjLayer && mode == EffectMainMode_Adjustment)
                SetupGlassShapeLayer(in_data);
            break;
        case ParamAutoTrackMatte:
            if (mode == EffectMainMode_Adjustment) SetupGlassShapeLayer(in_data);
            break;
        case ParamPresetSaveLegacy:
        case ParamSavePreset:
            PresetSaveButton(params, message, sizeof message);
            break;
        case ParamPresetLoadLegacy:
        case ParamLoadPreset:
            PresetLoadButton(params, message, sizeof message);
            break;
        case ParamPresetFolderLegacy:
        case ParamSetDefaultFolder:
            PresetFolderButton(message, sizeof message);
            break;
        default:
            break;
    }
    if (message[0] != '\0') ShowMessage(in_data, out_data, message);
    // These two choices rewrite other parameters, so the host is asked to redraw the panel.
    if ((index == ParamMaterialPreset || index == ParamDistortionMode) && out_data != nullptr)
        out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    return PF_Err_NONE;
}

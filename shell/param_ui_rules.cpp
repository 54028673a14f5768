#include "shell/param_ui_rules.h"

#include "platform/suite_handler.h"

namespace {

// Sliders at or below this count as off: a dragged slider rarely lands on 0.
constexpr double kZero = 0.0001;

// Readers of the values the host passed; a missing entry reads as 0.
double FloatAt(PF_ParamDef* const params[], ParamIndex i) {
    return params[i] != nullptr ? params[i]->u.fs_d.value : 0.0;
}
A_long PopupAt(PF_ParamDef* const params[], ParamIndex i) {
    return params[i] != nullptr ? params[i]->u.pd.value : 0;
}
bool IsZero(PF_ParamDef* const params[], ParamIndex i) { return FloatAt(params, i) <= kZero; }

bool NotCrystalMode(PF_ParamDef* const p[]) { return PopupAt(p, ParamDistortionMode) != 4; }
bool SpecularOff(PF_ParamDef* const p[]) { return IsZero(p, ParamSpecular); }
bool SpecularWhite(PF_ParamDef* const p[]) { return PopupAt(p, ParamSpecularColorMode) == 1; }
bool EnvReflectionOff(PF_ParamDef* const p[]) { return IsZero(p, ParamEnvReflection); }
bool FresnelOff(PF_ParamDef* const p[]) { return IsZero(p, ParamFresnelIntensity); }
bool InnerLightOff(PF_ParamDef* const p[]) { return IsZero(p, ParamInnerLight); }
bool DropShadowOff(PF_ParamDef* const p[]) { return IsZero(p, ParamDropShadow); }
bool InnerShadowOff(PF_ParamDef* const p[]) { return IsZero(p, ParamInnerShadow); }
bool CausticsOff(PF_ParamDef* const p[]) { return IsZero(p, ParamCausticsIntensity); }
bool BumpNotFromLayer(PF_ParamDef* const p[]) { return PopupAt(p, ParamBumpMap) != 3; }
bool BumpOff(PF_ParamDef* const p[]) { return PopupAt(p, ParamBumpMap) == 1; }
bool BumpNotFractal(PF_ParamDef* const p[]) { return PopupAt(p, ParamBumpMap) != 4; }
bool StudioLightOff(PF_ParamDef* const p[]) { return PopupAt(p, ParamStudioLight) == 4; }

// Nothing to reflect: no environment layer with pixels and no studio light.
bool NoEnvironment(PF_ParamDef* const p[]) {
    const PF_ParamDef* map = p[ParamEnvironmentMap];
    const bool hasPixels = map != nullptr && map->u.ld.data != nullptr;
    return !hasPixels && StudioLightOff(p);
}

bool OutlineOff(PF_ParamDef* const p[]) { return IsZero(p, ParamOutlineEdgeWidth); }
bool EdgeRefractionOff(PF_ParamDef* const p[]) { return IsZero(p, ParamEdgeRefractionWidth); }

// Polishing only shows through a blurred or frosted glass.
bool PolishedEdgeIdle(PF_ParamDef* const p[]) {
    return EdgeRefractionOff(p) || (IsZero(p, ParamGlassBlur) && IsZero(p, ParamRoughnessFrosted));
}

bool BackdropDistanceIdle(PF_ParamDef* const p[]) {
    return EdgeRefractionOff(p) || IsZero(p, ParamCurvedEdgeRefraction);
}

// Amount 100 with the lowest roundness leaves the fine detail at its neutral
// shape, so its size changes nothing.
bool FineDetailNeutral(PF_ParamDef* const p[]) {
    const double amount = FloatAt(p, ParamFineDetailAmount);
    return amount > 99.99 && amount < 100.01 && FloatAt(p, ParamFineDetailRoundness) < 100.01;
}

}  // namespace

const EnableRule kEnableRules[kEnableRuleCount] = {
    {{ParamCrystalGroup}, NotCrystalMode},
    {{ParamFacetRandom, ParamFacetSize, ParamFacetSeed, ParamFacetEdge}, NotCrystalMode},
    {{ParamSpecularBlur}, SpecularOff},
    {{ParamSpecularColor}, SpecularWhite},
    {{ParamReflectionBlur}, EnvReflectionOff},
    {{ParamFresnelWidth, ParamFresnelBlur, ParamRimWrap}, FresnelOff},
    {{ParamInnerLightColor}, InnerLightOff},
    {{ParamShadowDistance, ParamShadowSpread, ParamShadowColor}, DropShadowOff},
    {{ParamInnerShadowSpread}, InnerShadowOff},
    {{ParamCausticsSize, ParamCausticsColor}, CausticsOff},
    {{ParamBumpLayer}, BumpNotFromLayer},
    {{ParamBumpStrength}, BumpOff},
    {{ParamBumpScale, ParamBumpEvolution}, BumpNotFractal},
    {{ParamEnvironmentMapping, ParamEnvironmentSize, ParamEnvRotation, ParamEnvironmentOffsetX,
      ParamEnvironmentOffsetY, ParamStudioParallax},
     NoEnvironment},
    {{ParamStudioReflection}, StudioLightOff},
    {{ParamOutlineEdgeColor, ParamOutlineEdgeOpacity, ParamOutlineEdgeScene, ParamOutlineEdgeLight,
      ParamOutlineEdgeLightAngle, ParamOutlineEdgeSoftness, ParamOutlineEdgeBlend},
     OutlineOff},
    {{ParamEdgeRefractionIntensity}, EdgeRefractionOff},
    {{ParamPolishedEdge}, PolishedEdgeIdle},
    {{ParamEdgeRefractionBlur, ParamCurvedEdgeRefraction}, EdgeRefractionOff},
    {{ParamBackdropDistance}, BackdropDistanceIdle},
    {{ParamFineDetailSize}, FineDetailNeutral},
};

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    if (in_data == nullptr || out_data == nullptr || params == nullptr ||
        in_data->pica_basicP == nullptr)
        return PF_Err_NONE;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_ParamUtilsSuite3* paramUtils = suites.Get<PF_ParamUtilsSuite3>();
    for (const EnableRule& rule : kEnableRules) {
        const bool disabled = rule.disabledWhen(params);
        for (const ParamIndex index : rule.targets) {
            if (index == ParamInputLayer) break;  // end of a shorter target list
            if (params[index] == nullptr) continue;
            // A copy of the definition as the host passed it: only the
            // disabled bit changes, so a hidden control stays hidden.
            PF_ParamDef def = *params[index];
            if (disabled)
                def.ui_flags |= PF_PUI_DISABLED;
            else
                def.ui_flags &= ~PF_PUI_DISABLED;
            // The host shows what it can; a refused update changes nothing here.
            (void)paramUtils->PF_UpdateParamUI(in_data->effect_ref, index, &def);
        }
    }
    return PF_Err_NONE;
}

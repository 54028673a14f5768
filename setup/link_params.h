// The link effect's parameter list: the buttons that lead to the glass and the
// "Hide this layer" switch.
#pragma once

#include "platform/pf_effect.h"

enum LinkParamIndex : PF_ParamIndex {
    LinkParamInput = 0,
    LinkParamGlassSettingsAreOnTheAdjustmentLayer = 1,
    LinkParamManageThisGlassGroup = 2,
    LinkParamShapeAdjustmentLayerTogether = 3,
    LinkParamLeavesOnlyYourOriginalLayer = 4,
    LinkParamManageThisGlassGroupEnd = 5,
    LinkParamAdvancedGroup = 6,
    LinkParamHideThisLayer = 7,
    LinkParamAdvancedGroupEnd = 8,
    LinkParamCount = 9,
};

// Appends the eight definitions after the input layer, in index order; the
// first refusal by the host ends the setup with its error and leaves the
// parameter count unset.
PF_Err LinkParamsSetup(PF_InData* in_data, PF_OutData* out_data);

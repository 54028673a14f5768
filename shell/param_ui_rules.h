// Answers PF_Cmd_UPDATE_PARAMS_UI: greys out the controls that have no effect
// under the current values of the parameters that govern them.
#pragma once

#include "platform/pf_effect.h"
#include "shell/param_index.h"

// One enable rule: the controls it governs and when they have no effect. A
// target list shorter than kMaxTargets ends at the first ParamInputLayer (the
// zero fill), which no rule ever governs.
struct EnableRule {
    static constexpr int kMaxTargets = 7;
    ParamIndex targets[kMaxTargets];
    bool (*disabledWhen)(PF_ParamDef* const params[]);
};

constexpr int kEnableRuleCount = 21;
extern const EnableRule kEnableRules[kEnableRuleCount];

// Sets or clears PF_PUI_DISABLED of every governed control (all of them, on
// every call, whether or not the state changed), keeping the other UI flags.
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// Answers PF_Cmd_USER_CHANGED_PARAM: keeps the parameters that belong
// together consistent with the one the user changed.
#pragma once

#include "platform/pf_effect.h"
#include "shell/dispatch.h"

// extra is the host's PF_UserChangedParamExtra. Returns 0.
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra, EffectMainMode mode);

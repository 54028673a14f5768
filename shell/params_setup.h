// Answers PF_Cmd_PARAMS_SETUP for both glass effects.
#pragma once

#include "platform/pf_effect.h"
#include "shell/dispatch.h"

// The host definition of one list entry (1..141) as the effect of this mode
// adds it; zero-filled for any other index.
PF_ParamDef MakeParamDef(int index, EffectMainMode mode);

// Appends the 141 parameters in list order; a refusal by the host ends the
// setup with the host's error and leaves the parameter count unset.
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output, EffectMainMode mode);

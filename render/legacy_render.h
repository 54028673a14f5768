// The host's plain (non-smart) render command for both glass effects: the
// input layer is the glass, the Background Layer and Environment Map worlds
// come from the parameters the host hands over, and the frame renders on the
// processor through the CPU path driver. No layer checkouts, no substitution.
#pragma once

#include "platform/pf_effect.h"

PF_Err LegacyRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

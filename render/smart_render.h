// Smart render: the checkouts of input and output, the glass substitution of
// the two-layer and one-layer setups, the layer-setup hooks, the background
// and environment decisions, the parameter checkouts into RenderSettings and
// the frame geometry; then the diagnostic snapshot. The CPU and GPU roads
// that follow the preparation are not part of this build yet: the command
// ends with FinishPreparedFrame.
#pragma once

#include "platform/pf_effect.h"
#include "render/layer_checkouts.h"
#include "render/param_checkout.h"

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, int isAdj);

// Stand-in for the finish of the frame until the CPU and GPU roads exist:
// checks every parameter and layer back in, clears the return message and
// answers 0. The output is left as the host gave it.
PF_Err FinishPreparedFrame(PF_OutData* out_data, ParamCheckoutSet* params, LayerCheckoutSet* layers);

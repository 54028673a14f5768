// Smart render: the checkouts of input and output, the glass substitution of
// the two-layer and one-layer setups, the layer-setup hooks, the background
// and environment decisions, the parameter checkouts into RenderSettings and
// the frame geometry; then the diagnostic snapshot, the CPU road and the
// composite of the kept input under the glass, and the finish.
#pragma once

#include "platform/pf_effect.h"
#include "render/layer_checkouts.h"
#include "render/param_checkout.h"

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, int isAdj);

// The finish of every frame that reached the branch: checks every layer and
// parameter back in and, unless this frame showed a message of its own,
// clears the return message of an earlier frame.
PF_Err FinishPreparedFrame(PF_OutData* out_data, ParamCheckoutSet* params, LayerCheckoutSet* layers,
                           bool keep_message = false);

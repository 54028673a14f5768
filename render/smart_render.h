// Smart render, in phases that hand one frame record on: the input and output
// checked out, the glass chosen (the input, the two-layer setup's glass shape
// layer or the one-layer glass), the backdrops checked out, the frame
// prepared (parameters, render settings, geometry), the road run (processor,
// or GPU with its failure path) and the finish, which gives back everything.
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

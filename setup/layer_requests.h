// The requests that the effects' buttons record for the idle hook. None of
// them edits the project: they name the layers by ids and return.
#pragma once

#include "platform/pf_effect.h"
#include "setup/request_queues.h"

// "Split into two layers": the effect's own layer becomes the split request.
void RequestSplitTwoLayers(const PF_InData* in_data);

// "Duplicate this glass" / "Remove this glass" of the link effect; a later
// request before the next tick replaces an earlier one.
void RequestLinkAction(const PF_InData* in_data, LinkAction action);

// "Merge into one layer": records the merge when the glass shape layer of
// parameter 90 can be the glass on its own; otherwise leaves a "Vorel: "
// refusal in out_data's return message with the display-error flag.
void RequestMergeOneLayer(const PF_InData* in_data, PF_OutData* out_data);

// The refusal text of a reason code (-1: nothing to merge; otherwise a
// SingleLayerWhy code).
const char* MergeRefusalMessage(int reason);

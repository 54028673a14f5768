// The idle hook's work on existing glasses: the link effect's duplicate and
// remove buttons, the split of a one-layer glass and the merge of a pair, and
// the repair of one-layer glasses whose glass effect went away.
#pragma once

#include "platform/aegp_api.h"
#include "setup/idle_steps.h"

// Each takes its own request slot (or gate) and runs on the tick's basic suite.
void ApplyDuplicateOrRemoveGlass(const SPBasicSuite* basic);
void ApplySplitRequest(const SPBasicSuite* basic);
void ApplyMergeIntoOneLayer(const SPBasicSuite* basic);
void RestoreSingleLayerFlags(const SPBasicSuite* basic);

// Watches a one-layer glass of the current project. The list holds glasses of
// one project only: ids of a project that was closed name unrelated layers of
// the next one, so the list is forgotten when the project changes.
void WatchLayerInProject(IdleSteps& s, int32_t comp_item_id, int32_t layer_id);
void ForgetWatchedOfOtherProject(IdleSteps& s);

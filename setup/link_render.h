// The link effect's frames: its layer passes through unchanged, or is hidden.
#pragma once

#include "platform/pf_effect.h"

// Asks the input for exactly the output's request and answers with the
// input's area; a one-byte block tells the render that the input is checked out.
void LinkPreRender(const PF_InData* in_data, PF_PreRenderExtra* extra);

// "Hide this layer" on: transparent output at any depth; off: the input copied.
// Callback failures are not passed on; a missing suite throws MissingSuiteError.
void LinkSmartRender(const PF_InData* in_data, PF_SmartRenderExtra* extra);

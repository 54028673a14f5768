// "Open Vorel controls" on the link effect: find the adjustment layer whose
// glass takes its shape from this layer, and post its selection.
#pragma once

#include "platform/pf_effect.h"

void OpenGlassControls(const PF_InData* in_data);

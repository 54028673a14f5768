// Which world a smart-render frame draws its glass from: the input itself,
// the glass shape layer of the two-layer setup, or, in the one-layer setup, a
// glass built from the layer's own contents. The layer-setup hooks run here
// too, between the two setups, as the adjustment effect is where they start.
#pragma once

#include "render/smart_frame.h"

// Sets the frame's glass and what stands for it; the input stays as the host
// gave it. Takes the glass-substitution mark.
void ChooseGlass(SmartFrame* f);

// What a smart-render frame's glass refracts and reflects: the Background
// Layer and the Environment Map checked out, or what stands in for them, and
// the world the glass samples through itself.
#pragma once

#include "render/smart_frame.h"

void CheckOutBackdrops(SmartFrame* f);

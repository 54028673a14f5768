// The road a prepared smart-render frame takes, after the diagnostic snapshot
// of what it was given: the processor road with the kept input composited
// under a replaced glass, or, for GPU worlds, the GPU road and its failure
// path. How it ended is left in the record for the finish.
#pragma once

#include "render/smart_frame.h"

void RunFrameRoad(SmartFrame* f);

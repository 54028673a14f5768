// The profiling summary of a frame the GPU road rendered: where the time went
// from the smart render's entry through the road's stages to the finish, and
// the preparation's checkouts and phases. A processor frame writes its own
// timing line instead.
#pragma once

#include "render/smart_frame.h"

// Writes the summary lines and flushes the thread's profiling lines, when
// profiling is on and the road got as far as its end.
void WriteGpuFrameSummary(const SmartFrame& f);

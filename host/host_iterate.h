// Pixel iteration of the simulated host: the 8-bit, 16-bit and float iterate
// suites. Rows are handed out to the host's render threads; tests can pin the
// run to one thread or hand the rows out in a shuffled order, which must not
// change a single output byte.
#pragma once

#include <cstdint>

#include "platform/pf_suites.h"

namespace vhost {

extern const PF_Iterate8Suite2 kIterate8Suite;
extern const PF_iterate16Suite2 kIterate16Suite;
extern const PF_iterateFloatSuite2 kIterateFloatSuite;

// Render threads of the pixel iteration; 0 (the default) means one per
// hardware thread, 1 runs every row on the calling thread.
void SetRenderThreads(int32_t threads);
int32_t RenderThreads();

// Hands the rows out in an order shuffled by seed; 0 restores top to bottom.
void SetShuffledRows(uint32_t seed);

}  // namespace vhost

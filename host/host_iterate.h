// Pixel iteration of the simulated host: the 8-bit, 16-bit and float iterate
// suites. Rows are handed out to the host's render threads; tests can pin the
// run to one thread or hand the rows out in a shuffled order, which must not
// change a single output byte.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pf_suites.h"

namespace vhost {

extern const PF_Iterate8Suite2 kIterate8Suite;
extern const PF_iterate16Suite2 kIterate16Suite;
extern const PF_iterateFloatSuite2 kIterateFloatSuite;

// Render threads of the pixel iteration; 0 (the default) means one per
// hardware thread, 1 runs every row on the calling thread.
void SetRenderThreads(int32_t threads);

// The host's own per-frame pixel work (compositing, checkout copies, output
// conversion) on the render threads: body(begin, end) over blocks of rows
// 0 <= y < rows, each row once, all done when the call returns. Bodies write
// only their own rows. An exception a body raises (out of memory) is raised
// again on the calling thread once every thread has ended.
void ForEachRowBlock(int32_t rows, const std::function<void(int32_t begin, int32_t end)>& body);
int32_t RenderThreads();

// Hands the rows out in an order shuffled by seed; 0 restores top to bottom.
void SetShuffledRows(uint32_t seed);

// Calls watch with the effect's refcon at the start of every pixel iteration,
// before any row runs (null: none). Tests read the context an effect iterates
// with.
void SetIterateWatcher(void (*watch)(void* refcon));

}  // namespace vhost

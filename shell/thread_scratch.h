// The per-thread block: state that belongs to one host render thread and must
// never be shared. Each subsystem adds the members it keeps per thread.
#pragma once

#include "shell/prof_line_buffer.h"

struct ThreadScratch {
    ProfLineBuffer profLines;
    // Set by the render commands for the frame being rendered, read by the
    // field builders: 1 when the frame renders at low quality (no sub-pixel
    // edge, no thin-shape refinement).
    int lowQuality = 0;
    // Image sides whose border the distance field must not continue beyond:
    // 1 left, 2 right, 4 top, 8 bottom.
    int edgeSuppress = 0;
};

// The calling thread's block, created on first use and freed when the thread ends.
ThreadScratch& CurrentThreadScratch();

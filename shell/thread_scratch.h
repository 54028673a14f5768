// The per-thread block: state that belongs to one host render thread and must
// never be shared. Each subsystem adds the members it keeps per thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pf_effect.h"
#include "render/bg_map_details.h"
#include "render/thread_world_cache.h"
#include "shell/prof_line_buffer.h"

// The glass rotation remembered for one render call of one effect.
struct GlassRotationMemo {
    uint64_t serial;
    PF_ProgPtr effectRef;
    double radians;
};

struct ThreadScratch {
    ProfLineBuffer profLines;
    uint64_t renderSerial = 0;  // incremented by every render call of the thread
    GlassRotationMemo rotationMemo = {};
    double aegpMs = 0;  // time spent asking the host for the rotation, when profiling
    int32_t aegpCount = 0;
    // Set by the render commands for the frame being rendered, read by the
    // field builders: 1 when the frame renders at low quality (no sub-pixel
    // edge, no thin-shape refinement).
    int lowQuality = 0;
    // Image sides whose border the distance field must not continue beyond:
    // 1 left, 2 right, 4 top, 8 bottom.
    int edgeSuppress = 0;
    // The world this thread's render call built to replace the glass, while
    // that call runs; null otherwise (see SubstGlassWorldScope).
    PF_EffectWorld* substGlassWorld = nullptr;
    int32_t substGlassCode = 4;  // its PixelFormatCode (4: none)
    // The last background mapping of this thread, for the diagnostic dump.
    BgMapDetails bgMapDetails = {};
    // Resampled worlds whose buffers stay with this thread.
    ThreadWorldCache warpCache;      // the bump layer warped onto the glass grid
    ThreadWorldCache glassMapCache;  // the glass shape layer mapped into the effect layer
    ThreadWorldCache cachedWorld;    // filled by no step; released with the warp
    // Smart render's profiling counters and phase marks, zeroed at its entry.
    double paramCheckoutMs = 0;
    int32_t paramCheckoutCount = 0;
    double layerCheckoutMs = 0;
    int32_t layerCheckoutCount = 0;
    double renderPhaseMs[10] = {};
    double analysisLaunchMs = 0;  // the GPU road's shape analysis: launch and read-back
    double analysisReadMs = 0;
    // The one-layer glass rebuilt from vector content: its coverage plane
    // (floats, row-major, no row gap) and its pixels, which the returned glass
    // world points into. They only grow, so steady frames allocate nothing;
    // the thread's end frees them. Capacities count floats and bytes.
    std::unique_ptr<float[]> shapeCoverage;
    int64_t shapeCoverageCap = 0;
    std::unique_ptr<uint8_t[]> shapePixels;
    int64_t shapePixelsCap = 0;
    // The one-layer glass resampled from a footage or composition layer's
    // rendered source: the returned glass world points into it. It only grows
    // and lives as long as the thread. Capacity in bytes.
    std::unique_ptr<uint8_t[]> footagePixels;
    int64_t footagePixelsCap = 0;
};

// The calling thread's block, created on first use and freed when the thread ends.
ThreadScratch& CurrentThreadScratch();

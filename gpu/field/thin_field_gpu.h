// The thin-feature refinement of the GPU dome: on thin parts of the shape
// (strokes, spikes, narrow bridges, the material beside a narrow groove) the
// dome's single blur radius flattens the dome into a low plateau, so there the
// dome is replaced by a blend of the sharp field blurred with smaller radii,
// chosen per pixel from a local target radius. Runs on the device, on
// image-sized planes.
#pragma once

#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// Refines the dome state->fieldBuffer (w x h) from the sharp field
// state->fieldCopy. br is the dome radius in pixels of these planes; unit is
// how many of them one length of the refinement spans (the boxes, steps,
// smallest radius and levels of the processor's refinement, in samples of
// its transform: the frame's pixel scale over the processor's supersampling
// factor), so the dome is the processor's sampled at this frame's pixels.
// old_mask is the frame's old-mask switch (max filter instead of the binary
// dilation, no border opening, no thin count). Never fails the field: on any
// failure the dome stays as it was.
void RunThinFieldStage(GpuDeviceState* state, CUstream stream, int32_t w, int32_t h, double unit, float br,
                       bool old_mask);


// The processor's pre-blurred shadow alpha on the device: the glass coverage
// at pixel corners, padded and blurred by three fractional box passes, made
// for the same plan as the processor's field builder makes it, so that the
// main kernel and the shadow plane read the drop shadow as the processor does.
#pragma once

#include <cstdint>

#include "fields/shadow_extent.h"
#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// 1 when shadowAlpha holds the plane of this glass (w x h, pitch in pixels)
// and plan (built now, or kept while the field, the shape, the glass size,
// the alpha threshold and the plan stay); 0 with shadowAlphaValid clear when
// it cannot be had.
int32_t BuildShadowAlpha(GpuDeviceState* state, CUstream stream, uint64_t glass, int32_t w, int32_t h,
                         int32_t pitch, const ShadowAlphaPlan& plan);

// The one-layer glass of a footage or composition layer: the alpha of the
// layer's source, rendered by the host and resampled onto the effect input's
// pixel grid through the layer's own transform.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// 1 with *out filled (pixels in this thread's footage buffer, valid until the
// next call on this thread) when the effect's own layer is a footage or
// composition layer whose source renders; 0 otherwise, leaving nothing to
// release and *out untouched. depth_code 2 gives 16-bit, 3 float, else 8-bit.
// A suite the host cannot supply throws MissingSuiteError.
int BuildFootageGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t depth_code,
                      PF_EffectWorld* out);

// The one-layer glass of a shape layer: the layer's own vector groups, read
// through the host's stream tree at the frame's composition time, placed by
// the layer's transform into the effect input's pixel grid and rasterised
// into coverage.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// 1 with *out filled (pixels in this thread's shape buffer, valid until the
// next shape or text build on this thread) when the effect's own layer is a
// shape layer with something to draw; 0 otherwise, leaving nothing to release
// and *out untouched. depth_code 2 gives 16-bit, 3 float, else 8-bit. Only
// the template's header is used. A suite the host cannot supply throws
// MissingSuiteError, after every stream opened was disposed.
int BuildShapeGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t depth_code,
                    PF_EffectWorld* out);

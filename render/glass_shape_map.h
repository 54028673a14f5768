// The glass shape layer resampled into the effect layer's pixel grid when the
// two layers are scaled or rotated against each other.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// Glass maps larger than this many pixels are not made.
inline constexpr int64_t kGlassMapMaxPixels = 5529600;

// Whether the steps of one pixel in x, (a, b), and in y, (c, d), are the
// identity within 0.004, bounds included (unlike LinearMapIsIdentity).
bool StepsAreIdentityInclusive(double a, double b, double c, double d);

// Fills the calling thread's glass map cache with a w x h world at the origin:
// coverage and colour of the source world seen through the layer mapping.
// False when the mapping is an offset only (the caller uses the layer with its
// whole-pixel offset) or anything fails. The world stays valid until the next
// call on this thread.
bool MapGlassShapeLayer(const PF_InData* in_data, const PF_EffectWorld* source, int32_t source_format,
                        int32_t w, int32_t h, int32_t origin_x, int32_t origin_y,
                        PF_EffectWorld** out);

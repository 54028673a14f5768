// A host world as the packed float4 image the GPU uploads: blue, green, red,
// alpha per pixel, rows without padding.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// Writes width x height x 16 bytes at destination from a world of code 0
// (ARGB 8-bit, /255), 2 (ARGB 16-bit, /32768) or 3 (ARGB float, copied),
// reading rows at the world's rowbytes. Returns 1; 0 without writing for any
// other code, a missing world, pixels or destination, or an empty size.
int32_t WorldToFloatBGRA(const PF_EffectWorld* world, int32_t code, float* destination);

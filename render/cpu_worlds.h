// The small world utilities of the CPU path: the pixel layout of a world, the
// temporary 8-bit ARGB worlds of the BGRA route and the byte-swapping copy
// between ARGB and BGRA.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// Worlds above this many pixels are refused rather than allocated.
inline constexpr int64_t kMaxTemporaryWorldPixels = 24000000;

// PixelFormatCode of a world: 4 for a null world, no pixels or an empty size,
// else by the host's pixel format (4 for any other format or a failing query).
// A world that is one of the calling thread's cached worlds answers from its
// cache, as the host did not make it.
int32_t WorldPixelClass(const PF_InData* in_data, const PF_OutData* out_data, const PF_EffectWorld* world);

// A width x height 8-bit ARGB world in *world, reused when *allocated is set
// and the cached size matches. 516 for a size not above 0, 4 above the pixel
// limit, else the host's error.
PF_Err EnsureCachedWorld(const PF_InData* in_data, const PF_OutData* out_data, PF_EffectWorld* world,
                         bool* allocated, int32_t* cachedWidth, int32_t* cachedHeight, int32_t width,
                         int32_t height, bool clear);

// Disposes a world EnsureCachedWorld made and zeroes its record.
void ReleaseCachedWorld(const PF_InData* in_data, const PF_OutData* out_data, PF_EffectWorld* world,
                        bool* allocated);

// Copies the overlap of two 8-bit worlds with each pixel's bytes reversed
// (ARGB to BGRA and back); the rest of each copied destination row is zeroed.
void CopyWorldSwapBytes(const PF_EffectWorld* source, PF_EffectWorld* destination);

// The one-layer glass of a text layer: the glyph outlines the host gives for
// the frame's layer time, taken as composition coordinates, filled and
// stroked as the layer's text is formatted (the last format the idle hook's
// probe learned; filled and unstroked until it has answered) and rasterised
// into coverage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pf_effect.h"

// What one build reads at most, so that a host claiming absurd counts costs
// bounded time and memory: outlines beyond the first 65536 are not asked
// for, and once the outlines read so far hold 2^20 flattened points the rest
// are left out. (A free path's segments are bounded by kMaxPathSegments.)
inline constexpr A_long kMaxTextOutlines = 65536;
inline constexpr size_t kMaxTextPoints = size_t{1} << 20;

// 1 with *out filled (pixels in this thread's shape buffer, valid until the
// next shape or text build on this thread) when the effect's own layer is a
// text layer with an outline to draw; 0 otherwise, leaving nothing to release
// and *out untouched. depth_code 2 gives 16-bit, 3 float, else 8-bit. Only
// the template's header is used. An outline with a point that is not finite,
// or one that its map takes beyond the doubles, is left out. A suite the host
// cannot supply throws MissingSuiteError, after the outlines were disposed.
int BuildTextGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t depth_code,
                   PF_EffectWorld* out);

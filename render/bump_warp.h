// The Bump Layer resampled onto the glass world's pixel grid (96 pixels larger
// on every side) when it is more than an offset of the output.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

inline constexpr int32_t kWarpMargin = 96;             // per side
inline constexpr int64_t kWarpMaxPixels = 921600;      // of the grown size

// Fills the calling thread's warp cache; the world is opaque with the bump
// layer's colour. False when the bump layer is only offset, too large, or
// anything fails (the caller then uses the bump world with its offsets).
bool WarpLayerToOutput(const PF_InData* in_data, const PF_EffectWorld* bump, int32_t bump_format,
                       const PF_EffectWorld* glass, const PF_EffectWorld* output,
                       PF_EffectWorld** out);

// Renders a layer of the effect's composition, with its effects, into a new
// 8-bit ARGB world the caller owns (disposed through the PF World Suite).
#pragma once

#include "platform/pf_effect.h"
#include "platform/aegp_api.h"

// With the upstream flag, renders only what lies above the layer's link
// effect when it has one (*upstream_used = 1). Returns 0, 516 without
// in_data, basic suite, world or layer id, 13 (with the missing-suite message)
// without the PF World Suite, 512 for every other failure; on failure *world
// is zeroed.
PF_Err RenderLayerToWorld(const PF_InData* in_data, PF_OutData* out_data, AEGP_LayerIDVal layer_id,
                          PF_EffectWorld* world, bool upstream, int32_t* upstream_used);

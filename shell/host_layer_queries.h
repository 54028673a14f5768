// Read-only questions about the effect's own layer, asked through AEGP.
#pragma once

#include "platform/aegp_api.h"

// Registers the plug-in with AEGP once per process and gives its id.
PF_Err EnsureAegpPluginId(const PF_InData* in_data, AEGP_PluginID* out_id);

// The id cached by EnsureAegpPluginId, 0 before a registration succeeded.
AEGP_PluginID CachedAegpPluginId();

AEGP_LayerIDVal GetOwnLayerId(const PF_InData* in_data);
bool GetOwnCompAndLayerIds(const PF_InData* in_data, AEGP_ItemIDVal* out_comp_item_id,
                           AEGP_LayerIDVal* out_layer_id);
bool IsAdjustmentLayer(const PF_InData* in_data);

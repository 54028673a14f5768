/*
 * Checks that a build has its inputs, then fetches the plug-in id, the effect's layer and the
 * layer's type, each step relying on the one before.
 */
#include "shapes/own_layer.h"

#include "shell/host_layer_queries.h"

bool CanStartLayerBuild(const PF_InData* in_data, const PF_EffectWorld* templ, const PF_EffectWorld* out) {
    return in_data != nullptr && in_data->pica_basicP != nullptr && templ != nullptr && out != nullptr &&
           templ->width >= 1 && templ->height >= 1;
}

bool ReadOwnLayer(const PF_InData* in_data, AEGP_SuiteHandler& suites, OwnLayer* own) {
    // Fields may already be filled when a later step fails.
    if (EnsureAegpPluginId(in_data, &own->pluginId) != PF_Err_NONE) return false;
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &own->layer) != 0 ||
        own->layer == nullptr)
        return false;
    return suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerObjectType(own->layer, &own->type) == 0;
}

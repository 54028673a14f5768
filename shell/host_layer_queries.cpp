/*
 * Answers questions about the effect's own layer by walking the host's handles: from effect
 * reference to layer, from layer to composition, and from there to ids, flags or another layer.
 * EnsureAegpPluginId registers with AEGP under a lock and caches the id in two atomics, which
 * later calls read without locking. The other queries keep no state and ask the host afresh.
 * Failures come back as null, 0 or false, so callers cannot tell a host error from a missing
 * layer.
 */
#include "shell/host_layer_queries.h"

#include <atomic>
#include <cstring>

#include "platform/suite_handler.h"
#include "shell/srw_guard.h"

namespace {

// Taken only for registering; readers of an id that is already published never wait on it.
SRWLOCK g_aegpLock = SRWLOCK_INIT;
// Means nothing until g_aegpRegistered is true, so the flag is read first.
std::atomic<AEGP_PluginID> g_aegpPluginId{0};
std::atomic<bool> g_aegpRegistered{false};

// The effect's own layer, or null when the host cannot say.
AEGP_LayerH OwnLayer(const PF_InData* in_data, AEGP_SuiteHandler& suites) {
    AEGP_LayerH layer = nullptr;
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != 0)
        return nullptr;
    return layer;
}

bool HasBasicSuite(const PF_InData* in_data) {
    return in_data != nullptr && in_data->pica_basicP != nullptr;
}

}  // namespace

// A failed registration returns the host's error, leaves *out_id untouched and the flag unset, so
// the next call tries again.
PF_Err EnsureAegpPluginId(const PF_InData* in_data, AEGP_PluginID* out_id) {
    if (!HasBasicSuite(in_data) || out_id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The acquire pairs with the release store below: a thread that sees the flag also sees the
    // id.
    if (g_aegpRegistered.load(std::memory_order_acquire)) {
        *out_id = g_aegpPluginId.load(std::memory_order_relaxed);
        return PF_Err_NONE;
    }
    SrwExclusiveGuard guard(&g_aegpLock);
    // Checked again under the lock, since another thread may have registered while this one
    // waited. Relaxed is enough here because the lock orders the accesses.
    if (!g_aegpRegistered.load(std::memory_order_relaxed)) {
        AEGP_SuiteHandler suites(in_data->pica_basicP);
        AEGP_PluginID id = 0;
        const A_Err err =
            suites.Get<AEGP_UtilitySuite13>()->AEGP_RegisterWithAEGP(nullptr, "Vorel", &id);
        if (err != 0) return err;
        // The id is visible before the flag that publishes it.
        g_aegpPluginId.store(id, std::memory_order_relaxed);
        g_aegpRegistered.store(true, std::memory_order_release);
    }
    *out_id = g_aegpPluginId.load(std::memory_order_relaxed);
    return PF_Err_NONE;
}

// Never registers and needs no in_data; a 0 tells the caller that no id is available yet.
AEGP_PluginID CachedAegpPluginId() {
    return g_aegpRegistered.load(std::memory_order_acquire)
               ? g_aegpPluginId.load(std::memory_order_relaxed)
               : 0;
}

// Gives 0 when the layer is unknown, which IsOtherLayer relies on.
AEGP_LayerIDVal GetOwnLayerId(const PF_InData* in_data) {
    if (!HasBasicSuite(in_data)) return 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = OwnLayer(in_data, suites);
    const auto* ls = suites.Get<AEGP_LayerSuite15>();
    AEGP_LayerIDVal id = 0;
    if (layer == nullptr || ls->AEGP_GetLayerID(layer, &id) != 0) return 0;
    return id;
}

bool GetOwnCompAndLayerIds(const PF_InData* in_data, AEGP_ItemIDVal* out_comp_item_id,
                           AEGP_LayerIDVal* out_layer_id) {
    // Cleared before the first check, so each early return leaves zeros in the outputs that were
    // given.
    if (out_comp_item_id != nullptr) *out_comp_item_id = 0;
    if (out_layer_id != nullptr) *out_layer_id = 0;
    AEGP_PluginID plugin = 0;
    // The plug-in id is not used below, but a successful call also proves that in_data and its
    // basic suite are there for the suite handler.
    if (out_comp_item_id == nullptr || out_layer_id == nullptr ||
        EnsureAegpPluginId(in_data, &plugin) != 0)
        return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = OwnLayer(in_data, suites);
    const auto* ls = suites.Get<AEGP_LayerSuite15>();
    const auto* cs = suites.Get<AEGP_CompSuite25>();
    const auto* is = suites.Get<AEGP_ItemSuite14>();
    if (layer == nullptr) return false;
    AEGP_LayerIDVal layerId = 0;
    AEGP_CompH comp = nullptr;
    AEGP_ItemH item = nullptr;
    AEGP_ItemIDVal itemId = 0;
    // The order is fixed: the layer gives the composition, the composition its item, and the item
    // its id. A failure or a null handle stops the chain before the next call would use it.
    if (ls->AEGP_GetLayerID(layer, &layerId) != 0 || ls->AEGP_GetLayerParentComp(layer, &comp) != 0 ||
        comp == nullptr || cs->AEGP_GetItemFromComp(comp, &item) != 0 || item == nullptr ||
        is->AEGP_GetItemID(item, &itemId) != 0)
        return false;
    *out_comp_item_id = itemId;
    *out_layer_id = layerId;
    return itemId != 0 && layerId != 0;
}

// False also covers the case where the host could not answer, so it does not prove an ordinary
// layer.
bool IsAdjustmentLayer(const PF_InData* in_data) {
    if (!HasBasicSuite(in_data)) return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = OwnLayer(in_data, suites);
    const auto* ls = suites.Get<AEGP_LayerSuite15>();
    AEGP_LayerFlags flags = 0;
    if (layer == nullptr || ls->AEGP_GetLayerFlags(layer, &flags) != 0) return false;
    return (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0;
}

// Without out_comp the composition is not asked for and cannot cause a failure. With it, a missing
// composition makes the result null even though the layer itself was found.
AEGP_LayerH OwnLayerAndComp(const PF_InData* in_data, AEGP_SuiteHandler& suites,
                            AEGP_CompH* out_comp) {
    if (out_comp != nullptr) *out_comp = nullptr;
    const AEGP_LayerH own = OwnLayer(in_data, suites);
    if (own == nullptr || out_comp == nullptr) return own;
    AEGP_CompH comp = nullptr;
    if (suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerParentComp(own, &comp) != 0 ||
        comp == nullptr)
        return nullptr;
    *out_comp = comp;
    return own;
}

// out_own is set before the search, so a caller can still have its own layer when the id is not
// found. It is null when the own layer or its composition could not be had.
AEGP_LayerH FindLayerInOwnComp(const PF_InData* in_data, AEGP_SuiteHandler& suites,
                               AEGP_LayerIDVal layer_id, AEGP_LayerH* out_own) {
    AEGP_CompH comp = nullptr;
    const AEGP_LayerH own = OwnLayerAndComp(in_data, suites, &comp);
    if (out_own != nullptr) *out_own = own;
    AEGP_LayerH layer = nullptr;
    if (own == nullptr ||
        suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFromLayerID(comp, layer_id, &layer) != 0)
        return nullptr;
    return layer;
}

// Does not check in_data, so the caller must have done so.
bool CurrentCompTime(const PF_InData* in_data, AEGP_SuiteHandler& suites, A_Time* out) {
    return suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_ConvertEffectToCompTime(
               in_data->effect_ref, in_data->current_time, in_data->time_scale, out) == 0;
}

bool EffectMatchName(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect, EffectMatchNameText& name) {
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    AEGP_InstalledEffectKey key = 0;
    // name is a reference to an array, so sizeof covers the whole text; with a plain pointer it
    // would clear only the pointer's size.
    std::memset(name, 0, sizeof name);
    return effects->AEGP_GetInstalledKeyFromLayerEffect(effect, &key) == 0 && key != 0 &&
           effects->AEGP_GetEffectMatchName(key, name) == 0;
}

bool EffectHasMatchName(AEGP_SuiteHandler& suites, AEGP_EffectRefH effect, const char* match_name) {
    EffectMatchNameText name;
    // The text is compared only after the host supplied it; a failed query counts as no match.
    return EffectMatchName(suites, effect, name) &&
           std::strncmp(name, match_name, AEGP_MAX_EFFECT_MATCH_NAME_SIZE) == 0;
}

#include "setup/pair_operations.h"

#include <vector>

#include "platform/suite_handler.h"
#include "setup/idle_steps.h"
#include "setup/request_queues.h"
#include "setup/solid_name.h"
#include "shapes/single_layer_check.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"
#include "shell/param_index.h"
#include "shell/srw_guard.h"

namespace {

// The layer with this id in the composition with this item id, or null.
AEGP_LayerH FindLayer(IdleSteps& s, int32_t comp_item_id, int32_t layer_id, AEGP_CompH* out_comp = nullptr) {
    const AEGP_CompH comp = FindCompByItemId(s, comp_item_id);
    AEGP_LayerH layer = nullptr;
    if (comp == nullptr ||
        s.suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFromLayerID(comp, layer_id, &layer) != 0)
        return nullptr;
    if (out_comp != nullptr) *out_comp = comp;
    return layer;
}

// Takes a request slot; the request is usable when it has a code, the hook
// can reach the host and both ids are set. The slot is empty afterwards
// either way.
bool TakeUsable(LayerRequest GlassRequestQueues::*slot, const SPBasicSuite* basic, LayerRequest* out) {
    *out = TakeLayerRequest(slot);
    return out->code != 0 && basic != nullptr && CachedAegpPluginId() != 0 && out->compItemId != 0 &&
           out->layerId != 0;
}

// The adjustment layer of the host's pair: the first layer, from the top,
// whose first-found glass names the host in parameter 90. A glass that names
// its own layer is no pair: taking it would delete the host itself.
AEGP_LayerH FindPairAdjustmentLayer(IdleSteps& s, AEGP_CompH comp, AEGP_LayerH host, AEGP_LayerIDVal host_id) {
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (layers->AEGP_GetCompNumLayers(comp, &count) != 0 || count <= 0) return nullptr;
    for (A_long i = 0; i < count; ++i) {
        AEGP_LayerH layer = nullptr;
        if (layers->AEGP_GetCompLayerByIndex(comp, i, &layer) != 0 || layer == nullptr) continue;
        AEGP_LayerIDVal id = 0;
        if (layers->AEGP_GetLayerID(layer, &id) != 0 || id == host_id || layer == host) continue;
        A_long fxCount = 0;
        if (effects->AEGP_GetLayerNumEffects(layer, &fxCount) != 0) continue;
        for (A_long e = 0; e < fxCount; ++e) {
            EffectRefScope effect{s, nullptr};
            if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, e, &effect.held) != 0 || effect.held == nullptr ||
                !EffectHasMatchName(s.suites, effect.held, kAdjustmentMatchName))
                continue;
            AEGP_LayerIDVal named = 0;
            if (ReadEffectLayerId(s, effect.held, ParamGlassShapeLayerAdjLayer, &named) && named == host_id)
                return layer;
        }
    }
    return nullptr;
}

void DuplicatePair(IdleSteps& s, AEGP_LayerH host, AEGP_LayerH adjustment) {
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    UndoGroupScope group(s.suites, "Vorel: Duplicate glass");
    AEGP_LayerH hostCopy = nullptr, adjustmentCopy = nullptr;
    AEGP_LayerIDVal copyId = 0;
    if (layers->AEGP_DuplicateLayer(host, &hostCopy) != 0 || hostCopy == nullptr ||
        layers->AEGP_DuplicateLayer(adjustment, &adjustmentCopy) != 0 || adjustmentCopy == nullptr ||
        layers->AEGP_GetLayerID(hostCopy, &copyId) != 0 || copyId == 0)
        return;
    {
        EffectRefScope glass{s, FindAdjustmentEffect(s, adjustmentCopy)};
        WriteEffectLayerId(s, glass.held, ParamGlassShapeLayerAdjLayer, copyId);
    }
    const std::vector<A_UTF16Char> hostName = ReadLayerName(s, hostCopy);
    if (hostName.empty()) return;  // the copy keeps the name the host gave it
    A_UTF16Char name[kSolidNameMaxUnits + 1];
    AdjustmentSolidName(hostName.data(), static_cast<int>(hostName.size()), name);
    layers->AEGP_SetLayerName(adjustmentCopy, name);
}

// The host shows itself again (one link effect, the last, goes) and the
// adjustment solid the pair was built with is deleted, undoably.
void RemovePair(IdleSteps& s, AEGP_LayerH host, AEGP_LayerH adjustment) {
    UndoGroupScope group(s.suites, "Vorel: Remove glass");
    RestoreZeroOpacity(s, host, kTimeZero);
    DeleteLastEffect(s, host, kLinkMatchName);
    s.suites.Get<AEGP_LayerSuite15>()->AEGP_DeleteLayer(adjustment);
}

bool AnyParameter(PF_ParamIndex) { return true; }

// The merged glass has no separate shape layer and keeps the one-layer mark.
void MergedValue(PF_ParamIndex index, AEGP_StreamVal2& value) {
    if (index == ParamGlassShapeLayerAdjLayer) value.layer_id = 0;
    if (index == ParamSLAuto) value.one_d = 1.0;
}

// An adjustment layer that lost its glass effect would hide nothing and
// darken nothing, but it makes the layer's own content vanish: the switch
// goes off. Gives whether the layer still exists (false: forget it).
bool RepairOneLayerGlass(IdleSteps& s, int32_t comp_item_id, int32_t layer_id) {
    AEGP_LayerH layer = FindLayer(s, comp_item_id, layer_id);
    if (layer == nullptr) return false;
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    AEGP_LayerFlags flags = 0;
    if (layers->AEGP_GetLayerFlags(layer, &flags) != 0 || (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) == 0)
        return true;
    {
        EffectRefScope glass{s, FindAdjustmentEffect(s, layer)};
        if (glass.held != nullptr) return true;
    }
    A_Err err = 0;
    {
        UndoGroupScope group(s.suites, "Vorel: restore layer");
        err = layers->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_ADJUSTMENT_LAYER, 0);
    }
    SingleLayerTrace("RESTORE: item=%d host=%d adjustment flag off err=%d", comp_item_id, layer_id,
                     static_cast<int>(err));
    return false;
}

}  // namespace

void WatchLayerInProject(IdleSteps& s, int32_t comp_item_id, int32_t layer_id) {
    ForgetWatchedOfOtherProject(s);
    WatchLayer(comp_item_id, layer_id);
}

void ForgetWatchedOfOtherProject(IdleSteps& s) {
    AEGP_ProjectH project = nullptr;
    if (s.suites.Get<AEGP_ProjSuite9>()->AEGP_GetProjectByIndex(0, &project) != 0) return;
    if (project != g_glassRequests.watchedProject) g_glassRequests.watched.count = 0;
    g_glassRequests.watchedProject = project;
}

void ApplyDuplicateOrRemoveGlass(const SPBasicSuite* basic) {
    LayerRequest request{};
    if (!TakeUsable(&GlassRequestQueues::linkAction, basic, &request)) return;
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, CachedAegpPluginId()};
    AEGP_CompH comp = nullptr;
    AEGP_LayerH host = FindLayer(s, request.compItemId, request.layerId, &comp);
    if (host == nullptr) return;
    AEGP_LayerH adjustment = FindPairAdjustmentLayer(s, comp, host, request.layerId);
    if (adjustment == nullptr) return;
    switch (request.code) {
        case LinkAction_Duplicate:
            DuplicatePair(s, host, adjustment);
            break;
        case LinkAction_Remove:
            RemovePair(s, host, adjustment);
            break;
        default:
            break;
    }
}

void ApplySplitRequest(const SPBasicSuite* basic) {
    LayerRequest request{};
    if (!TakeUsable(&GlassRequestQueues::split, basic, &request)) return;
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, CachedAegpPluginId()};
    AEGP_LayerH layer = FindLayer(s, request.compItemId, request.layerId);
    if (layer == nullptr) return;
    // The mark on every glass effect of the layer asks the drain for a pair;
    // written outside any undo group.
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (effects->AEGP_GetLayerNumEffects(layer, &count) == 0)
        for (A_long i = 0; i < count; ++i) {
            EffectRefScope effect{s, nullptr};
            if (effects->AEGP_GetLayerEffectByIndex(s.plugin, layer, i, &effect.held) == 0 && effect.held != nullptr &&
                EffectHasMatchName(suites, effect.held, kAdjustmentMatchName))
                WriteEffectNumber(s, effect.held, ParamSLAuto, 1.0);
        }
    g_glassRequests.pendingSplitHost = {request.compItemId, request.layerId};
    SingleLayerTrace("SPLIT: queued host=%d", request.layerId);
    AppendAutoSetup(request.compItemId, request.layerId);
}

void ApplyMergeIntoOneLayer(const SPBasicSuite* basic) {
    LayerRequest request{};
    if (!TakeUsable(&GlassRequestQueues::merge, basic, &request)) return;
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, CachedAegpPluginId()};
    const auto* layers = suites.Get<AEGP_LayerSuite15>();
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    AEGP_CompH comp = nullptr;
    AEGP_LayerH solid = FindLayer(s, request.compItemId, request.layerId, &comp);
    if (solid == nullptr) return;
    EffectRefScope solidGlass{s, FindAdjustmentEffect(s, solid)};
    if (solidGlass.held == nullptr) return;

    AEGP_LayerIDVal glassId = 0;
    if (!ReadEffectLayerId(s, solidGlass.held, ParamGlassShapeLayerAdjLayer, &glassId)) glassId = 0;
    AEGP_LayerH host = nullptr;
    // A glass naming its own layer is a one-layer glass: deleting the "solid"
    // would delete the glass itself.
    if (glassId == 0 || glassId == request.layerId ||
        layers->AEGP_GetLayerFromLayerID(comp, glassId, &host) != 0 || host == nullptr) {
        SingleLayerTrace("MERGE: no shape layer (already single?)");
        return;
    }
    SingleLayerWhy why = SingleLayerWhy_Eligible;
    if (CheckSingleLayerGlass(suites, s.plugin, host, &why) == 0) {
        SingleLayerTrace("MERGE: shape not readable (why=%d) -> keep pair", static_cast<int>(why));
        return;
    }
    const AEGP_InstalledEffectKey key = FindInstalledEffectKey(s, kAdjustmentMatchName);
    if (key == 0) return;

    UndoGroupScope group(suites, "Vorel: Merge into one layer");
    {
        EffectRefScope merged{s, nullptr};
        if (effects->AEGP_ApplyEffect(s.plugin, host, key, &merged.held) != 0 || merged.held == nullptr) {
            merged.held = nullptr;
            SingleLayerTrace("MERGE: apply failed");
            return;
        }
        CopyEffectValues(s, solidGlass.held, merged.held, AnyParameter, MergedValue);
    }
    while (DeleteLastEffect(s, host, kLinkMatchName)) {
    }
    layers->AEGP_SetLayerFlag(host, AEGP_LayerFlag_VIDEO_ACTIVE, 1);
    layers->AEGP_SetLayerFlag(host, AEGP_LayerFlag_ADJUSTMENT_LAYER, 1);
    // A host the pair hid by a zero opacity would make the merged glass vanish.
    RestoreZeroOpacity(s, host, kTimeZero);
    WatchLayerInProject(s, request.compItemId, glassId);
    effects->AEGP_DisposeEffect(solidGlass.held);
    solidGlass.held = nullptr;
    layers->AEGP_DeleteLayer(solid);
    SingleLayerTrace("MERGE: done");
}

void RestoreSingleLayerFlags(const SPBasicSuite* basic) {
    if (basic == nullptr || CachedAegpPluginId() == 0) return;
    SetdownRequest setdown{};
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        setdown = g_glassRequests.setdown;
    }
    if (g_glassRequests.watched.count == 0 && setdown.pending == 0) return;
    const double now = NowMs();
    if (now - g_glassRequests.lastFlagPassMs < 500) return;
    g_glassRequests.lastFlagPassMs = now;
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        g_glassRequests.setdown = {};
    }
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, CachedAegpPluginId()};
    AEGP_ProjectH project = nullptr;
    if (suites.Get<AEGP_ProjSuite9>()->AEGP_GetProjectByIndex(0, &project) != 0) return;
    ForgetWatchedOfOtherProject(s);
    WatchedLayerList& w = g_glassRequests.watched;
    for (int i = 0; i < w.count;) {
        const WatchedLayer entry = w.entries[i];
        if (RepairOneLayerGlass(s, entry.compItemId, entry.layerId)) {
            ++i;
            continue;
        }
        UnwatchLayer(entry.compItemId, entry.layerId);  // the last entry moves here: visit it next
    }
    // The glass whose setdown asked for this pass, also when it was never
    // watched here (a reopened project, an undone split, a full list).
    if (setdown.pending != 0 && setdown.compItemId != 0 && setdown.layerId != 0)
        RepairOneLayerGlass(s, setdown.compItemId, setdown.layerId);
}

// One idle tick of the layer setup: the gates, then the queued work in order.
#include "platform/suite_handler.h"
#include "setup/auto_setup.h"
#include "setup/idle_steps.h"
#include "setup/pair_operations.h"
#include "setup/shape_layer_upkeep.h"
#include "setup/request_queues.h"
#include "shapes/text_format_probe.h"
#include "shell/host_layer_queries.h"
#include "shell/process_flags.h"
#include "shell/srw_guard.h"

namespace {

// "Open Vorel controls": the glass's layer becomes the selection of its
// composition. Not an edit of the project, so no undo group.
void ApplySelectRequest(const SPBasicSuite* basic) {
    const LayerRequest request = TakeLayerRequest(&GlassRequestQueues::select);
    const AEGP_PluginID plugin = CachedAegpPluginId();
    if (request.code == 0 || request.compItemId == 0 || request.layerId == 0 || basic == nullptr || plugin == 0)
        return;
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, plugin};
    const AEGP_CompH comp = FindCompByItemId(s, request.compItemId);
    AEGP_LayerH layer = nullptr;
    if (comp == nullptr ||
        suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFromLayerID(comp, request.layerId, &layer) != 0 ||
        layer == nullptr)
        return;
    const auto* collections = suites.Get<AEGP_CollectionSuite2>();
    AEGP_Collection2H collection = nullptr;
    if (collections->AEGP_NewCollection(plugin, &collection) != 0 || collection == nullptr) return;
    AEGP_CollectionItemV2 item{};
    item.type = AEGP_CollectionItemType_LAYER;
    item.u.layer.layerH = layer;
    // The collection is given back however the selection ends.
    struct CollectionScope {
        const AEGP_CollectionSuite2* suite;
        AEGP_Collection2H held;
        ~CollectionScope() { suite->AEGP_DisposeCollection(held); }
    } keep{collections, collection};
    if (collections->AEGP_CollectionPushBack(collection, &item) == 0)
        suites.Get<AEGP_CompSuite25>()->AEGP_SetSelection(comp, collection);
}

void RunTick() {
    const SPBasicSuite* requested = CurrentBasicSuite();
    ApplyDuplicateOrRemoveGlass(requested);
    ApplySplitRequest(requested);
    ApplyMergeIntoOneLayer(requested);
    RestoreSingleLayerFlags(requested);
    ProbeTextFormat();
    ApplySelectRequest(CurrentBasicSuite());
    AutoSetupQueue snapshot{};
    const SPBasicSuite* basic = nullptr;
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        snapshot = g_glassRequests.autoSetup;
        g_glassRequests.autoSetup.count = 0;
        basic = g_glassRequests.basicSuite;
    }
    if (basic == nullptr) return;  // nothing to reach the host with: the snapshot is dropped
    RestoreDuplicatedShapeLayers(basic);
    if (snapshot.count > 0) DrainAutoSetupQueue(basic, snapshot);
}

}  // namespace

A_Err LayerSetupIdleHook(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*) {
    if (g_shuttingDown.load() != 0) return 0;
    // Every tick that follows a smart render is left alone, so project edits
    // never interleave with a frame the host is still producing.
    if (g_renderSinceIdle.exchange(0) != 0) return 0;
    try {
        RunTick();
    } catch (...) {
        // A host suite that went missing ends the tick; the hook itself never
        // fails, and every undo group it opened was closed on the way out.
    }
    return 0;
}

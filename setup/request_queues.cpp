/*
 * Holds the process-wide state through which effect commands hand work to the idle hook. Commands
 * store a request or queue a layer while holding the lock, and the hook later takes it out under
 * the same lock. Helpers ending in Locked expect the caller to hold that lock already; an SRW lock
 * is not recursive, so they must not take it again. The watch list functions take no lock and
 * belong to the idle hook's thread.
 */
#include "setup/request_queues.h"

#include "platform/suite_handler.h"
#include "shell/host_layer_queries.h"
#include "shell/process_flags.h"
#include "shell/srw_guard.h"

// The values follow the member order of the struct, so a new member needs its value at the same
// place here. The -1e12 lets the first flag pass through its 500 ms gate, and -1 equals no real
// layer count, so the first look at a composition counts as a change.
GlassRequestQueues g_glassRequests = {SRWLOCK_INIT, nullptr, 0, {}, {}, {}, {}, {}, {}, {}, {}, nullptr, -1e12, {}, 0, nullptr, -1, {}};

namespace {

// With the queue lock held: register the hook unless that was done. A failed
// registration is tried again by the next request.
void RegisterHookLocked(const SPBasicSuite* basic, AEGP_PluginID plugin_id) {
    if (g_glassRequests.hookRegistered != 0) return;
    AEGP_SuiteHandler suites(basic);
    if (suites.Get<AEGP_RegisterSuite6>()->AEGP_RegisterIdleHook(plugin_id, LayerSetupIdleHook,
                                                                 nullptr) == 0)
        g_glassRequests.hookRegistered = 1;
}

// The same layer id in another composition is another layer.
bool IsQueuedLocked(int32_t compItemId, int32_t layerId) {
    const AutoSetupQueue& q = g_glassRequests.autoSetup;
    for (int i = 0; i < q.count; ++i)
        if (q.entries[i].layerId == layerId && q.entries[i].compItemId == compItemId) return true;
    return false;
}

// A 33rd layer is dropped.
void AppendLocked(int32_t compItemId, int32_t layerId) {
    AutoSetupQueue& q = g_glassRequests.autoSetup;
    // The entry's members are layer first, composition second, the reverse of the parameters. Both
    // are int32_t, so a swap would compile unnoticed.
    if (q.count < kAutoSetupCapacity) q.entries[q.count++] = {layerId, compItemId};
}

}  // namespace

void StoreLayerRequest(LayerRequest GlassRequestQueues::*slot, const LayerRequest& request) {
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    g_glassRequests.*slot = request;
}

LayerRequest TakeLayerRequest(LayerRequest GlassRequestQueues::*slot) {
    // Copying and emptying happen under one hold of the lock, so a request stored by another
    // thread is either taken whole or left for the next tick.
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    const LayerRequest taken = g_glassRequests.*slot;
    g_glassRequests.*slot = {};
    return taken;
}

const SPBasicSuite* CurrentBasicSuite() {
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    return g_glassRequests.basicSuite;
}

void EnsureIdleHookRegistered(const PF_InData* in_data, AEGP_PluginID plugin_id) {
    if (in_data == nullptr || in_data->pica_basicP == nullptr || plugin_id == 0) return;
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    // Refreshed on each call, also when the hook is registered already.
    g_glassRequests.basicSuite = in_data->pica_basicP;
    RegisterHookLocked(in_data->pica_basicP, plugin_id);
}

void QueueAutoSetup(const PF_InData* in_data) {
    if (in_data == nullptr || in_data->pica_basicP == nullptr) return;
    if (g_shuttingDown.load() != 0 || IsAdjustmentLayer(in_data)) return;
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return;
    // Only the layer id is tested for 0 here: the drain looks the comp up again.
    AEGP_ItemIDVal compItemId = 0;
    AEGP_LayerIDVal layerId = 0;
    GetOwnCompAndLayerIds(in_data, &compItemId, &layerId);
    if (layerId == 0) return;

    SrwExclusiveGuard guard(&g_glassRequests.lock);
    g_glassRequests.basicSuite = in_data->pica_basicP;
    if (IsQueuedLocked(compItemId, layerId)) return;
    AppendLocked(compItemId, layerId);
    RegisterHookLocked(in_data->pica_basicP, plugin);
}

void AppendAutoSetup(int32_t compItemId, int32_t layerId) {
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    if (!IsQueuedLocked(compItemId, layerId)) AppendLocked(compItemId, layerId);
}

void DropQueuedAutoSetups() {
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    // Resetting the count is enough, because readers stop at it. The request slots stay as they
    // are.
    g_glassRequests.autoSetup.count = 0;
}

void StartAfreshAfterSetdown() {
    // The exchange lets one caller per setdown do the reset; with the flag already clear, live
    // queues are left alone.
    if (g_shuttingDown.exchange(0) == 0) return;
    g_renderSinceIdle.store(0);
    SrwExclusiveGuard guard(&g_glassRequests.lock);
    GlassRequestQueues& q = g_glassRequests;
    q.basicSuite = nullptr;
    q.hookRegistered = 0;
    q.autoSetup = {};
    q.linkAction = q.split = q.merge = q.select = {};
    q.pendingSplitHost = {};
    q.setdown = {};
    q.watched = {};
    q.watchedProject = nullptr;
    q.lastFlagPassMs = -1e12;
    q.restored = {};
    q.restoreTicks = 0;
    q.lastScanComp = nullptr;
    q.lastScanLayerCount = -1;
    q.installedKeys = {};
}

void WatchLayer(int32_t compItemId, int32_t layerId) {
    WatchedLayerList& w = g_glassRequests.watched;
    if (IsWatchedLayer(compItemId, layerId)) return;
    if (w.count < kWatchedCapacity)
        w.entries[w.count++] = {compItemId, layerId};
    else
        w.entries[kWatchedCapacity - 1] = {compItemId, layerId};
}

void UnwatchLayer(int32_t compItemId, int32_t layerId) {
    WatchedLayerList& w = g_glassRequests.watched;
    for (int i = 0; i < w.count; ++i) {
        if (w.entries[i].compItemId == compItemId && w.entries[i].layerId == layerId) {
            // The last entry fills the gap, so order is not kept: removing index 0 of 3 moves
            // entry 2 to 0 and leaves a count of 2. A loop that unwatches must visit the same
            // index again.
            w.entries[i] = w.entries[w.count - 1];
            w.entries[--w.count] = {};
            return;
        }
    }
}

bool IsWatchedLayer(int32_t compItemId, int32_t layerId) {
    const WatchedLayerList& w = g_glassRequests.watched;
    for (int i = 0; i < w.count; ++i)
        if (w.entries[i].compItemId == compItemId && w.entries[i].layerId == layerId) return true;
    return false;
}

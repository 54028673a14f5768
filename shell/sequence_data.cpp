/*
 * Gives each effect instance a zeroed host handle for its record, locks that handle for one scope
 * at a time, and frees it at setdown. Before freeing, setdown may leave a request in
 * g_glassRequests, so that the idle hook can repair a layer once its effect is gone. It copies the
 * record under the lock and disposes of the handle after the lock's scope has ended. The calling
 * thread's cached worlds are released whether or not there was a handle.
 */
#include "shell/sequence_data.h"

#include <cstring>

#include "render/thread_world_cache.h"
#include "setup/request_queues.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/process_flags.h"
#include "shell/srw_guard.h"

SequenceDataLock::SequenceDataLock(const PF_InData* in_data) : in_data_(in_data) {
    if (in_data_ != nullptr && in_data_->sequence_data != nullptr && in_data_->utils != nullptr)
        data_ = static_cast<SequenceData*>(in_data_->utils->host_lock_handle(in_data_->sequence_data));
}

SequenceDataLock::~SequenceDataLock() {
    // The handle is read from in_data again, so in_data must outlive the lock and keep the same
    // sequence_data until here.
    if (data_ != nullptr) in_data_->utils->host_unlock_handle(in_data_->sequence_data);
}

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
    PF_Handle h = in_data->utils->host_new_handle(kSequenceDataBytes);
    if (h == nullptr) return PF_Err_OUT_OF_MEMORY;
    void* p = in_data->utils->host_lock_handle(h);
    if (p == nullptr) {
        in_data->utils->host_dispose_handle(h);
        return PF_Err_OUT_OF_MEMORY;
    }
    // Zeros mean layer ids not current and poolMark 0, so a fresh record by itself never leads to
    // a repair request.
    std::memset(p, 0, kSequenceDataBytes);
    in_data->utils->host_unlock_handle(h);
    out_data->sequence_data = h;
    return PF_Err_NONE;
}

namespace {

// Decides whether the idle hook must repair this instance's layer once its
// effect is gone, and stores that request.
void StoreRepairRequest(const PF_InData* in_data, const SequenceData& record) {
    AEGP_ItemIDVal itemId = 0;
    AEGP_LayerIDVal layerId = 0;
    const bool ok = GetOwnCompAndLayerIds(in_data, &itemId, &layerId);
    const bool listed = ok && IsWatchedLayer(itemId, layerId);
    SingleLayerTrace("SETDOWN: ids ok=%d item=%d host=%d listed=%d poolMark=%d", ok ? 1 : 0,
                     itemId, layerId, listed ? 1 : 0, record.poolMark);
    SetdownRequest target{};
    // Ids the host reports now win when that layer is watched. Otherwise the record's ids serve,
    // provided poolMark is 1 and neither id is 0.
    if (listed)
        target = {itemId, layerId, 1};
    else if (record.poolMark == 1 && record.hostItemId != 0 && record.hostLayerId != 0)
        target = {record.hostItemId, record.hostLayerId, 1};
    else
        return;
    {
        SrwExclusiveGuard guard(&g_glassRequests.lock);
        // There is one slot: a newer request replaces the one before it.
        g_glassRequests.setdown = target;
    }
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) == 0 && plugin != 0)
        EnsureIdleHookRegistered(in_data, plugin);
}

}  // namespace

PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data, bool repair) {
    if (in_data->sequence_data != nullptr) {
        {
            SequenceDataLock lock(in_data);
            if (lock.get() != nullptr && repair && g_shuttingDown.load() == 0) {
                const SequenceData record = *lock.get();
                // A host suite that went missing ends the repair, never the disposal.
                try {
                    StoreRepairRequest(in_data, record);
                } catch (...) {
                }
            }
        }
        in_data->utils->host_dispose_handle(in_data->sequence_data);
        in_data->sequence_data = nullptr;
        out_data->sequence_data = nullptr;
    }
    // The calling thread's cached worlds.
    ReleaseThreadCachedWorld();
    ReleaseWarpCache();
    return PF_Err_NONE;
}

// Deferred project edits: effect commands record requests here and the AEGP
// idle hook carries them out on a later tick, outside any render.
#pragma once

#include <cstdint>

#include "platform/aegp_api.h"
#include "platform/win32.h"

// One request slot; layers are named by ids, never by host handles.
struct LayerRequest {
    int32_t compItemId;
    int32_t layerId;
    int32_t code;  // 0 empty; 1 for split, merge and select; a LinkAction for the link slot
};

enum LinkAction : int32_t {
    LinkAction_Duplicate = 1,
    LinkAction_Remove = 2,
};

struct AutoSetupEntry {
    int32_t layerId;
    int32_t compItemId;
};

constexpr int kAutoSetupCapacity = 32;
struct AutoSetupQueue {
    AutoSetupEntry entries[kAutoSetupCapacity];
    int32_t count;
};

struct WatchedLayer {
    int32_t compItemId;
    int32_t layerId;
};
constexpr int kWatchedCapacity = 32;
struct WatchedLayerList {
    WatchedLayer entries[kWatchedCapacity];
    int32_t count;
};

// A one-layer glass whose effect instance went away: the idle hook turns its
// adjustment switch off once the glass effect is gone.
struct SetdownRequest {
    int32_t compItemId;
    int32_t layerId;
    int32_t pending;
};

// A layer named by its composition's item id and its id there: layer ids are
// unique only within one composition.
struct LayerKey {
    int32_t compItemId;
    int32_t layerId;
};

// Installed effect keys found by match name; 0 is never kept.
struct InstalledKeyCache {
    AEGP_InstalledEffectKey main;
    AEGP_InstalledEffectKey adjustment;
    AEGP_InstalledEffectKey link;
};

// Layer ids whose link effect the duplicate scan reset, oldest first.
constexpr int kRestoredCapacity = 32;
struct RestoredLayerRing {
    int32_t ids[kRestoredCapacity];
    int32_t count;
};

struct GlassRequestQueues {
    // Guards autoSetup, basicSuite, the request slots, the setdown request and
    // the hook registration: button commands write them on the host's
    // threads, the idle hook takes them on its own.
    SRWLOCK lock;
    const SPBasicSuite* basicSuite;     // from the latest request's in_data
    uint8_t hookRegistered;
    AutoSetupQueue autoSetup;
    LayerRequest linkAction;
    LayerRequest split;
    LayerRequest merge;
    LayerRequest select;
    // The idle hook's own state, used on its thread only.
    LayerKey pendingSplitHost;          // the one-layer glass being split (0, 0: none)
    SetdownRequest setdown;
    WatchedLayerList watched;
    AEGP_ProjectH watchedProject;       // the project the watched glasses belong to
    double lastFlagPassMs;              // the last pass over the watched glasses
    RestoredLayerRing restored;
    int32_t restoreTicks;               // ticks that reached the duplicate scan's gate
    AEGP_CompH lastScanComp;
    int32_t lastScanLayerCount;         // -1 before the first scan
    InstalledKeyCache installedKeys;
};

// The one instance of the process.
extern GlassRequestQueues g_glassRequests;

// Writes a request slot under the queue lock; a later request replaces an earlier one.
void StoreLayerRequest(LayerRequest GlassRequestQueues::*slot, const LayerRequest& request);
// Takes a request slot under the queue lock and empties it.
LayerRequest TakeLayerRequest(LayerRequest GlassRequestQueues::*slot);
// The basic suite of the latest request, read under the queue lock.
const SPBasicSuite* CurrentBasicSuite();

// Keeps the basic suite current and registers LayerSetupIdleHook once.
void EnsureIdleHookRegistered(const PF_InData* in_data, AEGP_PluginID plugin_id);

// Queues the effect's own layer for the automatic glass setup.
void QueueAutoSetup(const PF_InData* in_data);

void WatchLayer(int32_t compItemId, int32_t layerId);
void UnwatchLayer(int32_t compItemId, int32_t layerId);
bool IsWatchedLayer(int32_t compItemId, int32_t layerId);
// Appends the pair to the automatic setup queue under the lock, unless it is
// queued already or the queue is full.
void AppendAutoSetup(int32_t compItemId, int32_t layerId);

// Global setdown: drops every queued automatic setup.
void DropQueuedAutoSetups();
// Global setup of any of the effects. A host that set the library down and
// sets it up again has loaded it anew, for all it knows: where the library
// stayed in memory (threads' destructors keep it there), the layer setup
// starts as a fresh load's would, the shut-down flag clear, no hook
// registered and nothing known of any project, rather than doing nothing
// for good.
void StartAfreshAfterSetdown();

// The AEGP idle hook.
A_Err LayerSetupIdleHook(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon,
                         A_long* max_sleep);

/*
 * Searches the pressed link effect's composition for the adjustment layer whose glass names this
 * layer or one of its direct children, and stores a request to select it. The child ids are
 * collected first, because the walk over all layers and their effects compares each glass against
 * them. The layer found is then turned into ids for the queue. When a needed lookup fails or no
 * glass fits, the function returns without a request or a message.
 */
#include "setup/open_glass_controls.h"

#include "platform/suite_handler.h"
#include "setup/request_queues.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"
#include "shell/param_index.h"

namespace {

// Bounds the array in OpenGlassControls; collecting stops once sixteen children are stored.
constexpr int kMaxChildren = 16;

// Holds the suite handler by reference, so a Walk must not outlive the handler it was made from.
struct Walk {
    AEGP_SuiteHandler& suites;
    AEGP_PluginID plugin;
    A_Time timeZero;
};

// The layer id that parameter 90 of this glass effect names, read after
// expressions at composition time 0; false when it cannot be read.
bool ReadShapeLayerParam(const Walk& w, AEGP_EffectRefH effect, AEGP_LayerIDVal* out) {
    const auto* streams = w.suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH stream = nullptr;
    if (streams->AEGP_GetNewEffectStreamByIndex(w.plugin, effect, ParamGlassShapeLayerAdjLayer,
                                                &stream) != 0 ||
        stream == nullptr)
        return false;
    AEGP_StreamValue2 value{};
    // The 0 turns the pre-expression flag off, unlike ReadEffectLayerId, which reads the value
    // before expressions.
    const bool ok = streams->AEGP_GetNewStreamValue(w.plugin, stream, AEGP_LTimeMode_CompTime,
                                                    &w.timeZero, 0, &value) == 0;
    if (ok) {
        *out = value.val.layer_id;
        // Only a value that was really obtained is disposed, after its id is copied out; the
        // stream is disposed on both paths.
        streams->AEGP_DisposeStreamValue(&value);
    }
    streams->AEGP_DisposeStream(stream);
    return ok;
}

}  // namespace

void OpenGlassControls(const PF_InData* in_data) {
    AEGP_PluginID plugin = 0;
    if (in_data == nullptr || in_data->pica_basicP == nullptr ||
        EnsureAegpPluginId(in_data, &plugin) != 0)
        return;
    EnsureIdleHookRegistered(in_data, plugin);

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const auto* layers = suites.Get<AEGP_LayerSuite15>();
    AEGP_LayerH own = nullptr;
    AEGP_CompH comp = nullptr;
    AEGP_LayerIDVal ownId = 0;
    A_long count = 0;
    // Each call uses a handle from the one before, so the order is fixed and the first failure
    // ends the chain.
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &own) != 0 ||
        own == nullptr || layers->AEGP_GetLayerParentComp(own, &comp) != 0 || comp == nullptr ||
        layers->AEGP_GetLayerID(own, &ownId) != 0 ||
        layers->AEGP_GetCompNumLayers(comp, &count) != 0)
        return;

    // Direct children of this layer: a glass may take its shape from one of them.
    AEGP_LayerIDVal children[kMaxChildren];
    int childCount = 0;
    for (A_long i = 0; i < count && childCount < kMaxChildren; ++i) {
        AEGP_LayerH layer = nullptr;
        AEGP_LayerH parent = nullptr;
        AEGP_LayerIDVal parentId = 0;
        AEGP_LayerIDVal id = 0;
        // A layer without a parent yields null and is passed over; parents are compared by id.
        if (layers->AEGP_GetCompLayerByIndex(comp, i, &layer) == 0 && layer != nullptr &&
            layers->AEGP_GetLayerParent(layer, &parent) == 0 && parent != nullptr &&
            layers->AEGP_GetLayerID(parent, &parentId) == 0 && parentId == ownId &&
            layers->AEGP_GetLayerID(layer, &id) == 0)
            children[childCount++] = id;
    }
    // With own id 12 and children 15 and 18, the ids 12, 15 and 18 match while 20 does not. Zero
    // is ruled out first, since it stands for no layer.
    auto namesThisGlass = [&](AEGP_LayerIDVal id) {
        if (id == 0) return false;
        if (id == ownId) return true;
        for (int c = 0; c < childCount; ++c)
            if (children[c] == id) return true;
        return false;
    };

    // Time 0 is the same at any scale, but a scale of 0 would be a zero denominator, so 1 takes
    // its place.
    const Walk walk{suites, plugin, {0, in_data->time_scale != 0 ? in_data->time_scale : 1u}};
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    AEGP_LayerH target = nullptr;
    AEGP_LayerH firstCandidate = nullptr;
    int candidates = 0;
    // Both loops also test target, so the first match from the top of the stack wins.
    for (A_long i = 0; i < count && target == nullptr; ++i) {
        AEGP_LayerH layer = nullptr;
        A_long numEffects = 0;
        if (layers->AEGP_GetCompLayerByIndex(comp, i, &layer) != 0 || layer == nullptr ||
            effects->AEGP_GetLayerNumEffects(layer, &numEffects) != 0)
            continue;
        for (A_long e = 0; e < numEffects && target == nullptr; ++e) {
            AEGP_EffectRefH effect = nullptr;
            if (effects->AEGP_GetLayerEffectByIndex(plugin, layer, e, &effect) != 0 ||
                effect == nullptr)
                continue;
            AEGP_LayerIDVal named = 0;
            // The match name is tested first, so parameter 90 is read only from adjustment
            // effects.
            if (EffectHasMatchName(suites, effect, kAdjustmentMatchName) &&
                ReadShapeLayerParam(walk, effect, &named)) {
                // Counts effects, not layers: two readable glasses on one layer make two
                // candidates.
                if (candidates++ == 0) firstCandidate = layer;
                if (namesThisGlass(named)) target = layer;
            }
            // Reached after a match too, because the loop conditions are tested only afterwards;
            // the reference is given back either way.
            effects->AEGP_DisposeEffect(effect);
        }
    }
    // The only glass of the composition opens even when it names another layer.
    if (target == nullptr && candidates == 1) target = firstCandidate;
    // With two or more glasses and none naming this layer, any choice would be arbitrary, so
    // nothing is requested.
    if (target == nullptr) return;

    AEGP_ItemH item = nullptr;
    AEGP_ItemIDVal itemId = 0;
    AEGP_LayerIDVal targetId = 0;
    // An id of 0 is refused like a failed call, so the queue gets only nonzero ids.
    if (suites.Get<AEGP_CompSuite25>()->AEGP_GetItemFromComp(comp, &item) != 0 || item == nullptr ||
        suites.Get<AEGP_ItemSuite14>()->AEGP_GetItemID(item, &itemId) != 0 ||
        layers->AEGP_GetLayerID(target, &targetId) != 0 || itemId == 0 || targetId == 0)
        return;
    StoreLayerRequest(&GlassRequestQueues::select, {itemId, targetId, 1});
}

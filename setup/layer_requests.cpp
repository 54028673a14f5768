/*
 * Turns button presses into requests for the idle hook, so nothing in the project is changed here.
 * Each request function resolves the pressed effect's composition and layer to ids and gives up
 * silently when that fails; the queues get ids, not handles, because a request outlives the call
 * that made it. The merge is the one request judged up front: the glass's shape layer is looked up
 * and checked first, and a shape that does not qualify leaves a message in the effect's output
 * instead of a request.
 */
#include "setup/layer_requests.h"

#include <cstdio>
#include <cstring>

#include "platform/suite_handler.h"
#include "setup/idle_steps.h"
#include "shapes/single_layer_check.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"
#include "shell/param_index.h"

namespace {

// Shares one int and one switch with the SingleLayerWhy codes, so it must differ from each code
// listed there; a duplicate case value does not compile.
constexpr int kNothingToMerge = -1;

// The null tests come first because EnsureAegpPluginId is handed in_data; *plugin may be used only
// after a true result.
bool Usable(const PF_InData* in_data, AEGP_PluginID* plugin) {
    return in_data != nullptr && in_data->pica_basicP != nullptr &&
           EnsureAegpPluginId(in_data, plugin) == 0;
}

// The start of every button request: the idle hook that will carry it out is
// registered, and the effect's own composition and layer name the request.
bool StartRequest(const PF_InData* in_data, AEGP_PluginID* plugin, AEGP_ItemIDVal* comp,
                  AEGP_LayerIDVal* layer) {
    if (!Usable(in_data, plugin)) return false;
    // Runs before the ids are looked up, so a failed lookup stores no request but the registration
    // has been asked for already.
    EnsureIdleHookRegistered(in_data, *plugin);
    return GetOwnCompAndLayerIds(in_data, comp, layer);
}

void ShowRefusal(PF_OutData* out_data, int reason) {
    if (out_data == nullptr) return;
    // The size limit cuts a longer text and still terminates it; passing the text through "%s"
    // keeps a percent sign in it from being read as a format.
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s",
                  MergeRefusalMessage(reason));
    // Or-ed in, so output flags that are already set survive.
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

}  // namespace

// The results are string literals: they stay valid for the life of the plug-in and are not the
// caller's to free.
const char* MergeRefusalMessage(int reason) {
    switch (reason) {
        case kNothingToMerge:
            return "Vorel: this is already a one layer setup - there is nothing to merge.";
        case SingleLayerWhy_LayerKind:
            return "Vorel: this kind of layer cannot be the glass on its own. One layer works with "
                   "shape layers, text layers, pre-comps and footage with an alpha channel. The "
                   "two layer setup is the right one here, and it is already set up.";
        case SingleLayerWhy_HasParent:
            return "Vorel: this layer has a parent. Vorel cannot follow parenting in the one layer "
                   "setup, so the two layer setup stays.";
        case SingleLayerWhy_OtherEffects:
            return "Vorel: this layer carries its own effects. In the two layer setup those "
                   "effects are part of the glass; merging to one layer would drop them, so the "
                   "pair stays. Remove the effects first if you really want one layer.";
        case SingleLayerWhy_NothingToDraw:
            return "Vorel: no filled or stroked shape was found on this layer, so there is nothing "
                   "to build the glass from. The two layer setup stays.";
        case SingleLayerWhy_UnsupportedPathOperator:
            return "Vorel: this shape uses Merge Paths or a Wiggle modifier. Vorel cannot read "
                   "those, so the two layer setup stays - it draws them correctly.";
        case SingleLayerWhy_Masks:
            return "Vorel: this layer has masks. Vorel cannot read masks in the one layer setup, "
                   "so the two layer setup stays.";
        case SingleLayerWhy_TimeRemapping:
            return "Vorel: this layer uses time remapping. Vorel cannot follow it in the one layer "
                   "setup, so the two layer setup stays.";
        // Takes every code without a sentence of its own, so the result is never null.
        default:
            return "Vorel: this layer cannot be the glass on its own, so the two layer setup stays.";
    }
}

void RequestSplitTwoLayers(const PF_InData* in_data) {
    AEGP_PluginID plugin = 0;
    AEGP_ItemIDVal comp = 0;
    AEGP_LayerIDVal layer = 0;
    if (!StartRequest(in_data, &plugin, &comp, &layer)) return;
    StoreLayerRequest(&GlassRequestQueues::split, {comp, layer, 1});
}

void RequestLinkAction(const PF_InData* in_data, LinkAction action) {
    AEGP_PluginID plugin = 0;
    AEGP_ItemIDVal comp = 0;
    AEGP_LayerIDVal layer = 0;
    if (!StartRequest(in_data, &plugin, &comp, &layer)) return;
    // The third field carries the action here, where split and merge store a plain 1.
    StoreLayerRequest(&GlassRequestQueues::linkAction, {comp, layer, action});
}

// A failed lookup ends without a message; the user reads a text in two cases only, when there is
// no separate shape layer and when the single-layer check says no.
void RequestMergeOneLayer(const PF_InData* in_data, PF_OutData* out_data) {
    AEGP_PluginID plugin = 0;
    AEGP_ItemIDVal compItemId = 0;
    AEGP_LayerIDVal ownId = 0;
    if (!StartRequest(in_data, &plugin, &compItemId, &ownId)) return;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    AEGP_LayerH own = nullptr;
    AEGP_CompH comp = nullptr;
    const auto* layers = suites.Get<AEGP_LayerSuite15>();
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &own) != 0 ||
        own == nullptr || layers->AEGP_GetLayerParentComp(own, &comp) != 0 || comp == nullptr)
        return;

    IdleSteps steps{suites, plugin};
    AEGP_LayerIDVal shapeId = 0;
    {
        // The reference found belongs to this function, and the inner braces dispose it before the
        // layer checks begin.
        EffectRefScope effect{steps, FindAdjustmentEffect(steps, own)};
        if (!ReadEffectLayerId(steps, effect.held, ParamGlassShapeLayerAdjLayer, &shapeId)) shapeId = 0;
    }
    // The tests below run left to right, so the host is asked only for an id that is neither 0 nor
    // the own one. With own id 12, a parameter of 0 or 12 is refused at once, while 7 is looked up
    // in the composition.
    AEGP_LayerH shape = nullptr;
    // A glass naming its own layer is a one-layer glass already; merging it
    // would delete the layer the glass lives on.
    if (shapeId == 0 || shapeId == ownId || layers->AEGP_GetLayerFromLayerID(comp, shapeId, &shape) != 0 ||
        shape == nullptr) {
        ShowRefusal(out_data, kNothingToMerge);
        return;
    }
    SingleLayerWhy why = SingleLayerWhy_Eligible;
    // Nonzero means the shape can be the glass; on zero, why holds the reason for both the trace
    // and the message.
    if (CheckSingleLayerGlass(suites, plugin, shape, &why) != 0) {
        // Names the layer that carries the glass effect; the shape layer's id is not part of the
        // request.
        StoreLayerRequest(&GlassRequestQueues::merge, {compItemId, ownId, 1});
        return;
    }
    SingleLayerTrace("MERGE: refused at button (why=%d)", static_cast<int>(why));
    ShowRefusal(out_data, why);
}

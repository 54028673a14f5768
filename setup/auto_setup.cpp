/*
 * Turns queued layers into glasses. DrainAutoSetupQueue prepares the host access once and hands
 * each entry to SetUpQueuedLayer, which finds the layer again by its ids, clears its mark and then
 * chooses. MakeSingleLayerGlass switches the layer itself to an adjustment layer, while
 * BuildGlassPair creates a separate solid, copies the effect's values to it and deletes the effect
 * from the host. A failed single-layer attempt falls through to the pair. A split depends on
 * g_glassRequests.pendingSplitHost still naming the layer when its entry is handled.
 */
#include "setup/auto_setup.h"

#include <vector>

#include "setup/pair_operations.h"
#include "setup/solid_name.h"
#include "shapes/single_layer_check.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"
#include "shell/param_index.h"

namespace {

// The solid's size when the composition's size cannot be read or has a side below 1.
constexpr A_long kDefaultSolidWidth = 1920;
constexpr A_long kDefaultSolidHeight = 1080;
// Evaluated by the host, so it keeps up with later size changes: a 1920 x 1080 composition gives
// [960, 540].
constexpr A_UTF16Char kCentreExpression[] = u"[thisComp.width/2, thisComp.height/2]";

// The solid's Position follows the composition's centre.
void CentreOnComposition(IdleSteps& s, AEGP_LayerH solid) {
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH position = nullptr;
    if (streams->AEGP_GetNewLayerStream(s.plugin, solid, AEGP_LayerStream_POSITION, &position) != 0 ||
        position == nullptr)
        return;
    StreamScope keep{s, position};
    streams->AEGP_SetExpression(s.plugin, position, kCentreExpression);
    streams->AEGP_SetExpressionState(s.plugin, position, 1);
}

// One queued layer: a one-layer glass when it can be one, else a pair.
void SetUpQueuedLayer(IdleSteps& s, const AutoSetupEntry& entry, AEGP_InstalledEffectKey adjustment_key) {
    // The queue holds ids, not handles, so the composition and the layer are looked up afresh; an
    // entry whose layer is gone by now is dropped without a trace.
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    AEGP_ItemH item = nullptr;
    const AEGP_CompH comp = FindCompByItemId(s, entry.compItemId, &item);
    AEGP_LayerH layer = nullptr;
    AEGP_LayerFlags flags = 0;
    if (comp == nullptr || layers->AEGP_GetLayerFromLayerID(comp, entry.layerId, &layer) != 0 ||
        layer == nullptr || layers->AEGP_GetLayerFlags(layer, &flags) != 0)
        return;
    const LayerKey key{entry.compItemId, entry.layerId};
    // Both ids must match, because a layer id is only looked up within its own composition.
    const LayerKey pending = g_glassRequests.pendingSplitHost;
    bool split = false;
    if ((flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0) {
        // A one-layer glass or an adjustment solid already, unless it is being split.
        if (pending.compItemId != key.compItemId || pending.layerId != key.layerId) return;
        split = true;
    }
    EffectRefScope effect{s, FindAdjustmentEffect(s, layer)};
    if (effect.held == nullptr) return;

    // The setup choice reads "built" from now on; written outside any undo group.
    double builtAs = 0;
    // This comes before the shape layer test, so a glass that returns there has its setup choice
    // settled too. The write is skipped when the value is already 1.
    if (ReadEffectNumber(s, effect.held, ParamNewGlassIsBuiltAs, &builtAs) && builtAs != 1.0)
        WriteEffectNumber(s, effect.held, ParamNewGlassIsBuiltAs, 1.0);
    AEGP_LayerIDVal shapeLayer = 0;
    if (ReadEffectLayerId(s, effect.held, ParamGlassShapeLayerAdjLayer, &shapeLayer) && shapeLayer != 0)
        return;  // the glass has its shape layer already

    // The mark asks for a pair; it is cleared at once, outside any undo group.
    const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
    // Starts empty and is filled by the call below, so the scope owns the stream on every path.
    // Without a stream, marked stays false and the single-layer check decides.
    StreamScope mark{s, nullptr};
    bool marked = false;
    if (streams->AEGP_GetNewEffectStreamByIndex(s.plugin, effect.held, ParamSLAuto, &mark.held) != 0)
        mark.held = nullptr;
    AEGP_StreamValue2 value{};
    if (mark.held != nullptr &&
        streams->AEGP_GetNewStreamValue(s.plugin, mark.held, AEGP_LTimeMode_CompTime, &kTimeZero, 1, &value) == 0) {
        // The mark is stored as a number, so 0.5 separates off from on. A one-layer glass carries
        // the 1 that MakeSingleLayerGlass wrote; when it is split, that 1 reads as marked here and
        // sends it to the pair.
        marked = value.val.one_d > 0.5;
        if (marked) {
            value.val.one_d = 0.0;
            streams->AEGP_SetStreamValue(s.plugin, mark.held, &value);
        }
        streams->AEGP_DisposeStreamValue(&value);
    }

    SingleLayerWhy why = SingleLayerWhy_Eligible;
    // The order matters for the trace: a marked layer or a disabled setting stops before the check
    // runs, so why keeps its initial Eligible value and only marked tells the cases apart.
    const bool single = !marked && AutoSingleLayerEnabled() && SingleLayerEnabled() &&
                        CheckSingleLayerGlass(s.suites, s.plugin, layer, &why) != 0;
    if (single) {
        // The mark's stream is still open here because the call writes 1 back to it. On an error
        // control leaves this branch and the pair is built instead.
        if (MakeSingleLayerGlass(s, layer, mark.held) == 0) {
            WatchLayerInProject(s, key.compItemId, key.layerId);
            return;
        }
    } else {
        SingleLayerTrace("AUTO: pair (why=%d marked=%d)", static_cast<int>(why), marked ? 1 : 0);
    }
    // The stream is closed before the pair is built; clearing held keeps the scope from closing it
    // a second time.
    streams->AEGP_DisposeStream(mark.held);
    mark.held = nullptr;
    BuildGlassPair(s, comp, item, layer, effect.held, adjustment_key, key, split);
}

}  // namespace

// The three exceptions each have their own writer: BuildGlassPair sets the shape layer to the
// host's id, and SetUpQueuedLayer handles the mark and the setup choice on the host. Copying the
// host's shape layer value would leave the solid without its shape.
bool IsCopiedToPair(PF_ParamIndex index) {
    return index >= ParamDistortionMode && index <= ParamLayerSetupGroupEnd &&
           index != ParamGlassShapeLayerAdjLayer && index != ParamSLAuto && index != ParamNewGlassIsBuiltAs;
}

// Without a basic suite, a plugin id or the installed adjustment effect, no layer is touched. The
// effect key is looked up once and shared by the whole queue.
void DrainAutoSetupQueue(const SPBasicSuite* basic, const AutoSetupQueue& queued) {
    const AEGP_PluginID plugin = CachedAegpPluginId();
    if (basic == nullptr || plugin == 0) return;
    AEGP_SuiteHandler suites(basic);
    IdleSteps s{suites, plugin};
    const AEGP_InstalledEffectKey adjustmentKey = FindInstalledEffectKey(s, kAdjustmentMatchName);
    if (adjustmentKey == 0) return;  // the snapshot is dropped
    // Caps the count so that the loop never goes past kAutoSetupCapacity entries.
    const int count = queued.count < kAutoSetupCapacity ? queued.count : kAutoSetupCapacity;
    for (int i = 0; i < count; ++i) SetUpQueuedLayer(s, queued.entries[i], adjustmentKey);
}

A_Err MakeSingleLayerGlass(IdleSteps& s, AEGP_LayerH layer, AEGP_StreamRefH mark_stream) {
    A_Err err = 0;
    {
        // The inner block ends the undo group before the trace is written. A failed mark write is
        // not reported: err holds the result of the switch alone, which decides whether the caller
        // builds a pair.
        UndoGroupScope group(s.suites, "Vorel: Single Layer");
        err = s.suites.Get<AEGP_LayerSuite15>()->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_ADJUSTMENT_LAYER, 1);
        const auto* streams = s.suites.Get<AEGP_StreamSuite11>();
        AEGP_StreamValue2 value{};
        if (err == 0 && mark_stream != nullptr &&
            streams->AEGP_GetNewStreamValue(s.plugin, mark_stream, AEGP_LTimeMode_CompTime, &kTimeZero, 1,
                                            &value) == 0) {
            value.val.one_d = 1.0;
            streams->AEGP_SetStreamValue(s.plugin, mark_stream, &value);
            streams->AEGP_DisposeStreamValue(&value);
        }
    }
    SingleLayerTrace("AUTO: single layer (set adjustment flag err=%d)", static_cast<int>(err));
    return err;
}

void BuildGlassPair(IdleSteps& s, AEGP_CompH comp, AEGP_ItemH comp_item, AEGP_LayerH host,
                    AEGP_EffectRefH host_effect, AEGP_InstalledEffectKey adjustment_key, LayerKey host_key,
                    bool split) {
    // Steps run in a fixed order: the solid is created and placed, the effect is applied and
    // filled from host_effect, and only then is the host changed over and its effect deleted. The
    // caller keeps ownership of the host_effect reference.
    const auto* layers = s.suites.Get<AEGP_LayerSuite15>();
    const auto* effects = s.suites.Get<AEGP_EffectSuite5>();
    UndoGroupScope group(s.suites, split ? "Vorel: Split into two layers" : "Vorel: Auto Adjustment Layer");
    if (split) {
        layers->AEGP_SetLayerFlag(host, AEGP_LayerFlag_ADJUSTMENT_LAYER, 0);
        // Cleared so that a later queue entry for this layer is not taken for another split.
        g_glassRequests.pendingSplitHost = {};
        // The layer stays watched: an undo of the split brings the one-layer
        // glass back (with its mark cleared outside the group), and it must
        // still be repaired when it loses its effect. While it is a pair's
        // host its adjustment switch is off, which the repair leaves alone.
    }
    A_long width = 0, height = 0;
    if (s.suites.Get<AEGP_ItemSuite14>()->AEGP_GetItemDimensions(comp_item, &width, &height) != 0 || width < 1 ||
        height < 1) {
        width = kDefaultSolidWidth;
        height = kDefaultSolidHeight;
    }
    const std::vector<A_UTF16Char> hostName = ReadLayerName(s, host);
    A_UTF16Char name[kSolidNameMaxUnits + 1];
    AdjustmentSolidName(hostName.data(), static_cast<int>(hostName.size()), name);
    const AEGP_ColorVal white{1, 1, 1, 1};
    AEGP_LayerH solid = nullptr;
    if (s.suites.Get<AEGP_CompSuite25>()->AEGP_CreateSolidInComp(name, width, height, &white, comp, nullptr,
                                                                  &solid) != 0 ||
        solid == nullptr)
        return;
    layers->AEGP_SetLayerFlag(solid, AEGP_LayerFlag_ADJUSTMENT_LAYER, 1);
    A_long index = 0;
    if (layers->AEGP_GetLayerIndex(host, &index) == 0) layers->AEGP_ReorderLayer(solid, index);
    // The solid is created without a duration, so it takes the host's in point and duration here;
    // if either cannot be read, its timing is left alone.
    A_Time inPoint{}, duration{};
    if (layers->AEGP_GetLayerInPoint(host, AEGP_LTimeMode_CompTime, &inPoint) == 0 &&
        layers->AEGP_GetLayerDuration(host, AEGP_LTimeMode_CompTime, &duration) == 0)
        layers->AEGP_SetLayerInPointAndDuration(solid, AEGP_LTimeMode_CompTime, &inPoint, &duration);
    CentreOnComposition(s, solid);

    EffectRefScope glass{s, nullptr};
    if (effects->AEGP_ApplyEffect(s.plugin, solid, adjustment_key, &glass.held) != 0 || glass.held == nullptr) {
        // An adjustment solid without its glass would only darken the project:
        // it goes again, inside the same undo group, and the host keeps its effect.
        glass.held = nullptr;
        layers->AEGP_DeleteLayer(solid);
        return;
    }
    const long copied = CopyEffectValues(s, host_effect, glass.held, IsCopiedToPair, nullptr);
    SingleLayerTrace("PAIR: copied %ld values from the host effect (B1631)", copied);
    // Left out of the copy by IsCopiedToPair; this link is what ties the solid's glass to the host
    // layer.
    WriteEffectLayerId(s, glass.held, ParamGlassShapeLayerAdjLayer, host_key.layerId);
    effects->AEGP_DisposeEffect(glass.held);
    glass.held = nullptr;

    // The host's own opacity and video switch are turned back on, so hiding it is left to the link
    // effect alone.
    RestoreZeroOpacity(s, host, kTimeZero);
    layers->AEGP_SetLayerFlag(host, AEGP_LayerFlag_VIDEO_ACTIVE, 1);
    EnsureLinkEffect(s, host, 1);
    // Last, since the values were read from this effect and the early returns above must leave it
    // on the host.
    effects->AEGP_DeleteLayerEffect(host_effect);
}

#include "shapes/single_layer_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shapes/shape_geometry.h"
#include "shapes/shape_reader.h"
#include "shapes/shape_streams.h"
#include "shapes/stream_hold.h"

namespace {

// Gives an effect reference back when it leaves scope, also when a suite throws.
struct EffectHold {
    const AEGP_EffectSuite5* effects;
    AEGP_EffectRefH effect;

    EffectHold(const AEGP_EffectSuite5* s, AEGP_EffectRefH h) : effects(s), effect(h) {}
    EffectHold(const EffectHold&) = delete;
    EffectHold& operator=(const EffectHold&) = delete;
    ~EffectHold() {
        if (effect != nullptr) effects->AEGP_DisposeEffect(effect);
    }
};

bool StartsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Root-level path operators that the one-layer path accepts (the repeater is
// applied by the shape builder, the others are read inside groups).
bool IsAcceptedRootOperator(const char* name) {
    static const char* const kAccepted[] = {
        "ADBE Vector Filter - Repeater", "ADBE Vector Filter - RC",   "ADBE Vector Filter - Offset",
        "ADBE Vector Filter - Twist",    "ADBE Vector Filter - PB",   "ADBE Vector Filter - Zigzag",
        "ADBE Vector Filter - Trim"};
    for (const char* accepted : kAccepted)
        if (std::strcmp(name, accepted) == 0) return true;
    return false;
}

// What kind of layer this is for the check: text and footage or composition
// layers share the mask and time-remapping tests, shape layers read contents.
enum class CheckedKind { Refused, SourcedOrText, Shape };

CheckedKind KindOf(AEGP_SuiteHandler& suites, AEGP_LayerH layer) {
    const AEGP_LayerSuite15* layers = suites.Get<AEGP_LayerSuite15>();
    AEGP_ObjectType type = AEGP_ObjectType_NONE;
    if (layers->AEGP_GetLayerObjectType(layer, &type) != 0) return CheckedKind::Refused;
    switch (type) {
        case AEGP_ObjectType_AV: {
            AEGP_ItemH source = nullptr;
            if (layers->AEGP_GetLayerSourceItem(layer, &source) != 0 || source == nullptr)
                return CheckedKind::Refused;
            AEGP_ItemType itemType = AEGP_ItemType_NONE;
            if (suites.Get<AEGP_ItemSuite14>()->AEGP_GetItemType(source, &itemType) != 0)
                return CheckedKind::Refused;
            return itemType == AEGP_ItemType_COMP || itemType == AEGP_ItemType_FOOTAGE
                       ? CheckedKind::SourcedOrText
                       : CheckedKind::Refused;
        }
        case AEGP_ObjectType_TEXT:
            return CheckedKind::SourcedOrText;
        case AEGP_ObjectType_VECTOR:
            return CheckedKind::Shape;
        default:
            return CheckedKind::Refused;
    }
}

bool HasMasks(AEGP_SuiteHandler& suites, AEGP_LayerH layer) {
    A_long count = 0;
    return suites.Get<AEGP_LayerMaskSuite5>()->AEGP_GetLayerNumMasks(layer, &count) == 0 && count >= 1;
}

bool UsesTimeRemapping(AEGP_SuiteHandler& suites, AEGP_LayerH layer) {
    AEGP_LayerFlags flags = AEGP_LayerFlag_NONE;
    return suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFlags(layer, &flags) == 0 &&
           (flags & AEGP_LayerFlag_TIME_REMAPPING) != 0;
}

bool HasParent(AEGP_SuiteHandler& suites, AEGP_LayerH layer) {
    AEGP_LayerH parent = nullptr;
    return suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerParent(layer, &parent) == 0 && parent != nullptr;
}

// Whether the layer carries an effect whose match name does not begin with
// the system's own prefix. An effect that cannot be opened or named does not
// count; whether it is switched on does not matter.
bool HasOtherMakersEffect(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer) {
    const AEGP_EffectSuite5* effects = suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (effects->AEGP_GetLayerNumEffects(layer, &count) != 0) count = 0;
    count = std::min(count, kMaxCheckedLayerEffects);
    for (A_long i = 0; i < count; ++i) {
        AEGP_EffectRefH effect = nullptr;
        if (effects->AEGP_GetLayerEffectByIndex(plugin_id, layer, i, &effect) != 0 || effect == nullptr)
            continue;
        EffectHold hold(effects, effect);
        AEGP_InstalledEffectKey key = 0;
        // One character more than the host may write, so the name always ends.
        char name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE + 1] = {};
        if (effects->AEGP_GetInstalledKeyFromLayerEffect(effect, &key) != 0 ||
            effects->AEGP_GetEffectMatchName(key, name) != 0)
            continue;
        if (std::strncmp(name, "ADBE Vorel", 10) != 0) return true;
    }
    return false;
}

// Reads the root vectors group's children into paints and counters: groups
// through the shape reader, accepted operators passed, other operators
// counted, shapes and paints standing outside any group passed over.
void ReadRootVectors(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH rootVectors,
                     std::vector<ShapePaint>& paints, ShapeStats& stats) {
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    const A_Time time0{0, 100};
    A_long count = 0;
    if (dynamic->AEGP_GetNumStreamsInGroup(rootVectors, &count) != 0) count = 0;
    count = std::min(count, kMaxStreamChildren);
    for (A_long i = 0; i < count; ++i) {
        AEGP_StreamRefH child = nullptr;
        if (dynamic->AEGP_GetNewStreamRefByIndex(plugin_id, rootVectors, i, &child) != 0 || child == nullptr)
            continue;
        StreamHold hold(streams, child);
        // One character more than the host may write, so the name always ends.
        char name[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};
        if (dynamic->AEGP_GetMatchName(child, name) != 0) name[0] = '\0';
        if (std::strcmp(name, "ADBE Vector Group") == 0) {
            ReadShapeGroup(suites, plugin_id, child, time0, Affine2D{}, 1.0, paints, stats, 0);
        } else if (!IsAcceptedRootOperator(name) && StartsWith(name, "ADBE Vector Filter")) {
            ++stats.unsupported;
        }
    }
}

SingleLayerWhy CheckShapeContents(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer) {
    // Both suites before the first stream is opened: a missing one must not
    // strand an open stream.
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    std::vector<ShapePaint> paints;
    ShapeStats stats;
    AEGP_StreamRefH rootRef = nullptr;
    if (dynamic->AEGP_GetNewStreamRefForLayer(plugin_id, layer, &rootRef) != 0 || rootRef == nullptr)
        return SingleLayerWhy_ShapeTreeUnreadable;
    {
        StreamHold root(streams, rootRef);
        AEGP_StreamRefH vectorsRef = nullptr;
        if (FindChildStreamByMatchName(suites, plugin_id, root.stream, "ADBE Root Vectors Group",
                                       &vectorsRef) == 1) {
            StreamHold vectors(streams, vectorsRef);
            ReadRootVectors(suites, plugin_id, vectors.stream, paints, stats);
        }
    }
    // A paint of no visible opacity (a group at opacity 0 at time 0, say)
    // draws nothing, so it does not make the layer drawable.
    const bool drawable = std::any_of(paints.begin(), paints.end(), [](const ShapePaint& p) {
        return p.opacity > kVisiblePaintOpacity;
    });
    if (!drawable) return SingleLayerWhy_NothingToDraw;
    if (stats.unsupported > 0) return SingleLayerWhy_UnsupportedPathOperator;
    return SingleLayerWhy_Eligible;
}

SingleLayerWhy Decide(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer) {
    if (layer == nullptr) return SingleLayerWhy_LayerKind;
    const CheckedKind kind = KindOf(suites, layer);
    if (kind == CheckedKind::Refused) return SingleLayerWhy_LayerKind;
    if (kind == CheckedKind::SourcedOrText) {
        if (HasMasks(suites, layer)) return SingleLayerWhy_Masks;
        if (UsesTimeRemapping(suites, layer)) return SingleLayerWhy_TimeRemapping;
    }
    if (HasParent(suites, layer)) return SingleLayerWhy_HasParent;
    if (HasOtherMakersEffect(suites, plugin_id, layer)) return SingleLayerWhy_OtherEffects;
    if (kind == CheckedKind::SourcedOrText) return SingleLayerWhy_Eligible;
    return CheckShapeContents(suites, plugin_id, layer);
}

}  // namespace

int32_t CheckSingleLayerGlass(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                              SingleLayerWhy* why) {
    // "Cannot tell" stands until an answer is found, so a caller that catches
    // a missing suite still holds a refusal.
    if (why != nullptr) *why = SingleLayerWhy_ShapeTreeUnreadable;
    const SingleLayerWhy code = Decide(suites, plugin_id, layer);
    if (why != nullptr) *why = code;
    return code == SingleLayerWhy_Eligible ? 1 : 0;
}

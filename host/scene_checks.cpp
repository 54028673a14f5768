// What the one-layer glass will find on a scene's layers, judged before the
// frames are rendered, so that a glass without a shape is named rather than
// rendered as a slab without a word.
#include <cstdlib>

#include "host/host_params.h"
#include "host/scene.h"
#include "host/scene_read.h"
#include "host/scene_shapes.h"

namespace vhost {
namespace {

constexpr int kGroupLevels = 9;         // the glass reads groups this deep

bool IsShapeItem(const std::string& match) {
    return match == "ADBE Vector Shape - Rect" || match == "ADBE Vector Shape - Ellipse" ||
           match == "ADBE Vector Shape - Star" || match == "ADBE Vector Shape - Group";
}

double Value(const Property& item, const char* match, double fallback) {
    const Property* p = item.Child(match);
    return p != nullptr ? p->track.ValueAt(0).v[0] : fallback;
}

bool StrokeShows(const Property& stroke) {
    return Value(stroke, "ADBE Vector Stroke Width", 0) > kThinnestStroke &&
           Value(stroke, "ADBE Vector Stroke Opacity", 100) > 0;
}

// True when a group (or one inside it) holds a shape together with a fill or a
// stroke that shows: what the glass turns into paint.
bool GroupDraws(const Property& group, int depth) {
    if (depth >= kGroupLevels || !group.eyeball) return false;
    const Property* transform = group.Child("ADBE Vector Transform Group");
    if (transform != nullptr && Value(*transform, "ADBE Vector Group Opacity", 100) <= 0) return false;
    const Property* items = group.Child("ADBE Vectors Group");
    if (items == nullptr) return false;
    bool shape = false, paint = false, nested = false;
    for (const auto& item : items->children) {
        if (!item->eyeball) continue;
        const std::string& m = item->matchName;
        shape = shape || IsShapeItem(m);
        if (m == "ADBE Vector Graphic - Fill") paint = paint || Value(*item, "ADBE Vector Fill Opacity", 100) > 0;
        if (m == "ADBE Vector Graphic - Stroke") paint = paint || StrokeShows(*item);
        if (m == "ADBE Vector Group") nested = nested || GroupDraws(*item, depth + 1);
    }
    return (shape && paint) || nested;
}

// Contents the glass draws otherwise than the host: an item it does not
// apply, or a value set away from the host's default where the glass's
// drawing then differs. The glass strokes with round joins and offsets with
// mitred corners cut at the miter limit, whatever the join.
struct Unapplied {
    const char* item;                          // the contents item's match name
    bool (*differs)(const Property& item);     // where the glass draws it otherwise
    const char* says;
};

constexpr double kMiterJoin = 1, kBevelJoin = 3;  // "Line Join" choices, numbered from 1
constexpr double kHostMiterLimit = 4;

const Unapplied kUnapplied[] = {
    {"ADBE Vector Filter - Merge", [](const Property&) { return true; },
     "the glass does not apply \"Merge Paths\": the paths are drawn unmerged"},
    {"ADBE Vector Graphic - Stroke",
     [](const Property& s) { return StrokeShows(s) && Value(s, "ADBE Vector Stroke Line Join", kMiterJoin) == kBevelJoin; },
     "the glass does not apply a \"Stroke\"'s \"Line Join\": strokes are drawn with round joins"},
    {"ADBE Vector Graphic - Stroke",
     [](const Property& s) {
         return StrokeShows(s) && Value(s, "ADBE Vector Stroke Line Join", kMiterJoin) == kMiterJoin &&
                Value(s, "ADBE Vector Stroke Miter Limit", kHostMiterLimit) != kHostMiterLimit;
     },
     "the glass does not apply a \"Stroke\"'s \"Miter Limit\": strokes are drawn with round joins"},
    {"ADBE Vector Filter - Offset",
     [](const Property& o) { return Value(o, "ADBE Vector Offset Line Join", kMiterJoin) != kMiterJoin; },
     "the glass does not apply the \"Line Join\" of \"Offset Paths\": corners are mitred up to its \"Miter Limit\""},
};

// True when an item the glass sees (its eye and those of its groups on)
// is drawn otherwise than the host draws it.
bool DrawnOtherwise(const Property& p, const Unapplied& u) {
    if (p.matchName == u.item && p.eyeball && u.differs(p)) return true;
    for (const auto& c : p.children)
        if (c->eyeball && DrawnOtherwise(*c, u)) return true;
    return false;
}

int ParamIndex(const EffectInstance& inst, const char* name) {
    std::string unknown;
    return ParamByName(inst.params, name, &unknown);
}

// Why the adjustment effect on this layer has no glass shape, or "".
std::string MissingShape(const SceneLayer& sl, const EffectInstance& inst) {
    if (NamesGlassShapeLayer(inst)) return "";
    const Layer& layer = *sl.layer;
    if (!sl.adjustment) return "it is no adjustment layer and names no \"Glass Shape Layer (Adj Layer)\"";
    const bool ownKind = layer.source != nullptr || layer.objectType != AEGP_ObjectType_AV;
    if (!ownKind) return "it names no \"Glass Shape Layer (Adj Layer)\"";
    const int single = ParamIndex(inst, "Single Layer");
    const char* env = std::getenv("VOREL_SINGLE_LAYER");
    if ((single > 0 && inst.params[static_cast<size_t>(single)].u.bd.value == 0) || (env != nullptr && env[0] == '0'))
        return "its own contents are not used (\"Single Layer\" is off)";
    if (layer.objectType == AEGP_ObjectType_TEXT) {
        const TextLayerContent& t = layer.text;
        if (t.outlines.empty()) return "its text draws no outline";
        if (!t.applyFill && !(t.applyStroke && t.strokeWidth > kThinnestStroke)) return "its text has neither fill nor stroke";
    }
    if (layer.objectType == AEGP_ObjectType_VECTOR) {
        bool draws = false;
        if (const Property* root = layer.properties.Child("ADBE Root Vectors Group"))
            for (const auto& item : root->children)
                draws = draws || (item->matchName == "ADBE Vector Group" && GroupDraws(*item, 0));
        if (!draws) return "no group of its contents holds a shape with a fill or a stroke";
    }
    return "";
}

}  // namespace

bool NamesGlassShapeLayer(const EffectInstance& inst) {
    const int shapeLayer = ParamIndex(inst, "Glass Shape Layer (Adj Layer)");
    const auto chosen = inst.layerChoices.find(shapeLayer);
    return chosen != inst.layerChoices.end() && chosen->second != 0;
}

std::vector<std::string> GlassSourceWarnings(const Scene& scene) {
    std::vector<std::string> lines;
    for (const SceneLayer& sl : scene.layers) {
        const std::string layer = "layer " + scenejson::Quoted(sl.layer->name) + ": ";
        for (const SceneEffect& e : sl.effects) {
            if (e.instance->matchName != "ADBE Vorel Adjustment") continue;
            const std::string why = MissingShape(sl, *e.instance);
            if (!why.empty())
                lines.push_back(layer + "\"ADBE Vorel Adjustment\" has no glass shape to work from (" + why +
                                "): the whole layer is glass");
        }
        if (sl.layer->objectType != AEGP_ObjectType_VECTOR) continue;
        for (const Unapplied& u : kUnapplied)
            if (DrawnOtherwise(sl.layer->properties, u)) lines.push_back(layer + u.says);
    }
    return lines;
}

}  // namespace vhost

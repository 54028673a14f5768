#include "host/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "host/file_io.h"
#include "host/host_params.h"
#include "host/host_png.h"
#include "host/host_render.h"
#include "host/scene_read.h"
#include "host/scene_shapes.h"
#include "host/scene_text.h"

namespace vhost {
namespace {

using namespace scenejson;
using json = Json;

// A popup's value by its number or by its choice's text, with or without
// the number the effect shows before it ("Liquid Glass" or "2: Liquid
// Glass"); a wrong one is told with the choices there are.
A_long PopupValue(const PF_ParamDef& d, const json& v, const std::string& where) {
    if (v.is_number_integer()) {
        // Judged before narrowing, so that a huge number cannot wrap into range.
        const double n = v.get<double>();
        if (n < 1 || n > d.u.pd.num_choices)
            Fail(where + ": " + v.dump() + " is out of range 1.." + std::to_string(d.u.pd.num_choices) +
                 " (the choices are " + ChoiceList(d) + ")");
        return static_cast<A_long>(n);
    }
    if (!v.is_string()) Fail(where + ": expected a choice, by name or number (" + ChoiceList(d) + ")");
    const std::string want = v.get<std::string>();
    const std::vector<std::string> choices = PopupChoices(d);
    for (size_t k = 0; k < choices.size(); ++k) {
        const A_long n = static_cast<A_long>(k + 1);
        if (want == choices[k] || want == std::to_string(n) + ": " + choices[k]) return n;
    }
    Fail(where + ": no choice named " + Quoted(want) + "; the choices are " + ChoiceList(d));
}

// The host keeps a slider's bounds in single precision, so a value the user
// types as the shown bound (0.1) is judged at that precision; what passes is
// then stored inside the bounds as held, so that a value within a rounding of
// a bound (5.0000001 for 5, -4.9e-324 for 0) is stored as the bound itself
// rather than as a double outside the range.
double SliderValue(const PF_FloatSliderDef& s, double x, const std::string& where) {
    const bool fits = std::fabs(x) <= std::numeric_limits<float>::max();
    const float xf = fits ? static_cast<float>(x) : 0.0f;
    if (!fits || !(xf >= s.valid_min && xf <= s.valid_max))
        Fail(where + ": " + json(x).dump() + " is out of range " + json(s.valid_min).dump() + ".." +
             json(s.valid_max).dump());
    return std::clamp(x, static_cast<double>(s.valid_min), static_cast<double>(s.valid_max));
}

// A parameter by its name (the control the effect's panel shows, where an
// older hidden copy shares it) or by its index written "#N".
PF_ParamIndex FindParam(const Host& host, const EffectInstance& inst, const std::string& name,
                        const std::string& where) {
    std::string why;
    const PF_ParamIndex index = ParamByName(host.ParamDefs(inst.effect), name, &why);
    if (index < 0) Fail(where + ": " + why);
    if (static_cast<size_t>(index) >= inst.params.size()) Fail(where + ": no parameter " + name);
    return index;
}

// The order a scene's edits are applied in, so that every value stays as
// written: the material preset (0), then the controls that reset others (the
// distortion mode first, 1, whose defaults reach the most; then 2), then the
// rest (3) in the order of the file.
int SceneValueRank(const std::string& name) {
    if (name == "Material Preset") return 0;
    if (name == "Distortion Mode") return 1;
    for (const char* resetter : {"Bump Map", "Environment Map", "World Lock (Still Image)", "Roundness"})
        if (name == resetter) return 2;
    return 3;
}

// A value reaches the effect as a user's edit (the effect is told of the
// change and may answer with other edits) or, stored, as the host sets the
// values of a saved project it loads: the value alone, with nothing replayed.
void Put(Host& host, EffectInstance* inst, PF_ParamIndex index, bool stored,
         const std::function<void(PF_ParamDef&)>& set) {
    if (stored)
        set(inst->params[static_cast<size_t>(index)]);
    else
        ChangeParam(host, inst, index, set);
}

void SetParam(Host& host, EffectInstance* inst, PF_ParamIndex index, const json& v, bool stored, const Scene& scene,
              const std::string& where) {
    const PF_ParamDef& d = inst->params[static_cast<size_t>(index)];
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const double x = SliderValue(d.u.fs_d, Number(v, where), where);
            Put(host, inst, index, stored, [x](PF_ParamDef& p) { p.u.fs_d.value = x; });
            break;
        }
        case PF_Param_POPUP: {
            const A_long n = PopupValue(d, v, where);
            Put(host, inst, index, stored, [n](PF_ParamDef& p) { p.u.pd.value = n; });
            break;
        }
        case PF_Param_CHECKBOX: {
            if (!v.is_boolean()) Fail(where + ": expected true or false");
            const A_long on = v.get<bool>() ? 1 : 0;
            Put(host, inst, index, stored, [on](PF_ParamDef& p) { p.u.bd.value = on; });
            break;
        }
        case PF_Param_ANGLE: {
            // Angles are 16.16 fixed point: beyond ±32767 degrees they would wrap.
            const double x = Number(v, where);
            if (std::fabs(x) > 32767) Fail(where + ": " + v.dump() + " is out of range -32767..32767 degrees");
            const A_long fixed = static_cast<A_long>(std::lround(x * 65536.0));
            Put(host, inst, index, stored, [fixed](PF_ParamDef& p) { p.u.ad.value = fixed; });
            break;
        }
        case PF_Param_COLOR: {
            if (!v.is_array() || v.size() != 3) Fail(where + ": expected [red, green, blue] in 0..255");
            PF_Pixel8 c{255, 0, 0, 0};
            uint8_t* ch[3] = {&c.red, &c.green, &c.blue};
            for (size_t k = 0; k < 3; ++k) {
                const double x = Number(v[k], where);
                if (x < 0 || x > 255) Fail(where + ": colour values are 0..255");
                *ch[k] = static_cast<uint8_t>(std::lround(x));
            }
            Put(host, inst, index, stored, [c](PF_ParamDef& p) { p.u.cd.value = c; });
            break;
        }
        case PF_Param_POINT: {
            if (!v.is_array() || v.size() != 2) Fail(where + ": expected [x, y]");
            const double x = Number(v[0], where), y = Number(v[1], where);
            if (std::fabs(x) > 30000 || std::fabs(y) > 30000) Fail(where + ": point out of range");
            const PF_Fixed fx = static_cast<PF_Fixed>(std::lround(x * 65536.0));
            const PF_Fixed fy = static_cast<PF_Fixed>(std::lround(y * 65536.0));
            Put(host, inst, index, stored, [fx, fy](PF_ParamDef& p) {
                p.u.td.x_value = fx;
                p.u.td.y_value = fy;
            });
            break;
        }
        case PF_Param_LAYER: {
            if (!v.is_string()) Fail(where + ": expected a layer name");
            const std::string name = v.get<std::string>();
            int32_t id = 0;
            for (const SceneLayer& l : scene.layers)
                if (l.layer->name == name) id = l.layer->id;
            if (id == 0 && !name.empty()) Fail(where + ": unknown layer " + Quoted(name));
            inst->layerChoices[index] = id;
            Put(host, inst, index, stored, [](PF_ParamDef&) {});
            break;
        }
        default: Fail(where + ": this parameter takes no value");
    }
}

void ReadTransform(const json& j, Layer* layer, double w, double h, const Comp& comp, const std::string& where) {
    auto pair = [&](const char* key, double dx, double dy, double* x, double* y) {
        *x = dx;
        *y = dy;
        if (!j.contains(key)) return;
        const json& v = j[key];
        if (!v.is_array() || v.size() != 2) Fail(where + ": " + key + " must be [x, y]");
        *x = Number(v[0], where + " " + key);
        *y = Number(v[1], where + " " + key);
    };
    double ax, ay, px, py, sx, sy;
    pair("anchor", w / 2, h / 2, &ax, &ay);
    pair("position", comp.width / 2.0, comp.height / 2.0, &px, &py);
    pair("scale", 100, 100, &sx, &sy);
    const double rot = j.contains("rotation") ? Number(j["rotation"], where + " rotation") : 0.0;
    const double opacity = j.contains("opacity") ? NumberIn(j["opacity"], 0, 100, where + " opacity") : 100.0;
    layer->transform.anchor.SetConstant(ax, ay);
    layer->transform.position.SetConstant(px, py);
    layer->transform.scale.SetConstant(sx, sy);
    layer->transform.rotation.SetConstant(rot);
    layer->transform.opacity.SetConstant(opacity);
}

bool SameValue(const PF_ParamDef& a, const PF_ParamDef& b) {
    switch (a.param_type) {
        case PF_Param_FLOAT_SLIDER: return a.u.fs_d.value == b.u.fs_d.value;
        case PF_Param_POPUP: return a.u.pd.value == b.u.pd.value;
        case PF_Param_CHECKBOX: return a.u.bd.value == b.u.bd.value;
        case PF_Param_ANGLE: return a.u.ad.value == b.u.ad.value;
        case PF_Param_COLOR: return std::memcmp(&a.u.cd.value, &b.u.cd.value, sizeof a.u.cd.value) == 0;
        case PF_Param_POINT: return a.u.td.x_value == b.u.td.x_value && a.u.td.y_value == b.u.td.y_value;
        default: return true;
    }
}

// Sets an effect's stored values, then applies its preset and values as a
// user's edits, in rank order; a value that a later edit changed after all is
// an error, never a silent loss.
void ApplyValues(Host& host, EffectInstance* inst, const json& e, const Scene& scene, const std::string& where) {
    struct Value {
        PF_ParamIndex index;
        std::string name;  // as the scene gives it
        const json* v;
        std::string where;
        int rank;
        bool stored;
        PF_ParamDef set;
    };
    std::vector<Value> values;
    auto add = [&](const std::string& name, const json& v, const std::string& at, bool stored) {
        const PF_ParamIndex index = FindParam(host, *inst, name, where);
        for (const Value& earlier : values)
            if (earlier.index == index)
                Fail(at + ": " + Quoted(name) +
                     (earlier.name == name ? " is given twice"
                                           : " names the control " + Quoted(earlier.name) +
                                                 " names (a name older hidden copies share is the control the "
                                                 "panel shows; a hidden copy is \"#N\")"));
        // Stored values are the project as it was saved; edits come after,
        // ranked by the control named, however it is named.
        const int rank = stored ? -1 : SceneValueRank(ParamName(inst->params[static_cast<size_t>(index)]));
        values.push_back({index, name, &v, at, rank, stored, {}});
    };
    if (e.contains("preset")) add("Material Preset", e["preset"], where + " preset", false);
    for (const auto& [key, stored] : {std::pair{"stored", true}, std::pair{"params", false}}) {
        const json& named = Member(e, key, EmptyObject());
        if (!named.is_object()) Fail(where + ": " + key + " must be an object of name: value");
        for (auto it = named.begin(); it != named.end(); ++it)
            add(it.key(), it.value(), where + " " + Quoted(it.key()), stored);
    }
    std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.rank < b.rank; });
    auto apply = [&](Value& v) {
        SetParam(host, inst, v.index, *v.v, v.stored, scene, v.where);
        v.set = inst->params[static_cast<size_t>(v.index)];
    };
    size_t i = 0;
    for (; i < values.size() && values[i].stored; ++i) apply(values[i]);
    // The loaded effect's controls are shown with its stored values, before any edit.
    if (i > 0 && (host.SetupFlags(inst->effect) & PF_OutFlag_SEND_UPDATE_PARAMS_UI) != 0)
        host.Send(inst->effect, PF_Cmd_UPDATE_PARAMS_UI, inst);
    for (; i < values.size(); ++i) apply(values[i]);
    for (const Value& v : values)
        if (!SameValue(v.set, inst->params[static_cast<size_t>(v.index)]))
            Fail(v.where + ": the value was changed by another control given beside it");
}

enum class LayerKind { Image, Solid, Shape, Text, None };

LayerKind KindOf(const json& l, const std::string& where) {
    LayerKind kind = LayerKind::None;
    const std::pair<const char*, LayerKind> kinds[] = {
        {"image", LayerKind::Image}, {"solid", LayerKind::Solid}, {"shape", LayerKind::Shape}, {"text", LayerKind::Text}};
    for (const auto& [key, k] : kinds) {
        if (!l.contains(key)) continue;
        if (kind != LayerKind::None) Fail(where + ": give only one of \"image\", \"solid\", \"shape\" and \"text\"");
        kind = k;
    }
    return kind;
}

Item* ReadSolid(Host& host, const json& s, const std::string& name, double* w, double* h, const std::string& where) {
    if (!s.is_object() || !s.contains("color") || !s["color"].is_array() || s["color"].size() != 3)
        Fail(where + ": solid needs \"color\": [red, green, blue]");
    OnlyKeys(s, {"color", "width", "height"}, where + " solid");
    PF_Pixel8 c{255, 0, 0, 0};
    uint8_t* chs[3] = {&c.red, &c.green, &c.blue};
    for (size_t k = 0; k < 3; ++k) {
        const double x = Number(s["color"][k], where + " color");
        if (x < 0 || x > 255) Fail(where + ": colour values are 0..255");
        *chs[k] = static_cast<uint8_t>(std::lround(x));
    }
    if (s.contains("width")) *w = Number(s["width"], where + " width");
    if (s.contains("height")) *h = Number(s["height"], where + " height");
    if (*w < 1 || *h < 1 || *w > 8192 || *h > 8192) Fail(where + ": solid size must be in 1..8192");
    return host.project.AddSolid(name, c, static_cast<int32_t>(*w), static_cast<int32_t>(*h));
}

// "expressions": {"position": "..."}: the text the user wrote on a transform
// stream, switched on.
void ReadExpressions(const json& l, Layer* layer, const std::string& where) {
    if (!l.contains("expressions")) return;
    const json& e = l["expressions"];
    if (!e.is_object()) Fail(where + ": expressions must be an object of stream: text");
    for (auto it = e.begin(); it != e.end(); ++it) {
        Track* t = it.key() == "anchor"     ? &layer->transform.anchor
                   : it.key() == "position" ? &layer->transform.position
                   : it.key() == "scale"    ? &layer->transform.scale
                   : it.key() == "rotation" ? &layer->transform.rotation
                   : it.key() == "opacity"  ? &layer->transform.opacity
                                            : nullptr;
        if (t == nullptr) Fail(where + ": no stream \"" + it.key() + "\" takes an expression");
        if (!it.value().is_string()) Fail(where + ": the expression of " + it.key() + " must be text");
        t->expression = it.value().get<std::string>();
        t->expressionOn = true;
        // One the host cannot evaluate would be kept and silently do nothing.
        double value[3];
        if (layer->comp == nullptr || !EvaluateExpression(t->expression, *layer->comp, t->dims, value))
            Fail(where + ": the expression of " + it.key() + " does not give " + std::to_string(t->dims) +
                 (t->dims == 1 ? " finite number" : " finite numbers") + " the host can evaluate");
    }
}

// An image a scene names, from the scene's folder unless the name is whole.
std::string ImagePath(const std::string& name, const std::string& base) {
    return WholePath(!name.empty() && name[0] == '/' ? name : base + "/" + name);
}

// The pixels a layer's source makes the host hold while a frame is drawn,
// judged before any layer is read: an image by its PNG header, once for all
// the layers that name its file (the host decodes and holds it once), a
// solid by the size it is given (the composition's when none) for each layer,
// whose frame holds its own. A source that does not read, or that is too
// large by itself, is left to its layer to refuse.
void AddSourcePixels(const json& l, const std::string& base, double compW, double compH,
                     std::set<std::string>* images, ScenePixels* pixels) {
    if (!l.is_object()) return;
    if (l.contains("image") && l["image"].is_string()) {
        const std::string path = ImagePath(l["image"].get<std::string>(), base);
        uint32_t w = 0, h = 0;
        if (!images->insert(path).second || !ReadPngSize(path, &w, &h) || !PngSizeAllowed(w, h)) return;
        pixels->images += uint64_t{w} * h;
    } else if (l.contains("solid") && l["solid"].is_object()) {
        const json& s = l["solid"];
        auto side = [&](const char* key, double fallback) {
            const double v = !s.contains(key) ? fallback : s[key].is_number() ? s[key].get<double>() : 0.0;
            return v >= 1 && v <= 8192 ? static_cast<uint64_t>(v) : 0;
        };
        pixels->solids += side("width", compW) * side("height", compH);
    }
}

// Whether the layer's glass works in a frame of the composition's size: a
// glass on an adjustment layer, a shape or text layer (its own glass), or
// "ADBE Vorel Adjustment", which the setup turns into a glass of one of
// these kinds. Only "ADBE Vorel" on an ordinary layer works in the layer's
// own space, whose source is counted already.
bool CompositionFrameGlass(const json& l) {
    if (!l.is_object() || !l.contains("effects") || !l["effects"].is_array()) return false;
    const bool drawnThroughComp = (l.contains("adjustment") && l["adjustment"].is_boolean() && l["adjustment"].get<bool>()) ||
                                  l.contains("shape") || l.contains("text");
    for (const json& e : l["effects"]) {
        if (!e.is_object() || !e.contains("match_name") || !e["match_name"].is_string()) continue;
        const std::string m = e["match_name"].get<std::string>();
        if (m == "ADBE Vorel Adjustment" || (m == "ADBE Vorel" && drawnThroughComp)) return true;
    }
    return false;
}

ScenePixels CheckPixelBudget(const json& layers, const std::string& base, double compW, double compH) {
    ScenePixels pixels;
    std::set<std::string> images;
    const auto comp = static_cast<uint64_t>(compW) * static_cast<uint64_t>(compH);
    for (const json& l : layers) {
        AddSourcePixels(l, base, compW, compH, &images, &pixels);
        if (CompositionFrameGlass(l)) ++pixels.glasses;
        if (pixels.images + pixels.solids + pixels.glasses * comp > kMaxScenePixels)
            Fail("the scene's images, solids and glasses come to more than " + std::to_string(kMaxScenePixels) +
                 " pixels in all (an image counts once, a solid for each layer that shows it, a glass that works "
                 "in the composition's frame for the composition's size)");
    }
    return pixels;
}

// The most the layer's transform stretches a length: the larger singular
// value of its linear part, in a form that cannot overflow before the end.
double LayerStretch(const Layer& layer) {
    double m[4][4];
    LayerToWorldRows(layer, 0, m);
    const double a = m[0][0], b = m[0][1], c = m[1][0], d = m[1][1];
    return (std::hypot(a + d, c - b) + std::hypot(a - d, c + b)) / 2;
}

// One layer with its source or contents, flags and transform. A shape or
// text layer is drawn only as its own glass, so it is an adjustment layer;
// an image or solid with "adjustment": true is a footage layer that is its
// own glass.
SceneLayer ReadLayer(Host& host, const json& l, const std::string& base, Scene* scene) {
    if (!l.is_object() || !l.contains("name") || !l["name"].is_string()) Fail("every layer needs a \"name\"");
    const std::string name = l["name"].get<std::string>();
    const std::string where = "layer " + Quoted(name);
    for (const SceneLayer& s : scene->layers)
        if (s.layer->name == name) Fail(where + ": the name is used twice");
    OnlyKeys(l, {"name", "image", "solid", "shape", "text", "adjustment", "visible", "anchor", "position", "scale",
                 "rotation", "opacity", "expressions", "effects"},
             where);
    const LayerKind kind = KindOf(l, where);
    const bool contents = kind == LayerKind::Shape || kind == LayerKind::Text;
    SceneLayer sl;
    sl.adjustment = l.contains("adjustment") ? Bool(l["adjustment"], where + " adjustment") : contents;
    if (contents && !sl.adjustment)
        Fail(where + ": a " + (kind == LayerKind::Shape ? "shape" : "text") +
             " layer is drawn only as its own glass, an adjustment layer");
    if (kind == LayerKind::None && !sl.adjustment)
        Fail(where + ": needs \"image\", \"solid\", \"shape\", \"text\" or \"adjustment\": true");
    Item* source = nullptr;
    double w = scene->comp->width, h = scene->comp->height;
    AEGP_ObjectType type = AEGP_ObjectType_AV;
    if (kind == LayerKind::Image) {
        if (!l["image"].is_string()) Fail(where + ": image must be a file name");
        const std::string path = ImagePath(l["image"].get<std::string>(), base);
        // A name cut at a NUL would open another file than the one written.
        if (path.find('\0') != std::string::npos) Fail(where + ": the image name holds a NUL character");
        int32_t iw = 0, ih = 0;
        std::shared_ptr<const std::vector<PF_Pixel8>> px;  // read where it is kept, not copied
        std::string why;
        if (!ShareFootageArgb8(path, &iw, &ih, &px, &why))
            Fail(where + ": cannot read PNG image " + ShortName(path) + ": " + why);
        if (std::find(scene->images.begin(), scene->images.end(), px) == scene->images.end())
            scene->images.push_back(px);
        source = host.project.AddFootage(name, path, iw, ih);
        w = iw;
        h = ih;
    } else if (kind == LayerKind::Solid) {
        source = ReadSolid(host, l["solid"], name, &w, &h, where);
    } else if (contents) {
        // Contents and text sit about the layer's origin: the anchor point starts there.
        w = h = 0;
        type = kind == LayerKind::Shape ? AEGP_ObjectType_VECTOR : AEGP_ObjectType_TEXT;
    }
    static const json shown = true;
    const json& visible = Member(l, "visible", shown);
    if (!visible.is_boolean()) Fail(where + ": visible must be true or false");
    AEGP_LayerFlags flags = visible.get<bool>() ? AEGP_LayerFlag_VIDEO_ACTIVE : AEGP_LayerFlags{0};
    if (sl.adjustment) flags |= AEGP_LayerFlag_ADJUSTMENT_LAYER;
    sl.layer = host.project.AddLayer(scene->comp, name, flags, source, type);
    double strokes = 0;  // in the layer's units
    if (kind == LayerKind::Shape) strokes = ReadShapeContents(l["shape"], sl.layer, where + " shape");
    if (kind == LayerKind::Text) ReadTextLayer(l["text"], base, sl.layer, where + " text");
    ReadTransform(l, sl.layer, w, h, *scene->comp, where);
    ReadExpressions(l, sl.layer, where);
    if (kind == LayerKind::Text && !PlaceTextOutlines(sl.layer))
        Fail(where + ": the transform takes the text's outlines beyond the range of numbers");
    if (kind == LayerKind::Text) sl.strokeWork = TextStrokeWork(*sl.layer);
    if (strokes > 0) sl.strokeWork = strokes * LayerStretch(*sl.layer);
    return sl;
}

void ReadEffects(Host& host, const json& l, Scene* scene, SceneLayer* sl) {
    const json& effects = Member(l, "effects", EmptyArray());
    if (!effects.is_array()) Fail("layer " + Quoted(sl->layer->name) + ": effects must be a list");
    const std::string where = "layer " + Quoted(sl->layer->name) + " effect";
    for (const json& e : effects) {
        if (!e.is_object() || !e.contains("match_name") || !e["match_name"].is_string())
            Fail(where + ": needs \"match_name\"");
        OnlyKeys(e, {"match_name", "name", "preset", "stored", "params"}, where);
        const std::string match = e["match_name"].get<std::string>();
        const int effect = host.FindEffect(match);
        if (effect < 0) Fail(where + ": unknown effect " + Quoted(match));
        host.Send(effect, PF_Cmd_GLOBAL_SETUP);
        host.Send(effect, PF_Cmd_PARAMS_SETUP);
        EffectInstance* inst = host.AddInstance(effect, sl->layer);
        host.Send(effect, PF_Cmd_SEQUENCE_SETUP, inst);
        sl->effects.push_back({effect, inst});
        if (e.contains("name")) {
            if (!e["name"].is_string()) Fail(where + ": name must be text");
            inst->stackName = e["name"].get<std::string>();
        }
        ApplyValues(host, inst, e, *scene, where);
    }
    // A layer that is its own glass shows nothing without the effect that draws it.
    const Layer& layer = *sl->layer;
    const bool ownGlass = sl->adjustment && (layer.source != nullptr || layer.objectType != AEGP_ObjectType_AV);
    bool drawn = false;
    for (const EffectInstance* inst : layer.effects) drawn = drawn || inst->matchName == "ADBE Vorel Adjustment";
    if (ownGlass && !drawn)
        Fail("layer " + Quoted(layer.name) + ": a layer that is its own glass needs the \"ADBE Vorel Adjustment\" effect");
}

void Build(Host& host, const json& root, const std::string& base, Scene* scene) {
    if (!root.is_object()) Fail("the scene must be a JSON object");
    OnlyKeys(root, {"name", "composition", "layers"}, "the scene");
    const json& comp = Member(root, "composition", EmptyObject());
    OnlyKeys(comp, {"width", "height", "fps", "duration"}, "composition");
    const double cw = comp.contains("width") ? Number(comp["width"], "composition width") : 640;
    const double ch = comp.contains("height") ? Number(comp["height"], "composition height") : 360;
    if (cw < 1 || ch < 1 || cw > 8192 || ch > 8192 || cw != std::floor(cw) || ch != std::floor(ch))
        Fail("composition size must be whole pixels in 1..8192");
    scene->fps = comp.contains("fps") ? Number(comp["fps"], "composition fps") : 24;
    scene->duration = comp.contains("duration") ? Number(comp["duration"], "composition duration") : 1;
    if (scene->fps <= 0 || scene->fps > 1000) Fail("composition fps must be in (0, 1000]");
    if (scene->duration <= 0 || scene->duration > 3600) Fail("composition duration must be in (0, 3600]");
    if (root.contains("name") && !root["name"].is_string()) Fail("the scene's name must be a text");
    scene->comp = host.project.AddComp(root.contains("name") ? root["name"].get<std::string>() : "Scene",
                                       static_cast<int32_t>(cw), static_cast<int32_t>(ch));
    scene->comp->duration = scene->duration;

    const json& layers = Member(root, "layers", EmptyArray());
    if (!layers.is_array() || layers.empty()) Fail("the scene needs a non-empty \"layers\" list");
    scene->pixels = CheckPixelBudget(layers, base, cw, ch);
    // Listed top first, as in a timeline, and so indexed in the composition
    // (0 is the top layer); drawn bottom first.
    for (const json& l : layers) scene->layers.push_back(ReadLayer(host, l, base, scene));
    std::reverse(scene->layers.begin(), scene->layers.end());
    // The glass keeps the fill and stroke of at most 16 text layers; more
    // would take turns with the last one's.
    constexpr long kMaxTextLayers = 16;
    if (std::count_if(scene->layers.begin(), scene->layers.end(), [](const SceneLayer& sl) {
            return sl.layer->objectType == AEGP_ObjectType_TEXT;
        }) > kMaxTextLayers)
        Fail("a scene holds at most " + std::to_string(kMaxTextLayers) + " text layers");
    double strokeWork = 0;
    for (const SceneLayer& sl : scene->layers) strokeWork += sl.strokeWork;
    if (!(strokeWork <= kMaxStrokeWork))
        Fail("the scene's strokes come to more than " + std::to_string(static_cast<long long>(kMaxStrokeWork)) +
             " outline points x pixels of stroke width in all (the glass draws a stroke as wide as it is at "
             "each point of its outline)");
    // Effects once every layer exists, so layer parameters can name any of them.
    size_t k = scene->layers.size();
    for (const json& l : layers) ReadEffects(host, l, scene, &scene->layers[--k]);
}

// A colourful backdrop: diagonal hue bands with a soft checker, so that
// refraction shows at once.
std::vector<PF_Pixel8> Backdrop(int32_t w, int32_t h) {
    std::vector<PF_Pixel8> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double t = (x + 0.6 * y) / (0.5 * w);
            const double hue = t - std::floor(t);
            auto band = [&](double o) { return 0.5 + 0.5 * std::cos(6.283185307 * (hue + o)); };
            const bool check = ((x / 40) + (y / 40)) % 2 == 0;
            const double k = check ? 1.0 : 0.82;
            auto byte = [&](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                PF_Pixel8{255, byte(k * (0.15 + 0.8 * band(0.0))), byte(k * (0.15 + 0.8 * band(0.33))),
                          byte(k * (0.15 + 0.8 * band(0.67)))};
        }
    return px;
}

// A rounded rectangle with soft (one pixel) edges, white, alpha the coverage.
std::vector<PF_Pixel8> GlassShape(int32_t w, int32_t h) {
    std::vector<PF_Pixel8> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    const double cx = w / 2.0, cy = h / 2.0, hw = w * 0.3, hh = h * 0.3, r = std::min(hw, hh) * 0.6;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double qx = std::fabs(x + 0.5 - cx) - (hw - r), qy = std::fabs(y + 0.5 - cy) - (hh - r);
            const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
            const double cover = std::clamp(0.5 - outside, 0.0, 1.0);
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                PF_Pixel8{static_cast<uint8_t>(std::lround(cover * 255)), 255, 255, 255};
        }
    return px;
}

}  // namespace

bool LoadScene(Host& host, const std::string& json_text, const std::string& base_dir, Scene* scene,
               std::string* error) {
    try {
        const json root = ParseScene(json_text);
        Build(host, root, base_dir, scene);
        return true;
    } catch (const SceneError& e) {
        // Cut as a whole too: a key or value quoted in the message may be long.
        *error = ShortName(e.text, 400);
    } catch (const json::exception& e) {
        *error = ShortName(std::string("not a valid scene: ") + e.what(), 200);
    }
    return false;
}

InputFiles SceneInputFiles(const Scene& scene) {
    InputFiles inputs;
    for (const SceneLayer& sl : scene.layers) {
        const Layer& l = *sl.layer;
        if (l.source != nullptr && !l.source->path.empty()) AddInputFile(l.source->path, "the image", &inputs);
        if (l.objectType == AEGP_ObjectType_TEXT && !l.text.document.fontFile.empty())
            AddInputFile(l.text.document.fontFile, "the font", &inputs);
    }
    return inputs;
}

std::string DefaultSceneJson(Host& host, std::string* base_dir) {
    constexpr int32_t w = 640, h = 360;
    *base_dir = host.TempFolder();
    WritePngArgb8(*base_dir + "/backdrop.png", w, h, Backdrop(w, h));
    WritePngArgb8(*base_dir + "/glass_shape.png", 300, 200, GlassShape(300, 200));
    // Three glasses: a line of text and a star that are their own glass, and
    // a rounded rectangle taken from an image's alpha.
    return R"({
  "composition": {"width": 640, "height": 360, "fps": 24, "duration": 1},
  "layers": [
    {"name": "Title", "text": {"Text": "GLASS", "Font Size": 130, "Justification": "Center"},
     "position": [320, 335],
     "effects": [{"match_name": "ADBE Vorel Adjustment", "params": {"Distortion Mode": "Liquid Glass"}}]},
    {"name": "Star", "shape": [{"Group": {"Contents": [
        {"Polystar Path": {"Points": 5, "Outer Radius": 95, "Inner Radius": 48}},
        {"Round Corners": {"Radius": 10}}, {"Fill": {}}],
        "Transform": {"Position": [-160, -60]}}}],
     "effects": [{"match_name": "ADBE Vorel Adjustment"}]},
    {"name": "Glass", "image": "glass_shape.png", "position": [460, 120],
     "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop"}}]},
    {"name": "Backdrop", "image": "backdrop.png"}
  ]
})";
}

}  // namespace vhost

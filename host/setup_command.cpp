#include "host/setup_command.h"

#include "host/file_io.h"
#include "host/host_params.h"
#include "host/scene_read.h"
#include "host/scene_shapes.h"
#include "host/scene_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vhost {
namespace {

using ordered = nlohmann::ordered_json;

constexpr int kSetupTicks = 50;

std::string ParamName(const PF_ParamDef& d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// The parameter's name when it names this one alone, else "#index".
std::string ParamKey(const std::vector<PF_ParamDef>& defs, size_t index) {
    const std::string name = ParamName(defs[index]);
    std::string byIndex(1, '#');
    byIndex += std::to_string(index);
    for (size_t i = 1; i < defs.size() && !name.empty(); ++i)
        if (ParamName(defs[i]) == name) return i == index ? name : byIndex;
    return byIndex;
}

const Layer* LayerById(const Comp& comp, int32_t id) {
    for (const auto& l : comp.layers)
        if (l->id == id) return l.get();
    return nullptr;
}

// The value as the scene reader takes it; null when it is the default and
// `always` is off, or when the parameter holds no value.
ordered ParamValue(const EffectInstance& e, const PF_ParamDef& def, PF_ParamIndex index, bool always) {
    const PF_ParamDef& p = e.params[static_cast<size_t>(index)];
    bool same = false;
    ordered v;
    switch (p.param_type) {
        case PF_Param_FLOAT_SLIDER:
            same = p.u.fs_d.value == def.u.fs_d.value;
            v = p.u.fs_d.value;
            break;
        case PF_Param_POPUP:
            same = p.u.pd.value == def.u.pd.value;
            v = p.u.pd.value;
            break;
        case PF_Param_CHECKBOX:
            same = p.u.bd.value == def.u.bd.value;
            v = p.u.bd.value != 0;
            break;
        case PF_Param_ANGLE:
            same = p.u.ad.value == def.u.ad.value;
            v = p.u.ad.value / 65536.0;
            break;
        case PF_Param_COLOR: {
            const PF_Pixel8 c = p.u.cd.value, d = def.u.cd.value;
            same = c.red == d.red && c.green == d.green && c.blue == d.blue;
            v = ordered::array({c.red, c.green, c.blue});
            break;
        }
        case PF_Param_POINT:
            same = p.u.td.x_value == def.u.td.x_value && p.u.td.y_value == def.u.td.y_value;
            v = ordered::array({p.u.td.x_value / 65536.0, p.u.td.y_value / 65536.0});
            break;
        case PF_Param_LAYER: {
            auto it = e.layerChoices.find(index);
            const int32_t id = it == e.layerChoices.end() ? 0 : it->second;
            const Layer* l = id != 0 && e.layer != nullptr ? LayerById(*e.layer->comp, id) : nullptr;
            same = l == nullptr;
            v = l != nullptr ? l->name : std::string();
            break;
        }
        default: return ordered();
    }
    return same && !always ? ordered() : v;
}

ordered Pair(const Track& t) {
    const Keyframe k = t.ValueAt(0);
    return ordered::array({k.v[0], k.v[1]});
}

// An effect is called by its name in the layer's stack, its own name (with or
// without a note in brackets after it) or its match name.
bool EffectCalled(const EffectInfo& info, const EffectInstance& e, const std::string& name) {
    const size_t note = info.name.find(" (");
    return name == e.stackName || name == info.name || name == info.matchName ||
           (note != std::string::npos && name == info.name.substr(0, note));
}

// A button is called by the text on it or by its parameter's name.
bool ButtonCalled(const PF_ParamDef& d, const std::string& name) {
    if (d.param_type != PF_Param_BUTTON) return false;
    return ParamName(d) == name || (d.u.button_d.namesptr != nullptr && name == d.u.button_d.namesptr);
}

// What a scene says of a layer beside its source: the transform at its
// constant values, with the expressions that are switched on. Anything else
// the project holds on the layer a scene could not say, and ends the write.
void WriteTransform(const Layer& l, const std::string& where, ordered* o) {
    const std::pair<const char*, const Track*> tracks[] = {{"anchor", &l.transform.anchor},
                                                           {"position", &l.transform.position},
                                                           {"scale", &l.transform.scale},
                                                           {"rotation", &l.transform.rotation},
                                                           {"opacity", &l.transform.opacity}};
    ordered expressions = ordered::object();
    for (const auto& [name, t] : tracks) {
        if (t->KeyframeCount() > 0) scenejson::Fail(where + ": its " + name + " is keyframed; a scene holds constant values");
        if (t->expressionOn != !t->expression.empty())
            scenejson::Fail(where + ": its " + name + " carries an expression that is switched off, which a scene cannot say");
        if (t->expressionOn) expressions[name] = t->expression;
    }
    const double opacity = l.transform.opacity.ValueAt(0).v[0];
    if (!(opacity >= 0 && opacity <= 100)) scenejson::Fail(where + ": its opacity is out of a scene's range 0..100");
    if (l.parent != nullptr || l.trackMatte != nullptr || l.maskCount != 0)
        scenejson::Fail(where + ": its parent, matte or masks are more than a scene holds");
    if (l.inPoint != 0 || l.duration != l.comp->duration || l.offsetSeconds != 0)
        scenejson::Fail(where + ": its times differ from its composition's, which a scene cannot say");
    (*o)["anchor"] = Pair(l.transform.anchor);
    (*o)["position"] = Pair(l.transform.position);
    (*o)["scale"] = Pair(l.transform.scale);
    (*o)["rotation"] = l.transform.rotation.ValueAt(0).v[0];
    if (opacity != 100) (*o)["opacity"] = opacity;
    if (!expressions.empty()) (*o)["expressions"] = expressions;
}

ordered EffectsJson(const Host& host, const Layer& l, const std::string& where) {
    ordered effects = ordered::array();
    for (const EffectInstance* e : l.effects) {
        if (e->effect < 0) scenejson::Fail(where + ": carries the effect \"" + e->matchName + "\", which a scene cannot apply");
        if (!e->paramTracks.empty())
            scenejson::Fail(where + ": \"" + e->matchName + "\" has keyframed values or expressions; a scene holds constants");
        const std::vector<PF_ParamDef>& defs = host.ParamDefs(e->effect);
        ordered fx;
        fx["match_name"] = e->matchName;
        if (!e->stackName.empty()) fx["name"] = e->stackName;
        // A control that resets others (the distortion mode) sets its own
        // defaults when the scene is read: beside it every value is written,
        // those at the effect's defaults too, so that each reads back as it is.
        const size_t count = std::min(e->params.size(), defs.size());
        bool resets = false;
        for (size_t i = 1; i < count; ++i)
            resets = resets || (SceneValueRank(ParamKey(defs, i)) < 3 &&
                                !ParamValue(*e, defs[i], static_cast<PF_ParamIndex>(i), false).is_null());
        ordered params = ordered::object();
        for (size_t i = 1; i < count; ++i) {
            ordered v = ParamValue(*e, defs[i], static_cast<PF_ParamIndex>(i), resets);
            if (!v.is_null()) params[ParamKey(defs, i)] = v;
        }
        if (!params.empty()) fx["params"] = params;
        effects.push_back(fx);
    }
    return effects;
}

// One layer as a scene lists it: name, source or contents, switches,
// transform and effects.
ordered LayerJson(const Host& host, const Layer& l) {
    const std::string where = "layer \"" + l.name + "\"";
    ordered o;
    o["name"] = l.name;
    const bool adjustment = (l.flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0;
    const AEGP_LayerFlags written = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_ADJUSTMENT_LAYER;
    if ((l.flags & ~written) != 0) scenejson::Fail(where + ": its switches are more than a scene holds");
    if (l.objectType == AEGP_ObjectType_VECTOR || l.objectType == AEGP_ObjectType_TEXT) {
        const bool shape = l.objectType == AEGP_ObjectType_VECTOR;
        // The host draws such a layer only through the glass it is.
        if (!adjustment)
            scenejson::Fail(where + ": a scene's " + (shape ? "shape" : "text") +
                            " layer is its own glass, and this one is no adjustment layer");
        if (shape) o["shape"] = WriteShapeContents(l, where + " shape");
        else o["text"] = WriteTextLayer(l, where + " text");
    } else if (l.objectType != AEGP_ObjectType_AV) {
        scenejson::Fail(where + ": a scene cannot hold this kind of layer");
    } else if (l.source != nullptr && l.source->solid) {
        const PF_Pixel8 c = l.source->color;
        o["solid"] = {{"color", {c.red, c.green, c.blue}}, {"width", l.source->width}, {"height", l.source->height}};
    } else if (l.source != nullptr && !l.source->path.empty()) {
        o["image"] = WholePath(l.source->path);
    } else if (!adjustment) {
        scenejson::Fail(where + ": a scene cannot hold this kind of layer");
    }
    if (adjustment) o["adjustment"] = true;
    if ((l.flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0) o["visible"] = false;
    WriteTransform(l, where, &o);
    ordered effects = EffectsJson(host, l, where);
    if (!effects.empty()) o["effects"] = effects;
    return o;
}

void SetDownEffects(Host& host, const Scene& scene) {
    for (const SceneLayer& sl : scene.layers)
        for (const SceneEffect& e : sl.effects) host.Send(e.effect, PF_Cmd_SEQUENCE_SETDOWN, e.instance);
}

}  // namespace

int SettleProject(Host& host, int max_ticks) {
    int ticks = 0, unchanged = 0;
    std::string before = DescribeProject(host.project);
    while (ticks < max_ticks && unchanged < 2) {
        host.Tick(1);
        ++ticks;
        std::string after = DescribeProject(host.project);
        unchanged = after == before ? unchanged + 1 : 0;
        before = std::move(after);
    }
    return ticks;
}

void RefreshScene(Host& host, Scene* scene) {
    scene->layers.clear();
    const auto& layers = scene->comp->layers;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        SceneLayer sl;
        sl.layer = it->get();
        sl.adjustment = (sl.layer->flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0;
        for (EffectInstance* e : sl.layer->effects)
            if (e->effect >= 0 && static_cast<size_t>(e->effect) < host.Effects().size())
                sl.effects.push_back({e->effect, e});
        scene->layers.push_back(sl);
    }
}

bool SceneJson(const Host& host, const Scene& scene, std::string* json, std::string* error) {
    const Comp& comp = *scene.comp;
    try {
        ordered root;
        root["name"] = comp.name;
        root["composition"] = {{"width", comp.width}, {"height", comp.height}, {"fps", scene.fps},
                               {"duration", scene.duration}};
        ordered layers = ordered::array();
        for (const auto& l : comp.layers) {
            // Scenes name layers, and layer parameters name them too: a name may stand once.
            for (const auto& other : comp.layers)
                if (other != l && other->name == l->name)
                    scenejson::Fail("two layers are named \"" + l->name + "\"; a scene needs each name once");
            layers.push_back(LayerJson(host, *l));
        }
        root["layers"] = layers;
        *json = root.dump(2) + "\n";
        return true;
    } catch (const scenejson::SceneError& e) {
        *error = ShortName(e.text, 400);
    } catch (const ordered::exception& e) {
        *error = ShortName(std::string("the project cannot be written as a scene: ") + e.what(), 200);
    }
    return false;
}

bool ParseSetupArgs(const std::vector<std::string>& args, SetupOptions* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-o" || a == "--output") && i + 1 < args.size()) {
            o->output = args[++i];
        } else if (a == "--press" && i + 1 < args.size()) {
            o->presses.push_back(args[++i]);
        } else if (!a.empty() && a[0] != '-' && o->scenePath.empty()) {
            o->scenePath = a;
        } else {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    if (o->scenePath.empty() || o->output.empty()) {
        *error = "setup needs SCENE.json -o OUT.json";
        return false;
    }
    return true;
}

int RunSetup(Host& host, const SetupOptions& o) {
    std::string text, error;
    if (!ReadRegularFile(o.scenePath, kMaxSceneBytes, &text, &error)) {
        std::fprintf(stderr, "vorel: cannot read scene %s\n", error.c_str());
        return 2;
    }
    const size_t slash = o.scenePath.rfind('/');
    const std::string base = slash == std::string::npos ? "." : o.scenePath.substr(0, slash);
    Scene scene;
    if (!LoadScene(host, text, base, &scene, &error)) {
        std::fprintf(stderr, "vorel: %s: %s\n", o.scenePath.c_str(), error.c_str());
        return 2;
    }
    for (const std::string& press : o.presses)
        if (!PressNamedButton(host, scene, press, &error)) {
            std::fprintf(stderr, "vorel: --press \"%s\": %s\n", press.c_str(), error.c_str());
            SetDownEffects(host, scene);
            return 2;
        }
    SettleProject(host, kSetupTicks);
    RefreshScene(host, &scene);
    for (const std::string& name : host.UndoGroupNames()) std::printf("%s\n", name.c_str());
    std::string json;
    int status = 0;
    // Written through a fresh file renamed into place (host/file_io.h).
    if (!SceneJson(host, scene, &json, &error) ||
        !ReplaceFile(o.output, [&](FILE* f) { return std::fwrite(json.data(), 1, json.size(), f) == json.size(); },
                     &error)) {
        std::fprintf(stderr, "vorel: %s\n", error.c_str());
        status = 1;
    }
    SetDownEffects(host, scene);
    return status;
}

bool PressNamedButton(Host& host, const Scene& scene, const std::string& path, std::string* error) {
    // Layer names may hold slashes; effect and button names do not.
    const size_t last = path.rfind('/');
    const size_t middle = last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
    if (middle == std::string::npos) {
        *error = "a button is named LAYER/EFFECT/BUTTON";
        return false;
    }
    const std::string layerName = path.substr(0, middle);
    const std::string effectName = path.substr(middle + 1, last - middle - 1);
    const std::string buttonName = path.substr(last + 1);
    const Layer* layer = nullptr;
    for (const auto& l : scene.comp->layers)
        if (l->name == layerName) layer = l.get();
    if (layer == nullptr) {
        *error = "no layer is named \"" + layerName + "\"";
        return false;
    }
    for (EffectInstance* e : layer->effects) {
        if (e->effect < 0 || static_cast<size_t>(e->effect) >= host.Effects().size()) continue;
        if (!EffectCalled(host.Effects()[static_cast<size_t>(e->effect)], *e, effectName)) continue;
        for (size_t i = 1; i < e->params.size(); ++i)
            if (ButtonCalled(e->params[i], buttonName)) {
                PressButton(host, e, static_cast<PF_ParamIndex>(i));
                return true;
            }
        *error = "effect \"" + effectName + "\" has no button \"" + buttonName + "\"";
        return false;
    }
    *error = "layer \"" + layerName + "\" has no effect \"" + effectName + "\"";
    return false;
}

}  // namespace vhost

#include "host/setup_command.h"

#include "host/file_io.h"
#include "host/host_params.h"
#include "host/host_smart_render.h"
#include "host/scene_read.h"
#include "host/scene_shapes.h"
#include "host/scene_text.h"
#include "platform/platform_control.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace vhost {
namespace {

using ordered = nlohmann::ordered_json;

const Layer* LayerById(const Comp& comp, int32_t id) {
    for (const auto& l : comp.layers)
        if (l->id == id) return l.get();
    return nullptr;
}

// The value as the scene reader takes it; null when it is the default or the
// parameter holds no value.
ordered ParamValue(const EffectInstance& e, const PF_ParamDef& def, PF_ParamIndex index) {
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
    return same ? ordered() : v;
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
        // Stored, as a saved project holds them: reading them back sets each
        // value alone, where a user's edit would reset others (the distortion
        // mode) or edit other layers (choosing a glass shape layer hides it).
        ordered stored = ordered::object();
        for (size_t i = 1; i < std::min(e->params.size(), defs.size()); ++i) {
            ordered v = ParamValue(*e, defs[i], static_cast<PF_ParamIndex>(i));
            if (!v.is_null()) stored[ParamKey(defs, static_cast<PF_ParamIndex>(i))] = v;
        }
        if (!stored.empty()) fx["stored"] = stored;
        effects.push_back(fx);
    }
    return effects;
}

// One layer as a scene lists it: name, source or contents, switches,
// transform and effects.
ordered LayerJson(const Host& host, const Layer& l) {
    const std::string where = "layer " + scenejson::Quoted(l.name);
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

bool SettleProject(Host& host) {
    // The application idles on without end. Its idle work is gated, the
    // slowest step (the scan for duplicated glass layers) running on every
    // 20th tick: a project that stays the same for that many ticks in a row
    // has met every step. A project that never settles is left after a
    // minute of idle time, and is not taken for a finished one.
    constexpr int kQuietTicks = 20, kMaxTicks = 600;
    int ticks = 0, quiet = 0;
    std::string before = DescribeProject(host.project);
    while (ticks < kMaxTicks && quiet < kQuietTicks) {
        host.Tick(1);
        ++ticks;
        std::string after = DescribeProject(host.project);
        quiet = after == before ? quiet + 1 : 0;
        before = std::move(after);
    }
    return quiet >= kQuietTicks;
}

namespace {

// The glasses the plug-in has yet to set up: effects "ADBE Vorel Adjustment"
// on layers that are no adjustment layer and name no glass shape layer. The
// plug-in queues such a layer when the effect is applied and, while its
// "SL Auto" is on, on every frame it renders; the idle time then makes it a
// one-layer glass or a pair, which leaves none of these behind.
std::vector<EffectInstance*> GlassesNotSetUp(const Host& host) {
    std::vector<EffectInstance*> found;
    for (const auto& comp : host.project.comps)
        for (const auto& l : comp->layers) {
            if ((l->flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0) continue;
            for (EffectInstance* e : l->effects) {
                if (e->effect >= 0 && e->matchName == "ADBE Vorel Adjustment" && !NamesGlassShapeLayer(*e))
                    found.push_back(e);
            }
        }
    return found;
}

}  // namespace

bool IdleUntilSetUp(Host& host, std::string* line) {
    if (!SettleProject(host)) {
        *line = kUnsettledProject;
        return false;
    }
    // A request beyond what the plug-in queues is dropped; what it queues
    // again as its glass renders is set up in later idle time, as in the
    // application, which renders frames and idles in turn. Each glass still
    // waiting renders a frame (a pixel of it is all the plug-in needs to ask
    // again), then the idle time follows, for as long as that sets some up.
    for (std::vector<EffectInstance*> waiting = GlassesNotSetUp(host); !waiting.empty();) {
        for (EffectInstance* e : waiting) {
            SmartFrameRequest request;
            request.rect = {0, 0, 1, 1};
            RunSmartFrame(host, e->effect, e, request);
        }
        if (!SettleProject(host)) {
            *line = kUnsettledProject;
            return false;
        }
        std::vector<EffectInstance*> left = GlassesNotSetUp(host);
        if (left.size() < waiting.size()) {
            waiting = std::move(left);
            continue;
        }
        const std::string first = left.front()->layer != nullptr ? left.front()->layer->name : std::string();
        *line = "the idle time left " + std::to_string(left.size()) + " layer" + (left.size() == 1 ? "" : "s") +
                " carrying \"ADBE Vorel Adjustment\" not set up as " + (left.size() == 1 ? "a glass" : "glasses") +
                " (" + scenejson::Quoted(first) +
                (left.size() == 1 ? "" : " and " + std::to_string(left.size() - 1) + " more") +
                "): the plug-in takes at most 32 new glasses at a time, and the project is half set up";
        return false;
    }
    return true;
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
                    scenejson::Fail("two layers are named " + scenejson::Quoted(l->name) + "; a scene needs each name once");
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
        const bool hasNext = i + 1 < args.size() && !args[i + 1].empty();
        if (a == "-o" || a == "--output") {
            if (!hasNext) {
                *error = a + " needs a file name";
                return false;
            }
            o->output = args[++i];
        } else if (a == "--press") {
            if (!hasNext) {
                *error = "--press needs a button, LAYER/EFFECT/BUTTON";
                return false;
            }
            o->presses.push_back(args[++i]);
        } else if (!a.empty() && a[0] != '-' && o->scenePath.empty()) {
            o->scenePath = a;
        } else {
            *error = "unexpected argument '" + ShortName(a) + "'";
            return false;
        }
    }
    if (o->scenePath.empty() || o->output.empty()) {
        *error = "setup needs SCENE.json -o OUT.json";
        return false;
    }
    return true;
}

namespace {

// The buttons the glass answers with a request that waits for the idle time.
// One request of each kind waits at a time (a later press of the kind takes
// the place of an earlier one), and a request carried out makes one undo group.
struct RequestButton {
    const char* effect;  // match name
    const char* text;
    int kind;
    const char* group;
};
constexpr int kRequestKinds = 3;
constexpr int kSplitKind = 1;
constexpr RequestButton kRequestButtons[] = {
    {"ADBE Vorel Link", "Duplicate this glass", 0, "Vorel: Duplicate glass"},
    {"ADBE Vorel Link", "Remove this glass", 0, "Vorel: Remove glass"},
    {"ADBE Vorel Adjustment", "Split into two layers", kSplitKind, "Vorel: Split into two layers"},
    {"ADBE Vorel Adjustment", "Merge into one layer", 2, "Vorel: Merge into one layer"},
};

// A press whose request waits for the idle time, and the layer whose
// button it pressed.
struct WaitingPress {
    const RequestButton* button = nullptr;
    const std::string* press = nullptr;
    int32_t layerId = 0;
};

// Whether the glass of the layer is two layers: the layer carries a glass
// whose shape layer is another layer, or is the shape layer of such a glass.
bool GlassIsSplit(const Host& host, const Comp& comp, int32_t layerId) {
    for (const auto& l : comp.layers)
        for (const EffectInstance* e : l->effects) {
            if (e->matchName != "ADBE Vorel Adjustment" || e->effect < 0) continue;
            std::string why;
            const auto chosen =
                e->layerChoices.find(ParamByName(host.ParamDefs(e->effect), "Glass Shape Layer (Adj Layer)", &why));
            const int32_t shape = chosen == e->layerChoices.end() ? 0 : chosen->second;
            if (shape != 0 && shape != l->id && (l->id == layerId || shape == layerId)) return true;
        }
    return false;
}

const RequestButton* RequestOf(const std::string& effect, const std::string& text) {
    for (const RequestButton& b : kRequestButtons)
        if (effect == b.effect && text == b.text) return &b;
    return nullptr;
}

// A button the user can press: its effect instance and parameter, the
// effect's match name and the text on the button.
struct FoundButton {
    EffectInstance* instance = nullptr;
    PF_ParamIndex index = 0;
    std::string effect;
    std::string text;
};

std::string ButtonText(const PF_ParamDef& d) {
    return d.u.button_d.namesptr != nullptr ? std::string(d.u.button_d.namesptr) : ParamName(d);
}

// Finds the button "LAYER/EFFECT/BUTTON": the layer by name, the effect by
// its name in the layer's stack or its own name, the button by its text or
// name, among those the effect shows. False with a reason when one of them
// is not there, or when the name stands for buttons that do different things
// (two buttons named alike with different texts): the user names one by its
// text.
bool FindNamedButton(Host& host, const Scene& scene, const std::string& path, FoundButton* found,
                     std::string* error) {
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
        *error = "no layer is named " + scenejson::Quoted(layerName);
        return false;
    }
    for (EffectInstance* e : layer->effects) {
        if (e->effect < 0 || static_cast<size_t>(e->effect) >= host.Effects().size()) continue;
        if (!EffectCalled(host.Effects()[static_cast<size_t>(e->effect)], *e, effectName)) continue;
        std::vector<size_t> matches;
        for (size_t i = 1; i < e->params.size(); ++i) {
            const PF_ParamDef& d = e->params[i];
            // The user can press only what the effect shows.
            if (ButtonCalled(d, buttonName) && (d.ui_flags & PF_PUI_INVISIBLE) == 0) matches.push_back(i);
        }
        if (matches.empty()) {
            *error = "effect " + scenejson::Quoted(effectName) + " has no button " + scenejson::Quoted(buttonName);
            return false;
        }
        // Buttons that show one text do one thing; a name that stands for
        // buttons of different texts is not taken as the first of them.
        std::vector<std::string> texts;
        for (size_t i : matches) {
            const std::string t = ButtonText(e->params[i]);
            if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
        }
        if (texts.size() > 1) {
            std::string named;
            for (size_t k = 0; k < texts.size(); ++k)
                named += (k == 0 ? "" : k + 1 == texts.size() ? " or " : ", ") + scenejson::Quoted(texts[k]);
            *error = std::to_string(texts.size()) + " buttons of effect " + scenejson::Quoted(effectName) +
                     " are named " + scenejson::Quoted(buttonName) + "; name the one meant by the text on it: " +
                     named;
            return false;
        }
        found->instance = e;
        found->index = static_cast<PF_ParamIndex>(matches.front());
        found->effect = e->matchName;
        found->text = texts.front();
        return true;
    }
    *error = "layer " + scenejson::Quoted(layerName) + " has no effect " + scenejson::Quoted(effectName);
    return false;
}

// What the plug-in left for the host to show, as one line.
std::string ShownLine(const char* message, size_t capacity) {
    std::string line(message, strnlen(message, capacity));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return ShortName(line, 400);
}

// A button pressed: the message the plug-in left for the host to show (one
// line, empty for none), and whether the press asked for a dialog, which
// nobody is there to answer (so it was cancelled).
struct PressedButton {
    std::string message;
    bool dialog = false;
    bool folderDialog = false;
};

PressedButton PressFoundButton(Host& host, const FoundButton& button) {
    const size_t dialogsBefore = PlatformDialogsShown().size();
    const ParamChangeResult r = PressButton(host, button.instance, button.index);
    PressedButton pressed;
    pressed.message = ShownLine(r.out.return_msg, sizeof r.out.return_msg);
    const std::vector<PlatformDialogRecord> dialogs = PlatformDialogsShown();
    for (size_t i = std::min(dialogsBefore, dialogs.size()); i < dialogs.size(); ++i) {
        pressed.dialog = true;
        pressed.folderDialog = pressed.folderDialog || dialogs[i].kind == PlatformDialogKind::kFolder;
    }
    return pressed;
}

// Gives the idle time, prints the undo groups not printed yet (those the
// scene's loading made, then those of each idle time) and judges the presses
// whose requests waited for it: 0, or the run's exit code, said in one line
// each: 2 when a request made nothing, 1 when the idle time ended with the
// project still changing.
int IdleAndJudge(Host& host, Scene* scene, WaitingPress (&waiting)[kRequestKinds], size_t* printed) {
    const size_t groupsBefore = host.UndoGroupNames().size();
    std::string unsettled;
    const bool settled = IdleUntilSetUp(host, &unsettled);
    RefreshScene(host, scene);
    const std::vector<std::string> groups = host.UndoGroupNames();
    for (size_t i = std::min(*printed, groups.size()); i < groups.size(); ++i) std::printf("%s\n", groups[i].c_str());
    *printed = groups.size();
    std::fflush(stdout);
    const auto made = groups.begin() + static_cast<std::ptrdiff_t>(std::min(groupsBefore, groups.size()));
    int status = 0;
    for (WaitingPress& w : waiting) {
        if (w.press != nullptr && std::find(made, groups.end(), w.button->group) == groups.end()) {
            // A split of a glass that is two layers (the setup of an effect
            // just applied makes the pair a pending split asks for) is done.
            if (w.button->kind == kSplitKind && GlassIsSplit(host, *scene->comp, w.layerId)) {
                std::fprintf(stderr, "vorel: --press \"%s\": the glass was already split into two layers\n",
                             ShortName(*w.press).c_str());
            } else {
                std::fprintf(stderr, "vorel: --press \"%s\" changed nothing\n", ShortName(*w.press).c_str());
                status = 2;
            }
        }
        w = WaitingPress{};
    }
    if (!settled) {
        // What the idle time left half done is no project to write.
        std::fprintf(stderr, "vorel: %s\n", unsettled.c_str());
        status = 1;
    }
    return status;
}

// Presses each button in its turn, showing what the plug-in says. A press of
// a kind whose request waits takes its place (and the command says so); any
// other press is judged on the project the waiting requests make, so they
// get their idle time first. Ends with the idle time for the last requests.
// 0, or the run's exit code when a button is not there, the glass refused a
// request, a button wants a dialog answered or a request made nothing (2),
// or the idle time did not end (1).
int PressButtons(Host& host, Scene* scene, const std::vector<std::string>& presses) {
    WaitingPress waiting[kRequestKinds];
    size_t printed = 0;
    for (const std::string& press : presses) {
        FoundButton button;
        std::string error;
        bool found = FindNamedButton(host, *scene, press, &button, &error);
        const RequestButton* request = found ? RequestOf(button.effect, button.text) : nullptr;
        const bool waits = std::any_of(std::begin(waiting), std::end(waiting),
                                       [](const WaitingPress& w) { return w.press != nullptr; });
        // The button may be one the waiting requests make (the pair a split
        // makes holds the merge button): it is looked for again after them.
        if (waits && (request == nullptr || waiting[request->kind].press == nullptr)) {
            const int status = IdleAndJudge(host, scene, waiting, &printed);
            if (status != 0) return status;
            found = FindNamedButton(host, *scene, press, &button, &error);
            request = found ? RequestOf(button.effect, button.text) : nullptr;
        }
        if (!found) {
            std::fprintf(stderr, "vorel: --press \"%s\": %s\n", ShortName(press).c_str(), error.c_str());
            return 2;
        }
        const PressedButton pressed = PressFoundButton(host, button);
        if (!pressed.message.empty())
            std::fprintf(stderr, "vorel: --press \"%s\": %s\n", ShortName(press).c_str(), pressed.message.c_str());
        if (pressed.dialog) {
            std::fprintf(stderr,
                         "vorel: --press \"%s\": the button opens a %s, which the command cannot answer; nothing "
                         "was done\n",
                         ShortName(press).c_str(), pressed.folderDialog ? "folder picker" : "file dialog");
            return 2;
        }
        // A request button that answers with a message has refused: no request waits.
        if (request != nullptr && !pressed.message.empty()) return 2;
        if (request == nullptr) continue;
        WaitingPress& slot = waiting[request->kind];
        if (slot.press != nullptr)
            std::fprintf(stderr,
                         "vorel: --press \"%s\" is replaced by --press \"%s\": one request of its kind waits for "
                         "the idle time\n",
                         ShortName(*slot.press).c_str(), ShortName(press).c_str());
        slot = {request, &press, button.instance->layer != nullptr ? button.instance->layer->id : 0};
    }
    return IdleAndJudge(host, scene, waiting, &printed);
}

}  // namespace

int RunSetup(Host& host, const SetupOptions& o) {
    std::string text, error;
    // The output is judged before anything is set up: a name that cannot
    // take the file ends the run before it prints what it did.
    if (!CheckOutputPath(o.output, &error)) {
        std::fprintf(stderr, "vorel: -o %s\n", error.c_str());
        return 2;
    }
    if (!ReadRegularFile(o.scenePath, kMaxSceneBytes, &text, &error)) {
        std::fprintf(stderr, "vorel: cannot read scene %s\n", error.c_str());
        return 2;
    }
    const size_t slash = o.scenePath.rfind('/');
    const std::string base = slash == std::string::npos ? "." : o.scenePath.substr(0, slash);
    Scene scene;
    if (!LoadScene(host, text, base, &scene, &error)) {
        std::fprintf(stderr, "vorel: %s: %s\n", ShortName(o.scenePath).c_str(), error.c_str());
        return 2;
    }
    // The project may be written over its own scene, which was read whole
    // before and is replaced only by a whole file: a user saving over the
    // project they opened. Not over an image or a font it reads.
    if (!NotAnInputFile(o.output, SceneInputFiles(scene), &error)) {
        std::fprintf(stderr, "vorel: -o %s\n", error.c_str());
        SetDownEffects(host, scene);
        return 2;
    }
    int status = PressButtons(host, &scene, o.presses);
    std::string json;
    // Written through a fresh file renamed into place (host/file_io.h).
    if (status == 0 &&
        (!SceneJson(host, scene, &json, &error) ||
         !ReplaceFile(o.output, [&](FILE* f) { return std::fwrite(json.data(), 1, json.size(), f) == json.size(); },
                      &error))) {
        std::fprintf(stderr, "vorel: %s\n", error.c_str());
        status = 1;
    }
    SetDownEffects(host, scene);
    return status;
}

}  // namespace vhost

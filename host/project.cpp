/*
 * Builds, edits, copies and prints an in-memory host project. Project owns the items, compositions
 * and effects, each composition owns its layers, and the links between them are raw pointers or
 * ids. Removal therefore clears links before it destroys an object, and copying translates the
 * pointers through lookup tables. Tracks keep keys in time order and interpolate on request, after
 * which TrackValue may put an expression's result in place of the value. The Describe functions
 * turn the same state into text, so a field added to a hand-copied type needs adding to its copy
 * code, and to the text if it should count in a comparison.
 */
#include "host/project.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vhost {

// Drops all earlier keys and leaves one at time 0, which ValueAt then returns for every time. The
// dimension count and the expression stay as they were.
void Track::SetConstant(double x, double y, double z) {
    keys = {{0.0, {x, y, z}}};
    animated = false;
}

// Inserts in time order, which ValueAt relies on. A constant set earlier stays as an ordinary key
// at 0: after SetConstant(5), AddKey(2, 9) gives two keys, and the value at 1 is 7. AddKey(0, 9)
// would replace the constant instead.
void Track::AddKey(double seconds, double x, double y, double z) {
    animated = true;
    Keyframe k{seconds, {x, y, z}};
    auto it = keys.begin();
    while (it != keys.end() && it->seconds < seconds) ++it;
    // Times are compared exactly, so two keys never share a time when added here. That keeps the
    // division in ValueAt from having a zero divisor.
    if (it != keys.end() && it->seconds == seconds)
        *it = k;  // a key at the same time replaces the one there
    else
        keys.insert(it, k);
}

// Handles the ends first, then finds the first key at or after the requested time and blends from
// the key before it. The returned key carries the requested time, not that of a stored key.
Keyframe Track::ValueAt(double seconds) const {
    if (keys.empty()) return {seconds, {0, 0, 0}};
    if (seconds <= keys.front().seconds) return {seconds, {keys[0].v[0], keys[0].v[1], keys[0].v[2]}};
    for (size_t i = 1; i < keys.size(); ++i) {
        if (seconds <= keys[i].seconds) {
            const Keyframe& a = keys[i - 1];
            const Keyframe& b = keys[i];
            // With keys 10 at 1 s and 20 at 3 s, asking for 2.5 s gives t = 1.5 / 2 = 0.75 and a
            // value of 17.5.
            const double t = (seconds - a.seconds) / (b.seconds - a.seconds);
            Keyframe out{seconds, {}};
            for (int d = 0; d < 3; ++d) out.v[d] = a.v[d] + (b.v[d] - a.v[d]) * t;
            return out;
        }
    }
    // Reached only when the time is later than every key.
    const Keyframe& last = keys.back();
    return {seconds, {last.v[0], last.v[1], last.v[2]}};
}

namespace {

// One term of an expression list: a number or a composition size, times or
// over an optional number. Spaces are allowed between the parts.
bool ReadTerm(const std::string& t, size_t* at, const Comp& comp, double* out) {
    // Advances the shared position past white space. The cast is needed because isspace is
    // undefined for negative char values, which UTF-8 bytes can give.
    auto skip = [&] {
        while (*at < t.size() && std::isspace(static_cast<unsigned char>(t[*at]))) ++*at;
    };
    // Reads one number with strtod, which accepts a leading sign and an exponent. The position
    // moves past the digits only on success.
    auto number = [&](double* v) {
        skip();
        const char* begin = t.c_str() + *at;
        char* end = nullptr;
        *v = std::strtod(begin, &end);
        // An unmoved end pointer means no number was found. The finite test turns away "inf",
        // "nan" and overflowing input such as 1e999, all of which strtod accepts.
        if (end == begin || !std::isfinite(*v)) return false;
        *at += static_cast<size_t>(end - begin);
        return true;
    };
    skip();
    double v = 0;
    // Only the prefix is matched, so in "thisComp.widthX" the X is left over and the caller
    // rejects it. At the end of the text, compare sees an empty piece and does not match.
    if (t.compare(*at, 14, "thisComp.width") == 0) {
        v = comp.width;
        *at += 14;
    } else if (t.compare(*at, 15, "thisComp.height") == 0) {
        v = comp.height;
        *at += 15;
    } else if (!number(&v)) {
        return false;
    }
    skip();
    // At most one operator is taken, and only a plain number may follow it. "thisComp.width/2*3"
    // stops before the "*", which the caller then finds as unread text.
    if (*at < t.size() && (t[*at] == '/' || t[*at] == '*')) {
        const char op = t[(*at)++];
        double k = 0;
        // Only division refuses zero; multiplying by zero is a valid term.
        if (!number(&k) || (op == '/' && k == 0)) return false;
        v = op == '/' ? v / k : v * k;
        if (!std::isfinite(v)) return false;  // 1e300*1e300, or a width over 1e-320
        skip();
    }
    *out = v;
    return true;
}

}  // namespace

// Accepts a single term or a bracketed list of one to three terms, and the count must equal dims.
// In a 1920 by 1080 composition, "[thisComp.width/2, 540];" with dims 2 gives 960, 540 and 0. A
// bare "960" fails there because it is only one value. On failure, out is left untouched.
bool EvaluateExpression(const std::string& text, const Comp& comp, int dims, double out[3]) {
    std::string t = text;
    while (!t.empty() && (std::isspace(static_cast<unsigned char>(t.back())) || t.back() == ';')) t.pop_back();
    size_t at = 0;
    double v[3] = {0, 0, 0};
    int n = 0;
    while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
    if (at < t.size() && t[at] == '[') {
        ++at;
        for (;;) {
            // The count is tested before reading, so a fourth term fails without writing past
            // v[2]. An empty list or a trailing comma fails too, as ReadTerm finds no term.
            if (n == 3 || !ReadTerm(t, &at, comp, &v[n])) return false;
            ++n;
            if (at < t.size() && t[at] == ',') {
                ++at;
                continue;
            }
            if (at < t.size() && t[at] == ']') {
                ++at;
                break;
            }
            return false;
        }
    } else {
        if (!ReadTerm(t, &at, comp, &v[0])) return false;
        n = 1;
    }
    // All the text must be used up. Trailing spaces and semicolons were already trimmed, so
    // anything left is an error. A dims below 1 counts as one value.
    if (at != t.size() || n != (dims < 1 ? 1 : dims)) return false;
    for (int i = 0; i < 3; ++i) out[i] = v[i];
    return true;
}

// Computes the keyed value first and keeps it if the expression is off, empty, has no composition
// or does not evaluate. The expression does not depend on the time, so its result is the same at
// every moment.
Keyframe TrackValue(const Track& track, const Comp* comp, double seconds) {
    Keyframe k = track.ValueAt(seconds);
    double e[3];
    if (track.expressionOn && !track.expression.empty() && comp != nullptr &&
        EvaluateExpression(track.expression, *comp, track.dims, e))
        for (int d = 0; d < 3; ++d) k.v[d] = e[d];
    return k;
}

namespace {

// Appends a node and returns a pointer the parent still owns. Nodes are allocated separately, so
// the pointer survives later additions to the parent but not the removal of the node.
Property* AddProperty(Property& parent, const std::string& name, PropertyKind kind, int dims) {
    auto p = std::make_unique<Property>();
    p->matchName = name;
    p->kind = kind;
    p->track.dims = dims;
    parent.children.push_back(std::move(p));
    return parent.children.back().get();
}

}  // namespace

Property::Property(const Property& other) { *this = other; }

// The children are unique pointers, so they are cloned one by one; each clone goes through the
// copy constructor and back here, down the whole tree. Pointers to this node's former children are
// dead afterwards. A new member has to be copied here by hand.
Property& Property::operator=(const Property& other) {
    if (this == &other) return *this;
    matchName = other.matchName;
    kind = other.kind;
    eyeball = other.eyeball;
    track = other.track;
    pathKeys = other.pathKeys;
    children.clear();
    for (const auto& c : other.children) children.push_back(std::make_unique<Property>(*c));
    return *this;
}

Property* Property::AddGroup(const std::string& name) {
    return AddProperty(*this, name, PropertyKind::Group, 0);
}

Property* Property::AddScalar(const std::string& name, double value) {
    Property* p = AddProperty(*this, name, PropertyKind::Scalar, 1);
    p->track.SetConstant(value);
    return p;
}

Property* Property::AddPoint(const std::string& name, double x, double y) {
    Property* p = AddProperty(*this, name, PropertyKind::Point, 2);
    p->track.SetConstant(x, y);
    return p;
}

Property* Property::AddColor(const std::string& name, double red, double green, double blue) {
    Property* p = AddProperty(*this, name, PropertyKind::Color, 3);
    p->track.SetConstant(red, green, blue);
    return p;
}

// The shape is stored as a path key at time 0. The node's track stays empty, with dims 0.
Property* Property::AddPath(const std::string& name, const PathShape& shape) {
    Property* p = AddProperty(*this, name, PropertyKind::Path, 0);
    p->AddPathKey(0, shape);
    return p;
}

Property* Property::Child(const std::string& name) const {
    for (const auto& c : children)
        if (c->matchName == name) return c.get();
    return nullptr;
}

// Keeps pathKeys sorted with distinct times, the same way AddKey does, and PathAt depends on both.
void Property::AddPathKey(double seconds, const PathShape& shape) {
    auto it = pathKeys.begin();
    while (it != pathKeys.end() && it->seconds < seconds) ++it;
    if (it != pathKeys.end() && it->seconds == seconds)
        it->shape = shape;
    else
        pathKeys.insert(it, PathKey{seconds, shape});
}

// Picks the pair of keys round the requested time as ValueAt does, then blends whole outlines.
PathShape Property::PathAt(double seconds) const {
    if (pathKeys.empty()) return {};
    if (seconds <= pathKeys.front().seconds) return pathKeys.front().shape;
    for (size_t i = 1; i < pathKeys.size(); ++i) {
        if (seconds > pathKeys[i].seconds) continue;
        const PathShape& a = pathKeys[i - 1].shape;
        const PathShape& b = pathKeys[i].shape;
        // The loop below pairs vertices by index, so it needs equal counts. An open and a closed
        // outline have no meaningful halfway shape.
        if (a.vertices.size() != b.vertices.size() || a.open != b.open) return a;
        const double t = (seconds - pathKeys[i - 1].seconds) /
                         (pathKeys[i].seconds - pathKeys[i - 1].seconds);
        const auto mix = [t](double u, double v) { return u + (v - u) * t; };
        // Starting from a copy of the earlier shape supplies the open flag and the right number of
        // vertices; each vertex is then overwritten.
        PathShape out = a;
        for (size_t k = 0; k < out.vertices.size(); ++k) {
            const PathVertex& u = a.vertices[k];
            const PathVertex& v = b.vertices[k];
            out.vertices[k] = {mix(u.x, v.x),       mix(u.y, v.y),       mix(u.inX, v.inX),
                               mix(u.inY, v.inY),   mix(u.outX, v.outX), mix(u.outY, v.outY)};
        }
        return out;
    }
    return pathKeys.back().shape;
}

// Starts a layer untransformed: scale and opacity are percentages, so 100 is neutral. Rotation and
// opacity need dims 1 because tracks default to 2, and a one-value expression on them would
// otherwise be rejected.
LayerTransform::LayerTransform() {
    anchor.SetConstant(0, 0);
    position.SetConstant(0, 0);
    scale.SetConstant(100, 100);
    rotation.dims = 1;
    rotation.SetConstant(0);
    opacity.dims = 1;
    opacity.SetConstant(100);
}

namespace {

// Gives out ids from a counter that starts at 1 and does not reuse them, which leaves 0 free to
// mean none. The project owns the item; the returned pointer is only borrowed.
Item* NewItem(Project& p, AEGP_ItemType type, const std::string& name, int32_t w, int32_t h) {
    auto item = std::make_unique<Item>();
    item->id = p.nextItemId++;
    item->type = type;
    item->name = name;
    item->width = w;
    item->height = h;
    p.items.push_back(std::move(item));
    return p.items.back().get();
}

}  // namespace

// Makes the item and the composition together and links them both ways. They share one id, so
// FindItem and FindComp take the same number. Name and size are stored in both, and a later change
// to one does not reach the other.
Comp* Project::AddComp(const std::string& name, int32_t width, int32_t height) {
    Item* item = NewItem(*this, AEGP_ItemType_COMP, name, width, height);
    auto comp = std::make_unique<Comp>();
    comp->item = item;
    comp->itemId = item->id;
    comp->name = name;
    comp->width = width;
    comp->height = height;
    // The raw pointer is taken before the move; moving the unique pointer leaves the object at the
    // same address.
    item->comp = comp.get();
    comps.push_back(std::move(comp));
    return comps.back().get();
}

Item* Project::AddFootage(const std::string& name, const std::string& path, int32_t width,
                          int32_t height) {
    Item* item = NewItem(*this, AEGP_ItemType_FOOTAGE, name, width, height);
    item->path = path;
    return item;
}

// A solid has the footage type, so only the solid flag tells it from a file.
Item* Project::AddSolid(const std::string& name, PF_Pixel8 color, int32_t width, int32_t height) {
    Item* item = NewItem(*this, AEGP_ItemType_FOOTAGE, name, width, height);
    item->solid = true;
    item->color = color;
    return item;
}

Item* Project::FindItem(int32_t itemId) const {
    for (const auto& i : items)
        if (i->id == itemId) return i.get();
    return nullptr;
}

// The composition must not be null. Ids come from its own counter, so layers in two compositions
// can have the same id. The duration is copied once and does not follow later changes to the
// composition.
Layer* Project::AddLayer(Comp* comp, const std::string& name, AEGP_LayerFlags flags, Item* source,
                         AEGP_ObjectType type) {
    auto layer = std::make_unique<Layer>();
    layer->id = comp->nextLayerId++;
    layer->name = name;
    layer->flags = flags;
    layer->comp = comp;
    layer->source = source;
    layer->objectType = type;
    layer->properties.matchName = "ADBE Layer Root";
    layer->duration = comp->duration;
    comp->layers.push_back(std::move(layer));
    return comp->layers.back().get();
}

Comp* Project::FindComp(int32_t itemId) const {
    for (const auto& c : comps)
        if (c->itemId == itemId) return c.get();
    return nullptr;
}

EffectInstance::EffectInstance(const EffectInstance& other) { *this = other; }

// Written by hand because a mutex and atomics cannot be copied; the lock and both counters are
// left out. The uid is kept, so FindEffect finds the matching effect in a project copy. The layer
// pointer still names the source's layer until Project's assignment translates it.
EffectInstance& EffectInstance::operator=(const EffectInstance& other) {
    if (this == &other) return *this;
    uid = other.uid;
    effect = other.effect;
    layer = other.layer;
    sequenceData = other.sequenceData;
    params = other.params;
    layerChoices = other.layerChoices;
    paramTracks = other.paramTracks;
    matchName = other.matchName;
    stackName = other.stackName;
    return *this;
}

// The project owns the effect and the layer's stack only points to it. With a null layer the
// effect belongs to no stack.
EffectInstance* Project::AddEffect(Layer* layer) {
    auto e = std::make_unique<EffectInstance>();
    e->uid = nextEffectUid++;
    e->layer = layer;
    if (layer != nullptr) layer->effects.push_back(e.get());
    effects.push_back(std::move(e));
    return effects.back().get();
}

// Unlinks the effect from its layer's stack before destroying it, as the stack would otherwise
// keep a dangling pointer. The pointer must be null or name a living effect, since its layer is
// read first.
void Project::RemoveEffect(EffectInstance* effect) {
    if (effect == nullptr) return;
    if (effect->layer != nullptr) {
        auto& stack = effect->layer->effects;
        for (auto it = stack.begin(); it != stack.end();)
            it = *it == effect ? stack.erase(it) : it + 1;
    }
    for (auto it = effects.begin(); it != effects.end(); ++it)
        if (it->get() == effect) {
            effects.erase(it);
            return;
        }
}

EffectInstance* Project::FindEffect(int64_t uid) const {
    for (const auto& e : effects)
        if (e->uid == uid) return e.get();
    return nullptr;
}

// Works from the outside in: effects, then links from the other layers, then the selection, and
// the layer itself last, because its id and address are needed until then.
void Project::RemoveLayer(Layer* layer) {
    if (layer == nullptr || layer->comp == nullptr) return;
    Comp* comp = layer->comp;
    // A copy is needed because RemoveEffect erases from layer->effects, which would invalidate a
    // loop over that list.
    const std::vector<EffectInstance*> own = layer->effects;
    for (EffectInstance* e : own) RemoveEffect(e);
    // Only this composition is searched, since the same id in another one names a different layer.
    for (const auto& l : comp->layers) {
        if (l->parent == layer) l->parent = nullptr;
        if (l->trackMatte == layer) l->trackMatte = nullptr;
        for (EffectInstance* e : l->effects)
            for (auto& [index, id] : e->layerChoices)
                if (id == layer->id) id = 0;
    }
    auto& sel = comp->selection;
    for (auto it = sel.begin(); it != sel.end();) it = *it == layer->id ? sel.erase(it) : it + 1;
    for (auto it = comp->layers.begin(); it != comp->layers.end(); ++it)
        if (it->get() == layer) {
            comp->layers.erase(it);
            return;
        }
}

Project::Project(const Project& other) { *this = other; }

// Copies in two passes: first every object is duplicated and recorded in a table from old to new
// address, then each link is looked up in those tables. Links can point forward or form cycles, so
// they cannot be settled while copying. This project keeps its old contents until the moves near
// the end.
Project& Project::operator=(const Project& other) {
    if (this == &other) return *this;
    std::map<const Item*, Item*> itemOf;
    std::map<const Comp*, Comp*> compOf;
    std::map<const Layer*, Layer*> layerOf;
    std::map<const EffectInstance*, EffectInstance*> effectOf;
    std::vector<std::unique_ptr<Item>> newItems;
    for (const auto& i : other.items) {
        newItems.push_back(std::make_unique<Item>(*i));
        itemOf[i.get()] = newItems.back().get();
    }
    std::vector<std::unique_ptr<Comp>> newComps;
    for (const auto& c : other.comps) {
        // A composition owns its layers through unique pointers and so has no automatic copy. Any
        // new member of Comp must be added to this list.
        auto copy = std::make_unique<Comp>();
        copy->item = c->item;
        copy->itemId = c->itemId;
        copy->name = c->name;
        copy->width = c->width;
        copy->height = c->height;
        copy->duration = c->duration;
        copy->downsample = c->downsample;
        copy->nextLayerId = c->nextLayerId;
        copy->selection = c->selection;
        for (const auto& l : c->layers) {
            // The layer's own data is deep-copied here, but its pointers still lead into the other
            // project until the second pass.
            copy->layers.push_back(std::make_unique<Layer>(*l));
            layerOf[l.get()] = copy->layers.back().get();
        }
        compOf[c.get()] = copy.get();
        newComps.push_back(std::move(copy));
    }
    std::vector<std::unique_ptr<EffectInstance>> newEffects;
    for (const auto& e : other.effects) {
        newEffects.push_back(std::make_unique<EffectInstance>(*e));
        effectOf[e.get()] = newEffects.back().get();
    }
    // Translates an old pointer to its new counterpart. Null stays null, and so does a pointer to
    // something the other project does not own, so no link back into it remains.
    auto remap = [](auto& table, auto* p) -> decltype(table.begin()->second) {
        if (p == nullptr) return nullptr;
        auto it = table.find(p);
        return it == table.end() ? nullptr : it->second;
    };
    for (auto& i : newItems) i->comp = remap(compOf, i->comp);
    for (auto& c : newComps) {
        c->item = remap(itemOf, c->item);
        for (auto& l : c->layers) {
            l->comp = c.get();
            l->source = remap(itemOf, l->source);
            l->parent = remap(layerOf, l->parent);
            l->trackMatte = remap(layerOf, l->trackMatte);
            // Keeps the stack order. Each entry must be owned by the project's effects list, or it
            // becomes null here.
            for (EffectInstance*& e : l->effects) e = remap(effectOf, e);
        }
    }
    for (auto& e : newEffects) e->layer = remap(layerOf, e->layer);
    // The old objects are destroyed by these moves, so pointers into this project taken earlier
    // are dead. Look things up again by id or uid, which the copy preserves.
    items = std::move(newItems);
    comps = std::move(newComps);
    effects = std::move(newEffects);
    nextItemId = other.nextItemId;
    nextEffectUid = other.nextEffectUid;
    mostRecentCompItemId = other.mostRecentCompItemId;
    scripting = other.scripting;
    itemsCycle = other.itemsCycle;
    return *this;
}

namespace {

// Prints the stored keys and then the keyframe count, which tells a constant from a keyed track: a
// constant 5 gives "@0(5) keys=0", a single key at 0 gives "@0(5) keys=1".
void DescribeTrack(std::ostringstream& o, const char* name, const Track& t) {
    o << "    " << name << ":";
    for (const Keyframe& k : t.keys) {
        o << " @" << k.seconds << "(";
        for (int d = 0; d < (t.dims < 1 ? 1 : t.dims); ++d) o << (d ? "," : "") << k.v[d];
        o << ")";
    }
    o << " keys=" << t.KeyframeCount();
    // An expression that is switched off still shows, marked "-", so turning it on or off changes
    // the account.
    if (!t.expression.empty() || t.expressionOn) o << " expr" << (t.expressionOn ? "+" : "-") << "=\"" << t.expression << "\"";
    o << "\n";
}

void DescribePath(std::ostringstream& o, const PathShape& shape) {
    o << (shape.open ? " open" : " closed");
    for (const PathVertex& v : shape.vertices)
        o << " (" << v.x << "," << v.y << " in " << v.inX << "," << v.inY << " out " << v.outX << "," << v.outY << ")";
}

// Writes the node, then its value, path keys and children in index order. Each level adds two
// spaces of indent.
void DescribeTree(std::ostringstream& o, const Property& p, int depth) {
    const std::string indent(static_cast<size_t>(2 * depth), ' ');
    o << indent << "\"" << p.matchName << "\" kind=" << static_cast<int>(p.kind) << " eye=" << p.eyeball
      << " dims=" << p.track.dims << "\n";
    if (p.kind != PropertyKind::Group) DescribeTrack(o, (indent + "  value").c_str(), p.track);
    for (const PathKey& k : p.pathKeys) {
        o << indent << "      path @" << k.seconds;
        DescribePath(o, k.shape);
        o << "\n";
    }
    for (const auto& c : p.children) DescribeTree(o, *c, depth + 1);
}

void DescribeText(std::ostringstream& o, const TextLayerContent& t) {
    const TextStyle& d = t.document;
    o << "    text \"" << d.text << "\" font=" << d.fontFile << " size=" << d.size << " tracking=" << d.tracking
      << " leading=" << d.leading << " justification=" << d.justification << " fill=" << d.fill
      << " stroke=" << d.strokeWidth << "; applies fill=" << t.applyFill << " stroke=" << t.applyStroke << " "
      << t.strokeWidth << " claims " << t.claimedOutlines << "," << t.claimedSegments << " wrap=" << t.wrapVertices
      << "\n";
    for (const PathShape& shape : t.outlines) {
        o << "      outline";
        DescribePath(o, shape);
        o << "\n";
    }
}

// Reads the union member that belongs to the parameter's type, as the others would hold unrelated
// bytes. Types without a case print "-".
void DescribeParam(std::ostringstream& o, const EffectInstance& e, size_t i) {
    const PF_ParamDef& p = e.params[i];
    o << "      " << i << " type=" << p.param_type << " ";
    switch (p.param_type) {
        case PF_Param_LAYER: {
            auto it = e.layerChoices.find(static_cast<PF_ParamIndex>(i));
            // A parameter with no entry prints 0, the same as an explicit choice of none.
            o << "layer=" << (it == e.layerChoices.end() ? 0 : it->second);
            break;
        }
        case PF_Param_FLOAT_SLIDER: o << p.u.fs_d.value; break;
        case PF_Param_SLIDER: o << p.u.sd.value; break;
        case PF_Param_CHECKBOX: o << p.u.bd.value; break;
        case PF_Param_POPUP: o << p.u.pd.value; break;
        // Angles and points print as stored 16.16 fixed-point integers, so 45 degrees shows as
        // 2949120.
        case PF_Param_ANGLE: o << p.u.ad.value; break;
        case PF_Param_COLOR:
            // Channels are 8-bit character types, which a stream would print as characters without
            // the int conversion.
            o << int(p.u.cd.value.alpha) << "," << int(p.u.cd.value.red) << "," << int(p.u.cd.value.green) << ","
              << int(p.u.cd.value.blue);
            break;
        case PF_Param_POINT: o << p.u.td.x_value << "," << p.u.td.y_value; break;
        default: o << "-"; break;
    }
    o << " flags=" << p.flags << " ui=" << p.ui_flags << "\n";
}

}  // namespace

std::string DescribeProject(const Project& project) {
    std::ostringstream o;
    // Seventeen significant digits are enough to tell any two doubles apart, so even the smallest
    // change shows in the text.
    o.precision(17);
    for (const auto& i : project.items)
        o << "item " << i->id << " type=" << i->type << " solid=" << i->solid << " \"" << i->name << "\" "
          << i->width << "x" << i->height << " colour=" << int(i->color.alpha) << "," << int(i->color.red) << ","
          << int(i->color.green) << "," << int(i->color.blue) << " path=" << i->path << "\n";
    for (const auto& c : project.comps) {
        o << "comp " << c->itemId << " \"" << c->name << "\" " << c->width << "x" << c->height
          << " duration=" << c->duration << " next=" << c->nextLayerId << " selection=";
        for (int32_t id : c->selection) o << id << ";";
        o << "\n";
        for (const auto& l : c->layers) {
            // Linked objects are printed by id, with 0 for none. Addresses would differ between a
            // project and its copy and make equal projects look different.
            o << "  layer " << l->id << " \"" << l->name << "\" flags=" << l->flags << " type=" << l->objectType
              << " source=" << (l->source != nullptr ? l->source->id : 0)
              << " parent=" << (l->parent != nullptr ? l->parent->id : 0)
              << " matte=" << (l->trackMatte != nullptr ? l->trackMatte->id : 0) << " masks=" << l->maskCount
              << " in=" << l->inPoint << " duration=" << l->duration << " offset=" << l->offsetSeconds
              << " contents=" << l->properties.children.size() << "\n";
            DescribeTrack(o, "anchor", l->transform.anchor);
            DescribeTrack(o, "position", l->transform.position);
            DescribeTrack(o, "scale", l->transform.scale);
            DescribeTrack(o, "rotation", l->transform.rotation);
            DescribeTrack(o, "opacity", l->transform.opacity);
            DescribeTree(o, l->properties, 2);
            if (l->objectType == AEGP_ObjectType_TEXT) DescribeText(o, l->text);
            for (const EffectInstance* e : l->effects) {
                o << "    effect " << e->uid << " \"" << e->matchName << "\" stack=\"" << e->stackName << "\"\n";
                for (size_t i = 1; i < e->params.size(); ++i) DescribeParam(o, *e, i);
                // The map iterates in index order, so the order in which tracks were added does
                // not affect the text.
                for (const auto& [index, t] : e->paramTracks) {
                    o << "    param " << index;
                    DescribeTrack(o, "", t);
                }
            }
        }
    }
    return o.str();
}

// Starts at depth 0, while a layer's tree in the project account starts at 2. The two texts
// therefore differ in indent for the same property.
std::string DescribeProperty(const Property& property) {
    std::ostringstream o;
    o.precision(17);
    DescribeTree(o, property, 0);
    return o.str();
}

}  // namespace vhost

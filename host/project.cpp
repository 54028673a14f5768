#include "host/project.h"

namespace vhost {

void Track::SetConstant(double x, double y, double z) { keys = {{0.0, {x, y, z}}}; }

void Track::AddKey(double seconds, double x, double y, double z) {
    Keyframe k{seconds, {x, y, z}};
    auto it = keys.begin();
    while (it != keys.end() && it->seconds < seconds) ++it;
    if (it != keys.end() && it->seconds == seconds)
        *it = k;  // a key at the same time replaces the one there
    else
        keys.insert(it, k);
}

Keyframe Track::ValueAt(double seconds) const {
    if (keys.empty()) return {seconds, {0, 0, 0}};
    if (seconds <= keys.front().seconds) return {seconds, {keys[0].v[0], keys[0].v[1], keys[0].v[2]}};
    for (size_t i = 1; i < keys.size(); ++i) {
        if (seconds <= keys[i].seconds) {
            const Keyframe& a = keys[i - 1];
            const Keyframe& b = keys[i];
            const double t = (seconds - a.seconds) / (b.seconds - a.seconds);
            Keyframe out{seconds, {}};
            for (int d = 0; d < 3; ++d) out.v[d] = a.v[d] + (b.v[d] - a.v[d]) * t;
            return out;
        }
    }
    const Keyframe& last = keys.back();
    return {seconds, {last.v[0], last.v[1], last.v[2]}};
}

namespace {

Property* AddProperty(Property& parent, const std::string& name, PropertyKind kind, int dims) {
    auto p = std::make_unique<Property>();
    p->matchName = name;
    p->kind = kind;
    p->track.dims = dims;
    parent.children.push_back(std::move(p));
    return parent.children.back().get();
}

}  // namespace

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

void Property::AddPathKey(double seconds, const PathShape& shape) {
    auto it = pathKeys.begin();
    while (it != pathKeys.end() && it->seconds < seconds) ++it;
    if (it != pathKeys.end() && it->seconds == seconds)
        it->shape = shape;
    else
        pathKeys.insert(it, PathKey{seconds, shape});
}

PathShape Property::PathAt(double seconds) const {
    if (pathKeys.empty()) return {};
    if (seconds <= pathKeys.front().seconds) return pathKeys.front().shape;
    for (size_t i = 1; i < pathKeys.size(); ++i) {
        if (seconds > pathKeys[i].seconds) continue;
        const PathShape& a = pathKeys[i - 1].shape;
        const PathShape& b = pathKeys[i].shape;
        if (a.vertices.size() != b.vertices.size() || a.open != b.open) return a;
        const double t = (seconds - pathKeys[i - 1].seconds) /
                         (pathKeys[i].seconds - pathKeys[i - 1].seconds);
        const auto mix = [t](double u, double v) { return u + (v - u) * t; };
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

LayerTransform::LayerTransform() {
    anchor.SetConstant(0, 0);
    position.SetConstant(0, 0);
    scale.SetConstant(100, 100);
    rotation.dims = 1;
    rotation.SetConstant(0);
}

namespace {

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

Comp* Project::AddComp(const std::string& name, int32_t width, int32_t height) {
    Item* item = NewItem(*this, AEGP_ItemType_COMP, name, width, height);
    auto comp = std::make_unique<Comp>();
    comp->item = item;
    comp->itemId = item->id;
    comp->name = name;
    comp->width = width;
    comp->height = height;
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
    comp->layers.push_back(std::move(layer));
    return comp->layers.back().get();
}

Comp* Project::FindComp(int32_t itemId) const {
    for (const auto& c : comps)
        if (c->itemId == itemId) return c.get();
    return nullptr;
}

}  // namespace vhost

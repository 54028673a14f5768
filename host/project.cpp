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

LayerTransform::LayerTransform() {
    anchor.SetConstant(0, 0);
    position.SetConstant(0, 0);
    scale.SetConstant(100, 100);
    rotation.dims = 1;
    rotation.SetConstant(0);
}

Comp* Project::AddComp(const std::string& name) {
    auto comp = std::make_unique<Comp>();
    comp->itemId = nextItemId++;
    comp->name = name;
    comps.push_back(std::move(comp));
    return comps.back().get();
}

Layer* Project::AddLayer(Comp* comp, const std::string& name, AEGP_LayerFlags flags) {
    auto layer = std::make_unique<Layer>();
    layer->id = comp->nextLayerId++;
    layer->name = name;
    layer->flags = flags;
    layer->comp = comp;
    comp->layers.push_back(std::move(layer));
    return comp->layers.back().get();
}

Comp* Project::FindComp(int32_t itemId) const {
    for (const auto& c : comps)
        if (c->itemId == itemId) return c.get();
    return nullptr;
}

}  // namespace vhost

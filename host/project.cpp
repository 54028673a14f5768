#include "host/project.h"

namespace vhost {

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

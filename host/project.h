// The host's project: compositions holding layers. Effects run for an instance
// that sits on a layer. Later stages of the effect ask more of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aegp_api.h"

namespace vhost {

struct Comp;

struct Layer {
    int32_t id = 0;  // unique within its composition only
    std::string name;
    AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    Comp* comp = nullptr;
};

struct Comp {
    int32_t itemId = 0;
    std::string name;
    int32_t width = 1920;
    int32_t height = 1080;
    std::vector<std::unique_ptr<Layer>> layers;
    int32_t nextLayerId = 1;
};

struct Project {
    std::vector<std::unique_ptr<Comp>> comps;
    int32_t nextItemId = 1;

    Comp* AddComp(const std::string& name);
    Layer* AddLayer(Comp* comp, const std::string& name, AEGP_LayerFlags flags);
    Comp* FindComp(int32_t itemId) const;
};

}  // namespace vhost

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

// A value over time: a constant (one key) or linear keyframes, up to three dimensions.
struct Keyframe {
    double seconds;
    double v[3];
};
struct Track {
    int dims = 2;
    std::vector<Keyframe> keys;

    void SetConstant(double x, double y = 0, double z = 0);
    void AddKey(double seconds, double x, double y = 0, double z = 0);
    // Linear between keys, held before the first and after the last.
    Keyframe ValueAt(double seconds) const;
};

// Anchor point, position, scale (percent) and rotation (degrees) of a layer.
struct LayerTransform {
    Track anchor, position, scale, rotation;
    LayerTransform();
};

struct Layer {
    int32_t id = 0;  // unique within its composition only
    std::string name;
    AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    Comp* comp = nullptr;
    LayerTransform transform;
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

// A host with the plug-in loaded and the helpers the layer-setup tests share:
// layers to set up, the effects on them, the trace the setup writes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/shape_contents.h"
#include "tests/host/plugin_fixture.h"

namespace setup_fixture {

using vhost::EffectInstance;
using vhost::Layer;

constexpr PF_ParamIndex kMaterialPreset = 1;
constexpr PF_ParamIndex kDistortionMode = 2;
constexpr PF_ParamIndex kBackgroundLayer = 3;
constexpr PF_ParamIndex kThickness = 8;
constexpr PF_ParamIndex kSmoothness = 9;
constexpr PF_ParamIndex kShapeLayer = 90;
constexpr PF_ParamIndex kMark = 136;
constexpr PF_ParamIndex kBuiltAs = 140;
constexpr PF_ParamIndex kLinkHide = 7;
constexpr char kCentre[] = "[thisComp.width/2, thisComp.height/2]";

inline double Value(const EffectInstance* e, PF_ParamIndex i) {
    const PF_ParamDef& p = e->params[static_cast<size_t>(i)];
    switch (p.param_type) {
        case PF_Param_FLOAT_SLIDER: return p.u.fs_d.value;
        case PF_Param_CHECKBOX: return p.u.bd.value;
        case PF_Param_POPUP: return p.u.pd.value;
        case PF_Param_SLIDER: return p.u.sd.value;
        case PF_Param_ANGLE: return p.u.ad.value;
        case PF_Param_LAYER: {
            auto it = e->layerChoices.find(i);
            return it == e->layerChoices.end() ? 0 : it->second;
        }
        default: return 0;
    }
}

class GlassSetupTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        std::ofstream(host.TempFolder() + "/Vorel_SingleLayer.txt") << "1";
    }
    void TearDown() override {
        EXPECT_EQ(host.OpenUndoDepth(), 0);
        PluginTest::TearDown();
    }

    Layer* AddLayer(const std::string& name, AEGP_ObjectType type, vhost::Item* source = nullptr,
                    vhost::Comp* in = nullptr) {
        return host.project.AddLayer(in != nullptr ? in : comp, name, AEGP_LayerFlag_VIDEO_ACTIVE, source, type);
    }
    // A shape layer whose one group holds a filled rectangle: a glass on its own.
    Layer* DrawnShape(const std::string& name = "Logo", vhost::Comp* in = nullptr) {
        Layer* l = AddLayer(name, AEGP_ObjectType_VECTOR, nullptr, in);
        vhost::Property* g = vhost::AddShapeGroup(vhost::ShapeContents(l));
        vhost::AddRect(g, 40, 30);
        vhost::AddFill(g);
        return l;
    }
    EffectInstance* Apply(Layer* l) { return host.ApplyEffect(adj, l); }
    static EffectInstance* EffectOn(const Layer* l, const std::string& match) {
        if (l == nullptr) return nullptr;
        for (EffectInstance* e : l->effects)
            if (e->matchName == match) return e;
        return nullptr;
    }
    static int IndexOf(const Layer* l) {
        for (size_t i = 0; i < l->comp->layers.size(); ++i)
            if (l->comp->layers[i].get() == l) return static_cast<int>(i);
        return -1;
    }
    // The solid a pair build made for this host: the layer whose glass names it.
    static Layer* SolidOf(const Layer* h) {
        for (const auto& l : h->comp->layers) {
            const EffectInstance* e = EffectOn(l.get(), "ADBE Vorel Adjustment");
            if (l.get() != h && e != nullptr && Value(e, kShapeLayer) == h->id) return l.get();
        }
        return nullptr;
    }
    std::string Trace() const {
        std::ifstream f(host.TempFolder() + "/Vorel_SL_Trace.txt");
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }
    // Edits made outside any undo group, as "CALL TARGET".
    std::vector<std::string> OutsideEdits() const {
        std::vector<std::string> out;
        for (const vhost::JournalEntry& e : host.EditsOutsideGroups()) out.push_back(e.call + " " + e.target);
        return out;
    }
    // How the journal names a parameter edit of the glass on this layer, up to the index.
    std::string GlassParamTarget(const Layer* l) const {
        return "AEGP_SetStreamValue comp " + std::to_string(comp->itemId) + " layer " + std::to_string(l->id) +
               " ADBE Vorel Adjustment param ";
    }
    bool IsAdjustment(const Layer* l) const { return (l->flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0; }
    // How many values a pair build copies: every parameter with a value but 1, 90, 136 and 140.
    int CopyableCount() const {
        int n = 0;
        const auto& defs = host.ParamDefs(adj);
        for (size_t i = 2; i < defs.size() && i <= 141; ++i) {
            const PF_ParamType t = defs[i].param_type;
            if (i != 90 && i != 136 && i != 140 && t != PF_Param_BUTTON && t != PF_Param_GROUP_START &&
                t != PF_Param_GROUP_END)
                ++n;
        }
        return n;
    }
};

}  // namespace setup_fixture

/*
 * Answers how the layer chosen in a layer parameter sits against the effect's own layer, and what
 * kind of layer it is. The placement functions first require that layer to be found and not
 * collapsed, then build a LayerSpaceMapping and push sample points through it. A scale or rotation
 * comes out as a linear map; a near-identity map is refused there, while GlassLayerOffset gives a
 * rounded whole-pixel shift. InspectGlassLayer stands apart and takes a layer id directly.
 */
#include "render/glass_layer_placement.h"

#include <cmath>
#include <cstring>

#include "render/layer_space_mapping.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"

namespace {

constexpr PF_ParamIndex kGlassShapeLayerParam = 90;

}  // namespace

// A null layer or a failed query also gives false, so callers that need a real layer must test for
// null themselves.
bool IsCollapsedLayer(AEGP_SuiteHandler& suites, AEGP_LayerH layer) {
    AEGP_LayerFlags flags = 0;
    if (layer == nullptr || suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerFlags(layer, &flags) != 0)
        return false;
    return (flags & AEGP_LayerFlag_COLLAPSE) != 0;
}

bool FindUncollapsedParamLayer(const PF_InData* in_data, PF_ParamIndex param_index) {
    if (in_data == nullptr || in_data->pica_basicP == nullptr) return false;
    const AEGP_LayerIDVal id = LayerParamLayerId(in_data, param_index);
    if (id == 0) return false;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = FindLayerInOwnComp(in_data, suites, id);
    return layer != nullptr && !IsCollapsedLayer(suites, layer);
}

// The translation is not looked at: a pure shift of 50 pixels still counts as identity. A NaN
// coefficient fails the comparisons and so counts as a map.
bool LinearMapIsIdentity(const ColumnLinearMap& map) {
    return map.a > 0.996 && map.a < 1.004 && map.d > 0.996 && map.d < 1.004 && map.b > -0.004 &&
           map.b < 0.004 && map.c > -0.004 && map.c < 0.004;
}

bool GlassLayerLinearMap(const PF_InData* in_data, const PF_EffectWorld* glass, int32_t origin_x,
                         int32_t origin_y, ColumnLinearMap* out) {
    if (!FindUncollapsedParamLayer(in_data, kGlassShapeLayerParam)) return false;
    LayerSpaceMapping m;
    if (!BuildLayerSpaceMapping(in_data, glass, origin_x, origin_y, &m, kGlassShapeLayerParam))
        return false;
    // The origin and its neighbours one pixel right and one down are mapped; their differences are
    // the columns of the map. Results (5,7), (7,7) and (5,9) give steps (2,0) and (0,2) with
    // translation (5,7). Subtracting the world origin cancels in the steps but matters for the
    // translation.
    double p0x, p0y, pxx, pxy, pyx, pyy;
    MapPointThroughLayers(m, origin_x, origin_y, &p0x, &p0y);
    MapPointThroughLayers(m, origin_x + 1.0, origin_y, &pxx, &pxy);
    MapPointThroughLayers(m, origin_x, origin_y + 1.0, &pyx, &pyy);
    p0x -= m.worldOriginX;
    p0y -= m.worldOriginY;
    pxx -= m.worldOriginX;
    pxy -= m.worldOriginY;
    pyx -= m.worldOriginX;
    pyy -= m.worldOriginY;
    const ColumnLinearMap map{pxx - p0x, pxy - p0y, pyx - p0x, pyy - p0y, p0x, p0y};
    if (LinearMapIsIdentity(map)) return false;
    if (out != nullptr) *out = map;
    return true;
}

bool GlassLayerLinearMapPre(const PF_InData* in_data, ColumnLinearMap* out) {
    return GlassLayerLinearMap(in_data, nullptr, 0, 0, out);
}

bool GlassLayerOffset(const PF_InData* in_data, int32_t* dx, int32_t* dy) {
    if (dx != nullptr) *dx = 0;
    if (dy != nullptr) *dy = 0;
    if (in_data == nullptr || dx == nullptr || dy == nullptr ||
        !FindUncollapsedParamLayer(in_data, kGlassShapeLayerParam))
        return false;
    LayerSpaceMapping m;
    if (!BuildLayerSpaceMapping(in_data, nullptr, 0, 0, &m, kGlassShapeLayerParam)) return false;
    double x, y;
    // The layer's own position is mapped and compared with itself, so the offset is exact at that
    // point only.
    MapPointThroughLayers(m, m.otherPosX, m.otherPosY, &x, &y);
    x -= m.otherPosX;
    y -= m.otherPosY;
    // Written as a negated test so that NaN is refused too; the limit keeps the casts below within
    // 32 bits. Halves round upwards: 2.5 gives 3, -2.5 gives -2.
    if (!(std::fabs(x) < 1e7 && std::fabs(y) < 1e7)) return false;
    *dx = static_cast<int32_t>(std::floor(x + 0.5));
    *dy = static_cast<int32_t>(std::floor(y + 0.5));
    return true;
}

int InspectGlassLayer(const PF_InData* in_data, AEGP_LayerIDVal layer_id, int32_t* text_or_shape,
                      int32_t* effect_count) {
    if (text_or_shape != nullptr) *text_or_shape = 0;
    if (effect_count != nullptr) *effect_count = 0;
    AEGP_PluginID plugin = 0;
    if (in_data == nullptr || in_data->pica_basicP == nullptr || layer_id == 0 ||
        EnsureAegpPluginId(in_data, &plugin) != 0)
        return 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = FindLayerInOwnComp(in_data, suites, layer_id);
    if (layer == nullptr) return 0;
    AEGP_ObjectType type = AEGP_ObjectType_NONE;
    const bool textOrShape =
        suites.Get<AEGP_LayerSuite15>()->AEGP_GetLayerObjectType(layer, &type) == 0 &&
                             (type == AEGP_ObjectType_TEXT || type == AEGP_ObjectType_VECTOR);
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    A_long count = 0, others = 0;
    // A failed count is taken as no effects, and the call still reports success.
    if (effects->AEGP_GetLayerNumEffects(layer, &count) != 0) count = 0;
    for (A_long i = 0; i < count; ++i) {
        AEGP_EffectRefH effect = nullptr;
        if (effects->AEGP_GetLayerEffectByIndex(plugin, layer, i, &effect) != 0 || effect == nullptr)
            continue;
        EffectMatchNameText name;
        // An effect whose match name cannot be read is left out of the count, just like the link
        // effect.
        if (EffectMatchName(suites, effect, name) &&
            std::strncmp(name, kLinkMatchName, sizeof name) != 0)
            ++others;
        // The reference is given back whatever the name was, or each inspection would leak one per
        // effect.
        effects->AEGP_DisposeEffect(effect);
    }
    if (text_or_shape != nullptr) *text_or_shape = textOrShape ? 1 : 0;
    if (effect_count != nullptr) *effect_count = others;
    return 1;
}

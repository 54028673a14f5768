// Where the glass shape layer of the two-layer setup sits against the effect
// layer: a whole-pixel offset, or a linear map (column convention, see
// affine_conventions.h) when the layers are scaled or rotated against each
// other; and what kind of layer it is.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "platform/suite_handler.h"
#include "render/affine_conventions.h"

// The collapse-transformations flag of a layer; parents are not examined.
bool IsCollapsedLayer(AEGP_SuiteHandler& suites, AEGP_LayerH layer);

// The effect's layer, its composition and the layer of a layer parameter,
// which must be found and must not collapse transformations.
bool FindUncollapsedParamLayer(const PF_InData* in_data, PF_ParamIndex param_index);

// Within 0.004 of the identity, bounds excluded: a map right at 0.004 counts as a map.
bool LinearMapIsIdentity(const ColumnLinearMap& map);

// The glass shape layer's linear map at the origin, relative to the origin
// (world origin subtracted). False, with *out untouched, when the layer is
// missing or collapsed, the mapping fails, or the map is the identity within
// 0.004 (bounds excluded).
bool GlassLayerLinearMap(const PF_InData* in_data, const PF_EffectWorld* glass, int32_t origin_x,
                         int32_t origin_y, ColumnLinearMap* out);
// The same without a world at origin (0, 0), for pre-render.
bool GlassLayerLinearMapPre(const PF_InData* in_data, ColumnLinearMap* out);

// The whole-pixel offset the glass shape layer's own position moves by.
bool GlassLayerOffset(const PF_InData* in_data, int32_t* dx, int32_t* dy);

// Whether the layer is text or shape, and how many of its effects are not the
// link effect. 1 on success, 0 on failure (outputs 0).
int InspectGlassLayer(const PF_InData* in_data, AEGP_LayerIDVal layer_id, int32_t* text_or_shape,
                      int32_t* effect_count);

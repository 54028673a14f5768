// The background and bump layers seen from the effect's output pixels: the
// row-convention affine (see affine_conventions.h) into the other layer's
// buffer, with its plain scale-and-offset form when it is one.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "render/affine_conventions.h"
#include "render/layer_space_mapping.h"
#include "shading/background_point.h"

// Output pixels to the other layer's buffer: MapPointThroughLayers of the
// point plus the origin, minus the world origin.
RowAffine OutputToLayerAffine(const LayerSpaceMapping& mapping, double origin_x, double origin_y,
                              double* composed_tx = nullptr, double* composed_ty = nullptr);

// Fills RenderSettings.bgAffine / bgMapOn, or bgScale and the background
// offsets when the map is a plain uniform scale and offset; records the
// mapping in the thread's BgMapDetails. False with nothing changed but
// bgMapOn = 0 when the mapping cannot be built.
bool MapBackgroundLayer(const PF_InData* in_data, const PF_EffectWorld* background,
                        const PF_EffectWorld* output, RenderSettings* rs);

// The bump layer's affine; false unless the mapping builds and is more than an offset.
bool MapBumpLayer(const PF_InData* in_data, const PF_EffectWorld* bump, const PF_EffectWorld* output,
                  RowAffine* out);

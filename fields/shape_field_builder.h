// Once per CPU frame: the shape distance field of the glass alpha and
// everything the shading reads about the shape (unsmoothed second field,
// centroid, refined centre and half sizes, largest distance, dome height,
// caustics plane and shadow alpha), all stored in the frame's RenderSettings.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"

// Clears the outputs, measures the rotated half extent of a rotated layer,
// stores fieldOptions and builds the fields.
void BuildDomeCPU(RenderSettings* settings, const PF_EffectWorld* glassWorld, void* fieldOptions);

// The field and its statistics; the field comes from the process-wide cache
// when the same content was built under the same key before.
void BuildShapeDistanceField(RenderSettings* settings, const PF_EffectWorld* glassWorld);

// The smallest half size the field builder works with: minHalf when above
// 0.5, else the smaller of the shape's half sizes.
double EffectiveMinHalf(const RenderSettings& settings);

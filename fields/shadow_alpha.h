// The pre-blurred glass alpha of the soft drop shadow (also made when only
// caustics are on): a padded coverage plane blurred once with the radius the
// shading would otherwise gather tap by tap.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"

// Decides whether a shadow plane is wanted and how wide (ShadowBlurExtent of
// the frame's shadow radii) and builds it.
void PrepareShadowAlpha(RenderSettings* settings, const PF_EffectWorld* glassWorld);

// Clears the five shadow fields, then builds the plane for the blur extent
// (nothing below 12, for format 4 or without pixels).
void BuildShadowAlphaBlur(RenderSettings* settings, const PF_EffectWorld* glassWorld, double extent);

// Blur radius of the plane for an extent: trunc(0.469 extent + 0.5) in [1, 96].
int32_t ShadowPlaneRadius(double extent);

// The Outline Edge look: a band of colour along the inside of the glass edge,
// as wide as the distance field says, with a soft edge, optionally picking up
// the studio ("Outline Edge Scene") and lit from one side ("Outline Edge
// Light"), mixed over (opacity > 0) or added to (opacity < 0) the shaded colour.
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"

// One band at glass pixel (gx, gy); (px, py) is the output pixel that seeds the
// studio blur. Nothing for a width at or below 0.001, an opacity within
// +-0.001, or without a distance field.
template <typename T>
VOREL_STAGE void ShadeOutlineEdgeBand(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, int32_t px,
                                      int32_t py, T nx, T ny, T nz, T width, T softness, T opacity,
                                      RgbOf<T>& colour);

// The frame's outline: the second band (outline2: width, opacity, softness; all
// 0, so it changes nothing) and then the Outline Edge band of the settings.
template <typename T>
VOREL_STAGE void ShadeOutlineEdge(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, int32_t px,
                                  int32_t py, T nx, T ny, T nz, RgbOf<T>& colour);

// Named pieces of the Liquid Glass reflections, for the stage and its tests.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/stage_vectors.h"

// Reflectance of the glass seen head-on: ((1 - ior) / (1 + ior))^2.
template <typename T>
VOREL_STAGE T LiquidFresnelF0(T ior);

// Share of the reflection at the normal n: 0.05 head-on rising with the
// Fresnel term towards grazing, at least the rim wrap's share near the rim.
template <typename T>
VOREL_STAGE T LiquidReflectionWeight(const Normal3Of<T>& n, T F0, T rimWrap);

// Gain of the reflection: Fresnel Intensity up to 1; above 1.001 the excess
// applies towards the rim and near the shape edge (within 6 px of the field).
template <typename T>
VOREL_STAGE T LiquidReflectionGain(const RenderSettingsOf<T>& rs, T nz, int32_t gx, int32_t gy);

// Edge weight of the prism reflection: bz^1.45 (bz = 1 - max(nz, 0.02)) moved
// towards 0.85 bz^0.3 + 0.15 by the prism amount.
template <typename T>
VOREL_STAGE T LiquidPrismEdgeWeight(T nz, T prism);

// Hue steps of the prism reflection: 11 at High quality, else 7.
template <typename T>
VOREL_STAGE int32_t LiquidPrismReflectionSteps(T qualityFactor);

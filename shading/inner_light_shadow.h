// What the key light does inside the body of the glass, shared by both kernel
// families: the inner light glow on the side facing away from the light, the
// inner shadow (with its lift on that side), and the caustics the glass focuses
// onto what is seen through it plus the bounced caustic at its far side.
// L is the alignment of the slope with the light (positive facing the light).
#pragma once

#include <cstdint>

#include "common/render_settings.h"
#include "shading/shading_math.h"

// The inner light amount (added later as Inner Light Color); 0 unless Inner
// Light is on and the pixel faces away from the light.
template <typename T>
VOREL_STAGE T InnerLightGlow(const RenderSettingsOf<T>& rs, T L);

// Inner shadow: lifts the side facing away from the light, then darkens by the
// rim term (1 - nz)^p and the light-facing terms. Nothing with Inner Shadow off.
template <typename T>
VOREL_STAGE void ApplyInnerShadow(const RenderSettingsOf<T>& rs, T nz, T L, RgbOf<T>& colour);

// The light position and distance the caustics are cast with.
template <typename T>
struct InnerCausticsLightOf {
    T lightSin, lightNegCos;
    T distance;  // shadow distance in glass pixels
};
using InnerCausticsLight = InnerCausticsLightOf<double>;

// Caustics inside: the refracted caustic at (gx + offX, gy + offY) and the
// bounced one at (gx, gy) with the light reversed. Nothing with Caustics off.
template <typename T>
VOREL_STAGE void ApplyInsideCaustics(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T offX, T offY,
                                     T nz, T L, const InnerCausticsLightOf<T>& light, RgbOf<T>& colour);

// The local lens's last two stages. Colour: absorption and light shading of the
// backdrop, the glass tint from the glass layer's own pixel, inner light and
// inner shadow, the edge-lit alpha and the caustics inside. Reflections: the
// Fresnel-weighted environment map or studio, the inner and prism reflections,
// edge darkness, the inner light colour, the key-light specular, the sheen and
// the outline edge. Colours stay unclamped until the writer.
#pragma once

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/local_lens_kernel.h"

// Alignment of the slope with the light: positive where the surface faces it.
template <typename T>
VOREL_STAGE T LensLightFacing(const LocalLensPixelOf<T>& p);

// Fills colR..colB, alphaOut and innerGlow from bgR..bgB.
template <typename T>
VOREL_STAGE void LensColour(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);

// The Fresnel reflection weight Rw (0 with nothing to reflect) and the Fresnel
// factor F it was made from.
template <typename T>
VOREL_STAGE T LensReflectionWeight(const RenderSettingsOf<T>& rs, const LocalLensPixelOf<T>& p, T* fresnel);

// Adds reflections and highlights to colR..colB.
template <typename T>
VOREL_STAGE void LensReflections(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);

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
VOREL_HOST_DEVICE double LensLightFacing(const LocalLensPixel& p);

// Fills colR..colB, alphaOut and innerGlow from bgR..bgB.
VOREL_HOST_DEVICE void LensColour(const RenderSettings& rs, LocalLensPixel& p);

// The Fresnel reflection weight Rw (0 with nothing to reflect) and the Fresnel
// factor F it was made from.
VOREL_HOST_DEVICE double LensReflectionWeight(const RenderSettings& rs, const LocalLensPixel& p,
                                              double* fresnel);

// Adds reflections and highlights to colR..colB.
VOREL_HOST_DEVICE void LensReflections(const RenderSettings& rs, LocalLensPixel& p);

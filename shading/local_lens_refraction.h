// The local lens's refraction stage: where, behind the glass, a pixel looks
// (the lens offset with fine detail, the edge band, flips and post-rotation),
// and the drop shadow and caustics lying at that spot, as a per-channel tint of
// what is seen there.
#pragma once

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/local_lens_kernel.h"

// Fills offX, offY and edgeBand; may flatten the normal (slope and nz).
VOREL_HOST_DEVICE void LensRefractionOffset(const RenderSettings& rs, LocalLensPixel& p);

// Fills shadowTintR..B (1 where no shadow falls).
VOREL_HOST_DEVICE void LensShadowTint(const RenderSettings& rs, LocalLensPixel& p);

// The shadow radii of the soft drop shadow (no tall-dome limit), glass pixels.
VOREL_HOST_DEVICE void LensShadowRadii(const RenderSettings& rs, double pxScale, double* r1,
                                       double* r2);

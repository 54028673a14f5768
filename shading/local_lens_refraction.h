// The local lens's refraction stage: where, behind the glass, a pixel looks
// (the lens offset with fine detail, the edge band, flips and post-rotation),
// and the drop shadow and caustics lying at that spot, as a per-channel tint of
// what is seen there.
#pragma once

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/local_lens_kernel.h"

// Fills offX, offY and edgeBand; may flatten the normal (slope and nz).
template <typename T>
VOREL_STAGE void LensRefractionOffset(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);

// Fills shadowTintR..B (1 where no shadow falls).
template <typename T>
VOREL_STAGE void LensShadowTint(const RenderSettingsOf<T>& rs, LocalLensPixelOf<T>& p);

// The shadow radii of the soft drop shadow (no tall-dome limit), glass pixels.
template <typename T>
VOREL_STAGE void LensShadowRadii(const RenderSettingsOf<T>& rs, T pxScale, T* r1, T* r2);

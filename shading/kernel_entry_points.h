// The six pixel functions the CPU path driver hands to the host's pixel
// iteration: the local-lens set for Solid, Chaos, Crystal and Real Glass, and
// the liquid set for Liquid Glass. Each has the host's callback signature
// (refcon = the frame's RenderSettings) and forwards to its kernel unchanged.
#pragma once

#include "platform/pf_effect.h"

PF_Err IterLocalLens8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err IterLocalLens16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err IterLocalLensFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                          PF_PixelFloat* out);

// The liquid kernel (Distortion Mode "Liquid Glass").
PF_Err IterLiquid8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err IterLiquid16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err IterLiquidFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

// The integer offsets between the glass world the kernels iterate, the output
// world and the background world; the glass shape's centre and half sizes;
// the lens box; and the World Lock shift of the background.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"

// Reads the lens box, World Lock values and glass size from rs (filled by the
// caller) and writes the output origin, glass offsets, shape frame, lens and
// background offsets.
void SetupGlassFrames(const PF_InData* in_data, const PF_EffectWorld* glass,
                      const PF_EffectWorld* output, const PF_EffectWorld* background,
                      RenderSettings* rs, bool separate_background);

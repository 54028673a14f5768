// The parameter fields of RenderSettings, converted to working units from the
// values smart render checked out.
#pragma once

#include "common/render_settings.h"
#include "render/param_checkout.h"
#include "render/smart_render_decisions.h"

// P2 mapped: 2 Liquid Glass -> 1, 3 Chaos -> 2, 4 Crystal -> 3, 5 Real Glass -> 4, else 0.
int32_t MapDistortMode(A_long popup);
// P26 mapped: 2 -> 1 glass texture, 3 -> 2 bump layer, 4 -> 3 fractal noise, else 0.
int32_t MapBumpMode(A_long popup);

// Material, lighting, outline and edge fields from refraction index to the
// environment rotation, the light direction, the bump and studio fields and
// the remaining parameter fields. Frames, worlds and the world lock are the
// caller's.
void FillParamFields(const ParamCheckoutSet& params, const PostFxValues& post, RenderSettings* rs);

// World Lock: on with its checkbox; the lock position and scale come from the
// effect layer's own offset and scale, else from the World Lock Position and
// World Lock Scale parameters.
void FillWorldLock(const PF_InData* in_data, const ParamCheckoutSet& params, RenderSettings* rs);

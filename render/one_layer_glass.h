// The one-layer glass builders: the glass alpha rebuilt from the effect's own
// layer (its vector shapes, its rendered footage or composition source, its
// text outlines). Each returns non-zero with *glass filled as a copy of the
// template's header, grown by a border, whose pixels lie in the calling
// thread's storage (valid until the builder runs again on this thread; never
// disposed by the caller), in the layout of raster_format (0 8-bit ARGB,
// 2 16-bit, 3 float); 0 when it has nothing to offer, leaving nothing to release.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

int BuildShapeGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t raster_format,
                    PF_EffectWorld* glass);
int BuildFootageGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t raster_format,
                      PF_EffectWorld* glass);
int BuildTextGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t raster_format,
                   PF_EffectWorld* glass);

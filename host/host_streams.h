// Stream and effect-reference suites of the simulated host.
#pragma once

#include "platform/aegp_api.h"

namespace vhost {

extern const AEGP_StreamSuite11 kStreamSuite;
extern const AEGP_EffectSuite5 kEffectSuite;
extern const AEGP_KeyframeSuite4 kKeyframeSuite;

// AEGP_GetNewEffectForEffect: a reference to the effect of the instance.
A_Err NewEffectForEffect(AEGP_PluginID plugin, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect);

struct EffectInstance;
// The instance an effect reference the host handed out stands for.
EffectInstance* EffectOfRef(AEGP_EffectRefH effect);
// A new counted reference to an effect; AEGP_DisposeEffect counts it back in.
AEGP_EffectRefH NewEffectRef(EffectInstance* effect);

}  // namespace vhost

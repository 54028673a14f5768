// Stream and effect-reference suites of the simulated host.
#pragma once

#include "platform/aegp_api.h"

namespace vhost {

extern const AEGP_StreamSuite11 kStreamSuite;
extern const AEGP_EffectSuite5 kEffectSuite;

// AEGP_GetNewEffectForEffect: a reference to the effect of the instance.
A_Err NewEffectForEffect(AEGP_PluginID plugin, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect);

struct EffectInstance;
// The instance an effect reference the host handed out stands for.
EffectInstance* EffectOfRef(AEGP_EffectRefH effect);

}  // namespace vhost

// Answers to the global commands of the two glass effects.
#pragma once

#include "platform/pf_effect.h"

PF_Err About(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetup(PF_OutData* out_data);
PF_Err GlobalSetdown();
PF_Err QueryDynamicFlags(PF_OutData* out_data);

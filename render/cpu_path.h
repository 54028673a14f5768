// The CPU path driver: renders one frame on the processor from a filled
// RenderSettings. It settles the pixel layout of every world, has the geometry
// fields built into the record, runs the host's pixel iteration of the glass's
// depth over one of the six kernel entry points with the record as refcon,
// and frees the scratch planes. 8-bit BGRA frames render through temporary
// 8-bit ARGB copies, without the background blur pyramid.
#pragma once

#include "common/render_settings.h"
#include "platform/pf_effect.h"
#include "platform/suite_handler.h"

// 0, the pixel iteration's error, 516 for a glass layout other than the four
// accepted, 4 when the BGRA route cannot make its glass or output copy, or a
// host suite's error. background and environment serve the BGRA route only.
PF_Err VorelRunCpuPath(PF_InData* in_data, PF_OutData* out_data, AEGP_SuiteHandler* suites,
                       PF_EffectWorld* glass, PF_EffectWorld* background, PF_EffectWorld* environment,
                       PF_EffectWorld* output, RenderSettings* settings);

// Command dispatch of the two glass effects.
#pragma once

#include "platform/pf_effect.h"

// 0 when the host called EffectMain, 1 when it called EffectMainAdj.
enum EffectMainMode : int32_t {
    EffectMainMode_Main = 0,
    EffectMainMode_Adjustment = 1,
};

struct CommandArgs {
    PF_InData* in_data;
    PF_OutData* out_data;
    PF_ParamDef** params;
    PF_LayerDef* output;
    void* extra;
    EffectMainMode mode;
};

PF_Err EffectMainDispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef* params[], PF_LayerDef* output, void* extra,
                          EffectMainMode mode);


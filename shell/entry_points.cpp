// The two glass effects' exported entry points.
#include "shell/dispatch.h"

#include "shell/export.h"

// Exported with C linkage so that the host can find it by its plain name; it adds nothing but the
// mode.
VOREL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return EffectMainDispatch(cmd, in_data, out_data, params, output, extra,
                              EffectMainMode_Main);
}

// Takes the same path as EffectMain; the adjustment mode makes a successful sequence setup also
// queue the automatic setup.
VOREL_EXPORT PF_Err EffectMainAdj(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return EffectMainDispatch(cmd, in_data, out_data, params, output, extra,
                              EffectMainMode_Adjustment);
}

// The link effect's own small command handler.
#include "platform/pf_effect.h"
#include "shell/contained.h"
#include "shell/effect_flags.h"
#include "shell/version.h"

#include "shell/export.h"

VOREL_EXPORT PF_Err EffectMainLink(PF_Cmd cmd, PF_InData*, PF_OutData* out_data, PF_ParamDef*[],
                                   PF_LayerDef*, void*) {
    return RunContained([&]() -> PF_Err {
        switch (cmd) {
            case PF_Cmd_GLOBAL_SETUP:
                out_data->my_version = kVersionWord;
                out_data->out_flags = kLinkOutFlags;
                out_data->out_flags2 = kLinkOutFlags2;
                return PF_Err_NONE;
            default:
                // Its parameters, buttons and renders come with the layer setup.
                return PF_Err_NONE;
        }
    });
}

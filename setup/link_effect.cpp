// The link effect's own small command handler.
#include "platform/pf_effect.h"
#include "setup/layer_requests.h"
#include "setup/link_params.h"
#include "setup/link_render.h"
#include "setup/open_glass_controls.h"
#include "setup/request_queues.h"
#include "shell/contained.h"
#include "shell/effect_flags.h"
#include "shell/version.h"

#include "shell/export.h"

namespace {

// The link effect's buttons only record requests; the idle hook acts on them.
void PressLinkButton(const PF_InData* in_data, const PF_UserChangedParamExtra* extra) {
    if (extra == nullptr) return;
    // These are positions in the parameter list, not disk ids. The two agree for the three buttons
    // but not everywhere: "Hide this layer" is index 7 with disk id 2.
    switch (extra->param_index) {
        case 1:  // "Open Vorel controls"
            OpenGlassControls(in_data);
            break;
        case 3:  // "Duplicate this glass"
            RequestLinkAction(in_data, LinkAction_Duplicate);
            break;
        case 4:  // "Remove this glass"
            RequestLinkAction(in_data, LinkAction_Remove);
            break;
        default:
            break;
    }
}

}  // namespace

// The command decides which struct extra points to, so each cast is valid only inside its own
// case.
VOREL_EXPORT PF_Err EffectMainLink(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                   PF_ParamDef*[], PF_LayerDef*, void* extra) {
    // Every command runs inside the wrapper because work below can throw: LinkSmartRender does so
    // when a suite is missing.
    return RunContained([&]() -> PF_Err {
        switch (cmd) {
            case PF_Cmd_GLOBAL_SETUP:
                if (out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
                StartAfreshAfterSetdown();
                // After Effects compares the version and both flag words with the plug-in's PiPL
                // resource, so a change to one needs the same change there.
                out_data->my_version = kVersionWord;
                out_data->out_flags = kLinkOutFlags;
                out_data->out_flags2 = kLinkOutFlags2;
                return PF_Err_NONE;
            case PF_Cmd_PARAMS_SETUP:
                return LinkParamsSetup(in_data, out_data);
            case PF_Cmd_USER_CHANGED_PARAM:
                PressLinkButton(in_data, static_cast<const PF_UserChangedParamExtra*>(extra));
                return PF_Err_NONE;
            // Both render steps return nothing, so the host is told PF_Err_NONE even when they
            // stopped early.
            case PF_Cmd_SMART_PRE_RENDER:
                LinkPreRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
                return PF_Err_NONE;
            case PF_Cmd_SMART_RENDER:
                LinkSmartRender(in_data, static_cast<PF_SmartRenderExtra*>(extra));
                return PF_Err_NONE;
            default:
                // No sequence data, no other frames: nothing to answer.
                return PF_Err_NONE;
        }
    });
}

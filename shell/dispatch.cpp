/*
 * Turns a host command number into a call to the function that answers it. EffectMainDispatch
 * checks the number, looks up the handler in a constant table, packs the host's arguments into one
 * CommandArgs and runs the handler inside RunContained. The small On... adapters give the handlers
 * one common signature: they pick the arguments each command needs and cast the untyped extra
 * pointer to that command's type. Both entry points share the table, and only the mode in
 * CommandArgs tells them apart.
 */
#include "shell/dispatch.h"

#include "setup/request_queues.h"
#include "shell/contained.h"
#include "shell/global_commands.h"
#include "shell/param_ui_rules.h"
#include "shell/params_setup.h"
#include "shell/process_flags.h"
#include "shell/sequence_data.h"
#include "shell/user_changed_param.h"
#include "gpu/device_setup.h"
#include "render/legacy_render.h"
#include "render/pre_render.h"
#include "render/smart_render.h"

namespace {

using CommandHandler = PF_Err (*)(const CommandArgs&);

PF_Err OnAbout(const CommandArgs& a) { return About(a.in_data, a.out_data); }
PF_Err OnGlobalSetup(const CommandArgs& a) { return GlobalSetup(a.out_data); }
PF_Err OnGlobalSetdown(const CommandArgs&) { return GlobalSetdown(); }
PF_Err OnQueryDynamicFlags(const CommandArgs& a) { return QueryDynamicFlags(a.out_data); }

// The automatic setup is queued only after the sequence data was set up without error, and only
// for calls that came through the adjustment entry point.
PF_Err OnSequenceSetup(const CommandArgs& a) {
    const PF_Err err = SequenceSetup(a.in_data, a.out_data);
    if (err == PF_Err_NONE && a.mode == EffectMainMode_Adjustment) QueueAutoSetup(a.in_data);
    return err;
}

// Rebuilds the sequence data by a setdown followed by a setup. The order matters, since the setup
// must come after the old data was dealt with. The setdown's result is not passed on; the host
// gets the setup's.
PF_Err OnSequenceResetup(const CommandArgs& a) {
    // The last argument is false here and true for a real sequence setdown, which lets
    // SequenceSetdown tell the two apart.
    SequenceSetdown(a.in_data, a.out_data, false);
    return SequenceSetup(a.in_data, a.out_data);
}

PF_Err OnSequenceSetdown(const CommandArgs& a) {
    return SequenceSetdown(a.in_data, a.out_data, true);
}

PF_Err OnParamsSetup(const CommandArgs& a) {
    return ParamsSetup(a.in_data, a.out_data, a.params, a.output, a.mode);
}
PF_Err OnUserChangedParam(const CommandArgs& a) {
    // The cast holds only because the table sends no other command here; a handler must not be
    // moved to a slot whose extra has a different type.
    return UserChangedParam(a.in_data, a.out_data, a.params,
                            static_cast<const PF_UserChangedParamExtra*>(a.extra), a.mode);
}
PF_Err OnUpdateParamsUI(const CommandArgs& a) {
    return UpdateParamsUI(a.in_data, a.out_data, a.params);
}

PF_Err OnSmartPreRender(const CommandArgs& a) {
    return PreRender(a.in_data, a.out_data, static_cast<PF_PreRenderExtra*>(a.extra), a.mode);
}

PF_Err OnSmartRender(const CommandArgs& a) {
    // Raised before the render starts, so a render that fails counts too. Slots 24 and 31 both
    // lead here, so CPU and GPU smart renders set the same flag.
    g_renderSinceIdle.store(1);
    return SmartRender(a.in_data, a.out_data, static_cast<PF_SmartRenderExtra*>(a.extra), a.mode);
}

PF_Err OnRender(const CommandArgs& a) { return LegacyRender(a.in_data, a.out_data, a.params, a.output); }

PF_Err OnGpuDeviceSetup(const CommandArgs& a) {
    return GPUDeviceSetup(a.in_data, a.out_data,
                          static_cast<PF_GPUDeviceSetupExtra*>(a.extra));
}
PF_Err OnGpuDeviceSetdown(const CommandArgs& a) {
    return GPUDeviceSetdown(a.in_data, a.out_data,
                            static_cast<PF_GPUDeviceSetdownExtra*>(a.extra));
}

// Dense over every selector the host sends; an empty slot answers 0 and touches
// nothing. The renders and user changes answer 0 until their handlers exist.
constexpr CommandHandler kCommandTable[PF_Cmd_NUM_CMDS] = {
    /* 0 ABOUT */ OnAbout,
    /* 1 GLOBAL_SETUP */ OnGlobalSetup,
    /* 2 */ nullptr,
    /* 3 GLOBAL_SETDOWN */ OnGlobalSetdown,
    /* 4 PARAMS_SETUP */ OnParamsSetup,
    /* 5 SEQUENCE_SETUP */ OnSequenceSetup,
    /* 6 SEQUENCE_RESETUP */ OnSequenceResetup,
    /* 7 */ nullptr,
    /* 8 SEQUENCE_SETDOWN */ OnSequenceSetdown,
    /* 9 */ nullptr,
    /* 10 */ nullptr,
    /* 11 RENDER */ OnRender,
    /* 12 */ nullptr,
    /* 13 USER_CHANGED_PARAM */ OnUserChangedParam,
    /* 14 UPDATE_PARAMS_UI */ OnUpdateParamsUI,
    /* 15 */ nullptr,
    /* 16 */ nullptr,
    /* 17 */ nullptr,
    /* 18 QUERY_DYNAMIC_FLAGS */ OnQueryDynamicFlags,
    /* 19 */ nullptr,
    /* 20 */ nullptr,
    /* 21 */ nullptr,
    /* 22 */ nullptr,
    /* 23 SMART_PRE_RENDER */ OnSmartPreRender,
    /* 24 SMART_RENDER */ OnSmartRender,
    /* 25 */ nullptr,
    /* 26 */ nullptr,
    /* 27 */ nullptr,
    /* 28 */ nullptr,
    /* 29 */ nullptr,
    /* 30 */ nullptr,
    /* 31 SMART_RENDER_GPU */ OnSmartRender,
    /* 32 GPU_DEVICE_SETUP */ OnGpuDeviceSetup,
    /* 33 GPU_DEVICE_SETDOWN */ OnGpuDeviceSetdown,
};

}  // namespace

PF_Err EffectMainDispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef* params[], PF_LayerDef* output, void* extra,
                          EffectMainMode mode) {
    // Must come before the table is indexed. A number outside the table is answered as success,
    // just like an empty slot.
    if (cmd < 0 || cmd >= PF_Cmd_NUM_CMDS) return PF_Err_NONE;
    const CommandHandler handler = kCommandTable[cmd];
    if (handler == nullptr) return PF_Err_NONE;
    // Filled by position, so the order must match the fields of CommandArgs.
    const CommandArgs args{in_data, out_data, params, output, extra, mode};
    // The lambda holds handler and args by reference; both live on this stack frame and must not
    // be used after RunContained returns.
    return RunContained([&] { return handler(args); });
}

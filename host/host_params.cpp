#include "host/host_params.h"

namespace vhost {

ParamChangeResult ChangeParam(Host& host, EffectInstance* instance, PF_ParamIndex index,
                              const std::function<void(PF_ParamDef&)>& set) {
    ParamChangeResult result;
    if (instance == nullptr || index < 0 || static_cast<size_t>(index) >= instance->params.size())
        return result;
    std::vector<PF_ParamDef>& params = instance->params;
    if (set) set(params[static_cast<size_t>(index)]);
    // Every change of a value reaches an effect that asked for interface
    // updates; only a supervised one is told of the change itself first.
    const bool updatesUi = (host.SetupFlags(instance->effect) & PF_OutFlag_SEND_UPDATE_PARAMS_UI) != 0;
    if ((params[static_cast<size_t>(index)].flags & PF_ParamFlag_SUPERVISE) == 0) {
        if (updatesUi) host.Send(instance->effect, PF_Cmd_UPDATE_PARAMS_UI, instance);
        return result;
    }

    // The effect sees the values with no change flags; the ids that share the
    // field come back afterwards.
    const std::vector<PF_ParamDef> before = params;
    for (PF_ParamDef& p : params) p.uu.change_flags = 0;
    PF_UserChangedParamExtra extra{index};
    const CommandResult r = host.Send(instance->effect, PF_Cmd_USER_CHANGED_PARAM, instance, &extra);
    result.sent = true;
    result.err = r.err;
    result.out = r.out;
    for (size_t i = 0; i < params.size(); ++i) {
        const bool changed = (params[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) != 0;
        if (changed)
            result.changed.push_back(static_cast<PF_ParamIndex>(i));
        else
            params[i].u = before[i].u;  // a value written without the flag is not taken over
        params[i].uu = before[i].uu;
    }
    if (updatesUi) host.Send(instance->effect, PF_Cmd_UPDATE_PARAMS_UI, instance);
    return result;
}

ParamChangeResult PressButton(Host& host, EffectInstance* instance, PF_ParamIndex index) {
    return ChangeParam(host, instance, index, nullptr);
}

ParamChangeResult ChangeFloat(Host& host, EffectInstance* instance, PF_ParamIndex index,
                              double value) {
    return ChangeParam(host, instance, index, [value](PF_ParamDef& p) { p.u.fs_d.value = value; });
}

ParamChangeResult ChangeInt(Host& host, EffectInstance* instance, PF_ParamIndex index,
                            A_long value) {
    return ChangeParam(host, instance, index, [value](PF_ParamDef& p) {
        switch (p.param_type) {
            case PF_Param_POPUP: p.u.pd.value = value; break;
            case PF_Param_CHECKBOX: p.u.bd.value = value; break;
            case PF_Param_ANGLE: p.u.ad.value = value; break;
            default: break;
        }
    });
}

}  // namespace vhost

#include "setup/link_params.h"

#include <cstring>

namespace {

struct LinkParamRow {
    PF_ParamType type;
    const char* name;
    A_long diskId;
    A_long flags;
    const char* text;  // button label or the text after the checkbox
};

// Rows for indices 1..8. Disk ids are what saved projects know the
// parameters by, so they keep their values although the list order differs.
constexpr LinkParamRow kLinkParamRows[LinkParamCount - 1] = {
    {PF_Param_BUTTON, "Glass settings are on the adjustment layer", 1, PF_ParamFlag_SUPERVISE,
     "Open Vorel controls"},
    {PF_Param_GROUP_START, "Manage this glass", 7, 0, nullptr},
    {PF_Param_BUTTON, "Shape + adjustment layer together", 3, PF_ParamFlag_SUPERVISE,
     "Duplicate this glass"},
    {PF_Param_BUTTON, "Leaves only your original layer", 4, PF_ParamFlag_SUPERVISE,
     "Remove this glass"},
    {PF_Param_GROUP_END, "", 8, 0, nullptr},
    {PF_Param_GROUP_START, "Advanced", 9, 0, nullptr},
    {PF_Param_CHECKBOX, "Hide this layer", 2, 0, ""},
    {PF_Param_GROUP_END, "", 10, 0, nullptr},
};

PF_ParamDef MakeLinkParamDef(const LinkParamRow& row) {
    PF_ParamDef def{};
    def.param_type = row.type;
    def.uu.id = row.diskId;
    def.flags = row.flags;
    // The host's name field keeps 31 characters and a terminating zero.
    std::strncpy(def.name, row.name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
    switch (row.type) {
        case PF_Param_BUTTON:
            def.u.button_d.namesptr = row.text;
            break;
        case PF_Param_CHECKBOX:
            // The layer is hidden from the start: the glass shows its shape.
            def.u.bd.value = 1;
            def.u.bd.dephault = 1;
            def.u.bd.nameptr = row.text;
            break;
        default:
            break;
    }
    return def;
}

}  // namespace

PF_Err LinkParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    if (in_data == nullptr || out_data == nullptr || in_data->inter.add_param == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    for (const LinkParamRow& row : kLinkParamRows) {
        PF_ParamDef def = MakeLinkParamDef(row);
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
    }
    out_data->num_params = LinkParamCount;
    return PF_Err_NONE;
}

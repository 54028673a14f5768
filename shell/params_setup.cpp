/*
 * Turns the rows of the parameter table into host definitions and registers them one by one.
 * ParamsSetup walks the list indices, MakeParamDef builds each definition from a zeroed struct,
 * and FillKindFields adds the part that depends on the row's kind. Fields not set on that path
 * stay zero. The two modes get the same list with the same ids and differ only in which controls
 * are invisible.
 */
#include "shell/params_setup.h"

#include <cstring>

#include "shell/param_table.h"

namespace {

// Whole degrees to 16.16 fixed point: 45 becomes 2949120. Magnitudes of 32768 or more would not
// fit the 32-bit result, so table defaults must stay below that.
PF_Fixed FixedDegrees(double degrees) { return static_cast<PF_Fixed>(degrees * 65536.0); }

void FillKindFields(const ParamRow& row, PF_ParamDef* def) {
    switch (row.kind) {
        case ParamKind_FloatSlider: {
            PF_FloatSliderDef& fs = def->u.fs_d;
            // The default is a single-precision value; the current value is
            // that same float widened, so value and default compare equal.
            fs.dephault = static_cast<A_FpShort>(row.dflt);
            // For a default of 0.1 both fields hold about 0.1000000015; widening row.dflt directly
            // would leave the value slightly off its own default.
            fs.value = static_cast<A_FpLong>(fs.dephault);
            fs.valid_min = static_cast<A_FpShort>(row.range.validMin);
            fs.valid_max = static_cast<A_FpShort>(row.range.validMax);
            fs.slider_min = static_cast<A_FpShort>(row.range.sliderMin);
            fs.slider_max = static_cast<A_FpShort>(row.range.sliderMax);
            fs.precision = row.precision;
            fs.display_flags = 0;
            fs.fs_flags = 0;
            fs.curve_tolerance = static_cast<A_FpShort>(row.curveTolerance);
            break;
        }
        case ParamKind_Popup:
            def->u.pd.value = static_cast<A_long>(row.dflt);
            def->u.pd.dephault = static_cast<A_short>(row.dflt);
            def->u.pd.num_choices = row.choices;
            // Only the pointer is stored here, as with checkbox and button texts, so the row's
            // text must outlive the definition.
            def->u.pd.namesptr = row.text;
            break;
        case ParamKind_Checkbox:
            def->u.bd.value = static_cast<A_long>(row.dflt);
            def->u.bd.dephault = static_cast<A_long>(row.dflt);
            def->u.bd.nameptr = row.text;
            break;
        case ParamKind_Angle:
            def->u.ad.value = FixedDegrees(row.dflt);
            def->u.ad.dephault = FixedDegrees(row.dflt);
            break;
        case ParamKind_Colour:
            def->u.cd.value = row.colour;
            def->u.cd.dephault = row.colour;
            break;
        case ParamKind_Point:
            // (0, 0) and free to leave the layer: the zero fill says all of it.
            break;
        case ParamKind_Layer: def->u.ld.dephault = PF_LayerDefault_NONE; break;
        case ParamKind_Button: def->u.button_d.namesptr = row.text; break;
        case ParamKind_GroupStart:
        case ParamKind_GroupEnd: break;
    }
}

}  // namespace

PF_ParamDef MakeParamDef(int index, EffectMainMode mode) {
    PF_ParamDef def{};
    const ParamRow* row = FindParamRow(index);
    if (row == nullptr) return def;
    def.uu.id = row->id;
    def.param_type = ParamTypeOfKind(row->kind);
    // The host's name field holds 31 characters; longer names are cut, as the
    // host would show them anyway.
    std::strncpy(def.name, row->name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    // strncpy writes no terminator when the name fills the whole limit, so the end is set
    // explicitly.
    def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
    if ((row->attrs & kSupervised) != 0) def.flags |= PF_ParamFlag_SUPERVISE;
    if (ParamRowHiddenIn(*row, mode)) def.ui_flags |= PF_PUI_INVISIBLE;
    FillKindFields(*row, &def);
    return def;
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                   PF_LayerDef* /*output*/, EffectMainMode mode) {
    if (in_data == nullptr || out_data == nullptr || in_data->inter.add_param == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    for (int index = 1; index < ParamCount; ++index) {
        PF_ParamDef def = MakeParamDef(index, mode);
        // -1 appends at the end of the host's list, so the loop order alone makes a parameter's
        // position match its ParamIndex.
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
    }
    // The count includes the host's input layer at entry 0, which the loop does not add.
    out_data->num_params = ParamCount;
    return PF_Err_NONE;
}

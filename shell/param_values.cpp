/*
 * Guards typed access to the host's parameter array: the pointer, the index and the entry's type
 * are checked before a union member is touched. When a check fails, readers give 0 and writers
 * return without a change. A writer that stores a value also sets PF_ChangeFlag_CHANGED_VALUE, so
 * callers need no separate step for it. Conversions from double share one clamped truncation.
 */
#include "shell/param_values.h"

#include <cmath>

#include "shell/param_index.h"

namespace {

// A double that is safe to convert to a 32-bit integer.
A_long TruncatedLong(double value) {
    // NaN would fail both comparisons below and reach the cast, which is undefined for it.
    // Infinities also end here as 0, not at a limit; 3e9 becomes INT32_MAX and -2.9 becomes -2.
    if (!std::isfinite(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<A_long>(value);
}

PF_ParamDef* Entry(PF_ParamDef* const params[], int index) {
    if (params == nullptr || index < 0 || index >= ParamCount) return nullptr;
    return params[index];
}

}  // namespace

PF_ParamDef* ParamOfType(PF_ParamDef* const params[], int index, PF_ParamType type) {
    PF_ParamDef* p = Entry(params, index);
    return p != nullptr && p->param_type == type ? p : nullptr;
}

double ReadFloatParam(PF_ParamDef* const params[], int index) {
    const PF_ParamDef* p = ParamOfType(params, index, PF_Param_FLOAT_SLIDER);
    return p != nullptr ? p->u.fs_d.value : 0.0;
}

// Only the three integer kinds have a case, so a float slider reads as 0 here. An angle comes back
// raw, in 16.16 fixed-point degrees.
A_long ReadIntParam(PF_ParamDef* const params[], int index) {
    const PF_ParamDef* p = Entry(params, index);
    if (p == nullptr) return 0;
    switch (p->param_type) {
        case PF_Param_POPUP: return p->u.pd.value;
        case PF_Param_CHECKBOX: return p->u.bd.value;
        case PF_Param_ANGLE: return p->u.ad.value;
        default: return 0;
    }
}

void WriteNumberParam(PF_ParamDef* const params[], int index, double value) {
    PF_ParamDef* p = Entry(params, index);
    if (p == nullptr) return;
    switch (p->param_type) {
        case PF_Param_FLOAT_SLIDER: p->u.fs_d.value = value; break;
        case PF_Param_POPUP: p->u.pd.value = TruncatedLong(value); break;
        case PF_Param_CHECKBOX: p->u.bd.value = TruncatedLong(value); break;
        case PF_Param_ANGLE: p->u.ad.value = TruncatedLong(value); break;
        // Returning instead of breaking keeps the changed flag off an entry whose value was not
        // written.
        default: return;
    }
    p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void WriteFloatParam(PF_ParamDef* const params[], int index, double value) {
    PF_ParamDef* p = ParamOfType(params, index, PF_Param_FLOAT_SLIDER);
    if (p == nullptr) return;
    p->u.fs_d.value = value;
    p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void WriteIntParam(PF_ParamDef* const params[], int index, A_long value) {
    PF_ParamDef* p = Entry(params, index);
    if (p == nullptr) return;
    switch (p->param_type) {
        case PF_Param_POPUP: p->u.pd.value = value; break;
        case PF_Param_CHECKBOX: p->u.bd.value = value; break;
        case PF_Param_ANGLE: p->u.ad.value = value; break;
        default: return;
    }
    p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void WriteColourParam(PF_ParamDef* const params[], int index, PF_Pixel8 rgb, bool opaque) {
    PF_ParamDef* p = ParamOfType(params, index, PF_Param_COLOR);
    if (p == nullptr) return;
    p->u.cd.value.red = rgb.red;
    p->u.cd.value.green = rgb.green;
    p->u.cd.value.blue = rgb.blue;
    if (opaque) p->u.cd.value.alpha = 255;
    p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void WritePointParam(PF_ParamDef* const params[], int index, PF_Fixed x, PF_Fixed y) {
    PF_ParamDef* p = ParamOfType(params, index, PF_Param_POINT);
    if (p == nullptr) return;
    p->u.td.x_value = x;
    p->u.td.y_value = y;
    p->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

PF_Fixed ToFixed1616(double value) {
    if (!std::isfinite(value)) return 0;
    // The half is added after scaling, so truncation lands on the nearest step: 1.5 gives 98304.5
    // and then 98304, and -1.5 mirrors it. 40000 scales past INT32_MAX and is held there.
    const double scaled = value * 65536.0 + (value < 0 ? -0.5 : 0.5);
    return TruncatedLong(scaled);
}

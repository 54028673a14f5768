/*
 * Keeps checkouts and check-ins of parameters balanced for one render command. Each slot remembers
 * whether a checkout was tried and whether a check-in is owed; checking out sets these marks,
 * checking in clears them, and the destructor returns whatever is still held. The value readers go
 * through HeldParam, so an untried or failed slot reads as null or 0.
 */
#include "render/param_checkout.h"

#include <cmath>
#include <cstring>

namespace {

bool ValidIndex(PF_ParamIndex index) { return index >= 0 && index < ParamCount; }

}  // namespace

ParamCheckoutSet::~ParamCheckoutSet() { CheckinAllParams(this); }

PF_Err CheckoutParamSlot(ParamCheckoutSet* set, PF_ParamIndex index) {
    if (set == nullptr || !ValidIndex(index)) return PF_Err_BAD_CALLBACK_PARAM;
    ParamSlot& slot = set->slots[index];
    // A second host checkout would overwrite the definition and leave one check-in missing.
    if (slot.tried != 0) return slot.err;
    // Set before the callback is tested, so that a failure is remembered as well.
    slot.tried = 1;
    std::memset(&slot.def, 0, sizeof slot.def);
    const PF_InData* in = set->in_data;
    if (in == nullptr || in->inter.checkout_param == nullptr) {
        slot.err = PF_Err_INVALID_CALLBACK;
        return slot.err;
    }
    slot.err = in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step,
                                        in->time_scale, &slot.def);
    if (slot.err == PF_Err_NONE) {
        slot.held = 1;
    } else {
        // Whatever the host left in a failed checkout is not a value.
        std::memset(&slot.def, 0, sizeof slot.def);
    }
    return slot.err;
}

void CheckinParamSlot(ParamCheckoutSet* set, PF_ParamIndex index) {
    if (set == nullptr || !ValidIndex(index)) return;
    ParamSlot& slot = set->slots[index];
    if (slot.held != 0) {
        // Cleared before the host is called, so one checkout is never returned twice.
        slot.held = 0;
        const PF_InData* in = set->in_data;
        if (in != nullptr && in->inter.checkin_param != nullptr)
            in->inter.checkin_param(in->effect_ref, &slot.def);
    }
    // Also cleared for a slot that was not held, which lets a failed checkout be tried again.
    slot.tried = 0;
}

void CheckinAllParams(ParamCheckoutSet* set) {
    if (set == nullptr) return;
    for (PF_ParamIndex i = 0; i < ParamCount; ++i)
        if (set->slots[i].held != 0) CheckinParamSlot(set, i);
}

int HeldParamCount(const ParamCheckoutSet& set) {
    int n = 0;
    for (const ParamSlot& s : set.slots) n += s.held != 0 ? 1 : 0;
    return n;
}

const PF_ParamDef* HeldParam(const ParamCheckoutSet& set, PF_ParamIndex index) {
    if (!ValidIndex(index) || set.slots[index].held == 0) return nullptr;
    return &set.slots[index].def;
}

A_long ParamInteger(const ParamCheckoutSet& set, PF_ParamIndex index) {
    const PF_ParamDef* p = HeldParam(set, index);
    if (p == nullptr) return 0;
    switch (p->param_type) {
        case PF_Param_SLIDER: return p->u.sd.value;
        case PF_Param_CHECKBOX: return p->u.bd.value;
        case PF_Param_POPUP: return p->u.pd.value;
        case PF_Param_ANGLE: return p->u.ad.value;
        case PF_Param_BUTTON: return p->u.button_d.value;
        case PF_Param_FLOAT_SLIDER: {
            const double v = p->u.fs_d.value;
            // Converting a value outside the 32-bit range would be undefined, so it gives 0.
            // Others are cut towards zero: 2.9 gives 2, -2.9 gives -2.
            if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return 0;
            return static_cast<A_long>(v);
        }
        default: return 0;
    }
}

double ParamNumber(const ParamCheckoutSet& set, PF_ParamIndex index) {
    const PF_ParamDef* p = HeldParam(set, index);
    if (p == nullptr) return 0.0;
    double v = 0.0;
    switch (p->param_type) {
        case PF_Param_FLOAT_SLIDER: v = p->u.fs_d.value; break;
        // A raw 2949120 is 2949120 / 65536 = 45 degrees.
        case PF_Param_ANGLE: v = p->u.ad.value / 65536.0; break;
        default: v = ParamInteger(set, index); break;
    }
    return std::isfinite(v) ? v : 0.0;
}

PF_EffectWorld* ParamLayerWorld(const ParamCheckoutSet& set, PF_ParamIndex index) {
    const PF_ParamDef* p = HeldParam(set, index);
    if (p == nullptr || p->param_type != PF_Param_LAYER || p->u.ld.data == nullptr ||
        p->u.ld.width <= 0)
        return nullptr;
    // The world lies inside the slot, so the pointer must not be used once the slot is checked in.
    return const_cast<PF_EffectWorld*>(&p->u.ld);
}

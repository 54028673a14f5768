// Parameters checked out of the host for one render command. Every slot that
// the host handed out is checked back in exactly once, when the set is
// emptied or goes out of scope, whichever path the command leaves by; a slot
// whose checkout failed holds nothing and is never checked in.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "shell/param_index.h"

struct ParamSlot {
    PF_ParamDef def;
    PF_Err err;
    uint8_t held;   // the host handed the value out; one check-in is owed
    uint8_t tried;  // a checkout was attempted this command
};

struct ParamCheckoutSet {
    const PF_InData* in_data = nullptr;
    ParamSlot slots[ParamCount] = {};

    explicit ParamCheckoutSet(const PF_InData* in) : in_data(in) {}
    ParamCheckoutSet(const ParamCheckoutSet&) = delete;
    ParamCheckoutSet& operator=(const ParamCheckoutSet&) = delete;
    ~ParamCheckoutSet();
};

// Checks out the parameter at the host's current time, time step and time
// scale (once per command: a second call returns the first result). The
// slot's value is zeroed when the checkout fails.
PF_Err CheckoutParamSlot(ParamCheckoutSet* set, PF_ParamIndex index);

// Checks one slot back in when it is held; the slot can be checked out again.
void CheckinParamSlot(ParamCheckoutSet* set, PF_ParamIndex index);

// Checks in every held slot.
void CheckinAllParams(ParamCheckoutSet* set);

// Held slots (for tests and the balance checks).
int HeldParamCount(const ParamCheckoutSet& set);

// The slot's definition, or null when its checkout failed.
const PF_ParamDef* HeldParam(const ParamCheckoutSet& set, PF_ParamIndex index);

// The world of a held layer parameter when it carries pixels (data and a
// width), else null.
PF_EffectWorld* ParamLayerWorld(const ParamCheckoutSet& set, PF_ParamIndex index);

// A checked-out value as a number by its type: float sliders as they are,
// sliders, popups, checkboxes and buttons as their integer, angles as 16.16
// fixed point converted to degrees. 0 when the slot is not held or the value
// is not finite.
double ParamNumber(const ParamCheckoutSet& set, PF_ParamIndex index);
// The raw integer of popups, checkboxes, sliders and angles (16.16); 0 when not held.
A_long ParamInteger(const ParamCheckoutSet& set, PF_ParamIndex index);

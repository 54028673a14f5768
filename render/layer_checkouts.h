// Layer pixels checked out through the smart-render callbacks for one
// command. Every checkout the host granted is checked in exactly once, when
// the set is emptied or goes out of scope, whichever path the command leaves by.
#pragma once

#include "platform/pf_effect.h"

struct LayerCheckoutSet {
    const PF_InData* in_data = nullptr;
    PF_SmartRenderExtra* extra = nullptr;
    A_long held[8] = {};
    int count = 0;

    LayerCheckoutSet(const PF_InData* in, PF_SmartRenderExtra* ex) : in_data(in), extra(ex) {}
    LayerCheckoutSet(const LayerCheckoutSet&) = delete;
    LayerCheckoutSet& operator=(const LayerCheckoutSet&) = delete;
    ~LayerCheckoutSet();
};

// Checks out the layer of a checkout id through the callbacks and, on
// success, records it in the set. A world without size is checked back in at once.
PF_Err CheckoutLayerPixels(LayerCheckoutSet* set, A_long checkout_id, PF_EffectWorld** world);
void CheckinLayerPixels(LayerCheckoutSet* set, A_long checkout_id);
void CheckinAllLayers(LayerCheckoutSet* set);

// Smart render's guarded layer checkout: the world null and the error 0 to
// start; false when not enabled, without callbacks, when the pre-render
// block lacks the index's checkout flag (a trace line says so), on a host
// error, or for a world without size.
bool CheckoutLayerGuarded(const PF_InData* in_data, PF_SmartRenderExtra* extra, A_long index,
                          bool enabled, PF_EffectWorld** world, PF_Err* err,
                          LayerCheckoutSet* set);

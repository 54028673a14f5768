/*
 * Keeps the layer pixels granted by the host paired with their checkins for one command. A
 * successful checkout appends its id to the set; a checkin takes the id out and then tells the
 * host, and the destructor empties whatever remains. CheckoutLayerGuarded builds on this with the
 * pre-render flag test, the profiling time and the size test. The set borrows its in_data and
 * extra pointers, so both must stay valid until it is destroyed.
 */
#include "render/layer_checkouts.h"

#include "render/pre_render.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

LayerCheckoutSet::~LayerCheckoutSet() { CheckinAllLayers(this); }

PF_Err CheckoutLayerPixels(LayerCheckoutSet* set, A_long checkout_id, PF_EffectWorld** world) {
    *world = nullptr;
    if (set == nullptr || set->extra == nullptr || set->extra->cb == nullptr ||
        set->extra->cb->checkout_layer_pixels == nullptr || set->in_data == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    // A full set is refused before the host is asked: a ninth grant would have no slot, so nothing
    // would check it in.
    if (set->count == static_cast<int>(sizeof set->held / sizeof set->held[0]))
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err =
        set->extra->cb->checkout_layer_pixels(set->in_data->effect_ref, checkout_id, world);
    if (err != PF_Err_NONE) {
        *world = nullptr;
        return err;
    }
    set->held[set->count++] = checkout_id;
    return PF_Err_NONE;
}

void CheckinLayerPixels(LayerCheckoutSet* set, A_long checkout_id) {
    if (set == nullptr) return;
    for (int i = 0; i < set->count; ++i) {
        if (set->held[i] != checkout_id) continue;
        // The id leaves the set even when there is no callback to tell, which is what lets the
        // loop in CheckinAllLayers end.
        for (int j = i + 1; j < set->count; ++j) set->held[j - 1] = set->held[j];
        --set->count;
        if (set->extra != nullptr && set->extra->cb != nullptr &&
            set->extra->cb->checkin_layer_pixels != nullptr && set->in_data != nullptr)
            set->extra->cb->checkin_layer_pixels(set->in_data->effect_ref, checkout_id);
        return;
    }
}

void CheckinAllLayers(LayerCheckoutSet* set) {
    if (set == nullptr) return;
    while (set->count > 0) CheckinLayerPixels(set, set->held[set->count - 1]);
}

bool CheckoutLayerGuarded(const PF_InData* in_data, PF_SmartRenderExtra* extra, A_long index,
                          bool enabled, PF_EffectWorld** world, PF_Err* err,
                          LayerCheckoutSet* set) {
    *world = nullptr;
    *err = PF_Err_NONE;
    if (!enabled || in_data == nullptr || extra == nullptr || extra->cb == nullptr || set == nullptr) return false;
    const PreRenderData* prd = extra->input != nullptr
                                   ? static_cast<const PreRenderData*>(extra->input->pre_render_data)
                                   : nullptr;
    if (prd != nullptr) {
        // An index without a flag, or a frame without a pre-render block, passes this gate.
        const int32_t need = CheckoutFlagOfIndex(index);
        if (need != 0 && (prd->checkoutFlags & need) == 0) {
            SingleLayerTrace("B1614: blocked checkout of a layer PreRender did not request (idx=%ld)",
                             static_cast<long>(index));
            return false;
        }
    }
    const bool prof = ProfilingOn();
    const double t0 = prof ? NowMs() : 0.0;
    *err = CheckoutLayerPixels(set, index, world);
    if (prof) {
        ThreadScratch& ts = CurrentThreadScratch();
        ts.layerCheckoutMs += NowMs() - t0;
        ++ts.layerCheckoutCount;
    }
    // A null world without an error stays recorded, so its checkin comes when the set is emptied.
    if (*err != PF_Err_NONE || *world == nullptr) {
        *world = nullptr;
        return false;
    }
    if ((*world)->width <= 0 || (*world)->height <= 0) {
        CheckinLayerPixels(set, index);
        *world = nullptr;
        return false;
    }
    return true;
}

/*
 * Helpers shared by the phases of a smart render: they release the rendered glass world, record
 * timings in the calling thread's scratch, and test whether a layer can be used.
 */
#include "render/smart_frame.h"

#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/thread_scratch.h"

void RenderedWorld::Dispose() {
    if (!held) return;
    // Cleared first, so the destructor does nothing after an explicit Dispose.
    held = false;
    SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
    if (ws.get() != nullptr) ws->PF_DisposeWorld(in_data->effect_ref, &world);
}

void MarkSmartRender(bool prof, SmartRenderMark mark) {
    if (prof) CurrentThreadScratch().renderPhaseMs[mark] = NowMs();
}

void CheckoutTimed(ParamCheckoutSet* params, PF_ParamIndex index, bool prof) {
    const double t0 = prof ? NowMs() : 0.0;
    CheckoutParamSlot(params, index);
    if (prof) {
        ThreadScratch& ts = CurrentThreadScratch();
        ts.paramCheckoutMs += NowMs() - t0;
        ++ts.paramCheckoutCount;
    }
}

bool WorldHasSize(const PF_EffectWorld* w) { return w != nullptr && w->width > 0 && w->height > 0; }

bool LayerEligible(const PF_InData* in_data, const ParamCheckoutSet& params, PF_ParamIndex index,
                   int32_t cached_id) {
    // A cached id decides alone; the parameter's own world is then not consulted.
    if (cached_id != 0) return IsOtherLayer(in_data, cached_id);
    return ParamLayerWorld(params, index) != nullptr;
}

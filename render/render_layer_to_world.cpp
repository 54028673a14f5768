/*
 * Renders one layer at the effect's current time and copies the pixels out. Control runs from the
 * argument checks to the layer handle, then to render options, which cover either the part above
 * the link effect or the whole layer, then to the rendered frame and the copy. RenderResources
 * holds the options and the frame receipt, so each return after its creation gives both back. The
 * copy must be finished before that, because the rendered pixels belong to the receipt.
 */
#include "render/render_layer_to_world.h"

#include <cmath>
#include <cstring>

#include "platform/suite_handler.h"
#include "shell/host_layer_queries.h"
#include "shell/match_names.h"

namespace {


// Options for the part of the layer above its first link effect, or null.
AEGP_LayerRenderOptionsH OptionsUpstreamOfLink(AEGP_SuiteHandler& suites, AEGP_PluginID plugin,
                                               AEGP_LayerH layer) {
    // Walks the effects by index and stops at the first match that yields options. Null, whether
    // from a failed count or from no match, makes the caller fall back to the whole layer.
    const auto* effects = suites.Get<AEGP_EffectSuite5>();
    A_long count = 0;
    if (effects->AEGP_GetLayerNumEffects(layer, &count) != 0) return nullptr;
    AEGP_LayerRenderOptionsH options = nullptr;
    for (A_long i = 0; i < count && options == nullptr; ++i) {
        AEGP_EffectRefH effect = nullptr;
        if (effects->AEGP_GetLayerEffectByIndex(plugin, layer, i, &effect) != 0 || effect == nullptr)
            continue;
        if (EffectHasMatchName(suites, effect, kLinkMatchName)) {
            // Taken over only on success, so a failed call leaves options null and the search goes
            // on.
            AEGP_LayerRenderOptionsH made = nullptr;
            if (suites.Get<AEGP_LayerRenderOptionsSuite2>()->AEGP_NewFromUpstreamOfEffect(
                    plugin, effect, &made) == 0)
                options = made;
        }
        // Each reference obtained by index is disposed here, whether it matched or not.
        effects->AEGP_DisposeEffect(effect);
    }
    return options;
}

// Checks the frame in and disposes the options on every way out.
struct RenderResources {
    const AEGP_LayerRenderOptionsSuite1* optionsSuite;
    const AEGP_RenderSuite8* renderSuite;
    AEGP_LayerRenderOptionsH options = nullptr;
    AEGP_FrameReceiptH receipt = nullptr;
    ~RenderResources() {
        // Given back in reverse order of acquisition; a null handle was never acquired.
        if (receipt != nullptr) renderSuite->AEGP_CheckinFrame(receipt);
        if (options != nullptr) optionsSuite->AEGP_Dispose(options);
    }
};

}  // namespace

PF_Err RenderLayerToWorld(const PF_InData* in_data, PF_OutData* out_data, AEGP_LayerIDVal layer_id,
                          PF_EffectWorld* world, bool upstream, int32_t* upstream_used) {
    // Both outputs are reset before the checks, so an early return leaves them defined. Later,
    // *upstream_used tells which options were chosen, not that the render succeeded.
    if (upstream_used != nullptr) *upstream_used = 0;
    if (world != nullptr) *world = PF_EffectWorld{};
    if (in_data == nullptr || in_data->pica_basicP == nullptr || world == nullptr || layer_id == 0)
        return PF_Err_BAD_CALLBACK_PARAM;
    AEGP_PluginID plugin = 0;
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    SuiteScope<PF_WorldSuite2> worldSuite(in_data->pica_basicP);
    if (worldSuite.get() == nullptr) return ReportMissingSuite(out_data);

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_LayerH layer = FindLayerInOwnComp(in_data, suites, layer_id);
    if (layer == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;

    // Declared after suites, so it is destroyed first and its suite pointers are used while the
    // handler still exists.
    RenderResources res{suites.Get<AEGP_LayerRenderOptionsSuite1>(), suites.Get<AEGP_RenderSuite8>()};
    if (upstream) {
        res.options = OptionsUpstreamOfLink(suites, plugin, layer);
        if (res.options != nullptr && upstream_used != nullptr) *upstream_used = 1;
    }
    // Reached without the upstream flag, or when no link effect gave options.
    if (res.options == nullptr &&
        (res.optionsSuite->AEGP_NewFromLayer(plugin, layer, &res.options) != 0 ||
         res.options == nullptr)) {
        // Cleared so that the destructor does not dispose a handle from a failed call.
        res.options = nullptr;
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    // The effect's clock is converted because the render options take composition time.
    A_Time time{};
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_ConvertEffectToCompTime(
            in_data->effect_ref, in_data->current_time, in_data->time_scale, &time) != 0 ||
        res.optionsSuite->AEGP_SetTime(res.options, time) != 0)
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    // The same depth as the ARGB32 world allocated below for the copy.
    res.optionsSuite->AEGP_SetWorldType(res.options, AEGP_WorldType_8);
    const double d = in_data->downsample_x.den == 0
                         ? 1.0
                         : static_cast<double>(in_data->downsample_x.num) / in_data->downsample_x.den;
    // Turns the host's fraction into a whole divisor, rounded to nearest: 1/3 gives 3.0 + 0.5,
    // truncated to 3. Full resolution gives 1 and sets nothing; the upper bound keeps the value
    // within A_short.
    const double inverse = d > 0 ? std::trunc(1.0 / d + 0.5) : 1.0;
    if (inverse > 1 && inverse < 32768) {
        const auto n = static_cast<A_short>(inverse);
        res.optionsSuite->AEGP_SetDownsampleFactor(res.options, n, n);
    }

    const auto* aegpWorlds = suites.Get<AEGP_WorldSuite3>();
    AEGP_WorldH frame = nullptr;
    A_LegacyRect region{};
    PF_EffectWorld rendered{};
    // Each step needs the one before it, so the chain stops at the first failure. The receipt goes
    // straight into res, so a failure after checkout still checks the frame in.
    if (res.renderSuite->AEGP_RenderAndCheckoutLayerFrame(res.options, nullptr, nullptr,
                                                          &res.receipt) != 0 ||
        res.receipt == nullptr ||
        res.renderSuite->AEGP_GetReceiptWorld(res.receipt, &frame) != 0 || frame == nullptr ||
        aegpWorlds->AEGP_FillOutPFEffectWorld(frame, &rendered) != 0 || rendered.data == nullptr ||
        rendered.width <= 0 || rendered.height <= 0)
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    // A failed region query is not fatal: the origin becomes 0, 0.
    if (res.renderSuite->AEGP_GetRenderedRegion(res.receipt, &region) != 0) region = A_LegacyRect{};

    if (worldSuite->PF_NewWorld(in_data->effect_ref, rendered.width, rendered.height, 1,
                                PF_PixelFormat_ARGB32, world) != 0 ||
        world->data == nullptr) {
        *world = PF_EffectWorld{};
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    world->extent_hint = {0, 0, rendered.width, rendered.height};
    // Keeps the position of the rendered pixels: a region starting at -20, 10 gives that origin.
    world->origin_x = region.left;
    world->origin_y = region.top;
    // Starts as an error so that an absent copy callback takes the same cleanup path as a failed
    // copy.
    PF_Err copied = PF_Err_INVALID_CALLBACK;
    if (in_data->utils != nullptr && in_data->utils->copy != nullptr)
        copied = in_data->utils->copy(in_data->effect_ref, &rendered, world, nullptr, nullptr);
    if (copied != PF_Err_NONE) {
        // Disposed here because the caller receives a zeroed world on failure and has nothing to
        // release.
        worldSuite->PF_DisposeWorld(in_data->effect_ref, world);
        *world = PF_EffectWorld{};
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    return PF_Err_NONE;
}

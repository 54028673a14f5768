#include "render/backdrop_checkouts.h"

#include "render/layer_space_mapping.h"
#include "shell/host_layer_queries.h"
#include "shell/param_index.h"

namespace {

const PF_EffectWorld* ParamWorldWithPixels(const ParamCheckoutSet& params, PF_ParamIndex index) {
    const PF_EffectWorld* world = ParamLayerWorld(params, index);
    return world != nullptr && world->height > 0 ? world : nullptr;
}

// The adjustment effect refracts what lies beneath it, so its Background
// Layer is not used; a replaced glass refracts the input it stands over.
void CheckOutBackground(SmartFrame* f) {
    PF_InData* in_data = f->in_data;
    const ParamCheckoutSet& params = *f->held.params;
    CheckoutTimed(f->held.params, ParamBackgroundLayer, f->prof);
    f->cachedBgLayerId = CachedLayerParamId(in_data, ParamBackgroundLayer);
    f->wantBgPixels = LayerEligible(in_data, params, ParamBackgroundLayer, f->cachedBgLayerId);
    if (f->isAdj == 1) f->wantBgPixels = false;
    if (f->wantBgPixels) {
        f->smartBg = CheckoutLayerGuarded(in_data, f->extra, ParamBackgroundLayer, true, &f->bgWorld,
                                          &f->bgCheckoutErr, f->held.layers);
        f->hasBG = f->smartBg;
    }
    if (!f->gpu && f->isAdj == 0 && !f->hasBG) {
        if (const PF_EffectWorld* own = ParamWorldWithPixels(params, ParamBackgroundLayer)) {
            f->bgWorld = const_cast<PF_EffectWorld*>(own);
            f->hasBG = true;
        }
    }
    if (f->glassReplaced && !f->hasBG) {
        f->bgWorld = f->input;
        f->hasBG = true;
    }
}

// The environment naming the background's layer is that world, without a
// second checkout of the same layer.
void CheckOutEnvironment(SmartFrame* f) {
    PF_InData* in_data = f->in_data;
    CheckoutTimed(f->held.params, ParamEnvironmentMap, f->prof);
    f->cachedEnvLayerId = CachedLayerParamId(in_data, ParamEnvironmentMap);
    f->cachedBgLayerId = CachedLayerParamId(in_data, ParamBackgroundLayer);
    f->envIsBg = f->cachedBgLayerId != 0 && f->cachedEnvLayerId == f->cachedBgLayerId;
    if (f->envIsBg) {
        if (f->hasBG && f->bgWorld != nullptr) {
            f->envWorld = f->bgWorld;
            f->hasEnv = true;
        }
    } else if (LayerEligible(in_data, *f->held.params, ParamEnvironmentMap, f->cachedEnvLayerId)) {
        f->wantEnvPixels = true;
        f->smartEnv = CheckoutLayerGuarded(in_data, f->extra, ParamEnvironmentMap, true, &f->envWorld,
                                           &f->envCheckoutErr, f->held.layers);
        f->hasEnv = f->smartEnv;
    }
}

}  // namespace

void CheckOutBackdrops(SmartFrame* f) {
    PF_InData* in_data = f->in_data;
    ParamCheckoutSet& params = *f->held.params;
    CheckOutBackground(f);
    CheckoutTimed(&params, ParamInputLayerType, f->prof);
    f->inputLayerType = ParamInteger(params, ParamInputLayerType);
    CheckOutEnvironment(f);

    // "Same image as the background" reflects the background, or, for a
    // glass of an image's own pixels (Input Layer Type 1), the glass.
    CheckoutTimed(&params, ParamSource, f->prof);
    if (!f->hasEnv && ParamInteger(params, ParamSource) == 2) {
        if (f->hasBG && f->bgWorld != nullptr) {
            f->envWorld = f->bgWorld;
            f->envIsBg = true;
            f->hasEnv = true;
        } else if (f->inputLayerType == 1) {
            f->envWorld = f->glass;
            f->hasEnv = true;
        }
    }

    CheckoutTimed(&params, ParamDistortionMode, f->prof);
    f->sampleFrom = f->hasBG ? f->bgWorld : (f->inputLayerType == 1 ? f->glass : nullptr);
    // Whether the background's layer sits transformed against the output: the
    // GPU road then maps it again once the glass frames are known.
    if (f->hasBG && in_data->quality != PF_Quality_LO && f->bgWorld != nullptr) {
        const PF_EffectWorld* output = f->output;
        int32_t ox = output->origin_x, oy = output->origin_y;
        if (ox == 0 && oy == 0 && (in_data->output_origin_x != 0 || in_data->output_origin_y != 0)) {
            ox = in_data->output_origin_x;
            oy = in_data->output_origin_y;
        }
        LayerSpaceMapping m{};
        if (BuildLayerSpaceMapping(in_data, f->bgWorld, ox, oy, &m, ParamBackgroundLayer))
            f->bgMappingNonTrivial = MappingIsNonTrivial(m, output->width, output->height, 0.0, 0.0);
    }
    f->hasRefractBg = f->sampleFrom != nullptr && f->sampleFrom != f->glass;
}

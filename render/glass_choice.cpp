#include "render/glass_choice.h"

#include "gpu/cuda/driver_table.h"
#include "render/cpu_worlds.h"
#include "render/glass_layer_placement.h"
#include "render/glass_shape_map.h"
#include "render/one_layer_glass.h"
#include "render/render_diagnostics.h"
#include "render/render_layer_to_world.h"
#include "setup/request_queues.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/param_index.h"
#include "shell/sequence_data.h"

namespace {

// The two-layer setup: the adjustment layer's glass is the hidden layer its
// Glass Shape Layer names.
void UseGlassShapeLayer(SmartFrame* f) {
    PF_InData* in_data = f->in_data;
    ParamCheckoutSet& params = *f->held.params;
    RenderedWorld& rendered = *f->held.rendered;
    CheckoutTimed(&params, ParamGlassShapeLayerAdjLayer, f->prof);
    const int32_t shapeId = CachedLayerParamId(in_data, ParamGlassShapeLayerAdjLayer);
    if (f->isAdj != 1) return;
    const bool eligible = shapeId != 0 ? IsOtherLayer(in_data, shapeId)
                                       : ParamLayerWorld(params, ParamGlassShapeLayerAdjLayer) != nullptr;
    PF_Err shapeErr = PF_Err_NONE;
    if (!eligible || !f->ownIsAdjustment ||
        !CheckoutLayerGuarded(in_data, f->extra, ParamGlassShapeLayerAdjLayer, true, &f->shapeWorld, &shapeErr,
                              f->held.layers) ||
        !WorldHasSize(f->shapeWorld))
        return;
    PF_EffectWorld* shapeWorld = f->shapeWorld;
    f->glassReplaced = true;
    f->glass = shapeWorld;
    ProbeGlassLayerEffects(in_data, f->out_data, shapeId, shapeWorld);
    // A text or shape layer's checkout gives its contents without its own
    // effects; with effects on it, the glass is the layer rendered with them.
    int32_t textOrShape = 0, fxCount = 0;
    if (InspectGlassLayer(in_data, shapeId, &textOrShape, &fxCount) != 0 && textOrShape != 0 && fxCount >= 1) {
        const double t0 = NowMs();
        int32_t up = 0;
        const PF_Err rerr = RenderLayerToWorld(in_data, f->out_data, shapeId, &rendered.world, true, &up);
        if (rerr == PF_Err_NONE && rendered.world.data != nullptr) rendered.held = true;
        if (rendered.held && up != 0) {
            SingleLayerTrace("FX: shape layer with %d effect(s) rendered %dx%d origin=%d,%d %.1fms",
                             static_cast<int>(fxCount), static_cast<int>(rendered.world.width),
                             static_cast<int>(rendered.world.height), static_cast<int>(rendered.world.origin_x),
                             static_cast<int>(rendered.world.origin_y), NowMs() - t0);
        } else {
            rendered.Dispose();
            SingleLayerTrace("FX: shape layer render failed (up=%d) -> plain checkout", static_cast<int>(up));
        }
    }
    int32_t dx = 0, dy = 0;
    if (GlassLayerOffset(in_data, &dx, &dy) && (dx != 0 || dy != 0)) {
        f->glassCopy = *shapeWorld;
        f->glassCopy.origin_x -= dx;
        f->glassCopy.origin_y -= dy;
        f->glass = &f->glassCopy;
    }
    // A layer scaled or rotated against the effect's layer is resampled into
    // the input's frame on the processor; the GPU road warps it on the device
    // and needs only the map and the size of the input.
    const PF_EffectWorld* input = f->input;
    if (!f->gpu) {
        PF_EffectWorld* mapped = nullptr;
        if (MapGlassShapeLayer(in_data, shapeWorld, WorldPixelClass(in_data, f->out_data, shapeWorld), input->width,
                               input->height, input->origin_x, input->origin_y, &mapped) &&
            mapped != nullptr)
            f->glass = mapped;
    } else if (GlassLayerLinearMap(in_data, shapeWorld, input->origin_x, input->origin_y, &f->gpuShapeMap)) {
        f->gpuShapeMapped = true;
        f->gpuInputHeader = *input;
        f->gpuInputHeader.data = nullptr;
        f->gpuInputHeader.extent_hint = {0, 0, input->width, input->height};
    }
    const PF_EffectWorld* glass = f->glass;
    if (f->prof)
        ProfLogf("shapeSR org=%ld,%ld wh=%ldx%ld ext=%ld,%ld,%ld,%ld dxy=%ld,%ld", long{glass->origin_x},
                 long{glass->origin_y}, long{glass->width}, long{glass->height}, long{glass->extent_hint.left},
                 long{glass->extent_hint.top}, long{glass->extent_hint.right}, long{glass->extent_hint.bottom},
                 long{dx}, long{dy});
    // The rendered layer is used as it came, unmapped. It is not a world of
    // the host's, so its format is asked of the checked-out layer.
    if (rendered.held) {
        f->glass = &rendered.world;
        f->usedSelfShape = true;
        f->builtCode = kPixelArgb8;
        f->held.subst->Set(&rendered.world, f->builtCode);
        f->formatStandIn = shapeWorld;
    }
}

// The adjustment effect is where the layer setup learns of a glass: on an
// ordinary layer, with SL Auto on, it asks for the setup to run at the next
// idle time; on an adjustment layer it records the layer for the setup's pool.
void NoteLayerSetup(SmartFrame* f) {
    if (f->isAdj != 1) return;
    PF_InData* in_data = f->in_data;
    ParamCheckoutSet& params = *f->held.params;
    if (!f->ownIsAdjustment) {
        if (CheckoutParamSlot(&params, ParamSLAuto) == PF_Err_NONE && ParamInteger(params, ParamSLAuto) != 0)
            QueueAutoSetup(in_data);
        CheckinParamSlot(&params, ParamSLAuto);
    } else if (in_data->sequence_data != nullptr) {
        CheckoutParamSlot(&params, ParamSLAuto);
        const bool on = ParamInteger(params, ParamSLAuto) != 0;
        CheckinParamSlot(&params, ParamSLAuto);
        AEGP_ItemIDVal item = 0;
        AEGP_LayerIDVal layer = 0;
        if (on && GetOwnCompAndLayerIds(in_data, &item, &layer)) {
            SequenceDataLock lock(in_data);
            if (SequenceData* sd = lock.get()) {
                sd->hostItemId = item;
                sd->hostLayerId = layer;
                sd->poolMark = 1;
            }
        } else if (!on) {
            SequenceDataLock lock(in_data);
            if (SequenceData* sd = lock.get()) sd->poolMark = 0;
        }
    }
}

// Whether the one-layer glass may be built for this frame: a GPU frame only
// on a back end that can upload it, the setup not switched off, the Single
// Layer checkbox on, and the layer known to the host.
bool OneLayerGlassWanted(SmartFrame* f, A_long whatGpu) {
    ParamCheckoutSet& params = *f->held.params;
    bool go = !f->gpu || whatGpu == PF_GPU_Framework_CUDA ||
              (whatGpu == PF_GPU_Framework_DIRECTX && IsDxBackend() != 0);
    go = go && SingleLayerEnabled();
    if (go) {
        SingleLayerTrace("SR: enter (num_params=%d, SINGLE_LAYER idx=%d)", static_cast<int>(ParamCount),
                         static_cast<int>(ParamSingleLayer));
        const PF_Err e = CheckoutParamSlot(&params, ParamSingleLayer);
        const PF_ParamDef* p = HeldParam(params, ParamSingleLayer);
        const int type = p != nullptr ? static_cast<int>(p->param_type) : -1;
        const A_long value = ParamInteger(params, ParamSingleLayer);
        SingleLayerTrace("SR: checkout err=%d param_type=%d value=%d", static_cast<int>(e), type,
                         static_cast<int>(value));
        if (e != PF_Err_NONE) {
            go = false;
        } else if (type != PF_Param_CHECKBOX) {
            SingleLayerTrace("%s", "SR: ★INDEX MISMATCH — not a checkbox. disabled.");
            go = false;
        } else if (value == 0) {
            go = false;
        }
        CheckinParamSlot(&params, ParamSingleLayer);
    }
    if (go) {
        SingleLayerTrace("%s", "SR: reading host ids ...");
        AEGP_ItemIDVal item = 0;
        AEGP_LayerIDVal layer = 0;
        if (!GetOwnCompAndLayerIds(f->in_data, &item, &layer)) {
            SingleLayerTrace("%s", "SR: host ids unavailable");
            go = false;
        } else {
            SingleLayerTrace("SR: item=%d host=%d", static_cast<int>(item), static_cast<int>(layer));
        }
    }
    return go;
}

// The one-layer setup: an adjustment layer without a glass shape layer is its
// own glass. Its shapes, footage or text give the glass where they can; else
// the input's alpha does. Either way the glass is a copy of a header, so the
// input stays as the host gave it for the composite beneath.
void UseOneLayerGlass(SmartFrame* f) {
    if (f->isAdj != 1 || f->shapeWorld != nullptr || !f->ownIsAdjustment) return;
    PF_InData* in_data = f->in_data;
    const PF_EffectWorld* input = f->input;
    AdjSelfProbe(in_data, f->out_data, input);
    const A_long whatGpu = f->extra->input->what_gpu;
    PF_EffectWorld oneLayer{};
    if (OneLayerGlassWanted(f, whatGpu)) {
        const A_short bitdepth = f->extra->input->bitdepth;
        const int32_t raster = f->gpu ? 0 : bitdepth == 16 ? 2 : bitdepth == 32 ? 3 : 0;
        SingleLayerTrace("SR: gpu=%d what_gpu=%d bitdepth=%d rasterFmt=%ld", f->gpu ? 1 : 0,
                         static_cast<int>(whatGpu), static_cast<int>(bitdepth), static_cast<long>(raster));
        PF_EffectWorld built{};
        if (BuildShapeGlass(in_data, input, raster, &built) != 0 ||
            BuildFootageGlass(in_data, input, raster, &built) != 0 ||
            BuildTextGlass(in_data, input, raster, &built) != 0) {
            f->usedSelfShape = true;
            f->builtCode = raster;
            oneLayer = built;
            f->formatStandIn = input;
        }
        SingleLayerTrace("SR: usedSelfShape=%d", f->usedSelfShape ? 1 : 0);
    }
    if (f->usedSelfShape) {
        f->glassCopy = oneLayer;
        f->held.subst->Set(&f->glassCopy, f->builtCode);
    } else {
        f->glassCopy = *input;
    }
    f->glass = &f->glassCopy;
    f->glassReplaced = true;
}

}  // namespace

void ChooseGlass(SmartFrame* f) {
    f->glass = f->input;
    f->ownIsAdjustment = f->isAdj == 1 && IsAdjustmentLayer(f->in_data);
    UseGlassShapeLayer(f);
    MarkSmartRender(f->prof, kMarkGlassSubstituted);
    NoteLayerSetup(f);
    UseOneLayerGlass(f);
}

/*
 * Answers the host's smart pre-render call: it decides which pixels of which layers are needed,
 * checks those layers out and reports the result's bounds. PreRender leads one PreRenderFrame
 * through a fixed chain of steps, and later steps depend on what earlier ones left in it. The pad
 * widens the input and shape requests, the background's outcome decides about the environment, and
 * the shape layer's bounds steer the bump request and the result. The layer ids are stored in the
 * sequence data first, because the checkout rules read them from there. A heap block carries the
 * findings on to rendering.
 */
#include "render/pre_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/cuda/driver_table.h"
#include "gpu/dx12/dx_device.h"
#include "gpu/gpu_log.h"
#include "gpu/host_log.h"
#include "render/glass_layer_placement.h"
#include "render/layer_offset_scale.h"
#include "render/layer_space_mapping.h"
#include "render/param_checkout.h"
#include "render/pre_render_rects.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/param_index.h"
#include "shell/sequence_data.h"

namespace {

// Shared by all threads; limits the host log to 20 of these lines for as long as the plug-in stays
// loaded.
std::atomic<int> g_preRenderHostLines{0};

// One pre-render call as its phases hand it on.
struct PreRenderFrame {
    PF_InData* in_data = nullptr;
    PF_PreRenderExtra* extra = nullptr;
    int mode = 0;  // 1 for the adjustment effect
    bool prof = false;
    double d = 1.0;  // downsample factor
    // True unless the host asks for low quality.
    bool high = false;
    // Points to the set that lives in PreRender, which checks in whatever the steps leave held.
    ParamCheckoutSet* params = nullptr;
    PadResult pad = {};
    // The asked rectangle grown by the pad; the bump request and the block use it again.
    PF_RenderRequest inputReq = {};
    // All zero when the input checkout failed, so its rectangles then count as empty.
    PF_CheckoutResult inRes = {};
    PF_Err inputErr = PF_Err_NONE;
    PF_RenderRequest wide = {};  // the request of the layers the glass refracts and reflects
    int32_t flags = 0;           // PreRenderCheckout bits
    // The background's cached id; 0 when no layer is known.
    int32_t bgId = 0;
    // The adjustment effect sits on an adjustment layer. Only then is a glass shape layer asked
    // for.
    bool adjOnAdj = false;
    PreRenderData block = {};
    // The shape layer came back with a maximum rectangle wider than 0, so the result has to cover
    // it.
    bool shapeMaxNonEmpty = false;
    PF_Rect shapeResultInEffect = {};
};

// floor(v + 0.5) held within the 32-bit range; NaN gives 0.
int32_t FloorHalf(double v) {
    if (!std::isfinite(v + 0.5)) return std::isnan(v) ? 0 : (v > 0 ? INT32_MAX : INT32_MIN);
    const double f = std::floor(v + 0.5);
    // The cast below would be undefined for a value outside the range, so both ends are held
    // first.
    if (f >= 2147483647.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Decides about a layer when its id cannot: the host must have delivered data with a positive
// width.
bool ParamCarriesPixels(const ParamCheckoutSet& params, PF_ParamIndex index) {
    const PF_ParamDef* p = HeldParam(params, index);
    return p != nullptr && p->param_type == PF_Param_LAYER && p->u.ld.data != nullptr &&
           p->u.ld.width > 0;
}

// The cached layer id of a layer parameter, under the sequence-data lock;
// valid is false without a record or before a pre-render stored the ids.
int32_t CachedId(const PF_InData* in_data, PF_ParamIndex index, bool* valid) {
    SequenceDataLock lock(in_data);
    const SequenceData* sd = lock.get();
    *valid = sd != nullptr && sd->layerIdsValid != 0;
    // The id is copied out while the lock is still held; callers never keep a pointer into the
    // record.
    if (!*valid) return 0;
    switch (index) {
        case ParamBackgroundLayer: return sd->cachedBgLayerId;
        case ParamEnvironmentMap: return sd->cachedEnvLayerId;
        case ParamBumpLayer: return sd->cachedBumpLayerId;
        case ParamGlassShapeLayerAdjLayer: return sd->cachedShapeLayerId;
        default: return 0;
    }
}

// Whether a layer parameter's layer is checked out; the parameter is held
// until the caller checks it in at the end of that layer's step.
bool LayerRulePasses(const PF_InData* in_data, ParamCheckoutSet* params, PF_ParamIndex index,
                     int32_t* cached_id) {
    CheckoutParamSlot(params, index);
    bool valid = false;
    const int32_t id = CachedId(in_data, index, &valid);
    *cached_id = id;
    // Without stored ids only the delivered pixels can tell whether a layer was chosen.
    if (!valid) return ParamCarriesPixels(*params, index);
    if (id != 0) {
        const int32_t own = GetOwnLayerId(in_data);
        // A known id that is not the effect's own layer passes without a look at the pixels. It
        // also passes when the own id is unknown, since the two cannot be compared.
        if (own == 0 || id != own) return true;
    }
    // Reached with id 0 or the effect's own layer; both pass only if the parameter itself carries
    // pixels.
    return ParamCarriesPixels(*params, index);
}

PF_Err CheckoutLayer(const PF_InData* in_data, PF_PreRenderExtra* extra, PF_ParamIndex index,
                     const PF_RenderRequest& req, PF_CheckoutResult* res) {
    *res = PF_CheckoutResult{};
    // The parameter index also serves as the checkout id, so each layer can later be fetched by
    // its parameter index.
    const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, index, index, &req,
                                                 in_data->current_time, in_data->time_step,
                                                 in_data->time_scale, res);
    // The host may have written part of a result before failing; zeroing it keeps those rectangles
    // out of the later unions.
    if (err != PF_Err_NONE) *res = PF_CheckoutResult{};
    return err;
}

void StoreLayerIds(const PF_InData* in_data) {
    if (in_data->sequence_data == nullptr) return;
    // The four queries run before the lock is taken, so it is held only for the short copy.
    const int32_t bg = LayerParamLayerId(in_data, ParamBackgroundLayer);
    const int32_t env = LayerParamLayerId(in_data, ParamEnvironmentMap);
    const int32_t bump = LayerParamLayerId(in_data, ParamBumpLayer);
    const int32_t shape = LayerParamLayerId(in_data, ParamGlassShapeLayerAdjLayer);
    SequenceDataLock lock(in_data);
    if (SequenceData* sd = lock.get()) {
        sd->cachedBgLayerId = bg;
        sd->cachedEnvLayerId = env;
        sd->cachedBumpLayerId = bump;
        sd->cachedShapeLayerId = shape;
        // Set under the same lock as the ids, so a reader that sees the mark also sees all four of
        // them.
        sd->layerIdsValid = 1;
    }
}

// Fills five numbers that stand for a layer's placement. No layer, or a failed query, gives the
// fixed key 0, 0, 1000, 1000, 0, so the same situation yields the same bytes every time.
void TransformKey(const PF_InData* in_data, int32_t layer_id, int32_t* key) {
    key[0] = 0;
    key[1] = 0;
    key[2] = 1000;
    key[3] = 1000;
    key[4] = 0;
    if (layer_id == 0) return;
    // The query writes into a local copy, so a failure halfway cannot leave a mixed key.
    int32_t k[5] = {0, 0, 1000, 1000, 0};
    if (GetLayerTransformKey(in_data, layer_id, &k[0], &k[1], &k[2], &k[3], &k[4]) == 0)
        std::memcpy(key, k, sizeof k);
}

// The host renders the frame on the GPU only when told it may: a CUDA driver
// that binds, or the Direct3D 12 back end active or ready to be bound.
void DecideGpuRender(const PF_InData* in_data, PF_PreRenderExtra* extra) {
    const A_long what_gpu = extra->input->what_gpu;
    int before = 0;
    // The first test stops the counter from growing once the limit is reached; the second settles
    // it when several threads pass the first one together.
    if (g_preRenderHostLines.load() < 20 && g_preRenderHostLines.fetch_add(1) < 20) {
        (void)before;
        HostLog("PreRender what_gpu=%d isDX=%d", static_cast<int>(what_gpu),
                static_cast<int>(IsDxBackend()));
    }
    bool possible = false;
    if (what_gpu == PF_GPU_Framework_CUDA) {
        if (BindCudaDriver() != 0) {
            possible = true;
            GpuLog("PreRender CUDA GPU_POSSIBLE set", 3, 1);
        }
    } else if (what_gpu == PF_GPU_Framework_DIRECTX) {
        // An active back end is enough. Binding is tried only once the device is ready, and only
        // its success sets the flag.
        if (IsDxBackend() != 0 || (DxReady() && BindDxBackend(nullptr, nullptr) != 0)) {
            possible = true;
            GpuLog("PreRender DX GPU_POSSIBLE set", 4, 1);
        }
    }
    if (possible) {
        extra->output->flags |= PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
        return;
    }
    const A_u_long den = in_data->downsample_x.den;
    const double d = den == 0 ? 1.0 : static_cast<double>(in_data->downsample_x.num) / den;
    const double milli = d * 1000.0;
    // Logs the ratio in thousandths, so half resolution appears as 500. A value that is not finite
    // or too large for an int is logged as 0.
    const int b = std::isfinite(milli) && std::fabs(milli) < 2e9 ? static_cast<int>(milli) : 0;
    GpuLog("PreRender GPU skipped (ds or framework)", static_cast<int>(what_gpu), b);
}

// How far the glass reaches beyond its layer: a drop shadow reaches out by
// its spread and distance, the caustics by the distance and their blur.
void PadAroundGlass(PreRenderFrame* f) {
    ParamCheckoutSet& params = *f->params;
    PadInputs pin{};
    // Each outcome goes along with its value, because a failed checkout also reads as 0 and
    // ComputePad could not tell it from a real 0.
    pin.thicknessOk = CheckoutParamSlot(&params, ParamThickness) == PF_Err_NONE;
    pin.thickness = ParamNumber(params, ParamThickness);
    pin.spreadOk = CheckoutParamSlot(&params, ParamShadowSpread) == PF_Err_NONE;
    pin.spread = ParamNumber(params, ParamShadowSpread);
    pin.distanceOk = CheckoutParamSlot(&params, ParamShadowDistance) == PF_Err_NONE;
    pin.distance = ParamNumber(params, ParamShadowDistance);
    pin.dropShadowOk = CheckoutParamSlot(&params, ParamDropShadow) == PF_Err_NONE;
    pin.dropShadow = ParamNumber(params, ParamDropShadow);
    pin.causticsOk = CheckoutParamSlot(&params, ParamCausticsIntensity) == PF_Err_NONE;
    pin.caustics = ParamNumber(params, ParamCausticsIntensity);
    // The input and shape requests use padBase from this result, while the final rectangles grow
    // by pad.
    f->pad = ComputePad(pin, f->d);
}

// An adjustment effect on an adjustment layer refracts its own input, so the
// input is asked for as widely as a background would be.
void CheckOutInput(PreRenderFrame* f) {
    const PF_RenderRequest& asked = f->extra->input->output_request;
    f->adjOnAdj = f->mode == 1 && IsAdjustmentLayer(f->in_data);
    f->inputReq = asked;
    // With a padBase of 40 the input grows by 384 on an adjustment layer and by 40 otherwise; a
    // padBase of 500 is used in both cases.
    f->inputReq.rect = GrowRect(asked.rect, f->adjOnAdj ? std::max(f->pad.padBase, 384) : f->pad.padBase);
    // Keeps the colours of fully transparent pixels, which the host may otherwise drop.
    f->inputReq.preserve_rgb_of_zero_alpha = 1;
    // An error does not stop the chain: it is kept, the other steps still run, and PreRender
    // returns it at the end.
    f->inputErr = CheckoutLayer(f->in_data, f->extra, ParamInputLayer, f->inputReq, &f->inRes);
    f->flags = f->inputErr == PF_Err_NONE ? kCheckedInput : 0;
    f->wide = asked;
    // Grown by a fixed 384 whatever the pad is. BackgroundRect starts from this rectangle, so the
    // input step must come first.
    f->wide.rect = GrowRect(asked.rect, 384);
    f->wide.preserve_rgb_of_zero_alpha = 1;
}

// What the glass refracts, in the background layer's own space: wider for a
// rotated glass layer, moved with a locked world.
PF_Rect BackgroundRect(PreRenderFrame* f) {
    PF_InData* in_data = f->in_data;
    ParamCheckoutSet& params = *f->params;
    PF_Rect bg = f->wide.rect;
    if (f->mode == 0) {
        const double rot = GetGlassRotationCached(in_data);
        if (std::fabs(rot) > 1e-6 && IsPlainLayer(in_data)) {
            // The two pads are only needed for the profiling line; the widened rectangle is the
            // return value.
            int32_t px = 0, py = 0;
            bg = RotationPaddedRect(bg, rot, &px, &py);
            if (f->prof)
                ProfLogf("bgRotPad rot=%.4f pad=%ld,%ld rect=%ld,%ld,%ld,%ld", rot, long{px}, long{py},
                         long{bg.left}, long{bg.top}, long{bg.right}, long{bg.bottom});
        }
    }
    CheckoutParamSlot(&params, ParamWorldLockStillImage);
    if (ParamInteger(params, ParamWorldLockStillImage) != 0) {
        double lx = 0, ly = 0, ls = 100;
        int32_t dx = 0, dy = 0;
        // The layer's own offset comes first and the point parameter is the fallback. If neither
        // can be read, the shift stays 0.
        if (ReadLayerOffsetScale(in_data, &lx, &ly, &ls)) {
            dx = FloorHalf(lx);
            dy = FloorHalf(ly);
        } else if (CheckoutParamSlot(&params, ParamWorldLockPosition) == PF_Err_NONE) {
            const PF_ParamDef* p = HeldParam(params, ParamWorldLockPosition);
            if (p != nullptr && p->param_type == PF_Param_POINT) {
                // Point values are 16.16 fixed point: 6586368 / 65536 = 100.5, which FloorHalf
                // rounds to 101.
                dx = FloorHalf(p->u.td.x_value / 65536.0);
                dy = FloorHalf(p->u.td.y_value / 65536.0);
            }
        }
        bg = WorldLockShiftedRect(bg, dx, dy);
    }
    BackgroundRectInputs bgIn{};
    bgIn.rect = bg;
    // Both the widened and the plainly asked rectangle are mapped, each with its own success mark,
    // so BackgroundRequestRect can tell a failed mapping from a real rectangle.
    bgIn.mapped = TransformedLayerBounds(in_data, bg, &bgIn.mappedRect);
    bgIn.outputMapped =
        TransformedLayerBounds(in_data, f->extra->input->output_request.rect, &bgIn.outputMappedRect);
    bgIn.highQuality = f->high;
    bgIn.d = f->d;
    return BackgroundRequestRect(bgIn);
}

void CheckOutBackground(PreRenderFrame* f, const PF_Rect& rect) {
    if (LayerRulePasses(f->in_data, f->params, ParamBackgroundLayer, &f->bgId)) {
        // Takes over the other settings of the wide request and replaces only the rectangle.
        PF_RenderRequest req = f->wide;
        req.rect = rect;
        PF_CheckoutResult res{};
        if (CheckoutLayer(f->in_data, f->extra, ParamBackgroundLayer, req, &res) == PF_Err_NONE)
            f->flags |= kCheckedBackground;
    }
    // Needed even when the rule refuses the layer, because LayerRulePasses has already checked the
    // parameter out.
    CheckinParamSlot(f->params, ParamBackgroundLayer);
}

// An environment naming the background's layer is that world: the layer is
// not checked out twice.
void CheckOutEnvironment(PreRenderFrame* f) {
    PF_InData* in_data = f->in_data;
    const PF_RenderRequest& asked = f->extra->input->output_request;
    int32_t envId = 0;
    bool envValid = false;
    envId = CachedId(in_data, ParamEnvironmentMap, &envValid);
    // Requires a background that was really checked out: if that failed, the environment is asked
    // for by itself. The test for 0 keeps two unknown ids from matching.
    const bool envSame = (f->flags & kCheckedBackground) != 0 && f->bgId != 0 && envId == f->bgId;
    // The parameter has not been checked out yet at this point, so nothing is owed to the host.
    if (envSame) return;
    if (LayerRulePasses(in_data, f->params, ParamEnvironmentMap, &envId)) {
        PF_RenderRequest req = asked;
        req.preserve_rgb_of_zero_alpha = 1;
        req.rect = EnvironmentRequestRect(asked.rect, f->high);
        PF_CheckoutResult res{};
        if (CheckoutLayer(in_data, f->extra, ParamEnvironmentMap, req, &res) == PF_Err_NONE)
            f->flags |= kCheckedEnvironment;
    }
    CheckinParamSlot(f->params, ParamEnvironmentMap);
}

// The two-layer setup's glass shape layer, asked for in its own space (it
// may be moved, scaled or rotated against the effect's layer); what it
// returns is brought back into the effect's space, where its bounds place the
// lens and grow the result.
void CheckOutGlassShapeLayer(PreRenderFrame* f) {
    if (!f->adjOnAdj) return;
    PF_InData* in_data = f->in_data;
    const PF_RenderRequest& asked = f->extra->input->output_request;
    PreRenderData& block = f->block;
    int32_t shapeId = 0;
    if (LayerRulePasses(in_data, f->params, ParamGlassShapeLayerAdjLayer, &shapeId)) {
        PF_RenderRequest req = asked;
        req.rect = GrowRect(asked.rect, f->pad.padBase);
        req.preserve_rgb_of_zero_alpha = 1;
        ColumnLinearMap lin{};
        bool linear = GlassLayerLinearMapPre(in_data, &lin);
        PF_Rect mappedReq{};
        // If the rectangle cannot be mapped, the linear map is given up altogether, so that the
        // plain offset is tried and the way back uses the same method as the way there.
        if (linear && MapRectThroughLinear(lin, req.rect, &mappedReq)) {
            req.rect = mappedReq;
        } else {
            linear = false;
        }
        int32_t odx = 0, ody = 0;
        bool offset = false;
        if (!linear && GlassLayerOffset(in_data, &odx, &ody)) {
            offset = true;
            // With an odx of 30 a left edge of 100 is asked for as 130; the subtraction after the
            // checkout turns 130 back into 100.
            req.rect = {req.rect.left + odx, req.rect.top + ody, req.rect.right + odx, req.rect.bottom + ody};
        }
        PF_CheckoutResult res{};
        if (CheckoutLayer(in_data, f->extra, ParamGlassShapeLayerAdjLayer, req, &res) == PF_Err_NONE) {
            f->flags |= kCheckedGlassShape;
            // Without any width the block's shape fields stay 0, although the flag already says
            // that the layer was checked out.
            if (res.max_result_rect.right > res.max_result_rect.left) {
                PF_Rect maxIn = res.max_result_rect, resIn = res.result_rect;
                if (offset) {
                    maxIn = {maxIn.left - odx, maxIn.top - ody, maxIn.right - odx, maxIn.bottom - ody};
                    resIn = {resIn.left - odx, resIn.top - ody, resIn.right - odx, resIn.bottom - ody};
                } else if (linear) {
                    PF_Rect a{}, b{};
                    // Both rectangles are replaced together or not at all, so they always lie in
                    // the same space.
                    if (MapRectBackThroughLinear(lin, maxIn, &a) && MapRectBackThroughLinear(lin, resIn, &b)) {
                        maxIn = a;
                        resIn = b;
                    }
                }
                f->shapeMaxNonEmpty = true;
                f->shapeResultInEffect = resIn;
                block.shapeRect = maxIn;
                // The test above looked only at the width in the layer's own space; this one also
                // covers the height and the rectangle after mapping.
                block.shapeRectValid = RectIsEmpty(maxIn) ? 0 : 1;
                block.shapeReqRect = req.rect;
                // This and the request stay in the shape layer's own space, unlike shapeRect,
                // which has been brought back to the effect's space where a mapping applied.
                block.shapeResRect = res.max_result_rect;
                if (f->prof)
                    ProfLogf("shapePre req=%ld,%ld,%ld,%ld res=%ld,%ld,%ld,%ld ref=%ldx%ld dxy=%ld,%ld",
                             long{req.rect.left}, long{req.rect.top}, long{req.rect.right}, long{req.rect.bottom},
                             long{resIn.left}, long{resIn.top}, long{resIn.right}, long{resIn.bottom},
                             long{res.ref_width}, long{res.ref_height}, long{odx}, long{ody});
            }
        }
    }
    CheckinParamSlot(f->params, ParamGlassShapeLayerAdjLayer);
}

// The bump is read only over the glass and a margin around it, however large
// its layer is.
void CheckOutBumpLayer(PreRenderFrame* f) {
    ParamCheckoutSet& params = *f->params;
    CheckoutParamSlot(&params, ParamBumpMap);
    // Other bump modes read no layer, so the layer parameter is not even checked out.
    if (ParamInteger(params, ParamBumpMap) != 3) return;
    int32_t bumpId = 0;
    if (LayerRulePasses(f->in_data, &params, ParamBumpLayer, &bumpId)) {
        PF_RenderRequest req = f->wide;
        // Uses the bounds found by the shape step, which therefore has to run first. Without them
        // the input's full extent limits the request.
        const PF_Rect fit = f->block.shapeRectValid != 0 && !RectIsEmpty(f->block.shapeRect)
                                ? f->block.shapeRect
                                : f->inRes.max_result_rect;
        req.rect = BumpRequestRect(f->inputReq.rect, fit);
        if (f->prof)
            ProfLogf("BUMPREQ %ldx%ld (fit %ld,%ld,%ld,%ld)", long{req.rect.right - req.rect.left},
                     long{req.rect.bottom - req.rect.top}, long{fit.left}, long{fit.top}, long{fit.right},
                     long{fit.bottom});
        PF_CheckoutResult res{};
        if (CheckoutLayer(f->in_data, f->extra, ParamBumpLayer, req, &res) == PF_Err_NONE) f->flags |= kCheckedBump;
    }
    CheckinParamSlot(&params, ParamBumpLayer);
}

// The result covers the input and the glass shape layer, grown by the pad
// the glass reaches out by.
void SetResultRects(PreRenderFrame* f) {
    PF_PreRenderOutput* out = f->extra->output;
    const PF_RenderRequest& asked = f->extra->input->output_request;
    // Starts from what the output already holds and adds the input, so an empty input result adds
    // no area of its own.
    out->result_rect = UniteRect(out->result_rect, f->inRes.result_rect);
    out->max_result_rect = out->result_rect;
    if (f->shapeMaxNonEmpty) {
        // The shape layer's result rectangle is joined here; its larger maximum rectangle only
        // goes into the block.
        out->result_rect = UniteRect(out->result_rect, f->shapeResultInEffect);
        out->max_result_rect = out->result_rect;
    }
    // An empty result stays empty, so that it reaches the fallbacks below
    // instead of becoming a square around the origin.
    if (!RectIsEmpty(out->result_rect)) out->result_rect = GrowRect(out->result_rect, f->pad.pad);
    if (!RectIsEmpty(out->max_result_rect)) out->max_result_rect = GrowRect(out->max_result_rect, f->pad.pad);
    const PF_Rect& r = out->result_rect;
    // One edge outside the asked rectangle is enough. The host has to be told, since it otherwise
    // expects a result within its request.
    if (r.left < asked.rect.left || r.top < asked.rect.top || r.right > asked.rect.right ||
        r.bottom > asked.rect.bottom)
        out->flags |= PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
    bool fellBack = false;
    // Judged on the grown rectangle, with the asked rectangle and the input's result as the
    // candidates to fall back to.
    out->result_rect = NonEmptyResultRect(out->result_rect, asked.rect, f->inRes.result_rect, &fellBack);
    if (fellBack) {
        WarnLog("%s", "");
        if (f->prof) ProfLog("");
    }
    // Runs last so that the maximum also follows a fallback; both rectangles leave this step
    // equal.
    out->max_result_rect = out->result_rect;
}

// Smart render learns from the block what was checked out and where the
// glass lies; without glass shape bounds the input's stand for them.
void AttachBlock(PreRenderFrame* f) {
    PreRenderData& block = f->block;
    PF_PreRenderOutput* out = f->extra->output;
    if (block.shapeRectValid == 0 && !RectIsEmpty(f->inRes.max_result_rect)) {
        block.shapeRectValid = 1;
        block.shapeRect = f->inRes.max_result_rect;
    }
    block.requestRect = f->inputReq.rect;
    block.inputMaxRect = f->inRes.max_result_rect;
    block.inputMaxRectValid = RectIsEmpty(f->inRes.max_result_rect) ? 0 : 1;
    block.checkoutFlags = f->flags;
    // If memory runs out, the output simply gets no block and the pre-render does not fail for it.
    if (void* mem = std::malloc(sizeof(PreRenderData))) {
        // A plain byte copy that is later released with free, so PreRenderData must not own
        // anything that needs a destructor.
        std::memcpy(mem, &block, sizeof block);
        out->pre_render_data = mem;
        out->delete_pre_render_data_func = FreePreRenderData;
    }
}

}  // namespace

// Translates a parameter index, which is also the checkout id, into its bit in the block's flags.
// An index without a layer gives 0 and so matches no bit.
int32_t CheckoutFlagOfIndex(A_long index) {
    switch (index) {
        case ParamInputLayer: return kCheckedInput;
        case ParamBackgroundLayer: return kCheckedBackground;
        case ParamEnvironmentMap: return kCheckedEnvironment;
        case ParamBumpLayer: return kCheckedBump;
        case ParamGlassShapeLayerAdjLayer: return kCheckedGlassShape;
        default: return 0;
    }
}

// Has to match the malloc in AttachBlock, because the host calls it to release the block.
void FreePreRenderData(void* block) { std::free(block); }

// Gathers the ids and placements of the layers into 23 integers and adds them to the frame's
// identity. Does nothing when the host offers no callback for it.
void MixLayersIntoGuid(const PF_InData* in_data, PF_PreRenderExtra* extra) {
    if (in_data == nullptr || extra == nullptr || extra->cb == nullptr ||
        extra->cb->GuidMixInPtr == nullptr)
        return;
    int32_t bg = 0, env = 0, shape = 0;
    bool valid = false;
    {
        SequenceDataLock lock(in_data);
        if (const SequenceData* sd = lock.get(); sd != nullptr && sd->layerIdsValid != 0) {
            valid = true;
            bg = sd->cachedBgLayerId;
            env = sd->cachedEnvLayerId;
            shape = sd->cachedShapeLayerId;
        }
    }
    // Without stored ids the layers are queried directly, after the lock has been released.
    if (!valid) {
        bg = LayerParamLayerId(in_data, ParamBackgroundLayer);
        env = LayerParamLayerId(in_data, ParamEnvironmentMap);
        shape = LayerParamLayerId(in_data, ParamGlassShapeLayerAdjLayer);
    }
    // Ids sit at 0, 1 and 14, the placement keys of background, environment and shape at 2, 7 and
    // 15, the own offset at 12 and 13, and the own key's remaining values from 20. Zeroing the
    // block keeps unread places the same from call to call.
    int32_t block[23] = {};
    block[0] = bg;
    block[1] = env;
    TransformKey(in_data, bg, &block[2]);
    // The same layer has the same key, so a second query is saved.
    if (env != 0 && env == bg)
        std::memcpy(&block[7], &block[2], 5 * sizeof(int32_t));
    else
        TransformKey(in_data, env, &block[7]);
    double ox = 0, oy = 0;
    if (GetOwnLayerOffset(in_data, &ox, &oy)) {
        block[12] = FixedPoint64(ox);
        block[13] = FixedPoint64(oy);
    }
    block[14] = shape;
    TransformKey(in_data, shape, &block[15]);
    int32_t own[5] = {0, 0, 1000, 1000, 0};
    TransformKey(in_data, GetOwnLayerId(in_data), own);
    // Only the last three values of the own key are taken; its first two are left out.
    block[20] = own[4];
    block[21] = own[2];
    block[22] = own[3];
    extra->cb->GuidMixInPtr(in_data->effect_ref, sizeof block, block);
}

PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra, int mode) {
    (void)out_data;
    // The steps use these pointers without testing them again.
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->output == nullptr ||
        extra->cb == nullptr || extra->cb->checkout_layer == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    PreRenderFrame f;
    f.in_data = in_data;
    f.extra = extra;
    f.mode = mode;
    f.prof = ProfilingOn();
    f.d = MappingDownsample(in_data);
    f.high = in_data->quality != PF_Quality_LO;

    // Smart render and the parameter changes read the layer ids cached here,
    // and the layers' placement goes into the frame's identity, so that the
    // host renders again when one of them moves.
    StoreLayerIds(in_data);
    MixLayersIntoGuid(in_data, extra);

    // Declared after the ids are stored and destroyed on every return, so held parameters also go
    // back when the input failed.
    ParamCheckoutSet params(in_data);
    f.params = &params;
    PadAroundGlass(&f);
    CheckOutInput(&f);
    // The rectangle is worked out before the background is checked out, and it reads the wide
    // request made by CheckOutInput.
    CheckOutBackground(&f, BackgroundRect(&f));
    CheckOutEnvironment(&f);
    CheckOutGlassShapeLayer(&f);
    CheckOutBumpLayer(&f);
    SetResultRects(&f);
    AttachBlock(&f);
    DecideGpuRender(in_data, extra);

    // Returned only now, after the rectangles, the block and the GPU decision have been written to
    // the output.
    if (f.inputErr != PF_Err_NONE) {
        WarnLog("%s", "");
        return f.inputErr;
    }
    return PF_Err_NONE;
}

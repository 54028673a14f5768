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

std::atomic<int> g_preRenderHostLines{0};

// floor(v + 0.5) held within the 32-bit range; NaN gives 0.
int32_t FloorHalf(double v) {
    if (!std::isfinite(v + 0.5)) return std::isnan(v) ? 0 : (v > 0 ? INT32_MAX : INT32_MIN);
    const double f = std::floor(v + 0.5);
    if (f >= 2147483647.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(f);
}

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
    if (!valid) return ParamCarriesPixels(*params, index);
    if (id != 0) {
        const int32_t own = GetOwnLayerId(in_data);
        if (own == 0 || id != own) return true;
    }
    return ParamCarriesPixels(*params, index);
}

PF_Err CheckoutLayer(const PF_InData* in_data, PF_PreRenderExtra* extra, PF_ParamIndex index,
                     const PF_RenderRequest& req, PF_CheckoutResult* res) {
    *res = PF_CheckoutResult{};
    const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, index, index, &req,
                                                 in_data->current_time, in_data->time_step,
                                                 in_data->time_scale, res);
    if (err != PF_Err_NONE) *res = PF_CheckoutResult{};
    return err;
}

void StoreLayerIds(const PF_InData* in_data) {
    if (in_data->sequence_data == nullptr) return;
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
        sd->layerIdsValid = 1;
    }
}

void TransformKey(const PF_InData* in_data, int32_t layer_id, int32_t* key) {
    key[0] = 0;
    key[1] = 0;
    key[2] = 1000;
    key[3] = 1000;
    key[4] = 0;
    if (layer_id == 0) return;
    int32_t k[5] = {0, 0, 1000, 1000, 0};
    if (GetLayerTransformKey(in_data, layer_id, &k[0], &k[1], &k[2], &k[3], &k[4]) == 0)
        std::memcpy(key, k, sizeof k);
}

void LogGpuDecision(const PF_InData* in_data, PF_PreRenderExtra* extra) {
    const A_long what_gpu = extra->input->what_gpu;
    int before = 0;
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
    const int b = std::isfinite(milli) && std::fabs(milli) < 2e9 ? static_cast<int>(milli) : 0;
    GpuLog("PreRender GPU skipped (ds or framework)", static_cast<int>(what_gpu), b);
}

}  // namespace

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

void FreePreRenderData(void* block) { std::free(block); }

int32_t CutPadPixels(const PF_InData* in_data, bool asked) {
    if (in_data == nullptr || !asked) return 0;
    return CutPadForScale(MappingDownsample(in_data));
}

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
    if (!valid) {
        bg = LayerParamLayerId(in_data, ParamBackgroundLayer);
        env = LayerParamLayerId(in_data, ParamEnvironmentMap);
        shape = LayerParamLayerId(in_data, ParamGlassShapeLayerAdjLayer);
    }
    int32_t block[23] = {};
    block[0] = bg;
    block[1] = env;
    TransformKey(in_data, bg, &block[2]);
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
    block[20] = own[4];
    block[21] = own[2];
    block[22] = own[3];
    extra->cb->GuidMixInPtr(in_data->effect_ref, sizeof block, block);
}

PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra, int mode) {
    (void)out_data;
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
        extra->output == nullptr || extra->cb == nullptr || extra->cb->checkout_layer == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const bool prof = ProfilingOn();
    const double d = MappingDownsample(in_data);
    const bool high = in_data->quality != PF_Quality_LO;
    PF_PreRenderOutput* out = extra->output;
    const PF_RenderRequest& asked = extra->input->output_request;

    // Step 1.
    StoreLayerIds(in_data);
    MixLayersIntoGuid(in_data, extra);

    // Step 2: the pad.
    ParamCheckoutSet params(in_data);
    PadInputs pin{};
    pin.thicknessOk = CheckoutParamSlot(&params, ParamThickness) == PF_Err_NONE;
    pin.thickness = ParamNumber(params, ParamThickness);
    pin.spreadOk = CheckoutParamSlot(&params, ParamShadowSpread) == PF_Err_NONE;
    pin.spread = ParamNumber(params, ParamShadowSpread);
    pin.distanceOk = CheckoutParamSlot(&params, ParamShadowDistance) == PF_Err_NONE;
    pin.distance = ParamNumber(params, ParamShadowDistance);
    pin.dropShadowOk = CheckoutParamSlot(&params, ParamDropShadow) == PF_Err_NONE;
    pin.dropShadow = ParamNumber(params, ParamDropShadow);
    const PadResult pad = ComputePad(pin, d);

    // Step 3.
    const bool adjOnAdj = mode == 1 && IsAdjustmentLayer(in_data);

    // Step 4: the input.
    PF_RenderRequest inputReq = asked;
    inputReq.rect = GrowRect(asked.rect, adjOnAdj ? std::max(pad.padBase, 384) : pad.padBase);
    inputReq.preserve_rgb_of_zero_alpha = 1;
    PF_CheckoutResult inRes{};
    const PF_Err inputErr = CheckoutLayer(in_data, extra, ParamInputLayer, inputReq, &inRes);
    int32_t flags = inputErr == PF_Err_NONE ? kCheckedInput : 0;
    PF_RenderRequest wide = asked;
    wide.rect = GrowRect(asked.rect, 384);
    wide.preserve_rgb_of_zero_alpha = 1;

    // Step 5: the background rectangle.
    PF_Rect bg = wide.rect;
    if (mode == 0) {
        const double rot = GetGlassRotationCached(in_data);
        if (std::fabs(rot) > 1e-6 && IsPlainLayer(in_data)) {
            int32_t px = 0, py = 0;
            bg = RotationPaddedRect(bg, rot, &px, &py);
            if (prof)
                ProfLogf("bgRotPad rot=%.4f pad=%ld,%ld rect=%ld,%ld,%ld,%ld", rot, long{px},
                         long{py}, long{bg.left}, long{bg.top}, long{bg.right}, long{bg.bottom});
        }
    }
    CheckoutParamSlot(&params, ParamWorldLockStillImage);
    if (ParamInteger(params, ParamWorldLockStillImage) != 0) {
        double lx = 0, ly = 0, ls = 100;
        int32_t dx = 0, dy = 0;
        if (ReadLayerOffsetScale(in_data, &lx, &ly, &ls)) {
            dx = FloorHalf(lx);
            dy = FloorHalf(ly);
        } else if (CheckoutParamSlot(&params, ParamWorldLockPosition) == PF_Err_NONE) {
            const PF_ParamDef* p = HeldParam(params, ParamWorldLockPosition);
            if (p != nullptr && p->param_type == PF_Param_POINT) {
                dx = FloorHalf(p->u.td.x_value / 65536.0);
                dy = FloorHalf(p->u.td.y_value / 65536.0);
            }
        }
        bg = WorldLockShiftedRect(bg, dx, dy);
    }
    BackgroundRectInputs bgIn{};
    bgIn.rect = bg;
    bgIn.mapped = TransformedLayerBounds(in_data, bg, &bgIn.mappedRect);
    bgIn.outputMapped = TransformedLayerBounds(in_data, asked.rect, &bgIn.outputMappedRect);
    bgIn.highQuality = high;
    bgIn.d = d;
    const PF_Rect bgRect = BackgroundRequestRect(bgIn);

    // Step 7.1: Background Layer.
    int32_t bgId = 0;
    if (LayerRulePasses(in_data, &params, ParamBackgroundLayer, &bgId)) {
        PF_RenderRequest req = wide;
        req.rect = bgRect;
        PF_CheckoutResult res{};
        if (CheckoutLayer(in_data, extra, ParamBackgroundLayer, req, &res) == PF_Err_NONE)
            flags |= kCheckedBackground;
    }
    CheckinParamSlot(&params, ParamBackgroundLayer);

    // Step 7.2: Environment Map.
    int32_t envId = 0;
    bool envValid = false;
    envId = CachedId(in_data, ParamEnvironmentMap, &envValid);
    const bool envSame = (flags & kCheckedBackground) != 0 && bgId != 0 && envId == bgId;
    if (!envSame) {
        if (LayerRulePasses(in_data, &params, ParamEnvironmentMap, &envId)) {
            PF_RenderRequest req = asked;
            req.preserve_rgb_of_zero_alpha = 1;
            req.rect = EnvironmentRequestRect(asked.rect, high);
            PF_CheckoutResult res{};
            if (CheckoutLayer(in_data, extra, ParamEnvironmentMap, req, &res) == PF_Err_NONE)
                flags |= kCheckedEnvironment;
        }
        CheckinParamSlot(&params, ParamEnvironmentMap);
    }

    // Step 7.3: glass shape layer.
    PreRenderData block{};
    PF_Rect shapeResultInEffect{};
    bool shapeMaxNonEmpty = false;
    if (adjOnAdj) {
        int32_t shapeId = 0;
        if (LayerRulePasses(in_data, &params, ParamGlassShapeLayerAdjLayer, &shapeId)) {
            PF_RenderRequest req = asked;
            req.rect = GrowRect(asked.rect, pad.padBase);
            req.preserve_rgb_of_zero_alpha = 1;
            ColumnLinearMap lin{};
            bool linear = GlassLayerLinearMapPre(in_data, &lin);
            PF_Rect mappedReq{};
            if (linear && MapRectThroughLinear(lin, req.rect, &mappedReq)) {
                req.rect = mappedReq;
            } else {
                linear = false;
            }
            int32_t odx = 0, ody = 0;
            bool offset = false;
            if (!linear && GlassLayerOffset(in_data, &odx, &ody)) {
                offset = true;
                req.rect = {req.rect.left + odx, req.rect.top + ody, req.rect.right + odx,
                            req.rect.bottom + ody};
            }
            PF_CheckoutResult res{};
            if (CheckoutLayer(in_data, extra, ParamGlassShapeLayerAdjLayer, req, &res) ==
                PF_Err_NONE) {
                flags |= kCheckedGlassShape;
                if (res.max_result_rect.right > res.max_result_rect.left) {
                    PF_Rect maxIn = res.max_result_rect, resIn = res.result_rect;
                    if (offset) {
                        maxIn = {maxIn.left - odx, maxIn.top - ody, maxIn.right - odx,
                                 maxIn.bottom - ody};
                        resIn = {resIn.left - odx, resIn.top - ody, resIn.right - odx,
                                 resIn.bottom - ody};
                    } else if (linear) {
                        PF_Rect a{}, b{};
                        if (MapRectBackThroughLinear(lin, maxIn, &a) &&
                            MapRectBackThroughLinear(lin, resIn, &b)) {
                            maxIn = a;
                            resIn = b;
                        }
                    }
                    shapeMaxNonEmpty = true;
                    shapeResultInEffect = resIn;
                    block.shapeRect = maxIn;
                    block.shapeRectValid = RectIsEmpty(maxIn) ? 0 : 1;
                    block.shapeReqRect = req.rect;
                    block.shapeResRect = res.max_result_rect;
                    if (prof)
                        ProfLogf("shapePre req=%ld,%ld,%ld,%ld res=%ld,%ld,%ld,%ld ref=%ldx%ld dxy=%ld,%ld",
                                 long{req.rect.left}, long{req.rect.top}, long{req.rect.right},
                                 long{req.rect.bottom}, long{resIn.left}, long{resIn.top},
                                 long{resIn.right}, long{resIn.bottom}, long{res.ref_width},
                                 long{res.ref_height}, long{odx}, long{ody});
                }
            }
        }
        CheckinParamSlot(&params, ParamGlassShapeLayerAdjLayer);
    }

    // Step 7.4: Bump Layer.
    CheckoutParamSlot(&params, ParamBumpMap);
    if (ParamInteger(params, ParamBumpMap) == 3) {
        int32_t bumpId = 0;
        if (LayerRulePasses(in_data, &params, ParamBumpLayer, &bumpId)) {
            PF_RenderRequest req = wide;
            const PF_Rect fit = block.shapeRectValid != 0 && !RectIsEmpty(block.shapeRect)
                                    ? block.shapeRect
                                    : inRes.max_result_rect;
            req.rect = BumpRequestRect(inputReq.rect, fit);
            if (prof)
                ProfLogf("BUMPREQ %ldx%ld (fit %ld,%ld,%ld,%ld)",
                         long{req.rect.right - req.rect.left}, long{req.rect.bottom - req.rect.top},
                         long{fit.left}, long{fit.top}, long{fit.right}, long{fit.bottom});
            PF_CheckoutResult res{};
            if (CheckoutLayer(in_data, extra, ParamBumpLayer, req, &res) == PF_Err_NONE)
                flags |= kCheckedBump;
        }
        CheckinParamSlot(&params, ParamBumpLayer);
    }

    // Step 8: result rectangles.
    out->result_rect = UniteRect(out->result_rect, inRes.result_rect);
    out->max_result_rect = out->result_rect;
    if (shapeMaxNonEmpty) {
        out->result_rect = UniteRect(out->result_rect, shapeResultInEffect);
        out->max_result_rect = out->result_rect;
    }
    // An empty result stays empty, so that it reaches the fallbacks below
    // instead of becoming a square around the origin.
    if (!RectIsEmpty(out->result_rect)) out->result_rect = GrowRect(out->result_rect, pad.pad);
    if (!RectIsEmpty(out->max_result_rect))
        out->max_result_rect = GrowRect(out->max_result_rect, pad.pad);
    const PF_Rect& r = out->result_rect;
    if (r.left < asked.rect.left || r.top < asked.rect.top || r.right > asked.rect.right ||
        r.bottom > asked.rect.bottom)
        out->flags |= PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
    bool fellBack = false;
    out->result_rect = NonEmptyResultRect(out->result_rect, asked.rect, inRes.result_rect, &fellBack);
    if (fellBack) {
        WarnLog("%s", "");
        if (prof) ProfLog("");
    }
    out->max_result_rect = out->result_rect;

    // Step 9: the block.
    if (block.shapeRectValid == 0 && !RectIsEmpty(inRes.max_result_rect)) {
        block.shapeRectValid = 1;
        block.shapeRect = inRes.max_result_rect;
    }
    block.requestRect = inputReq.rect;
    block.inputMaxRect = inRes.max_result_rect;
    block.inputMaxRectValid = RectIsEmpty(inRes.max_result_rect) ? 0 : 1;
    block.checkoutFlags = flags;
    if (void* mem = std::malloc(sizeof(PreRenderData))) {
        std::memcpy(mem, &block, sizeof block);
        out->pre_render_data = mem;
        out->delete_pre_render_data_func = FreePreRenderData;
    }

    // Step 10.
    LogGpuDecision(in_data, extra);

    // Step 11.
    if (inputErr != PF_Err_NONE) {
        WarnLog("%s", "");
        return inputErr;
    }
    return PF_Err_NONE;
}

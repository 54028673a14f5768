#include "render/smart_render.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/device_setup.h"
#include "gpu/gpu_log.h"
#include "gpu/host_log.h"
#include "platform/suite_handler.h"
#include "render/background_mapping.h"
#include "render/bump_warp.h"
#include "render/composite_under.h"
#include "render/cpu_path.h"
#include "render/cpu_worlds.h"
#include "render/environment_pan.h"
#include "render/glass_frames.h"
#include "render/gpu_failure.h"
#include "render/gpu_road.h"
#include "render/glass_layer_placement.h"
#include "render/glass_shape_map.h"
#include "render/layer_space_mapping.h"
#include "render/one_layer_glass.h"
#include "render/pre_render.h"
#include "render/render_diagnostics.h"
#include "render/render_layer_to_world.h"
#include "render/render_settings_fill.h"
#include "render/smart_render_decisions.h"
#include "render/subst_glass_world.h"
#include "render/thread_world_cache.h"
#include "setup/request_queues.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/param_index.h"
#include "shell/sequence_data.h"
#include "shell/thread_scratch.h"

namespace {


// The glass shape layer rendered with its effects; disposed on every path.
struct RenderedWorld {
    const PF_InData* in_data = nullptr;
    PF_EffectWorld world = {};
    bool held = false;
    RenderedWorld() = default;
    RenderedWorld(const RenderedWorld&) = delete;
    RenderedWorld& operator=(const RenderedWorld&) = delete;
    ~RenderedWorld() { Dispose(); }
    void Dispose() {
        if (!held) return;
        held = false;
        SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
        if (ws.get() != nullptr) ws->PF_DisposeWorld(in_data->effect_ref, &world);
    }
};

bool WorldHasSize(const PF_EffectWorld* w) { return w != nullptr && w->width > 0 && w->height > 0; }

const PF_EffectWorld* ParamWorldWithPixels(const ParamCheckoutSet& params, PF_ParamIndex index) {
    const PF_EffectWorld* world = ParamLayerWorld(params, index);
    return world != nullptr && world->height > 0 ? world : nullptr;
}

// The eligibility rule of the layer parameters: another layer by its cached
// id, or, without an id, the parameter's own world carrying pixels.
bool LayerEligible(const PF_InData* in_data, const ParamCheckoutSet& params, PF_ParamIndex index,
                   int32_t cached_id) {
    if (cached_id != 0) return IsOtherLayer(in_data, cached_id);
    return ParamLayerWorld(params, index) != nullptr;
}

void Checkout(ParamCheckoutSet* params, PF_ParamIndex index, bool prof) {
    const double t0 = prof ? NowMs() : 0.0;
    CheckoutParamSlot(params, index);
    if (prof) {
        ThreadScratch& ts = CurrentThreadScratch();
        ts.paramCheckoutMs += NowMs() - t0;
        ++ts.paramCheckoutCount;
    }
}

void Mark(bool prof, int phase) {
    if (prof && phase >= 0 && phase < 10) CurrentThreadScratch().renderPhaseMs[phase] = NowMs();
}

// Step 3's early exit: a cleared output, everything taken given back.
PF_Err BailOut(PF_InData* in_data, PF_SmartRenderExtra* extra, const char* what,
               const PF_EffectWorld* glass, PF_EffectWorld* output, bool gpu, bool prof) {
    if (prof)
        ProfLogf("bail992 %s gpu=%d glass=%dx%d(data=%d) out=%dx%d(data=%d)", what, gpu ? 1 : 0,
                 glass ? static_cast<int>(glass->width) : 0, glass ? static_cast<int>(glass->height) : 0,
                 glass && glass->data ? 1 : 0, output ? static_cast<int>(output->width) : 0,
                 output ? static_cast<int>(output->height) : 0, output && output->data ? 1 : 0);
    if (!gpu) {
        if (output != nullptr && output->data != nullptr && output->width > 0 && output->height > 0 &&
            output->rowbytes > 0) {
            auto* row = static_cast<unsigned char*>(output->data);
            for (A_long y = 0; y < output->height; ++y)
                std::memset(row + static_cast<ptrdiff_t>(y) * output->rowbytes, 0,
                            static_cast<size_t>(output->rowbytes));
        }
    } else {
        ClearCudaWorld(in_data, extra, output);
    }
    WarnLog("%s", "");
    return PF_Err_NONE;
}

}  // namespace

PF_Err FinishPreparedFrame(PF_OutData* out_data, ParamCheckoutSet* params, LayerCheckoutSet* layers,
                           bool keep_message) {
    CheckinAllLayers(layers);
    CheckinAllParams(params);
    if (out_data != nullptr && !keep_message) {
        out_data->out_flags &= ~PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        out_data->return_msg[0] = '\0';
    }
    return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, int isAdj) {
    SubstGlassWorldScope subst;
    ThreadCacheReleaseScope cacheRelease;
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr ||
        extra->cb->checkout_output == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;

    // Step 1.
    const bool prof = ProfilingOn();
    ThreadScratch& ts = CurrentThreadScratch();
    ++ts.renderSerial;
    ts.paramCheckoutMs = 0;
    ts.paramCheckoutCount = 0;
    ts.layerCheckoutMs = 0;
    ts.layerCheckoutCount = 0;
    ts.aegpMs = 0;
    ts.aegpCount = 0;
    for (double& m : ts.renderPhaseMs) m = 0;
    Mark(prof, 0);

    // Declared in this order so that, on an exception, the rendered world is
    // disposed before the layers and parameters are checked in.
    ParamCheckoutSet params(in_data);
    LayerCheckoutSet layers(in_data, extra);
    RenderedWorld rendered;
    rendered.in_data = in_data;

    // Step 2.
    const PreRenderData* prd = static_cast<const PreRenderData*>(extra->input->pre_render_data);
    const bool gpu = extra->input->what_gpu != PF_GPU_Framework_NONE;
    PF_EffectWorld* input = nullptr;
    PF_Err inErr = PF_Err_NONE;
    if (prd == nullptr || (prd->checkoutFlags & kCheckedInput) != 0)
        inErr = CheckoutLayerPixels(&layers, ParamInputLayer, &input);
    Mark(prof, 1);
    PF_EffectWorld* output = nullptr;
    const PF_Err outErr = extra->cb->checkout_output(in_data->effect_ref, &output);
    if (outErr != PF_Err_NONE) output = nullptr;
    Mark(prof, 2);
    if (inErr != PF_Err_NONE || outErr != PF_Err_NONE || input == nullptr || output == nullptr)
        WarnLog("%s", "");

    // Step 3.
    if (!WorldHasSize(input) || (!gpu && input->data == nullptr))
        return BailOut(in_data, extra, "glass", input, output, gpu, prof);
    if (!WorldHasSize(output) || (!gpu && output->data == nullptr))
        return BailOut(in_data, extra, "output", input, output, gpu, prof);

    PF_EffectWorld* glass = input;
    bool glassReplaced = false, selfMode = false, usedSelfShape = false;
    int32_t builtCode = kPixelUnsupported;
    const PF_EffectWorld* formatStandIn = nullptr;  // whose host format stands for a built glass
    PF_EffectWorld glassCopy{};                       // header copies made by this call
    PF_EffectWorld gpuInputHeader{};
    bool gpuShapeMapped = false;
    ColumnLinearMap gpuShapeMap{};
    const bool ownIsAdjustment = isAdj == 1 && IsAdjustmentLayer(in_data);

    // Step 4: the glass shape layer of the two-layer setup.
    Checkout(&params, ParamGlassShapeLayerAdjLayer, prof);
    const int32_t shapeId = CachedLayerParamId(in_data, ParamGlassShapeLayerAdjLayer);
    PF_EffectWorld* shapeWorld = nullptr;
    if (isAdj == 1) {
        const bool eligible = shapeId != 0 ? IsOtherLayer(in_data, shapeId)
                                           : ParamLayerWorld(params, ParamGlassShapeLayerAdjLayer) != nullptr;
        PF_Err shapeErr = PF_Err_NONE;
        if (eligible && ownIsAdjustment &&
            CheckoutLayerGuarded(in_data, extra, ParamGlassShapeLayerAdjLayer, true, &shapeWorld,
                                 &shapeErr, &layers) &&
            WorldHasSize(shapeWorld)) {
            glassReplaced = true;
            glass = shapeWorld;
            ProbeGlassLayerEffects(in_data, out_data, shapeId, shapeWorld);
            int32_t textOrShape = 0, fxCount = 0;
            if (InspectGlassLayer(in_data, shapeId, &textOrShape, &fxCount) != 0 && textOrShape != 0 &&
                fxCount >= 1) {
                const double t0 = NowMs();
                int32_t up = 0;
                const PF_Err rerr = RenderLayerToWorld(in_data, out_data, shapeId, &rendered.world, true, &up);
                if (rerr == PF_Err_NONE && rendered.world.data != nullptr) rendered.held = true;
                if (rendered.held && up != 0) {
                    SingleLayerTrace("FX: shape layer with %d effect(s) rendered %dx%d origin=%d,%d %.1fms",
                                     static_cast<int>(fxCount), static_cast<int>(rendered.world.width),
                                     static_cast<int>(rendered.world.height),
                                     static_cast<int>(rendered.world.origin_x),
                                     static_cast<int>(rendered.world.origin_y), NowMs() - t0);
                } else {
                    rendered.Dispose();
                    SingleLayerTrace("FX: shape layer render failed (up=%d) -> plain checkout",
                                     static_cast<int>(up));
                }
            }
            int32_t dx = 0, dy = 0;
            if (GlassLayerOffset(in_data, &dx, &dy) && (dx != 0 || dy != 0)) {
                glassCopy = *shapeWorld;
                glassCopy.origin_x -= dx;
                glassCopy.origin_y -= dy;
                glass = &glassCopy;
            }
            if (!gpu) {
                PF_EffectWorld* mapped = nullptr;
                if (MapGlassShapeLayer(in_data, shapeWorld, WorldPixelClass(in_data, out_data, shapeWorld), input->width,
                                       input->height, input->origin_x, input->origin_y, &mapped) &&
                    mapped != nullptr)
                    glass = mapped;
            } else if (GlassLayerLinearMap(in_data, shapeWorld, input->origin_x, input->origin_y,
                                           &gpuShapeMap)) {
                gpuShapeMapped = true;
                gpuInputHeader = *input;
                gpuInputHeader.data = nullptr;
            }
            if (prof)
                ProfLogf("shapeSR org=%ld,%ld wh=%ldx%ld ext=%ld,%ld,%ld,%ld dxy=%ld,%ld",
                         long{glass->origin_x}, long{glass->origin_y}, long{glass->width},
                         long{glass->height}, long{glass->extent_hint.left}, long{glass->extent_hint.top},
                         long{glass->extent_hint.right}, long{glass->extent_hint.bottom}, long{dx},
                         long{dy});
            if (rendered.held) {
                glass = &rendered.world;
                usedSelfShape = true;
                builtCode = kPixelArgb8;
                subst.Set(&rendered.world, builtCode);
                formatStandIn = shapeWorld;
            }
        }
    }
    Mark(prof, 3);

    // Step 5: layer setup hooks.
    if (isAdj == 1) {
        if (!ownIsAdjustment) {
            if (CheckoutParamSlot(&params, ParamSLAuto) == PF_Err_NONE &&
                ParamInteger(params, ParamSLAuto) != 0)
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

    // Step 6: the one-layer glass.
    PF_EffectWorld oneLayer{};
    if (isAdj == 1 && shapeWorld == nullptr && ownIsAdjustment) {
        AdjSelfProbe(in_data, out_data, input);
        const A_long whatGpu = extra->input->what_gpu;
        bool go = !gpu || whatGpu == PF_GPU_Framework_CUDA ||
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
            if (!GetOwnCompAndLayerIds(in_data, &item, &layer)) {
                SingleLayerTrace("%s", "SR: host ids unavailable");
                go = false;
            } else {
                SingleLayerTrace("SR: item=%d host=%d", static_cast<int>(item), static_cast<int>(layer));
            }
        }
        if (go) {
            const int32_t raster = gpu ? 0 : extra->input->bitdepth == 16 ? 2 : extra->input->bitdepth == 32 ? 3 : 0;
            SingleLayerTrace("SR: gpu=%d what_gpu=%d bitdepth=%d rasterFmt=%ld", gpu ? 1 : 0,
                             static_cast<int>(whatGpu), static_cast<int>(extra->input->bitdepth),
                             static_cast<long>(raster));
            PF_EffectWorld built{};
            if (BuildShapeGlass(in_data, input, raster, &built) != 0 ||
                BuildFootageGlass(in_data, input, raster, &built) != 0 ||
                BuildTextGlass(in_data, input, raster, &built) != 0) {
                usedSelfShape = true;
                builtCode = raster;
                oneLayer = built;
                formatStandIn = input;
            }
            SingleLayerTrace("SR: usedSelfShape=%d", usedSelfShape ? 1 : 0);
        }
        if (usedSelfShape) {
            glassCopy = oneLayer;
            subst.Set(&glassCopy, builtCode);
        } else {
            glassCopy = *input;
        }
        glass = &glassCopy;
        glassReplaced = true;
        selfMode = true;
    }
    (void)selfMode;

    // Step 7: background.
    Checkout(&params, ParamBackgroundLayer, prof);
    int32_t cachedBgLayerId = CachedLayerParamId(in_data, ParamBackgroundLayer);
    bool wantBgPixels = LayerEligible(in_data, params, ParamBackgroundLayer, cachedBgLayerId);
    if (isAdj == 1) wantBgPixels = false;
    PF_EffectWorld* bgWorld = nullptr;
    PF_Err bgCheckoutErr = PF_Err_NONE;
    bool hasBG = false, smartBg = false;
    if (wantBgPixels) {
        smartBg = CheckoutLayerGuarded(in_data, extra, ParamBackgroundLayer, true, &bgWorld,
                                       &bgCheckoutErr, &layers);
        hasBG = smartBg;
    }
    if (!gpu && isAdj == 0 && !hasBG) {
        if (const PF_EffectWorld* own = ParamWorldWithPixels(params, ParamBackgroundLayer)) {
            bgWorld = const_cast<PF_EffectWorld*>(own);
            hasBG = true;
        }
    }
    if (glassReplaced && !hasBG) {
        bgWorld = input;
        hasBG = true;
    }

    // Step 8.
    Checkout(&params, ParamInputLayerType, prof);
    const A_long inputLayerType = ParamInteger(params, ParamInputLayerType);

    // Step 9: environment.
    Checkout(&params, ParamEnvironmentMap, prof);
    const int32_t cachedEnvLayerId = CachedLayerParamId(in_data, ParamEnvironmentMap);
    cachedBgLayerId = CachedLayerParamId(in_data, ParamBackgroundLayer);
    bool envIsBg = cachedBgLayerId != 0 && cachedEnvLayerId == cachedBgLayerId;
    PF_EffectWorld* envWorld = nullptr;
    PF_Err envCheckoutErr = PF_Err_NONE;
    bool hasEnv = false, smartEnv = false, wantEnvPixels = false;
    if (envIsBg) {
        if (hasBG && bgWorld != nullptr) {
            envWorld = bgWorld;
            hasEnv = true;
        }
    } else if (LayerEligible(in_data, params, ParamEnvironmentMap, cachedEnvLayerId)) {
        wantEnvPixels = true;
        smartEnv = CheckoutLayerGuarded(in_data, extra, ParamEnvironmentMap, true, &envWorld,
                                        &envCheckoutErr, &layers);
        hasEnv = smartEnv;
    }

    // Step 10.
    Checkout(&params, ParamSource, prof);
    if (!hasEnv && ParamInteger(params, ParamSource) == 2) {
        if (hasBG && bgWorld != nullptr) {
            envWorld = bgWorld;
            envIsBg = true;
            hasEnv = true;
        } else if (inputLayerType == 1) {
            envWorld = glass;
            hasEnv = true;
        }
    }

    // Step 11.
    Checkout(&params, ParamDistortionMode, prof);
    PF_EffectWorld* sampleFrom = hasBG ? bgWorld : (inputLayerType == 1 ? glass : nullptr);
    bool bgMappingNonTrivial = false;
    if (hasBG && in_data->quality != PF_Quality_LO && bgWorld != nullptr) {
        int32_t ox = output->origin_x, oy = output->origin_y;
        if (ox == 0 && oy == 0 && (in_data->output_origin_x != 0 || in_data->output_origin_y != 0)) {
            ox = in_data->output_origin_x;
            oy = in_data->output_origin_y;
        }
        LayerSpaceMapping m{};
        if (BuildLayerSpaceMapping(in_data, bgWorld, ox, oy, &m, ParamBackgroundLayer))
            bgMappingNonTrivial = MappingIsNonTrivial(m, output->width, output->height, 0.0, 0.0);
    }
    const bool hasRefractBg = sampleFrom != nullptr && sampleFrom != glass;

    // Step 12: parameters, in the host's order.
    for (ParamIndex i : {ParamRefractionIndex, ParamThickness, ParamSmoothness, ParamEnvReflection,
                         ParamReflectionBlur, ParamSpecular, ParamSpecularBlur, ParamChromaticAberration,
                         ParamRoughnessFrosted, ParamRefractionSmoothing, ParamFlipRefractionX,
                         ParamFlipRefractionY, ParamClarity, ParamEdgeDarkness, ParamPrismRainbowUserSet,
                         ParamAntiAliasingUserSet, ParamRefractionSharpenUserSet, ParamPrismRainbow,
                         ParamAntiAliasing, ParamRefractionSharpen, ParamEdgeRoundness, ParamRoundness})
        Checkout(&params, i, prof);
    PostFxInputs post{};
    post.prism = ParamNumber(params, ParamPrismRainbow);
    post.antiAliasing = ParamInteger(params, ParamAntiAliasing);
    post.sharpen = ParamNumber(params, ParamRefractionSharpen);
    post.prismSet = ParamInteger(params, ParamPrismRainbowUserSet);
    post.antiAliasingSet = ParamInteger(params, ParamAntiAliasingUserSet);
    post.sharpenSet = ParamInteger(params, ParamRefractionSharpenUserSet);
    for (ParamIndex i : {ParamPrismRainbowLegacy, ParamAntiAliasingLegacy, ParamRefractionSharpenLegacy})
        Checkout(&params, i, prof);
    post.legacyPrism = ParamNumber(params, ParamPrismRainbowLegacy);
    post.legacyAntiAliasing = ParamInteger(params, ParamAntiAliasingLegacy);
    post.legacySharpen = ParamNumber(params, ParamRefractionSharpenLegacy);
    for (ParamIndex i : {ParamPrismRainbowLegacy, ParamAntiAliasingLegacy, ParamRefractionSharpenLegacy})
        CheckinParamSlot(&params, i);
    const PostFxValues postFx = ChoosePostFx(post);
    Mark(prof, 5);
    for (ParamIndex i :
         {ParamPrismRainbowLegacy, ParamThicknessMode, ParamGlassBlur, ParamQuality,
          ParamAntiAliasingLegacy, ParamRefractionSharpenLegacy, ParamEnvironmentMapping,
          ParamEnvironmentSize, ParamStudioContrast, ParamStudioBrightness, ParamStudioVariation,
          ParamStudioParallax, ParamStudioBlur, ParamFresnelWidth, ParamFacetRandom, ParamFacetSize,
          ParamFacetSeed, ParamSpecularColorMode, ParamSpecularColor, ParamShadowColor,
          ParamCausticsColor, ParamOutlineEdgeWidth, ParamOutlineEdgeColor, ParamOutlineEdgeOpacity,
          ParamOutlineEdgeScene, ParamOutlineEdgeLight, ParamOutlineEdgeLightAngle,
          ParamOutlineEdgeSoftness, ParamOutlineEdgeBlend, ParamOutlineEdgeShadow,
          ParamOutlineEdgeWidthFollowsScale, ParamEdgeRefractionWidth, ParamEdgeRefractionIntensity,
          ParamPolishedEdge, ParamEdgeRefractionBlur, ParamCurvedEdgeRefraction, ParamBackdropDistance,
          ParamFineDetailAmount, ParamFineDetailSize, ParamFineDetailRoundness, ParamLightAngle,
          ParamDropShadow, ParamShadowSpread, ParamGlassTint, ParamShadowDistance,
          ParamCausticsIntensity, ParamCausticsSize, ParamInnerShadow, ParamInnerShadowSpread,
          ParamFresnelIntensity, ParamFresnelBlur, ParamEnvRotation, ParamEnvironmentOffsetX,
          ParamEnvironmentOffsetY, ParamStudioLight, ParamStudioReflection, ParamInnerLight,
          ParamInnerLightColor, ParamFacetEdge, ParamRimWrap, ParamWorldLockStillImage,
          ParamWorldLockPosition, ParamWorldLockOrigin, ParamWorldLockScale, ParamBumpMap,
          ParamBumpStrength, ParamBumpScale, ParamBumpEvolution, ParamBumpLayer})
        Checkout(&params, i, prof);

    RenderSettings rs{};
    const bool high = in_data->quality != PF_Quality_LO;
    rs.qualityFactor = QualitySampleScale(ParamInteger(params, ParamQuality), in_data);
    ts.lowQuality = rs.qualityFactor < 0.34 ? 1 : 0;
    rs.supersample = SupersampleFactor(postFx.antiAliasing, high, rs.qualityFactor);

    FillWorldLock(in_data, params, &rs);

    // Bump layer.
    PF_EffectWorld* bumpWorld = nullptr;
    if (ParamInteger(params, ParamBumpMap) == 3) {
        const int32_t bumpId = CachedLayerParamId(in_data, ParamBumpLayer);
        PF_Err bumpErr = PF_Err_NONE;
        CheckoutLayerGuarded(in_data, extra, ParamBumpLayer,
                             LayerEligible(in_data, params, ParamBumpLayer, bumpId), &bumpWorld,
                             &bumpErr, &layers);
    }

    // Step 13: filling the record.
    rs.glassWorld = glass;
    if (prd != nullptr && prd->shapeRectValid != 0 && !usedSelfShape) {
        rs.lensBoxValid = 1;
        rs.lensBoxLeft = prd->shapeRect.left;
        rs.lensBoxTop = prd->shapeRect.top;
        rs.lensBoxRight = prd->shapeRect.right;
        rs.lensBoxBottom = prd->shapeRect.bottom;
    }
    if (prof)
        ProfLogf("SR enter isAdj=%d prd=%d valid=%ld glass=%dx%d out=%dx%d inW=%d inH=%d", isAdj,
                 prd != nullptr ? 1 : 0, prd != nullptr ? long{prd->shapeRectValid} : 0L,
                 static_cast<int>(glass->width), static_cast<int>(glass->height),
                 static_cast<int>(output->width), static_cast<int>(output->height),
                 static_cast<int>(in_data->width), static_cast<int>(in_data->height));
    Mark(prof, 4);

    // Step 14: edge suppression.
    ts.edgeSuppress = 0;
    {
        const int32_t w = DownsampledLayerSize(in_data->width, in_data->downsample_x);
        const int32_t h = DownsampledLayerSize(in_data->height, in_data->downsample_y);
        if (prd != nullptr && isAdj == 1 && prd->shapeRectValid != 0) {
            ts.edgeSuppress = EdgeSuppressBits(prd->shapeReqRect, prd->shapeResRect, prd->shapeRect, w, h);
            if (prof)
                ProfLogf("cutVetoAdj m=%ld req=%ld,%ld,%ld,%ld res=%ld,%ld,%ld,%ld out=%ld,%ld,%ld,%ld comp=%ldx%ld",
                         long{ts.edgeSuppress}, long{prd->shapeReqRect.left}, long{prd->shapeReqRect.top},
                         long{prd->shapeReqRect.right}, long{prd->shapeReqRect.bottom},
                         long{prd->shapeResRect.left}, long{prd->shapeResRect.top},
                         long{prd->shapeResRect.right}, long{prd->shapeResRect.bottom},
                         long{prd->shapeRect.left}, long{prd->shapeRect.top}, long{prd->shapeRect.right},
                         long{prd->shapeRect.bottom}, long{w}, long{h});
        } else if (prd != nullptr && isAdj == 0 && prd->inputMaxRectValid != 0) {
            ts.edgeSuppress = EdgeSuppressBits(prd->requestRect, prd->inputMaxRect, prd->inputMaxRect, w, h);
            if (prof)
                ProfLogf("cutVeto m=%ld req=%ld,%ld,%ld,%ld res=%ld,%ld,%ld,%ld lyr=%ldx%ld",
                         long{ts.edgeSuppress}, long{prd->requestRect.left}, long{prd->requestRect.top},
                         long{prd->requestRect.right}, long{prd->requestRect.bottom},
                         long{prd->inputMaxRect.left}, long{prd->inputMaxRect.top},
                         long{prd->inputMaxRect.right}, long{prd->inputMaxRect.bottom}, long{w}, long{h});
        }
    }

    rs.glassFormat = 0;
    rs.backgroundFormat = 0;
    rs.envFormat = 0;
    rs.bumpFormat = 0;
    rs.maskMeasure = 0;
    rs.backgroundWorld = sampleFrom;
    rs.envWorld = envWorld;
    FillParamFields(params, postFx, &rs);
    Mark(prof, 6);
    const int32_t cut = CutPadPixels(in_data, rs.dropShadow <= 0.001 && rs.causticsIntensity <= 0.001);
    rs.cutPad = cut > 0 ? cut : 0.0;
    rs.envOffsetX += rs.cutPad;
    rs.envOffsetY += rs.cutPad;
    rs.envLayerOffsetX = 0;
    rs.envLayerOffsetY = 0;
    if (hasEnv) EnvMapLayerOffset(in_data, envIsBg, &rs.envLayerOffsetX, &rs.envLayerOffsetY);

    rs.bumpWorld = rs.bumpMode == 2 ? bumpWorld : nullptr;
    rs.bumpFormat = rs.bumpMode == 2 ? (bumpWorld != nullptr ? WorldPixelClass(in_data, out_data, bumpWorld) : 4) : 0;
    rs.traceOn = prof ? 1 : 0;
    rs.currentTime = in_data->current_time;
    rs.layerRotation = GetGlassRotationCached(in_data);
    rs.minHalf = 0;
    rs.hostLowQuality = high ? 0 : 1;
    rs.pxs = in_data->downsample_x.den == 0
                 ? 1.0
                 : static_cast<double>(in_data->downsample_x.num) / in_data->downsample_x.den;
    const double pys = in_data->downsample_y.den == 0
                           ? 1.0
                           : static_cast<double>(in_data->downsample_y.num) / in_data->downsample_y.den;
    if (rs.studioParallax > 0.001) {
        double ox = 0, oy = 0;
        if (rs.worldLock != 0) {
            ox = rs.worldLockX;
            oy = rs.worldLockY;
        } else if (!GetOwnLayerOffset(in_data, &ox, &oy)) {
            ox = oy = 0;
        }
        rs.layerPosOffsetX = ox * rs.pxs;
        rs.layerPosOffsetY = oy * pys;
    }

    rs.glassWidth = gpuShapeMapped ? gpuInputHeader.width : glass->width;
    rs.glassHeight = gpuShapeMapped ? gpuInputHeader.height : glass->height;
    rs.outputWidth = output->width;
    rs.outputHeight = output->height;
    rs.layerWidth = in_data->width;
    rs.layerHeight = in_data->height;
    rs.bgMapOn = 0;
    Mark(prof, 7);
    SetupGlassFrames(in_data, glass, output, sampleFrom, &rs, hasBG && bgWorld != nullptr);
    ComputeEnvironmentPan(&rs);
    rs.bgScale = 0;
    if (hasBG && bgWorld != nullptr) MapBackgroundLayer(in_data, bgWorld, output, &rs);
    if (rs.bumpWorld != nullptr) {
        rs.bumpOffsetX = static_cast<double>(rs.glassOffsetX - rs.bumpWorld->origin_x + rs.outputOriginX);
        rs.bumpOffsetY = static_cast<double>(rs.glassOffsetY - rs.bumpWorld->origin_y + rs.outputOriginY);
    }
    Mark(prof, 8);

    // Step 15: the glass's pixel format. A world this call built is not the
    // host's: its format is asked of the world the host made that stands for it.
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_WorldSuite2* worlds = suites.Get<PF_WorldSuite2>();
    PF_PixelFormat hostFormat = PF_PixelFormat_INVALID;
    const PF_EffectWorld* asked = usedSelfShape ? formatStandIn : glass;
    if (const ThreadWorldCache* mappedGlass = ThreadCacheOfWorld(asked))
        hostFormat = PixelFormatOfCode(mappedGlass->format);
    else if (asked != nullptr && worlds->PF_GetPixelFormat(asked, &hostFormat) != PF_Err_NONE)
        hostFormat = PF_PixelFormat_INVALID;
    rs.glassFormat = GlassFormatCode(hostFormat, usedSelfShape, builtCode);

    // Step 16: the bump warp.
    if (rs.bumpWorld != nullptr && rs.bumpMode == 2) {
        const int32_t code = WorldPixelClass(in_data, out_data, rs.bumpWorld);
        PF_EffectWorld* warped = nullptr;
        const bool remapped = code != kPixelUnsupported &&
                              WarpLayerToOutput(in_data, rs.bumpWorld, code, glass, output, &warped) &&
                              warped != nullptr;
        if (remapped) {
            rs.bumpWorld = warped;
            rs.bumpFormat = WorldPixelClass(in_data, out_data, warped);
        }
        rs.bumpOffsetX = static_cast<double>(rs.glassOffsetX - rs.bumpWorld->origin_x + rs.outputOriginX);
        rs.bumpOffsetY = static_cast<double>(rs.glassOffsetY - rs.bumpWorld->origin_y + rs.outputOriginY);
        if (prof)
            ProfLogf("BUMP977 src=%s fmt=%ld remapped=%d active=%d w=%ld h=%ld",
                     remapped ? "warp" : "layer", long{rs.bumpFormat}, remapped ? 1 : 0, 1,
                     long{rs.bumpWorld->width}, long{rs.bumpWorld->height});
    }
    rs.causticsMode = 5;

    // The diagnostic snapshot, before the branch.
    RenderDiagFrame diag{};
    diag.glass = glass;
    diag.output = output;
    diag.bgWorld = bgWorld;
    diag.bgParamWorld = HeldParam(params, ParamBackgroundLayer) != nullptr
                            ? &HeldParam(params, ParamBackgroundLayer)->u.ld
                            : nullptr;
    diag.hostFormat = hostFormat;
    diag.hasBG = hasBG;
    diag.smartBg = smartBg;
    diag.hasEnv = hasEnv;
    diag.smartEnv = smartEnv;
    diag.hasRefractBg = hasRefractBg;
    diag.wantBgPixels = wantBgPixels;
    diag.wantEnvPixels = wantEnvPixels;
    diag.bgCheckoutErr = bgCheckoutErr;
    diag.envCheckoutErr = envCheckoutErr;
    diag.cachedBgLayerId = cachedBgLayerId;
    diag.cachedEnvLayerId = cachedEnvLayerId;
    RenderDiagSnapshot(in_data, diag, rs);

    // The branch: GPU worlds of CUDA, or of DirectX while its back end is the
    // active one, take the GPU road; any other GPU frame, and a frame the road
    // cannot render, the failure path.
    PF_Err err = PF_Err_NONE;
    bool messageShown = false;
    const bool gpuFrame = hostFormat == PF_PixelFormat_GPU_BGRA128;
    const A_long whatGpu = extra->input->what_gpu;
    GpuLog("SmartRender pixfmt/what_gpu", static_cast<int>(hostFormat), static_cast<int>(whatGpu));
    GpuLog("CUDA branch test isGPU/pixfmt", 0, static_cast<int>(hostFormat));
    static std::atomic<int> branchLines{0};
    if (branchLines.fetch_add(1) < 20)
        HostLog("SmartRender what_gpu=%d pixfmt=%d isGPU=%d dxOn=%d", static_cast<int>(whatGpu),
                static_cast<int>(hostFormat), 0,
                whatGpu == PF_GPU_Framework_DIRECTX && IsDxBackend() != 0 ? 1 : 0);
    GpuRoadOutcome road{};
    if (!gpuFrame) {
        err = VorelRunCpuPath(in_data, out_data, &suites, glass, hasRefractBg ? sampleFrom : nullptr, envWorld,
                              output, &rs);
        if (err == PF_Err_NONE && glassReplaced && input != nullptr)
            CompositeUnder(output, WorldPixelClass(in_data, out_data, output), input,
                           WorldPixelClass(in_data, out_data, input), output->origin_x - input->origin_x,
                           output->origin_y - input->origin_y);
    } else {
        if (whatGpu == PF_GPU_Framework_CUDA || (whatGpu == PF_GPU_Framework_DIRECTX && IsDxBackend() != 0)) {
            GpuRoadFrame frame{};
            frame.in_data = in_data;
            frame.extra = extra;
            frame.rs = &rs;
            frame.glass = glass;
            frame.output = output;
            frame.input = input;
            frame.bgWorld = bgWorld;
            frame.envWorld = envWorld;
            frame.bumpWorld = rs.bumpMode == 2 ? bumpWorld : nullptr;
            frame.sampleFrom = sampleFrom;
            frame.usedSelfShape = usedSelfShape;
            frame.glassCode = builtCode;
            frame.glassReplaced = glassReplaced;
            frame.hasBG = hasBG;
            frame.smartBg = smartBg;
            frame.hasEnv = hasEnv;
            frame.smartEnv = smartEnv;
            frame.envIsBg = envIsBg;
            frame.hasRefractBg = hasRefractBg;
            frame.bgMappingNonTrivial = bgMappingNonTrivial;
            frame.shapeMapped = gpuShapeMapped;
            frame.shapeMap = gpuShapeMap;
            frame.shapeWorld = shapeWorld;
            frame.shapeTargetW = gpuInputHeader.width;
            frame.shapeTargetH = gpuInputHeader.height;
            RunGpuRoad(frame, &road);
        }
        if (!road.rendered) {
            const GpuPassthrough recorded{road.glass, road.glassPitch, road.output};
            messageShown = RunGpuFailurePath(out_data, whatGpu, recorded, glass, output, rs.glassOffsetX,
                                             rs.glassOffsetY);
        }
    }
    rendered.Dispose();
    FinishPreparedFrame(out_data, &params, &layers, messageShown);
    FinishGpuRoad(&road);
    if (err != PF_Err_NONE) {
        WarnLog("%s", "");
        HostLog("SmartRender ERR err=%ld what_gpu=%d isGPU=%d dx=%d isAdj=%d", static_cast<long>(err),
                static_cast<int>(extra->input->what_gpu), gpuFrame ? 1 : 0, IsDxBackend(), isAdj);
    }
    return err;
}

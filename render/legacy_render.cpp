/*
 * Renders one frame on the processor from the worlds and parameters of a single host call.
 * LegacyRender checks out its parameters into one scoped set, picks the glass, background and
 * environment worlds, fills a RenderSettings and hands it to VorelRunCpuPath, whose error it
 * returns. The layer worlds point into that parameter set, so the set has to stay alive until the
 * render has returned. Order matters while the settings are filled: the bump world depends on the
 * filled bump mode, and the bump offsets read the glass offsets and the output origin.
 */
#include "render/legacy_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/render_settings.h"
#include "gpu/gpu_log.h"
#include "platform/suite_handler.h"
#include "render/background_mapping.h"
#include "render/cpu_path.h"
#include "render/environment_pan.h"
#include "render/glass_frames.h"
#include "render/param_checkout.h"
#include "render/render_settings_fill.h"
#include "render/smart_render_decisions.h"
#include "render/thread_world_cache.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/param_index.h"
#include "shell/sequence_data.h"
#include "shell/thread_scratch.h"

namespace {

bool Usable(const PF_EffectWorld* w) { return w != nullptr && w->data != nullptr && w->width > 0 && w->height > 0; }



// HeldParam gives null for a slot that was not checked out, and ParamInteger and ParamNumber then
// return 0. A setting missing from this list therefore reads as 0 unless it is checked out
// separately, as the two roundness parameters are.
constexpr ParamIndex kLegacyOrder[] = {
    ParamBackgroundLayer, ParamInputLayerType, ParamEnvironmentMap, ParamRefractionIndex, ParamThickness,
    ParamSmoothness, ParamEnvReflection, ParamReflectionBlur, ParamSpecular, ParamSpecularBlur,
    ParamChromaticAberration, ParamRoughnessFrosted, ParamLightAngle, ParamDropShadow, ParamShadowSpread,
    ParamGlassTint, ParamShadowDistance, ParamCausticsIntensity, ParamCausticsSize, ParamInnerShadow,
    ParamInnerShadowSpread, ParamFresnelIntensity, ParamFresnelBlur, ParamEnvRotation, ParamStudioLight,
    ParamBumpMap, ParamBumpLayer, ParamBumpStrength, ParamBumpScale, ParamBumpEvolution,
    ParamRefractionSmoothing, ParamDistortionMode, ParamFlipRefractionX, ParamFlipRefractionY, ParamClarity,
    ParamEdgeDarkness, ParamPrismRainbowLegacy, ParamThicknessMode, ParamGlassBlur, ParamQuality,
    ParamEnvironmentMapping, ParamEnvironmentSize, ParamStudioContrast, ParamStudioBrightness,
    ParamStudioVariation, ParamStudioParallax, ParamStudioBlur, ParamFresnelWidth, ParamFacetRandom,
    ParamFacetSize, ParamFacetSeed, ParamWorldLockStillImage, ParamWorldLockPosition, ParamWorldLockOrigin,
    ParamWorldLockScale, ParamStudioReflection, ParamInnerLight, ParamInnerLightColor, ParamFacetEdge,
    ParamRimWrap, ParamSpecularColorMode, ParamSpecularColor, ParamShadowColor, ParamCausticsColor,
    ParamOutlineEdgeWidth, ParamOutlineEdgeColor, ParamOutlineEdgeOpacity, ParamOutlineEdgeScene,
    ParamOutlineEdgeLight, ParamOutlineEdgeLightAngle, ParamOutlineEdgeSoftness, ParamOutlineEdgeBlend,
    ParamOutlineEdgeShadow, ParamOutlineEdgeWidthFollowsScale, ParamEdgeRefractionWidth,
    ParamEdgeRefractionIntensity, ParamPolishedEdge, ParamEdgeRefractionBlur, ParamCurvedEdgeRefraction,
    ParamBackdropDistance, ParamFineDetailAmount, ParamFineDetailSize, ParamFineDetailRoundness};
// Has to be changed together with the list; it stops the build when an entry is dropped or added
// unnoticed.
static_assert(sizeof kLegacyOrder / sizeof kLegacyOrder[0] == 83);

}  // namespace

// An input or output without pixels ends the call with PF_Err_NONE, since there is nothing to
// draw; only a null in_data is reported as a bad parameter.
PF_Err LegacyRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output) {
    if (in_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    ThreadScratch& ts = CurrentThreadScratch();
    ++ts.renderSerial;
    PF_EffectWorld* input = params != nullptr && params[0] != nullptr ? &params[0]->u.ld : nullptr;
    if (!Usable(input) || !Usable(output)) return PF_Err_NONE;

    // Declared before ps, so it is destroyed after the parameters have gone back to the host.
    ThreadCacheReleaseScope cacheRelease;
    ParamCheckoutSet ps(in_data);  // every checkout goes back in when it leaves scope
    // The errors are not looked at here: a failed slot is simply not held, and its readers get 0
    // or a null world.
    for (ParamIndex i : kLegacyOrder) CheckoutParamSlot(&ps, i);
    CheckoutParamSlot(&ps, ParamEdgeRoundness);
    CheckoutParamSlot(&ps, ParamRoundness);

    PF_EffectWorld* bgWorld = ParamLayerWorld(ps, ParamBackgroundLayer);
    // With input layer type 1 the glass layer's own pixels stand in for a missing background. With
    // another type bgWorld stays null.
    if (bgWorld == nullptr && ParamInteger(ps, ParamInputLayerType) == 1) bgWorld = input;
    PF_EffectWorld* envWorld = ParamLayerWorld(ps, ParamEnvironmentMap);

    ts.edgeSuppress = 0;
    const bool prof = ProfilingOn();
    if (prof) {
        char line[160];
        std::snprintf(line, sizeof line, "LEGACY enter glass=%dx%d out=%dx%d", static_cast<int>(input->width),
                      static_cast<int>(input->height), static_cast<int>(output->width),
                      static_cast<int>(output->height));
        ProfLog(line);
    }

    RenderSettings rs{};
    PostFxValues post{};
    post.prism = ParamNumber(ps, ParamPrismRainbowLegacy);
    post.antiAliasing = 1;
    post.sharpen = 0;
    rs.glassWorld = input;
    rs.backgroundWorld = bgWorld;
    rs.envWorld = envWorld;
    FillParamFields(ps, post, &rs);
    // Comes after FillParamFields, which was handed the undivided number in post: a parameter of
    // 50 ends up as 0.5 here.
    rs.prism = ParamNumber(ps, ParamPrismRainbowLegacy) / 100.0;
    rs.refractionSharpen = 0;
    rs.supersample = 1;
    rs.hostLowQuality = 0;
    rs.qualityFactor = QualitySampleScale(ParamInteger(ps, ParamQuality), in_data);
    // A factor of 0.33 marks the thread as low quality, 0.5 does not.
    ts.lowQuality = rs.qualityFactor < 0.34 ? 1 : 0;
    rs.cutPad = 0;
    rs.envOffsetX = 0;
    rs.envOffsetY = 0;
    rs.envLayerOffsetX = 0;
    rs.envLayerOffsetY = 0;
    if (envWorld != nullptr) {
        int32_t cachedEnv = 0;
        {
            // The inner braces release the sequence-data lock before the layer queries that
            // follow.
            SequenceDataLock lock(in_data);
            if (const SequenceData* sd = lock.get(); sd != nullptr && sd->layerIdsValid != 0)
                cachedEnv = sd->cachedEnvLayerId;
        }
        const int32_t cachedBg = CachedLayerParamId(in_data, ParamBackgroundLayer);
        // Two ids of 0 mean that no layer is known, so they do not count as the same layer.
        EnvMapLayerOffset(in_data, cachedEnv != 0 && cachedBg != 0 && cachedEnv == cachedBg, &rs.envLayerOffsetX,
                          &rs.envLayerOffsetY);
    }
    rs.lensBoxValid = 0;
    // Needs bumpMode from FillParamFields. In the other modes the null world also skips the bump
    // offsets further down.
    rs.bumpWorld = rs.bumpMode == 2 ? ParamLayerWorld(ps, ParamBumpLayer) : nullptr;

    FillWorldLock(in_data, ps, &rs);

    rs.traceOn = prof ? 1 : 0;
    rs.currentTime = in_data->current_time;
    rs.layerRotation = GetGlassRotationCached(in_data);
    rs.minHalf = 0;
    rs.pxs = RatioValue(in_data->downsample_x);
    const double pys = RatioValue(in_data->downsample_y);
    rs.layerPosOffsetX = rs.layerPosOffsetY = 0;
    // Without studio parallax the layer query is saved and both offsets stay 0.
    if (rs.studioParallax > 0.001) {
        // The own layer's offset, also with World Lock on.
        double ox = 0, oy = 0;
        // A failed query may have written one of the values, so both are reset.
        if (!GetOwnLayerOffset(in_data, &ox, &oy)) ox = oy = 0;
        // Scales the offset to the downsampled frame: 100 with a ratio of 0.5 becomes 50.
        rs.layerPosOffsetX = ox * rs.pxs;
        rs.layerPosOffsetY = oy * pys;
    }
    rs.glassWidth = input->width;
    rs.glassHeight = input->height;
    rs.outputWidth = output->width;
    rs.outputHeight = output->height;
    rs.layerWidth = in_data->width;
    rs.layerHeight = in_data->height;
    rs.glassFormat = rs.backgroundFormat = rs.envFormat = rs.bumpFormat = 0;
    rs.causticsMode = 5;

    rs.bgMapOn = 0;
    rs.bgScale = 0;
    // A background that is the input itself already shares the glass's pixels, so it needs no
    // mapping of its own.
    const bool separate = bgWorld != nullptr && bgWorld != input;
    SetupGlassFrames(in_data, input, output, bgWorld, &rs, separate);
    ComputeEnvironmentPan(&rs);
    if (separate) MapBackgroundLayer(in_data, bgWorld, output, &rs);
    if (rs.bumpWorld != nullptr) {
        // With a glass offset of 10, a bump origin of -5 and an output origin of 3, the offset is
        // 10 + 5 + 3 = 18.
        rs.bumpOffsetX = static_cast<double>(rs.glassOffsetX - rs.bumpWorld->origin_x + rs.outputOriginX);
        rs.bumpOffsetY = static_cast<double>(rs.glassOffsetY - rs.bumpWorld->origin_y + rs.outputOriginY);
    }

    SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
    if (ws.get() == nullptr) return ReportMissingSuite(out_data);
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    // A failed query counts as an unknown format, so the frame still goes to the CPU path.
    if (ws->PF_GetPixelFormat(input, &format) != PF_Err_NONE) format = PF_PixelFormat_INVALID;
    if (format == PF_PixelFormat_GPU_BGRA128) {
        GpuLog("LegacyRender got GPU world (passthrough)", static_cast<int>(format), 0);
        return PF_Err_NONE;
    }
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    // The driver gets null when the background is the input, while rs.backgroundWorld still points
    // to the input.
    return VorelRunCpuPath(in_data, out_data, &suites, input, bgWorld == input ? nullptr : bgWorld, envWorld, output,
                           &rs);
}

/*
 * Turns the chosen glass and backdrops of a frame into filled render settings. PrepareFrame drives
 * the steps over one SmartFrame: parameters are checked out first, because the later steps read
 * their values from the held set, then the settings are filled, the worlds are placed against one
 * another, the glass format is read and the bump layer is warped. Each step leaves its results in
 * the frame record or its settings for the next, so the order matters. Two flags, edgeSuppress and
 * lowQuality, go into the thread's scratch instead and hold for the calling thread.
 */
#include "render/frame_preparation.h"

#include "common/pixel_format.h"
#include "render/background_mapping.h"
#include "render/bump_warp.h"
#include "render/cpu_worlds.h"
#include "render/environment_pan.h"
#include "render/glass_frames.h"
#include "render/render_settings_fill.h"
#include "render/smart_render_decisions.h"
#include "render/thread_world_cache.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/param_index.h"
#include "shell/thread_scratch.h"

namespace {

// Every parameter is checked out once, in the host's order, and held to the
// end of the frame, so that no value is read from the host twice.
PostFxValues CheckOutShadingParams(SmartFrame* f) {
    ParamCheckoutSet& params = *f->held.params;
    const bool prof = f->prof;
    // This first group holds the visible Post FX values and their user-set flags, which must be in
    // the held set before the choice between visible and hidden copies is made below.
    for (ParamIndex i : {ParamRefractionIndex, ParamThickness, ParamSmoothness, ParamEnvReflection,
                         ParamReflectionBlur, ParamSpecular, ParamSpecularBlur, ParamChromaticAberration,
                         ParamRoughnessFrosted, ParamRefractionSmoothing, ParamFlipRefractionX,
                         ParamFlipRefractionY, ParamClarity, ParamEdgeDarkness, ParamPrismRainbowUserSet,
                         ParamAntiAliasingUserSet, ParamRefractionSharpenUserSet, ParamPrismRainbow,
                         ParamAntiAliasing, ParamRefractionSharpen, ParamEdgeRoundness, ParamRoundness})
        CheckoutTimed(&params, i, prof);
    // The three Post FX values have hidden copies that older projects still
    // carry; which copy is in force is decided from both.
    PostFxInputs post{};
    post.prism = ParamNumber(params, ParamPrismRainbow);
    post.antiAliasing = ParamInteger(params, ParamAntiAliasing);
    post.sharpen = ParamNumber(params, ParamRefractionSharpen);
    post.prismSet = ParamInteger(params, ParamPrismRainbowUserSet);
    post.antiAliasingSet = ParamInteger(params, ParamAntiAliasingUserSet);
    post.sharpenSet = ParamInteger(params, ParamRefractionSharpenUserSet);
    // The three hidden copies are checked in as soon as they are read. The long list further down
    // names them again, so they are checked out a second time with the rest.
    for (ParamIndex i : {ParamPrismRainbowLegacy, ParamAntiAliasingLegacy, ParamRefractionSharpenLegacy})
        CheckoutTimed(&params, i, prof);
    post.legacyPrism = ParamNumber(params, ParamPrismRainbowLegacy);
    post.legacyAntiAliasing = ParamInteger(params, ParamAntiAliasingLegacy);
    post.legacySharpen = ParamNumber(params, ParamRefractionSharpenLegacy);
    for (ParamIndex i : {ParamPrismRainbowLegacy, ParamAntiAliasingLegacy, ParamRefractionSharpenLegacy})
        CheckinParamSlot(&params, i);
    // The chosen values go back to PrepareFrame, which takes the antialiasing for the supersample
    // factor and hands the whole set to FillParamFields. Code that needs a Post FX value should
    // use these and not the raw parameters, which may be the copy not in force.
    const PostFxValues postFx = ChoosePostFx(post);
    MarkSmartRender(prof, kMarkPostFxChosen);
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
        CheckoutTimed(&params, i, prof);
    return postFx;
}

void CheckOutBumpLayer(SmartFrame* f) {
    const ParamCheckoutSet& params = *f->held.params;
    // The parameter is tested for 3 here, while the steps that use the settings test rs.bumpMode
    // for 2. In other modes no layer is checked out.
    if (ParamInteger(params, ParamBumpMap) != 3) return;
    const int32_t bumpId = CachedLayerParamId(f->in_data, ParamBumpLayer);
    PF_Err bumpErr = PF_Err_NONE;
    // The error stays local, so a failed bump checkout does not set the frame's error here.
    // FillSettings deals with a bump world that is still null by giving it format 4.
    CheckoutLayerGuarded(f->in_data, f->extra, ParamBumpLayer, LayerEligible(f->in_data, params, ParamBumpLayer, bumpId),
                         &f->bumpWorld, &bumpErr, f->held.layers);
}

// The glass bounds that pre-render found place the lens; a glass this
// command built has bounds of its own.
void FillLensBox(SmartFrame* f) {
    RenderSettings& rs = f->rs;
    const PreRenderData* prd = f->prd;
    rs.glassWorld = f->glass;
    // The box is written as a whole or left untouched, so lensBoxValid has to be tested before the
    // four sides are used.
    if (prd != nullptr && prd->shapeRectValid != 0 && !f->usedSelfShape) {
        rs.lensBoxValid = 1;
        rs.lensBoxLeft = prd->shapeRect.left;
        rs.lensBoxTop = prd->shapeRect.top;
        rs.lensBoxRight = prd->shapeRect.right;
        rs.lensBoxBottom = prd->shapeRect.bottom;
    }
    if (f->prof)
        ProfLogf("SR enter isAdj=%d prd=%d valid=%ld glass=%dx%d out=%dx%d inW=%d inH=%d", f->isAdj,
                 prd != nullptr ? 1 : 0, prd != nullptr ? long{prd->shapeRectValid} : 0L,
                 static_cast<int>(f->glass->width), static_cast<int>(f->glass->height),
                 static_cast<int>(f->output->width), static_cast<int>(f->output->height),
                 static_cast<int>(f->in_data->width), static_cast<int>(f->in_data->height));
}

// Where the host returned less than pre-render asked for, away from the
// layer's border, the glass world ends at the layer's own bounds: the field
// builders must not continue the shape past those sides.
void SetEdgeSuppression(const SmartFrame& f) {
    ThreadScratch& ts = CurrentThreadScratch();
    const PF_InData* in_data = f.in_data;
    const PreRenderData* prd = f.prd;
    // The scratch belongs to the thread and outlives the frame. Without this reset, a frame that
    // takes neither branch below would keep the bits of the frame the thread rendered before.
    ts.edgeSuppress = 0;
    const int32_t w = DownsampledLayerSize(in_data->width, in_data->downsample_x);
    const int32_t h = DownsampledLayerSize(in_data->height, in_data->downsample_y);
    // An adjustment layer compares what was requested and returned for the glass shape. The other
    // branch does the same for the layer's own input, where inputMaxRect serves both as the result
    // and as the bounds.
    if (prd != nullptr && f.isAdj == 1 && prd->shapeRectValid != 0) {
        ts.edgeSuppress = EdgeSuppressBits(prd->shapeReqRect, prd->shapeResRect, prd->shapeRect, w, h);
        if (f.prof)
            ProfLogf("cutVetoAdj m=%ld req=%ld,%ld,%ld,%ld res=%ld,%ld,%ld,%ld out=%ld,%ld,%ld,%ld comp=%ldx%ld",
                     long{ts.edgeSuppress}, long{prd->shapeReqRect.left}, long{prd->shapeReqRect.top},
                     long{prd->shapeReqRect.right}, long{prd->shapeReqRect.bottom}, long{prd->shapeResRect.left},
                     long{prd->shapeResRect.top}, long{prd->shapeResRect.right}, long{prd->shapeResRect.bottom},
                     long{prd->shapeRect.left}, long{prd->shapeRect.top}, long{prd->shapeRect.right},
                     long{prd->shapeRect.bottom}, long{w}, long{h});
    } else if (prd != nullptr && f.isAdj == 0 && prd->inputMaxRectValid != 0) {
        ts.edgeSuppress = EdgeSuppressBits(prd->requestRect, prd->inputMaxRect, prd->inputMaxRect, w, h);
        if (f.prof)
            ProfLogf("cutVeto m=%ld req=%ld,%ld,%ld,%ld res=%ld,%ld,%ld,%ld lyr=%ldx%ld", long{ts.edgeSuppress},
                     long{prd->requestRect.left}, long{prd->requestRect.top}, long{prd->requestRect.right},
                     long{prd->requestRect.bottom}, long{prd->inputMaxRect.left}, long{prd->inputMaxRect.top},
                     long{prd->inputMaxRect.right}, long{prd->inputMaxRect.bottom}, long{w}, long{h});
    }
}

// The parameter fields, and the fields that need the host's frame as well.
void FillSettings(SmartFrame* f, const PostFxValues& postFx) {
    RenderSettings& rs = f->rs;
    PF_InData* in_data = f->in_data;
    // The zeros are starting values: the glass format is set by ReadGlassFormat after the frame is
    // placed, and the bump format further down here.
    rs.glassFormat = 0;
    rs.backgroundFormat = 0;
    rs.envFormat = 0;
    rs.bumpFormat = 0;
    rs.maskMeasure = 0;
    rs.backgroundWorld = f->sampleFrom;
    rs.envWorld = f->envWorld;
    FillParamFields(*f->held.params, postFx, &rs);
    MarkSmartRender(f->prof, kMarkParamsFilled);
    // Cleared first because the call below is skipped without an environment layer. An environment
    // that is also the background is passed as the same layer and keeps offset 0.
    rs.envLayerOffsetX = 0;
    rs.envLayerOffsetY = 0;
    if (f->hasEnv) EnvMapLayerOffset(in_data, f->envIsBg, &rs.envLayerOffsetX, &rs.envLayerOffsetY);

    // Bump format 0 means that the mode is not 2, while 4 means that the mode asks for a layer but
    // none was obtained or its format is not supported.
    rs.bumpWorld = rs.bumpMode == 2 ? f->bumpWorld : nullptr;
    rs.bumpFormat =
        rs.bumpMode == 2 ? (f->bumpWorld != nullptr ? WorldPixelClass(in_data, f->out_data, f->bumpWorld) : 4) : 0;
    rs.traceOn = f->prof ? 1 : 0;
    rs.currentTime = in_data->current_time;
    rs.layerRotation = GetGlassRotationCached(in_data);
    rs.minHalf = 0;
    rs.hostLowQuality = in_data->quality != PF_Quality_LO ? 0 : 1;
    rs.pxs = RatioValue(in_data->downsample_x);
    const double pys = RatioValue(in_data->downsample_y);
    // The studio map moves against the layer by its position, or by the
    // locked position while the world is locked.
    if (rs.studioParallax > 0.001) {
        // At a parallax of 0.001 or less this is skipped, since ComputeEnvironmentPan scales the
        // position term by 0.9 times the parallax and little would be left of it. An unlocked
        // layer whose offset cannot be read counts as unmoved.
        double ox = 0, oy = 0;
        if (rs.worldLock != 0) {
            ox = rs.worldLockX;
            oy = rs.worldLockY;
        } else if (!GetOwnLayerOffset(in_data, &ox, &oy)) {
            ox = oy = 0;
        }
        // Brings the offset to the pixels of the downsampled frame, each axis by its own ratio:
        // 200 at half resolution becomes 100. ComputeEnvironmentPan compares this scaled value
        // with its limit of 12.
        rs.layerPosOffsetX = ox * rs.pxs;
        rs.layerPosOffsetY = oy * pys;
    }
}

// The glass, output and background in one another's frames. A glass shape
// layer the GPU warps on the device takes the input's size.
void PlaceFrame(SmartFrame* f) {
    RenderSettings& rs = f->rs;
    PF_InData* in_data = f->in_data;
    // PlacedGlass may differ from f->glass when the GPU is to warp the shape layer. The sizes and
    // frames here must describe the glass as it will lie after that warp.
    const PF_EffectWorld* placed = PlacedGlass(*f);
    rs.glassWidth = placed->width;
    rs.glassHeight = placed->height;
    rs.outputWidth = f->output->width;
    rs.outputHeight = f->output->height;
    rs.bgMapOn = 0;
    MarkSmartRender(f->prof, kMarkFramesStarted);
    const bool bgPresent = f->hasBG && f->bgWorld != nullptr;
    // These three calls depend on their order. The fit needs the output's origin and size in the
    // settings, and the pan needs the pad and the layer size that the fit writes.
    SetupGlassFrames(in_data, placed, f->output, f->sampleFrom, &rs, bgPresent);
    FitEnvironmentToOutput(in_data, &rs);
    ComputeEnvironmentPan(&rs);
    rs.bgScale = 0;
    if (bgPresent) MapBackgroundLayer(in_data, f->bgWorld, f->output, &rs);
    // With a glass offset of 10, a bump origin of -30 and an output origin of -20, the bump offset
    // is 10 + 30 - 20 = 20. WarpBumpLayer works it out again, as the warped world can have another
    // origin.
    if (rs.bumpWorld != nullptr) {
        rs.bumpOffsetX = static_cast<double>(rs.glassOffsetX - rs.bumpWorld->origin_x + rs.outputOriginX);
        rs.bumpOffsetY = static_cast<double>(rs.glassOffsetY - rs.bumpWorld->origin_y + rs.outputOriginY);
    }
    MarkSmartRender(f->prof, kMarkFramesDone);
}

// A world this command built is not the host's: its format is asked of the
// host world that stands for it, and a world resampled into a thread cache
// carries its own.
void ReadGlassFormat(SmartFrame* f) {
    const PF_WorldSuite2* worlds = f->held.suites->Get<PF_WorldSuite2>();
    PF_PixelFormat hostFormat = PF_PixelFormat_INVALID;
    const PF_EffectWorld* asked = f->usedSelfShape ? f->formatStandIn : f->glass;
    if (const ThreadWorldCache* mappedGlass = ThreadCacheOfWorld(asked))
        hostFormat = PixelFormatOfCode(mappedGlass->format);
    else if (asked != nullptr && worlds->PF_GetPixelFormat(asked, &hostFormat) != PF_Err_NONE)
        hostFormat = PF_PixelFormat_INVALID;
    // RunFrameRoad compares this host format with the GPU format to pick the road, so it is kept
    // as well as the code derived from it for the settings.
    f->hostFormat = hostFormat;
    f->rs.glassFormat = GlassFormatCode(hostFormat, f->usedSelfShape, f->builtCode);
}

// The bump layer resampled onto the glass's grid, so that the shading reads
// it pixel for pixel; a layer that cannot be warped is read as it is.
void WarpBumpLayer(SmartFrame* f) {
    RenderSettings& rs = f->rs;
    if (rs.bumpWorld == nullptr || rs.bumpMode != 2) return;
    PF_InData* in_data = f->in_data;
    const int32_t code = WorldPixelClass(in_data, f->out_data, rs.bumpWorld);
    PF_EffectWorld* warped = nullptr;
    // The tests run from left to right, so an unsupported format never reaches the warp. A warp
    // that reports success but gives no world counts as failed.
    const bool remapped = code != kPixelUnsupported &&
                          WarpLayerToOutput(in_data, rs.bumpWorld, code, f->glass, f->output, &warped) &&
                          warped != nullptr;
    if (remapped) {
        // The world is swapped before its format and origin are read, so that both describe the
        // pixels the shading will use. f->bumpWorld still points to the layer as checked out.
        rs.bumpWorld = warped;
        rs.bumpFormat = WorldPixelClass(in_data, f->out_data, warped);
    }
    rs.bumpOffsetX = static_cast<double>(rs.glassOffsetX - rs.bumpWorld->origin_x + rs.outputOriginX);
    rs.bumpOffsetY = static_cast<double>(rs.glassOffsetY - rs.bumpWorld->origin_y + rs.outputOriginY);
    if (f->prof)
        ProfLogf("BUMP977 src=%s fmt=%ld remapped=%d active=%d w=%ld h=%ld", remapped ? "warp" : "layer",
                 long{rs.bumpFormat}, remapped ? 1 : 0, 1, long{rs.bumpWorld->width}, long{rs.bumpWorld->height});
}

}  // namespace

void PrepareFrame(SmartFrame* f) {
    RenderSettings& rs = f->rs;
    PF_InData* in_data = f->in_data;
    const PostFxValues postFx = CheckOutShadingParams(f);

    // The field builders read the low-quality flag of their thread.
    const bool high = in_data->quality != PF_Quality_LO;
    // ParamQuality is in the long list of CheckOutShadingParams, so this cannot move above that
    // call.
    rs.qualityFactor = QualitySampleScale(ParamInteger(*f->held.params, ParamQuality), in_data);
    // A factor of 0.33 sets the flag and 0.34 does not. It is written for each frame, so a
    // low-quality frame does not leave it set for the next one on this thread.
    CurrentThreadScratch().lowQuality = rs.qualityFactor < 0.34 ? 1 : 0;
    rs.supersample = SupersampleFactor(postFx.antiAliasing, high, rs.qualityFactor);
    FillWorldLock(in_data, *f->held.params, &rs);
    // Must come before FillSettings, which copies the bump world into the settings and reads its
    // format.
    CheckOutBumpLayer(f);

    FillLensBox(f);
    MarkSmartRender(f->prof, kMarkFillStarted);
    SetEdgeSuppression(*f);
    FillSettings(f, postFx);
    PlaceFrame(f);
    ReadGlassFormat(f);
    // Comes after PlaceFrame because it needs the glass offset and output origin found there.
    WarpBumpLayer(f);
    // Set last, so it holds whatever the earlier steps put into the field.
    rs.causticsMode = 5;
}

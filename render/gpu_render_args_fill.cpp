/*
 * Turns the render settings and the device pointers of a frame into the flat argument block the
 * GPU kernels read. FillGpuRenderArgs clears the block, binds the images, converts the settings to
 * float, adds the tuning values, and finishes with ScaleGpuRenderArgs at a factor of 1.
 * ScaleGpuRenderArgs holds what depends on the supersampling factor n, and can be run again with
 * another n on a block already filled. The field members get only an empty default here; the field
 * stage replaces them once it has a field.
 */
#include "render/gpu_render_args_fill.h"

#include <algorithm>
#include <cstring>

#include "common/map_offset_fixed.h"
#include "fields/field_params.h"
#include "fields/shape_field_builder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

float F(double v) { return static_cast<float>(v); }
// A NaN comes out as 0, because std::max keeps its first argument when the comparison fails;
// swapping the arguments would let it through.
float Clamp01(double v) { return F(std::min(1.0, std::max(0.0, v))); }

// The fixed values after the blur radius. They depend only on the edge
// roundness settings: a Custom roundness sets the first and scales one.
void FillTuning(const RenderSettings& rs, GpuRenderArgs* a) {
    const bool custom = rs.edgeRoundnessMode == 2;
    // Outside Custom mode the roundness slider has no effect here and the scale stays 1.
    const double scale = custom ? std::min(1.0, std::max(0.0, rs.roundness / 100.0)) : 1.0;
    // Custom roundness of 50 gives 125 and 100 gives 150; at 0.5 or less, or in another mode, the
    // value is 0. Unlike scale, it has no upper clamp.
    a->customRoundness = custom && rs.roundness > 0.5 ? F(rs.roundness * 0.5 + 100.0) : 0.0f;
    a->c224 = 0;
    // These three come straight from the settings, as c151 does further down, whatever the
    // roundness mode.
    a->fineDetailAmount = F(rs.fineDetailAmount);
    a->fineDetailSize = F(rs.fineDetailSize);
    a->fineDetailRoundness = F(rs.fineDetailRoundness);
    a->c230 = 0, a->c231 = 1, a->c232 = 1;
    a->c238 = 0.01f;
    a->c239 = 0, a->c240 = 0;
    a->c241 = 8;
    a->c242 = 0, a->c243 = 0;
    a->c244 = 0.92f;
    a->c245 = 0, a->c246 = 0;
    a->c247 = 1, a->c248 = 1, a->c249 = 1;
    a->c250 = -1;
    a->c251 = 0.8f, a->c252 = 0.9f, a->c253 = 0.15f;
    a->c254 = 0, a->c255 = 1;
    a->c256 = 0;
    a->c257 = 400, a->c258 = 0.15f;
    a->c259 = 0, a->c260 = 1, a->c261 = 0;
    // c262 and c263 are never written.
    a->c264 = 0, a->c265 = 3;
    a->c233 = 0, a->c234 = 0, a->c235 = 0, a->c236 = 0;
    a->c237 = 0;
    // 0.9 outside Custom mode; a Custom roundness of 50 gives 0.45, and 0 gives 0.
    a->edgeRoundness = F(0.9 * scale);
    a->c226 = 0;
    a->c151 = static_cast<float>(rs.reservedFlag2);
    a->c152 = 1, a->c153 = 0.65f, a->c154 = 0, a->c155 = 1, a->c156 = 0, a->c157 = 0;
    a->c158 = 3, a->c159 = 0, a->c160 = 1, a->c161 = 0;
    a->c162 = 1, a->c163 = 0.05f, a->c164 = 0, a->c165 = 4;
    a->c166 = 1, a->c167 = 0, a->c168 = 0.7f;
    a->c169 = 0;
    a->c170 = 0;
    a->c171 = 1, a->c172 = 1, a->c173 = 1;
    a->c174 = 0;
    a->c175 = 1;
    a->c176 = 0;
    a->c177 = 0;
    a->c178 = 0, a->c179 = 0;
    a->c180 = 0.15f;
    a->c181 = 0, a->c182 = 0;
    a->c184 = 1;
    a->c185 = 0.06f;
    a->localDepthCell = 0;
}

}  // namespace

// Each value is computed from rs, not from what the block already holds, so repeated calls do not
// compound. Pointers, pitches, the field size and fieldBlurRadius are left alone: a caller that
// passes n above 1 has to bring those in line with the enlarged glass and output itself.
void ScaleGpuRenderArgs(const RenderSettings& rs, int32_t n, GpuRenderArgs* a) {
    if (n < 1) n = 1;
    const double nd = n;
    a->outW = rs.outputWidth * n;
    a->outH = rs.outputHeight * n;
    a->glassOffsetX = rs.glassOffsetX * n;
    a->glassOffsetY = rs.glassOffsetY * n;
    a->glassW = rs.glassWidth * n;
    a->glassH = rs.glassHeight * n;
    // The field stage adds the same grid shift when it replaces the centre with the measured one,
    // so a change here has to be made there too, or the shape jumps between frames with and
    // without an analysis.
    a->shapeCx = F(rs.shapeCx * nd + SampleGridCentreShift(nd * PixelScale(rs)));
    a->shapeCy = F(rs.shapeCy * nd + SampleGridCentreShift(nd * PixelScale(rs)));
    a->halfW = F(rs.halfW * nd);
    a->halfH = F(rs.halfH * nd);
    a->pixelScale = F(rs.pxs * nd);
    a->superInv = F(1.0 / nd);

    // The kernels take a point to the background as the processor does: the
    // point times the background scale, then through the mapping (an affine
    // map, or a plain offset). The finer grid divides one of the two by n:
    // the affine map's linear terms where it is on, else the scale; both
    // would sample the background n times too close.
    double bgScale = 1.0;
    // The background's own scale wins, then the world lock's if that is on and above 0.01, else 1.
    // With rs.bgScale 0 and a world lock scale of 0.5, bgScale is 0.5.
    if (rs.bgScale > 1e-6)
        bgScale = rs.bgScale;
    else if (rs.worldLock != 0 && rs.worldLockScale > 0.01)
        bgScale = rs.worldLockScale;
    const bool affine = rs.bgMapOn != 0;
    // With bgScale 1.5 and n 2, a plain offset gets 0.75 here, while an affine map keeps 1.5 and
    // has its linear terms halved below.
    a->worldLockScale = F(affine ? bgScale : bgScale / nd);
    // This passes on the raw setting, which may be 0; the scale resolved by the fallbacks above
    // travels in worldLockScale.
    a->bgScale = F(affine ? rs.bgScale : rs.bgScale / nd);
    a->bgAffine1 = F(rs.bgAffine[0] / nd);
    a->bgAffine2 = F(rs.bgAffine[1] / nd);
    a->bgAffine3 = F(rs.bgAffine[2] / nd);
    a->bgAffine4 = F(rs.bgAffine[3] / nd);
    // The translation is already in background pixels, so it is not divided by n.
    a->bgAffine5 = F(rs.bgAffine[4]);
    a->bgAffine6 = F(rs.bgAffine[5]);
    a->bgOffsetX = F(rs.bgOffsetX);
    a->bgOffsetY = F(rs.bgOffsetY);
    if (n > 1) {
        // Sample i of a pixel's n lies at (i + 0.5) / n - 0.5 of the frame's
        // pixels from the pixel's own point, so that the n x n samples
        // average to the point the processor shades; sample n x alone would
        // lie at x and shift the frame's picture of the background by
        // (n - 1) / 2n of a pixel.
        const double h = 0.5 / nd - 0.5;
        // For n = 2, h is -0.25, which puts the two samples of pixel x at x - 0.25 and x + 0.25.
        // The shift is in frame pixels, so it goes through the background scale and the undivided
        // linear terms before it joins the translation.
        if (affine) {
            a->bgAffine5 = F(rs.bgAffine[4] + bgScale * (rs.bgAffine[0] + rs.bgAffine[1]) * h);
            a->bgAffine6 = F(rs.bgAffine[5] + bgScale * (rs.bgAffine[2] + rs.bgAffine[3]) * h);
        } else {
            // With bgScale 1.5 and n 2, each offset drops by 0.375.
            a->bgOffsetX = F(rs.bgOffsetX + bgScale * h);
            a->bgOffsetY = F(rs.bgOffsetY + bgScale * h);
        }
    }

    // Widths in pixels follow the block's downsample value (already times
    // n); softness and distances the layer's downsample times n.
    const double d = a->pixelScale > 1e-4f ? static_cast<double>(a->pixelScale) : 1.0;
    // The two factors agree for an ordinary pxs: 0.5 at n 2 makes both 1. They part when pxs is 0,
    // where d falls back to 1 but pn to n.
    const double pn = (rs.pxs > 1e-4 ? rs.pxs : 1.0) * nd;
    a->outlineWidth = F(rs.outlineWidth * d);
    a->outlineSoftness = F(rs.outlineSoftness * pn);
    a->outline2Width = F(rs.outline2[0] * d);
    a->outline2Softness = F(rs.outline2[2] * pn);
    a->edgeRefractionWidth = F(rs.edgeRefractionWidth * d);
    a->reservedZero3 = F(rs.reservedZero[2] * pn);
    a->backdropDistance = F(rs.backdropDistance * pn);
}

void FillGpuRenderArgs(const RenderSettings& rs, const GpuArgsDevice& dev, GpuRenderArgs* a) {
    // Whatever the block held is lost, and members not assigned below, such as fieldOnGpu and
    // mask, start at zero.
    std::memset(a, 0, sizeof(*a));
    const bool bgOnGpu = dev.background != 0;
    const bool envOnGpu = dev.environment != 0;
    // Needs the bump world in the settings as well as its device copy; either one alone counts as
    // no bump.
    const bool bumpOnGpu = rs.bumpWorld != nullptr && dev.bump != 0;

    a->glass = dev.glass;
    // A missing image borrows the glass pointer but gets zero size and pitch, so a non-zero
    // pointer does not mean the image exists; hasBackground, hasEnvironment and hasBump tell that.
    a->background = bgOnGpu ? dev.background : dev.glass;
    a->environment = envOnGpu ? dev.environment : dev.glass;
    a->output = dev.output;
    a->glassPitch = dev.glassPitch;
    a->bgPitch = bgOnGpu ? dev.backgroundPitch : 0;
    a->envPitch = envOnGpu ? dev.environmentPitch : 0;
    a->outPitch = dev.outputPitch;
    a->bgW = bgOnGpu ? dev.backgroundW : 0;
    a->bgH = bgOnGpu ? dev.backgroundH : 0;
    a->envW = envOnGpu ? dev.environmentW : 0;
    a->envH = envOnGpu ? dev.environmentH : 0;

    a->refractionIndex = F(rs.refractionIndex);
    a->thickness = F(rs.thickness);
    a->smoothness = F(rs.smoothness);
    a->envReflection = F(rs.envReflection);
    a->reflectionBlur = F(rs.reflectionBlur);
    a->specular = F(rs.specular);
    a->specularBlur = F(rs.specularBlur / 100.0);
    a->chromaticAberration = F(rs.chromaticAberration);
    a->roughness = F(rs.roughness);
    // Converted to radians, so 90 becomes about 1.571; envRotationDeg below stays in degrees, and
    // layerRotation is passed on unconverted because it is in radians already.
    a->lightAngle = F(rs.lightAngleDeg * kPi / 180.0);
    a->dropShadow = F(rs.dropShadow);
    a->shadowSpread = F(rs.shadowSpread);
    a->glassTint = F(rs.glassTint);
    a->shadowDistance = F(rs.shadowDistance);
    a->causticsIntensity = F(rs.causticsIntensity);
    a->causticsSize = F(rs.causticsSize);
    a->innerShadow = F(rs.innerShadow);
    a->innerShadowSpread = F(rs.innerShadowSpread);
    a->fresnelIntensity = F(rs.fresnelIntensity);
    a->fresnelBlur = F(rs.fresnelBlur);
    a->envRotationDeg = F(rs.envRotationDeg);
    a->hasBackground = bgOnGpu ? 1 : 0;
    a->hasEnvironment = envOnGpu ? 1 : 0;
    a->marble = rs.marble;

    a->bump = bumpOnGpu ? dev.bump : dev.glass;
    a->bumpMode = rs.bumpMode;
    a->bumpStrength = F(rs.bumpStrength);
    a->bumpOffsetX = F(rs.bumpOffsetX);
    a->bumpOffsetY = F(rs.bumpOffsetY);
    a->bumpW = bumpOnGpu ? dev.bumpW : 0;
    a->bumpH = bumpOnGpu ? dev.bumpH : 0;
    a->bumpPitch = bumpOnGpu ? dev.bumpPitch : 0;
    // The flag is set in bump mode 2 only, though the bump's pointer and size are filled in for
    // any mode.
    a->hasBump = rs.bumpMode == 2 && bumpOnGpu ? 1 : 0;
    a->distortMode = rs.distortMode;
    a->flipX = rs.flipX;
    a->flipY = rs.flipY;

    // The empty field: no host plane, with the glass's size. A frame whose analysis fails renders
    // with this.
    a->hostField = nullptr;
    a->fieldW = rs.glassWidth;
    a->fieldH = rs.glassHeight;
    a->inflate = 0;
    a->clarity = F(rs.clarity);
    a->edgeDarkness = F(rs.edgeDarkness);
    a->prism = F(rs.prism);
    a->reservedFlag = rs.reservedFlag;
    a->glassBlur = F(rs.glassBlur);
    a->refractionSmoothing = F(rs.refractionSmoothing);

    a->studioPanU = F(rs.studioPanU);
    a->studioPanV = F(rs.studioPanV);
    // The cut padding is taken off unless envFlat is 1: an offset of 30 with a padding of 8 gives
    // 22, or 30 when flat.
    a->envOffsetX = F(rs.envFlat == 1 ? rs.envOffsetX : rs.envOffsetX - rs.cutPad);
    a->envOffsetY = F(rs.envFlat == 1 ? rs.envOffsetY : rs.envOffsetY - rs.cutPad);
    a->cutPad = F(rs.cutPad);
    a->outputOriginX = rs.outputOriginX;
    a->outputOriginY = rs.outputOriginY;
    a->envLayerOffsetXFixed = MapOffsetToFixed(rs.envLayerOffsetX);
    a->envLayerOffsetYFixed = MapOffsetToFixed(rs.envLayerOffsetY);
    a->qualityFactor = F(rs.qualityFactor);
    a->envFlat = rs.envFlat;
    a->envSize = F(rs.envSize);
    a->studioContrast = F(rs.studioContrast);
    a->studioBrightness = F(rs.studioBrightness);
    a->studioVariation = F(rs.studioVariation);
    a->studioBlur = F(rs.studioBlur);
    a->fresnelWidth = F(rs.fresnelWidth);
    a->facetRandom = F(rs.facetRandom);
    a->specularColorR = F(rs.specularColor[0]);
    a->specularColorG = F(rs.specularColor[1]);
    a->specularColorB = F(rs.specularColor[2]);
    a->shadowColorR = F(rs.shadowColor[0]);
    a->shadowColorG = F(rs.shadowColor[1]);
    a->shadowColorB = F(rs.shadowColor[2]);
    a->causticsColorR = F(rs.causticsColor[0]);
    a->causticsColorG = F(rs.causticsColor[1]);
    a->causticsColorB = F(rs.causticsColor[2]);
    a->bumpScale = F(rs.bumpScale);
    a->bumpEvolution = F(rs.bumpEvolution);
    a->facetSize = F(rs.facetSize);
    a->facetSeed = F(rs.facetSeed);
    a->studioOff = rs.studioOff;
    a->hostLowQuality = rs.hostLowQuality;
    a->studioRefl = F(rs.studioRefl);
    a->innerLight = F(rs.innerLight);
    a->facetEdge = F(rs.facetEdge);
    a->rimWrap = F(rs.rimWrap);
    a->innerLightColorR = F(rs.innerLightColor[0]);
    a->innerLightColorG = F(rs.innerLightColor[1]);
    a->innerLightColorB = F(rs.innerLightColor[2]);
    a->bgMapOn = rs.bgMapOn;
    a->causticsMode = rs.causticsMode;
    a->specularColorMode = rs.specularColorMode;
    a->layerRotation = F(rs.layerRotation);
    a->refractionSharpen = F(rs.refractionSharpen);

    a->outlineColorR = F(rs.outlineColor[0]);
    a->outlineColorG = F(rs.outlineColor[1]);
    a->outlineColorB = F(rs.outlineColor[2]);
    a->outlineOpacity = F(rs.outlineOpacity);
    a->outlineScene = F(rs.outlineScene);
    a->outlineLight = F(rs.outlineLight);
    a->outlineLightSin = F(rs.outlineLightSin);
    a->outlineLightNegCos = F(rs.outlineLightNegCos);
    // Only the opacity of outline2 is set here; its width and softness are pixel lengths and are
    // set in ScaleGpuRenderArgs.
    a->outline2Opacity = F(rs.outline2[1]);
    a->outlineFlags = rs.outlineFlags;
    // Limited to 0 to 4, so 5.5 becomes 4, while the two values after it are limited to 0 to 1.
    a->edgeRefractionIntensity = F(std::min(4.0, std::max(0.0, rs.edgeRefractionIntensity)));
    a->polishedEdge = Clamp01(rs.polishedEdge);
    a->edgeRefractionBlur = Clamp01(rs.edgeRefractionBlur);
    a->reservedZero2 = F(rs.reservedZero[1]);
    a->curvedEdgeRefraction = F(rs.curvedEdgeRefraction);
    a->edgeRoundnessMode = rs.edgeRoundnessMode;
    a->roundness = F(rs.roundness / 100.0);
    // The radius for the unsupersampled frame, from the half size in the settings; the field stage
    // overwrites it with one based on the analysed shape and multiplied by n.
    a->fieldBlurRadius = F(FieldBlurRadiusAt(rs.smoothness, EffectiveMinHalf(rs), PixelScale(rs)));
    FillTuning(rs, a);

    ScaleGpuRenderArgs(rs, 1, a);
}

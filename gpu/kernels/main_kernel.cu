// The main glass kernel: one thread per output pixel, in 16 x 16 groups. It
// unpacks its parameters into the settings record of the processor road, with
// the glass, background, environment and bump images as world records of the
// GPU frames' float4 B G R A layout, and runs the very pixel function the
// processor's host iteration runs (the liquid family for Liquid Glass, the
// local-lens family for every other mode). Each pixel is shaded on its own, as
// on the processor: no value is exchanged with neighbouring threads.
#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "fields/dome_inflate.h"
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_worlds.h"
#include "resources/studio_maps.h"
#include "shading/liquid_pixel.h"
#include "shading/local_lens_kernel.h"
#include "shading/pixel_access.h"

#if defined(__CUDACC__)
// Without relocatable device code a kernel calls only device code of its own
// translation unit: nvcc compiles the shading stages here. The processor forms
// link the same sources.
#include "shading/stage_sources.inc"
#endif

namespace {

VOREL_HOST_DEVICE double PerPixelScale(double scaled, double pixelScale) {
    return pixelScale > 0.0001 ? scaled / pixelScale : scaled;
}

}  // namespace

// The kernel reads what the processor shading reads. The planes the processor
// has no counterpart for (alpha mip, gradient normals, shadow plane, lens
// grid, local depth, pre-blurred background, the baked tables) and the fixed
// values of the block are passed but not read.
#if !defined(__CUDACC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
VOREL_KERNEL(VorelKernelCUDA) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= outW || y >= outH || output == nullptr) return;

    const PF_EffectWorld glassWorld = ImageWorld(glass, glassW, glassH, glassPitch);
    const PF_EffectWorld bgWorld = ImageWorld(background, bgW, bgH, bgPitch);
    const PF_EffectWorld envWorld = ImageWorld(environment, envW, envH, envPitch);
    const PF_EffectWorld bumpWorld = ImageWorld(bump, bumpW, bumpH, bumpPitch);
    const bool withBackground = hasBackground != 0 && bgWorld.data != nullptr;
    const bool withEnvironment = hasEnvironment != 0 && envWorld.data != nullptr;
    const bool withBump = hasBump != 0 && bumpWorld.data != nullptr;
    // Values the launch scales to device pixels come back to the processor's
    // units, in which the stages apply the pixel scale themselves.
    const double px = pixelScale > 0.0001 ? pixelScale : 1.0;
    const double ss = superInv > 0.0f ? 1.0 / superInv : 1.0;

    RenderSettings rs{};
    rs.glassWorld = const_cast<PF_EffectWorld*>(&glassWorld);
    rs.glassFormat = kPixelBgraFloat;
    rs.backgroundWorld = withBackground ? const_cast<PF_EffectWorld*>(&bgWorld) : nullptr;
    rs.backgroundFormat = withBackground ? kPixelBgraFloat : kPixelUnsupported;
    rs.envWorld = withEnvironment ? const_cast<PF_EffectWorld*>(&envWorld) : nullptr;
    rs.envFormat = withEnvironment ? kPixelBgraFloat : kPixelUnsupported;
    rs.bumpWorld = withBump ? const_cast<PF_EffectWorld*>(&bumpWorld) : nullptr;
    rs.bumpFormat = withBump ? kPixelBgraFloat : kPixelUnsupported;

    rs.refractionIndex = refractionIndex;
    rs.thickness = thickness;
    rs.smoothness = smoothness;
    rs.envReflection = envReflection;
    rs.reflectionBlur = reflectionBlur;
    rs.specular = specular;
    rs.specularBlur = 100.0 * static_cast<double>(specularBlur);
    rs.chromaticAberration = chromaticAberration;
    rs.roughness = roughness;
    rs.refractionSmoothing = refractionSmoothing;
    const double angle = lightAngle;
    rs.lightAngleDeg = angle * 180.0 / kPi;
    rs.lightSin = std::sin(angle);
    rs.lightNegCos = -std::cos(angle);
    rs.dropShadow = dropShadow;
    rs.shadowSpread = shadowSpread;
    rs.glassTint = glassTint;
    rs.shadowDistance = shadowDistance;
    rs.causticsIntensity = causticsIntensity;
    rs.causticsSize = causticsSize;
    rs.causticsMode = causticsMode;
    rs.innerShadow = innerShadow;
    rs.innerShadowSpread = innerShadowSpread;
    rs.fresnelIntensity = fresnelIntensity;
    rs.fresnelBlur = fresnelBlur;
    rs.envRotationDeg = envRotationDeg;

    rs.glassWidth = glassW;
    rs.glassHeight = glassH;
    rs.bgOffsetX = bgOffsetX;
    rs.bgOffsetY = bgOffsetY;
    // The launch hands the environment offset with the cut pad already taken
    // off wherever the mapping is not flat.
    rs.envOffsetX = envOffsetX;
    rs.envOffsetY = envOffsetY;
    rs.glassOffsetX = glassOffsetX;
    rs.glassOffsetY = glassOffsetY;
    rs.outputWidth = outW;
    rs.outputHeight = outH;
    rs.shapeCx = shapeCx;
    rs.shapeCy = shapeCy;
    rs.halfW = halfW;
    rs.halfH = halfH;
    // The local lens is the shape's own ellipse, as the processor's field
    // builder sets it from the same centre and half sizes.
    rs.lensCenterX = shapeCx;
    rs.lensCenterY = shapeCy;
    rs.lensHalfW = halfW;
    rs.lensHalfH = halfH;

    rs.bumpMode = bumpMode;
    rs.bumpStrength = bumpStrength;
    rs.bumpScale = bumpScale;
    rs.bumpEvolution = bumpEvolution;
    rs.bumpOffsetX = bumpOffsetX;
    rs.bumpOffsetY = bumpOffsetY;
    rs.marble = marble;
    rs.studioMap =
        studioMap != nullptr && studioW == kStudioMapWidth && studioH == kStudioMapHeight ? studioMap : nullptr;
    rs.studioLight = 2;
    rs.studioOff = studioOff;
    // The launch folds the world lock into its scale (1 when it is off).
    rs.worldLock = 1;
    rs.worldLockScale = worldLockScale;
    rs.studioPanU = studioPanU;
    rs.studioPanV = studioPanV;
    rs.hostLowQuality = hostLowQuality;
    rs.studioRefl = studioRefl;
    rs.innerLight = innerLight;
    rs.facetEdge = facetEdge;
    rs.rimWrap = rimWrap;
    rs.distortMode = distortMode;
    rs.flipX = flipX;
    rs.flipY = flipY;
    rs.clarity = clarity;
    rs.edgeDarkness = edgeDarkness;
    rs.prism = prism;
    rs.reservedFlag = reservedFlag;
    rs.glassBlur = glassBlur;
    rs.polishedEdge = polishedEdge;
    rs.edgeRefractionBlur = edgeRefractionBlur;
    rs.reservedZero[0] = reservedZero1;
    rs.reservedZero[1] = reservedZero2;
    rs.reservedZero[2] = reservedZero3 / (px * ss);
    rs.curvedEdgeRefraction = curvedEdgeRefraction;
    rs.backdropDistance = backdropDistance / (px * ss);
    rs.fineDetailAmount = fineDetailAmount;
    rs.fineDetailSize = fineDetailSize;
    rs.fineDetailRoundness = fineDetailRoundness;
    rs.qualityFactor = qualityFactor;
    rs.supersample = static_cast<int32_t>(ss + 0.5);
    rs.refractionSharpen = refractionSharpen;
    rs.layerRotation = layerRotation;
    rs.maskMeasure = kernelMask & 15;
    rs.envFlat = envFlat;
    rs.envSize = envSize;
    rs.studioContrast = studioContrast;
    rs.studioBrightness = studioBrightness;
    rs.studioVariation = studioVariation;
    rs.studioBlur = studioBlur;
    rs.fresnelWidth = fresnelWidth;
    rs.facetRandom = facetRandom;
    rs.facetSize = facetSize;
    rs.facetSeed = facetSeed;
    rs.specularColor[0] = specularColorR;
    rs.specularColor[1] = specularColorG;
    rs.specularColor[2] = specularColorB;
    rs.specularColorMode = specularColorMode;
    rs.shadowColor[0] = shadowColorR;
    rs.shadowColor[1] = shadowColorG;
    rs.shadowColor[2] = shadowColorB;
    rs.causticsColor[0] = causticsColorR;
    rs.causticsColor[1] = causticsColorG;
    rs.causticsColor[2] = causticsColorB;
    rs.innerLightColor[0] = innerLightColorR;
    rs.innerLightColor[1] = innerLightColorG;
    rs.innerLightColor[2] = innerLightColorB;

    rs.outlineWidth = PerPixelScale(outlineWidth, px);
    rs.outlineColor[0] = outlineColorR;
    rs.outlineColor[1] = outlineColorG;
    rs.outlineColor[2] = outlineColorB;
    rs.outlineOpacity = outlineOpacity;
    rs.outlineScene = outlineScene;
    rs.outlineLight = outlineLight;
    rs.outlineLightSin = outlineLightSin;
    rs.outlineLightNegCos = outlineLightNegCos;
    rs.outlineSoftness = outlineSoftness / (px * ss);
    rs.outline2[0] = PerPixelScale(outline2Width, px);
    rs.outline2[1] = outline2Opacity;
    rs.outline2[2] = outline2Softness / (px * ss);
    rs.outlineFlags = outlineFlags;
    rs.edgeRefractionWidth = PerPixelScale(edgeRefractionWidth, px);
    rs.edgeRefractionIntensity = edgeRefractionIntensity;
    rs.pxs = pixelScale;
    rs.edgeBandBase = 8.0;
    rs.edgeRoundnessMode = edgeRoundnessMode;
    rs.roundness = 100.0 * static_cast<double>(roundness);
    rs.bgMapOn = bgMapOn;
    rs.bgAffine[0] = bgAffine1;
    rs.bgAffine[1] = bgAffine2;
    rs.bgAffine[2] = bgAffine3;
    rs.bgAffine[3] = bgAffine4;
    rs.bgAffine[4] = bgAffine5;
    rs.bgAffine[5] = bgAffine6;

    // The distance field (the dome), its unsmoothed copy and the caustics
    // plane. The block's cached field value is the rotated half extent, not
    // the field's largest distance: that one comes back from the dome inflate
    // the launch made from it.
    const bool withField = dome != nullptr && domeW > 0 && domeH > 0;
    rs.distField = withField ? dome : nullptr;
    rs.fieldWidth = withField ? domeW : 0;
    rs.fieldHeight = withField ? domeH : 0;
    rs.unblurredField = withField ? fieldCopy : nullptr;
    rs.domeInflate = domeInflate;
    rs.maxD = MaxDistanceFromInflate(domeInflate, rs.smoothness);
    const bool withCaustics = caustics != nullptr && causticsW > 0 && causticsH > 0;
    rs.causticsField = withCaustics ? caustics : nullptr;
    rs.causticsFieldW = withCaustics ? causticsW : 0;
    rs.causticsFieldH = withCaustics ? causticsH : 0;
    rs.causticsFieldPad = withCaustics ? causticsPad : 0;

    // The host iteration's input pixel: the glass under the output pixel.
    const int gx = x - glassOffsetX, gy = y - glassOffsetY;
    const bool onGlass = gx >= 0 && gy >= 0 && gx < glassWorld.width && gy < glassWorld.height;
    const Rgb source =
        onGlass ? WorldRGBAt(&glassWorld, kPixelBgraFloat, gx, gy) : Rgb{0.0, 0.0, 0.0};

    RgbA c;
    if (rs.distortMode == 1) {
        LiquidTraceState trace;
        c = ShadeLiquid(rs, x, y, source, trace);
    } else {
        LocalLensTraceState trace;
        c = ShadeLocalLens(rs, x, y, source, trace);
    }
    // Stored as the processor's float writer stores, in B G R A order.
    float4& out = output[static_cast<long long>(y) * outPitch + x];
    out.x = static_cast<float>(Clamp01(c.b));
    out.y = static_cast<float>(Clamp01(c.g));
    out.z = static_cast<float>(Clamp01(c.r));
    out.w = static_cast<float>(Clamp01(c.a));
}
#if !defined(__CUDACC__)
#pragma GCC diagnostic pop
#endif

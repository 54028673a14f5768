// The main glass kernel's parameters as one record, and the settings record
// of the processor road that the kernel unpacks from them: the glass,
// background, environment and bump images become world records of the GPU
// frames' float4 B G R A layout, the planes the launch prepared become the
// record's planes, and every slider value comes back to the double the
// processor computed from it. Each thread of the kernel unpacks its own copy;
// a test unpacks the same parameters to see what the kernel shades with.
#pragma once

#include <cmath>

#include "common/map_offset_fixed.h"
#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "common/settings_angles.h"
#include "common/single_restore.h"
#include "fields/dome_inflate.h"
#include "fields/frost_radius.h"
#include "fields/shadow_extent.h"
#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_worlds.h"
#include "gpu/kernels/main_kernel_params.h"
#include "resources/studio_maps.h"

// The C type of a signature letter.
template <char Letter>
struct MainParamType;
template <>
struct MainParamType<'4'> {
    using type = float4*;
};
template <>
struct MainParamType<'2'> {
    using type = float2*;
};
template <>
struct MainParamType<'B'> {
    using type = unsigned char*;
};
template <>
struct MainParamType<'F'> {
    using type = float*;
};
template <>
struct MainParamType<'i'> {
    using type = int;
};
template <>
struct MainParamType<'f'> {
    using type = float;
};

// The 266 parameters, each under its name, in their order.
struct MainKernelArgs {
#define VOREL_MAIN_ARG_FIELD(position, letter, name, source) typename MainParamType<letter[0]>::type name;
    VOREL_MAIN_KERNEL_PARAMS(VOREL_MAIN_ARG_FIELD)
#undef VOREL_MAIN_ARG_FIELD
};

// The world records the settings point at; they live beside the settings.
struct MainKernelWorlds {
    PF_EffectWorld glass, background, environment, bump;
};

namespace main_kernel_detail {

template <typename T>
VOREL_HOST_DEVICE inline T PerPixelScale(T scaled, T pixelScale) {
    return pixelScale > T(0.0001) ? scaled / pixelScale : scaled;
}

// A slider passed as float(slider * factor) (a width in device pixels).
template <typename T>
VOREL_HOST_DEVICE inline T ScaledSlider(float v, T factor) {
    if (!(factor > T(0))) return v;
    if constexpr (kSinglePrecision<T>) {
        return v / factor;
    } else {
        return DecimalBehind(v, static_cast<double>(v) / factor, [factor](double s) { return s * factor; });
    }
}

// A colour channel passed as float(byte / 255).
template <typename T>
VOREL_HOST_DEVICE inline T ChannelSetting(float v) {
    if constexpr (kSinglePrecision<T>) {
        return v;
    } else {
        return SliderBehind(v, 255.0) / 255.0;
    }
}

}  // namespace main_kernel_detail

// The values of the drop shadow and its dome that the main kernel, the shadow
// plane kernel and the launch (which plans the shadow plane from them) each
// take back from the float parameters in the same way.
struct ShadowKernelValues {
    float thickness, shadowSpread, shadowDistance, lightAngle, qualityFactor, pixelScale;
    float dropShadow, causticsIntensity, smoothness, domeInflate;
    bool withField;
};

// Into a record of either number type. The shadow plane returned is planned
// in double as the processor plans it, which decides whether the processor
// reads a pre-blurred shadow alpha and how wide it is, so a float record's
// kernel takes the same plane: the one place of the unpacking that stays in
// double on the device.
template <typename T>
VOREL_HOST_DEVICE inline ShadowAlphaPlan RestoreShadowSettings(const ShadowKernelValues& k,
                                                               RenderSettingsOf<T>* out) {
    RenderSettingsOf<T>& rs = *out;
    const double thickness = PercentSetting(k.thickness);
    const double smoothness = PercentSetting(k.smoothness);
    const double dropShadow = PercentSetting(k.dropShadow);
    const double shadowSpread = PercentSetting(k.shadowSpread);
    const double causticsIntensity = PercentSetting(k.causticsIntensity);
    // The field's largest distance is a float on both roads; the launch
    // passes the inflate made from it, which gives it back.
    double domeInflate = k.domeInflate;
    const double scale = k.pixelScale > 1e-4f ? static_cast<double>(k.pixelScale) : 1.0;
    double maxD = MaxDistanceFromInflate(k.domeInflate, smoothness, scale);
    if (k.withField) {
        maxD = FloatBehind(k.domeInflate, maxD,
                           [smoothness, scale](double d) { return DomeInflateFor(d, smoothness, scale); });
        domeInflate = DomeInflateFor(maxD, smoothness, scale);
    }
    rs.thickness = static_cast<T>(thickness);
    rs.smoothness = static_cast<T>(smoothness);
    // The launch passes the degrees in radians of the full pi.
    if constexpr (kSinglePrecision<T>) {
        rs.lightAngleDeg = k.lightAngle * (180.0f / 3.14159265358979323846f);
        rs.lightSin = sinf(k.lightAngle);
        rs.lightNegCos = -cosf(k.lightAngle);
    } else {
        rs.lightAngleDeg =
            DecimalBehind(k.lightAngle, static_cast<double>(k.lightAngle) * 180.0 / 3.14159265358979323846,
                          [](double s) { return s * 3.14159265358979323846 / 180.0; });
        const double light = SettingsRadians(rs.lightAngleDeg);
        rs.lightSin = sin(light);
        rs.lightNegCos = -cos(light);
    }
    rs.dropShadow = static_cast<T>(dropShadow);
    rs.shadowSpread = static_cast<T>(shadowSpread);
    rs.shadowDistance = PlainSetting<T>(k.shadowDistance);
    rs.causticsIntensity = static_cast<T>(causticsIntensity);
    rs.qualityFactor = PercentSetting<T>(k.qualityFactor);
    rs.pxs = k.pixelScale;
    rs.domeInflate = static_cast<T>(domeInflate);
    rs.maxD = static_cast<T>(maxD);
    return PlanShadowAlpha(dropShadow, causticsIntensity, shadowSpread, thickness, k.pixelScale, domeInflate);
}

// The shadow plane the launch built for the plan, or none: its pointer and
// size as passed, taken only when they are the plane planned.
template <typename T>
VOREL_HOST_DEVICE inline void TakeShadowAlpha(float* plane, int planeW, int planeH, int pad,
                                              const ShadowAlphaPlan& plan, RenderSettingsOf<T>* out) {
    RenderSettingsOf<T>& rs = *out;
    if (plane == nullptr || !plan.build || pad != plan.pad ||
        static_cast<long long>(planeW) != static_cast<long long>(rs.glassWidth) + 2 * plan.pad ||
        static_cast<long long>(planeH) != static_cast<long long>(rs.glassHeight) + 2 * plan.pad)
        return;
    rs.shadowAlpha = plane;
    rs.shadowAlphaW = planeW;
    rs.shadowAlphaH = planeH;
    rs.shadowAlphaPad = pad;
    rs.shadowAlphaSize = static_cast<T>(plan.extent);
}

// Into a record of either number type: the kernel shades in float, a test
// reads the values in double.
template <typename T>
VOREL_HOST_DEVICE inline void MainKernelSettings(const MainKernelArgs& k, MainKernelWorlds* w,
                                                 RenderSettingsOf<T>* out) {
    using main_kernel_detail::ChannelSetting;
    using main_kernel_detail::PerPixelScale;
    using main_kernel_detail::ScaledSlider;
    RenderSettingsOf<T>& rs = *out;
    rs = RenderSettingsOf<T>{};
    w->glass = ImageWorld(k.glass, k.glassW, k.glassH, k.glassPitch);
    w->background = ImageWorld(k.background, k.bgW, k.bgH, k.bgPitch);
    w->environment = ImageWorld(k.environment, k.envW, k.envH, k.envPitch);
    w->bump = ImageWorld(k.bump, k.bumpW, k.bumpH, k.bumpPitch);
    const bool withBackground = k.hasBackground != 0 && w->background.data != nullptr;
    const bool withEnvironment = k.hasEnvironment != 0 && w->environment.data != nullptr;
    const bool withBump = k.hasBump != 0 && w->bump.data != nullptr;
    // Values the launch scales to device pixels come back to the processor's
    // units, in which the stages apply the pixel scale themselves.
    const T px = k.pixelScale > 0.0001f ? T(k.pixelScale) : T(1);
    const T ss = k.superInv > 0.0f ? T(1) / T(k.superInv) : T(1);

    rs.glassWorld = &w->glass;
    rs.glassFormat = kPixelBgraFloat;
    rs.backgroundWorld = withBackground ? &w->background : nullptr;
    rs.backgroundFormat = withBackground ? kPixelBgraFloat : kPixelUnsupported;
    rs.envWorld = withEnvironment ? &w->environment : nullptr;
    rs.envFormat = withEnvironment ? kPixelBgraFloat : kPixelUnsupported;
    rs.bumpWorld = withBump ? &w->bump : nullptr;
    rs.bumpFormat = withBump ? kPixelBgraFloat : kPixelUnsupported;

    const bool withField = k.dome != nullptr && k.domeW > 0 && k.domeH > 0;
    const ShadowAlphaPlan shadowPlan =
        RestoreShadowSettings(ShadowKernelValues{k.thickness, k.shadowSpread, k.shadowDistance, k.lightAngle,
                                                 k.qualityFactor, k.pixelScale, k.dropShadow,
                                                 k.causticsIntensity, k.smoothness, k.domeInflate, withField},
                              &rs);
    rs.refractionIndex = PlainSetting<T>(k.refractionIndex);
    rs.envReflection = PercentSetting<T>(k.envReflection);
    rs.reflectionBlur = PlainSetting<T>(k.reflectionBlur);
    rs.specular = PlainSetting<T>(k.specular);
    rs.specularBlur = SliderBehind<T>(k.specularBlur, 100.0);
    rs.chromaticAberration = PlainSetting<T>(k.chromaticAberration);
    rs.roughness = PercentSetting<T>(k.roughness);
    rs.refractionSmoothing = PercentSetting<T>(k.refractionSmoothing);
    rs.glassTint = PercentSetting<T>(k.glassTint);
    rs.causticsSize = PlainSetting<T>(k.causticsSize);
    rs.causticsMode = k.causticsMode;
    rs.innerShadow = PercentSetting<T>(k.innerShadow);
    rs.innerShadowSpread = PercentSetting<T>(k.innerShadowSpread);
    rs.fresnelIntensity = PercentSetting<T>(k.fresnelIntensity);
    rs.fresnelBlur = PlainSetting<T>(k.fresnelBlur);
    rs.envRotationDeg = PlainSetting<T>(k.envRotationDeg);

    rs.glassWidth = k.glassW;
    rs.glassHeight = k.glassH;
    rs.bgOffsetX = k.bgOffsetX;
    rs.bgOffsetY = k.bgOffsetY;
    // The launch hands the environment offset (a slider value, with the cut
    // pad in it only where the mapping is flat), and the pad, the output's
    // origin and the environment layer's offset on their own.
    const T envPad = k.envFlat == 1 ? T(0) : T(k.cutPad);
    rs.cutPad = k.cutPad;
    rs.envOffsetX = PlainSetting<T>(k.envOffsetX) + envPad;
    rs.envOffsetY = PlainSetting<T>(k.envOffsetY) + envPad;
    rs.envLayerOffsetX = MapOffsetFromFixed<T>(k.envLayerOffsetXFixed);
    rs.envLayerOffsetY = MapOffsetFromFixed<T>(k.envLayerOffsetYFixed);
    rs.outputOriginX = k.outputOriginX;
    rs.outputOriginY = k.outputOriginY;
    rs.glassOffsetX = k.glassOffsetX;
    rs.glassOffsetY = k.glassOffsetY;
    rs.outputWidth = k.outW;
    rs.outputHeight = k.outH;
    rs.shapeCx = k.shapeCx;
    rs.shapeCy = k.shapeCy;
    rs.halfW = k.halfW;
    rs.halfH = k.halfH;
    // The local lens is the shape's own ellipse, as the processor's field
    // builder sets it from the same centre and half sizes.
    rs.lensCenterX = k.shapeCx;
    rs.lensCenterY = k.shapeCy;
    rs.lensHalfW = k.halfW;
    rs.lensHalfH = k.halfH;
    // The per-shape field the render asked for, or that a Liquid Glass whose
    // half size outgrows the field's reach needs; and the rotated half
    // extent that a rotated layer measures.
    rs.perShape = (k.kernelMask & 0x80) != 0 ? 1 : 0;
    rs.perShapeField = rs.perShape != 0 || ((k.kernelMask & 0x100) != 0 && k.distortMode == 1) ? 1 : 0;
    rs.minHalf = k.layerRotation != 0.0f && k.cachedField > 0.5f ? k.cachedField / ss : T(0);

    rs.bumpMode = k.bumpMode;
    rs.bumpStrength = PercentSetting<T>(k.bumpStrength);
    rs.bumpScale = PlainSetting<T>(k.bumpScale);
    rs.bumpEvolution = PlainSetting<T>(k.bumpEvolution);
    rs.bumpOffsetX = k.bumpOffsetX;
    rs.bumpOffsetY = k.bumpOffsetY;
    rs.marble = k.marble;
    rs.studioMap = k.studioMap != nullptr && k.studioW == kStudioMapWidth && k.studioH == kStudioMapHeight
                       ? k.studioMap
                       : nullptr;
    rs.studioLight = 2;
    rs.studioOff = k.studioOff;
    // The launch folds the world lock into its scale (1 when it is off).
    rs.worldLock = 1;
    rs.worldLockScale = k.worldLockScale;
    rs.studioPanU = k.studioPanU;
    rs.studioPanV = k.studioPanV;
    rs.hostLowQuality = k.hostLowQuality;
    rs.studioRefl = PercentSetting<T>(k.studioRefl);
    rs.innerLight = PercentSetting<T>(k.innerLight);
    rs.facetEdge = PercentSetting<T>(k.facetEdge);
    rs.rimWrap = PercentSetting<T>(k.rimWrap);
    rs.distortMode = k.distortMode;
    rs.flipX = k.flipX;
    rs.flipY = k.flipY;
    rs.clarity = PercentSetting<T>(k.clarity);
    rs.edgeDarkness = PercentSetting<T>(k.edgeDarkness);
    rs.prism = PercentSetting<T>(k.prism);
    rs.reservedFlag = k.reservedFlag;
    rs.glassBlur = PercentSetting<T>(k.glassBlur);
    rs.polishedEdge = PercentSetting<T>(k.polishedEdge);
    rs.edgeRefractionBlur = PercentSetting<T>(k.edgeRefractionBlur);
    rs.reservedZero[0] = T(0);
    rs.reservedZero[1] = k.reservedZero2;
    rs.reservedZero[2] = k.reservedZero3 / px;
    rs.curvedEdgeRefraction = PercentSetting<T>(k.curvedEdgeRefraction);
    rs.backdropDistance = ScaledSlider<T>(k.backdropDistance, px);
    rs.fineDetailAmount = PercentSetting<T>(k.fineDetailAmount);
    rs.fineDetailSize = PlainSetting<T>(k.fineDetailSize);
    rs.fineDetailRoundness = PercentSetting<T>(k.fineDetailRoundness);
    rs.supersample = static_cast<int32_t>(ss + T(0.5));
    rs.refractionSharpen = PercentSetting<T>(k.refractionSharpen);
    rs.layerRotation = k.layerRotation;
    rs.maskMeasure = k.kernelMask & 15;
    rs.envFlat = k.envFlat;
    rs.envSize = PercentSetting<T>(k.envSize);
    rs.studioContrast = PercentSetting<T>(k.studioContrast);
    rs.studioBrightness = PercentSetting<T>(k.studioBrightness);
    rs.studioVariation = PlainSetting<T>(k.studioVariation);
    rs.studioBlur = PercentSetting<T>(k.studioBlur);
    rs.fresnelWidth = PercentSetting<T>(k.fresnelWidth);
    rs.facetRandom = PercentSetting<T>(k.facetRandom);
    rs.facetSize = PercentSetting<T>(k.facetSize);
    rs.facetSeed = PlainSetting<T>(k.facetSeed);
    rs.specularColor[0] = ChannelSetting<T>(k.specularColorR);
    rs.specularColor[1] = ChannelSetting<T>(k.specularColorG);
    rs.specularColor[2] = ChannelSetting<T>(k.specularColorB);
    rs.specularColorMode = k.specularColorMode;
    rs.shadowColor[0] = ChannelSetting<T>(k.shadowColorR);
    rs.shadowColor[1] = ChannelSetting<T>(k.shadowColorG);
    rs.shadowColor[2] = ChannelSetting<T>(k.shadowColorB);
    rs.causticsColor[0] = ChannelSetting<T>(k.causticsColorR);
    rs.causticsColor[1] = ChannelSetting<T>(k.causticsColorG);
    rs.causticsColor[2] = ChannelSetting<T>(k.causticsColorB);
    rs.innerLightColor[0] = ChannelSetting<T>(k.innerLightColorR);
    rs.innerLightColor[1] = ChannelSetting<T>(k.innerLightColorG);
    rs.innerLightColor[2] = ChannelSetting<T>(k.innerLightColorB);

    rs.outlineWidth = ScaledSlider<T>(k.outlineWidth, px);
    rs.outlineColor[0] = ChannelSetting<T>(k.outlineColorR);
    rs.outlineColor[1] = ChannelSetting<T>(k.outlineColorG);
    rs.outlineColor[2] = ChannelSetting<T>(k.outlineColorB);
    rs.outlineOpacity = PercentSetting<T>(k.outlineOpacity);
    rs.outlineScene = PercentSetting<T>(k.outlineScene);
    rs.outlineLight = PercentSetting<T>(k.outlineLight);
    rs.outlineLightSin = k.outlineLightSin;
    rs.outlineLightNegCos = k.outlineLightNegCos;
    rs.outlineSoftness = ScaledSlider<T>(k.outlineSoftness, px);
    rs.outline2[0] = PerPixelScale(T(k.outline2Width), px);
    rs.outline2[1] = k.outline2Opacity;
    rs.outline2[2] = k.outline2Softness / px;
    rs.outlineFlags = k.outlineFlags;
    rs.edgeRefractionWidth = ScaledSlider<T>(k.edgeRefractionWidth, px);
    rs.edgeRefractionIntensity = PercentSetting<T>(k.edgeRefractionIntensity);
    rs.edgeBandBase = T(8);
    rs.layerPixelScale = k.superInv > 0.0f && k.superInv < 1.0f ? T(k.superInv) : T(1);
    rs.edgeRoundnessMode = k.edgeRoundnessMode;
    rs.roundness = SliderBehind<T>(k.roundness, 100.0);
    rs.bgMapOn = k.bgMapOn;
    rs.bgScale = k.bgScale;
    rs.bgAffine[0] = k.bgAffine1;
    rs.bgAffine[1] = k.bgAffine2;
    rs.bgAffine[2] = k.bgAffine3;
    rs.bgAffine[3] = k.bgAffine4;
    rs.bgAffine[4] = k.bgAffine5;
    rs.bgAffine[5] = k.bgAffine6;

    // The background blurred for frost at the pyramid's three strengths, read
    // with the frame's frost radius as on the processor.
    if (withBackground && k.preBlur != nullptr) {
        rs.bgPyramid = reinterpret_cast<float*>(k.preBlur);
        rs.bgPyramidW = k.bgW;
        rs.bgPyramidH = k.bgH;
        rs.bgPyramidLevels = 3;
        rs.bgPyramidRadius = FrostRadius(rs);
    }

    // The distance field (the dome), its unsmoothed copy and the caustics
    // plane.
    rs.distField = withField ? k.dome : nullptr;
    rs.fieldWidth = withField ? k.domeW : 0;
    rs.fieldHeight = withField ? k.domeH : 0;
    rs.unblurredField = withField ? k.fieldCopy : nullptr;
    // The processor's pre-blurred shadow alpha, which the launch builds where
    // the processor would and passes in the slot of the coverage planes; and
    // the drop shadow of each output pixel when the launch drew it ahead
    // (full resolution only: at half resolution its pixels are not the
    // kernel's).
    TakeShadowAlpha(k.shadowAlpha, k.shadowAlphaW, k.shadowAlphaH, k.shadowAlphaPad, shadowPlan, &rs);
    if (k.shadowPlane != nullptr && k.hostLowQuality == 0 && k.shadowPlaneW == k.outW) {
        rs.outsideShadow = k.shadowPlane;
        rs.outsideShadowW = k.outW;
        rs.outsideShadowH = k.outH;
    }
    const bool withCaustics = k.caustics != nullptr && k.causticsW > 0 && k.causticsH > 0;
    rs.causticsField = withCaustics ? k.caustics : nullptr;
    rs.causticsFieldW = withCaustics ? k.causticsW : 0;
    rs.causticsFieldH = withCaustics ? k.causticsH : 0;
    rs.causticsFieldPad = withCaustics ? k.causticsPad : 0;
}

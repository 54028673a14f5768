// The parameter record of the main GPU render: the smart render zero-fills it
// and writes every field once per GPU frame; the launch copies it and passes
// its fields, with what it computes itself, as the main kernel's parameters.
// Each field without a comment is the kernel parameter of its name
// (gpu/kernels/main_kernel_params.h); the commented ones only the launch reads.
// Device images are device pointers; pitches are in pixels.
#pragma once

#include <cstdint>

#include "common/field_handover.h"
#include "gpu/cuda/driver_api.h"

struct GpuRenderArgs {
    CUdeviceptr glass;
    CUdeviceptr background;
    CUdeviceptr environment;
    CUdeviceptr output;
    int32_t glassPitch;
    int32_t bgPitch;
    int32_t envPitch;
    int32_t outPitch;
    int32_t outW;
    int32_t outH;
    int32_t glassOffsetX;
    int32_t glassOffsetY;
    int32_t glassW;
    int32_t glassH;
    int32_t bgW;
    int32_t bgH;
    int32_t envW;
    int32_t envH;
    float refractionIndex;
    float thickness;
    float smoothness;
    float envReflection;
    float reflectionBlur;
    float specular;
    float specularBlur;
    float chromaticAberration;
    float roughness;
    float lightAngle;
    float dropShadow;
    float shadowSpread;
    float glassTint;
    float shadowDistance;
    float causticsIntensity;
    float causticsSize;
    float innerShadow;
    float innerShadowSpread;
    float fresnelIntensity;
    float fresnelBlur;
    float envRotationDeg;
    float bgOffsetX;
    float bgOffsetY;
    int32_t hasBackground;
    int32_t hasEnvironment;
    int32_t marble;
    CUdeviceptr bump;
    int32_t bumpMode;
    float bumpStrength;
    float bumpOffsetX;
    float bumpOffsetY;
    int32_t bumpW;
    int32_t bumpH;
    int32_t bumpPitch;
    int32_t hasBump;
    int32_t distortMode;
    int32_t flipX;
    int32_t flipY;
    // The distance field (one float per glass pixel) when it was built on the
    // processor; null otherwise.
    const float* hostField;
    int32_t fieldW;  // distance field width (the dome's when the field is on the device)
    int32_t fieldH;  // distance field height
    float inflate;  // the field's inflate, handed to the kernel with the dome
    float clarity;
    float edgeDarkness;
    float prism;
    int32_t reservedFlag;
    float glassBlur;
    float refractionSmoothing;
    float shapeCx;
    float shapeCy;
    float halfW;
    float halfH;
    CUdeviceptr studioMap;
    int32_t studioW;
    int32_t studioH;
    float studioPanU;
    float studioPanV;
    float envOffsetX;
    float envOffsetY;
    float qualityFactor;
    float pixelScale;
    int32_t envFlat;
    float envSize;
    float studioContrast;
    float studioBrightness;
    float studioVariation;
    float studioBlur;
    float fresnelWidth;
    float facetRandom;
    float specularColorR;
    float specularColorG;
    float specularColorB;
    float shadowColorR;
    float shadowColorG;
    float shadowColorB;
    float causticsColorR;
    float causticsColorG;
    float causticsColorB;
    float bumpScale;
    float bumpEvolution;
    float facetSize;
    float facetSeed;
    int32_t studioOff;
    int32_t hostLowQuality;
    float studioRefl;
    float innerLight;
    float facetEdge;
    float rimWrap;
    float worldLockScale;
    float innerLightColorR;
    float innerLightColorG;
    float innerLightColorB;
    int32_t bgMapOn;
    float bgAffine1;
    float bgAffine2;
    float bgAffine3;
    float bgAffine4;
    float bgAffine5;
    float bgAffine6;
    int32_t causticsMode;
    int32_t specularColorMode;
    int32_t mipLevels;  // alpha mip levels the kernel may use (0: no mip)
    int32_t mipW;  // alpha mip width as built
    int32_t mipH;  // alpha mip height as built
    float superInv;
    float layerRotation;
    float cachedField;
    float refractionSharpen;
    CUdeviceptr gradNormals;
    int32_t fieldOnGpu;  // 1 when the distance field already lies in the state's field buffer
    // Feature bits of the main kernel: 0-3 the distance transform's border cuts,
    // 7 the lens grid; the launch adds bits 4 and 5.
    int32_t mask;
    float outlineWidth;
    float outlineColorR;
    float outlineColorG;
    float outlineColorB;
    float outlineOpacity;
    float outlineScene;
    float outlineLight;
    float outlineLightSin;
    float outlineLightNegCos;
    float outlineSoftness;
    float outline2Width;
    float outline2Opacity;
    float outline2Softness;
    int32_t outlineFlags;
    float edgeRefractionWidth;
    float edgeRefractionIntensity;
    float polishedEdge;
    float edgeRefractionBlur;
    // The background layer's plain sampling scale (RenderSettings.bgScale)
    // as the kernel samples with it: divided by the supersampling factor
    // unless the background is mapped through the affine map. 0 when the
    // background is not mapped by a plain scale.
    float bgScale;
    float reservedZero2;
    float reservedZero3;
    float curvedEdgeRefraction;
    float backdropDistance;
    int32_t edgeRoundnessMode;
    float roundness;
    float fieldBlurRadius;
    float customRoundness;
    float c224;
    float fineDetailAmount;
    float fineDetailSize;
    float fineDetailRoundness;
    float c230;
    float c231;
    float c232;
    float c238;
    float c239;
    float c240;
    float c241;
    float c242;
    float c243;
    float c244;
    float c245;
    float c246;
    float c247;
    float c248;
    float c249;
    float c250;
    float c251;
    float c252;
    float c253;
    float c254;
    float c255;
    float c256;
    float c257;
    float c258;
    float c259;
    float c260;
    float c261;
    float c262;
    float c263;
    float c264;
    float c265;
    float c233;
    float c234;
    float c235;
    float c236;
    float c237;
    float edgeRoundness;
    float c226;
    float c151;
    float c152;
    float c153;
    float c154;
    float c155;
    float c156;
    float c157;
    float c158;
    float c159;
    float c160;
    float c161;
    float c162;
    float c163;
    float c164;
    float c165;
    float c166;
    float c167;
    float c168;
    int32_t c169;
    float c170;
    int32_t c171;
    int32_t c172;
    int32_t c173;
    float c174;
    int32_t c175;
    float c176;
    int32_t c177;
    float c178;
    float c179;
    float c180;
    float c181;
    float c182;
    int32_t c184;
    float c185;
    float localDepthCell;
    int32_t outputOriginX;
    int32_t outputOriginY;
    float cutPad;
    int32_t envLayerOffsetXFixed;
    int32_t envLayerOffsetYFixed;
    // The field stage's hand-over (in the supersampled grid's pixels), which
    // the dome inflate and the field's bits of the mask above are taken from.
    FieldHandover handover;
};

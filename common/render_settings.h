// The settings and per-pixel context of one render call. The render command
// that owns it declares it on its stack value-initialised (`RenderSettings rs{};`),
// fills it from the checked-out parameters, worlds and frame geometry, and hands
// its address to the CPU path driver, the field builders and, as the refcon, to
// every kernel call of the host's pixel iteration. Nothing keeps it beyond the
// call. Kernels only read it, from several host threads at once.
//
// The record is written once over its number type: the processor road's
// RenderSettings holds every value in double precision; the GPU kernels shade
// with a single-precision twin (RenderSettingsOf<float>) made from their
// parameters.
//
// Units: number fields hold parameter values converted to working units (a value
// noted "/100" is the slider divided by 100). World pointers belong to the host
// or to the thread-local world caches; the record never owns a world. Plane
// pointers are float blocks owned by the record from the moment a field builder
// stores them until the CPU path driver frees them at the end of the frame.
//
// Invariants of a filled record: causticsMode is 5, marble is 1, the reserved
// groups and outline2 are 0, edgeBandBase is 8.0; a format field is 4 only while
// its world pointer is null; a plane pointer is null or a block the record owns.
#pragma once

#include <cstdint>

#include "common/field_handover.h"
#include "common/host_device.h"

#include "platform/pf_effect.h"

template <typename T>
struct RenderSettingsOf {
    // ---- Worlds, material and lighting ----
    PF_EffectWorld* glassWorld;       // iterated world (input or its replacement)
    PF_EffectWorld* backgroundWorld;  // refraction source; null when absent or unsupported
    PF_EffectWorld* envWorld;         // environment map; null when absent or unsupported
    T refractionIndex;                // as is
    T thickness;                      // /100
    T smoothness;                     // /100, at least 0.55 unless Liquid Glass
    T envReflection;                  // /100
    T reflectionBlur;                 // 0..100
    T specular;                       // 0..200
    T specularBlur;
    T chromaticAberration;            // 0..250
    T roughness;                      // /100
    T refractionSmoothing;            // /100
    T lightAngleDeg;                  // degrees
    T dropShadow;                     // /100
    T shadowSpread;                   // /100
    T glassTint;                      // /100
    T shadowDistance;                 // pixels
    T causticsIntensity;              // /100
    T causticsSize;                   // 0.1..10
    int32_t causticsMode = 5;         // distance-field caustics, the only mode
    T innerShadow;                    // /100
    T innerShadowSpread;              // /100
    T fresnelIntensity;               // /100
    T fresnelBlur;
    T envRotationDeg;  // degrees

    // ---- Frames and geometry (pixels of the downsampled layer) ----
    int32_t glassWidth, glassHeight;
    T bgOffsetX, bgOffsetY;    // output pixels to background pixels
    T cutPad;                  // how far inside the pad's floor the output begins
    T envOffsetX, envOffsetY;  // environment offset plus cutPad
    T envLayerOffsetX, envLayerOffsetY;
    int32_t glassOffsetX, glassOffsetY;   // output pixels to glass pixels
    int32_t outputWidth;
    int32_t layerWidth, layerHeight;
    int32_t outputHeight;
    int32_t outputOriginX, outputOriginY;
    T shapeCx, shapeCy;  // glass shape centre, glass pixels
    T halfW, halfH;      // shape half sizes
    int32_t lensBoxValid;
    int32_t lensBoxLeft, lensBoxTop, lensBoxRight, lensBoxBottom;
    T lensCenterX, lensCenterY;
    T lensHalfW, lensHalfH;
    T centroidX, centroidY;
    int32_t centroidValid;
    int32_t perShape;
    int32_t currentTime;
    void* fieldOptions;                   // per-shape decision block of the field builder

    // ---- Bump, world lock and studio ----
    int32_t bumpMode;                     // 0 none, 1 glass texture, 2 bump layer, 3 fractal noise
    T bumpStrength;                       // /100
    T bumpScale;
    T bumpEvolution;
    PF_EffectWorld* bumpWorld;
    T bumpOffsetX, bumpOffsetY;           // glass pixels to bump pixels
    int32_t marble = 1;                   // the shape field is always built
    int32_t studioLight;                  // 1 Classic, 2 Big Softbox, 3 Two Windows, 4 Off
    const uint8_t* studioMap;             // map to read; null: the built-in map of studioLight
    int32_t studioOff;
    int32_t worldLock;
    T worldLockX, worldLockY;
    T worldLockScale;
    T layerPosOffsetX, layerPosOffsetY;
    T studioPanU, studioPanV;
    int32_t glassFormat;                  // PixelFormatCode of each world
    int32_t backgroundFormat;
    int32_t envFormat;
    int32_t bumpFormat;
    int32_t hostLowQuality;
    T studioRefl;                         // 0..1, 0 with the studio off
    T innerLight;                         // /100
    T facetEdge;                          // /100
    T rimWrap;                            // /100
    T lightSin;                           // sin of the light angle
    T lightNegCos;                        // -cos of the light angle
    int32_t distortMode;                  // 0 Solid, 1 Liquid Glass, 2 Chaos, 3 Crystal, 4 Real Glass
    int32_t flipX, flipY;
    T clarity;                            // /100
    T edgeDarkness;                       // /100
    T prism;                              // /100
    int32_t reservedFlag;                 // always 0
    T glassBlur;                          // /100
    T polishedEdge;                       // 0..1
    T edgeRefractionBlur;                 // 0..1
    T reservedZero[4];                    // always 0
    T curvedEdgeRefraction;               // 0..1
    T backdropDistance;                   // at least 0
    T fineDetailAmount;                   // at least 0, /100
    T fineDetailSize;                     // at least 1
    T fineDetailRoundness;                // at least 1 (/100 of at least 100)
    T qualityFactor;                      // 0.25 Draft, 0.65 Normal, 1.0 High
    int32_t supersample;                  // 1, 2 or 4 (GPU road)
    T refractionSharpen;                  // 0..1
    T layerRotation;                      // radians
    T postRotAngle;                       // radians; 0 unless a post-rotation applies
    T minHalf;                            // rotated half extent, from the field builder
    int32_t maskMeasure;                  // edge contacts: 1 left, 2 right, 4 top, 8 bottom
    int32_t envFlat;                      // 1 Flat mapping, 0 Spherical
    T envSize;                            // /100
    T studioContrast;                     // /100
    T studioBrightness;                   // /100
    T studioVariation;
    T studioParallax;  // /100
    T studioBlur;      // /100
    T fresnelWidth;    // /100
    T facetRandom;     // /100
    T facetSize;       // /100
    T facetSeed;
    T specularColor[3];                   // /255; white for colour mode 1
    int32_t specularColorMode;            // 1 White, 2 Custom Color, 3 Rainbow
    T shadowColor[3];                     // /255
    T causticsColor[3];                   // /255
    T innerLightColor[3];                 // /255

    // ---- Outline, edges and background mapping ----
    T outlineWidth;     // pixels
    T outlineColor[3];  // /255
    T outlineOpacity;   // 0..1, negated for the Add blend
    T outlineScene;     // 0..1
    T outlineLight;     // 0..1
    T outlineLightSin, outlineLightNegCos;
    T outlineSoftness;                    // at least 0
    T outline2[3];                        // second outline band; always 0
    int32_t outlineFlags;                 // 2 when the width follows the scale
    T edgeRefractionWidth;                // at least 0, pixels
    T edgeRefractionIntensity;            // /100
    int32_t reservedFlag2;                // always 0
    T pxs;                                // horizontal downsample ratio
    T edgeBandBase = T(8.0);              // combined with pxs by the local-lens kernels
    // The host layers' pixels per pixel of this frame: 1, but 1/n on a frame
    // the GPU supersamples n times over layers it keeps at the host's size.
    // A length measured in the frame's pixels and stepped in the background's
    // coordinates is taken there by it.
    T layerPixelScale = T(1.0);
    int32_t edgeRoundnessMode;            // 1 Auto, 2 Custom
    T roundness;
    int32_t bgMapOn;                      // 1: background through bgAffine
    T bgAffine[6];                        // a, b, c, d, tx, ty: output to background
    T bgScale;                            // uniform background sampling scale

    // ---- Planes and results of the geometry fields ----
    float* distField;                     // fieldWidth x fieldHeight, row-major
    float* extraField;                    // always null here
    int32_t fieldWidth, fieldHeight;
    T domeInflate;
    float* bgPyramid;                     // levels of bgPyramidW x bgPyramidH RGBA floats
    int32_t bgPyramidW, bgPyramidH, bgPyramidLevels;
    T bgPyramidRadius;  // F: level k blurred by about F / 4^k
    float* unblurredField;
    uint8_t perShapeField;
    T maxD;
    // What the field stage handed the kernels, from which maxD, domeInflate
    // and perShapeField above are taken on the processor road.
    FieldHandover handover;
    float* causticsField;
    int32_t causticsFieldW, causticsFieldH, causticsFieldPad;
    float* shadowAlpha;
    int32_t shadowAlphaW, shadowAlphaH, shadowAlphaPad;
    T shadowAlphaSize;
    // The drop-shadow coverage of each output pixel outside the glass, drawn
    // ahead on the GPU with the frame's reach (FrameShadowReach); null on the
    // processor, which gathers it pixel by pixel.
    const float* outsideShadow;
    int32_t outsideShadowW, outsideShadowH;
    uint8_t traceOn;                      // profiling was on when the record was filled
};

using RenderSettings = RenderSettingsOf<double>;

// The pixel scale of a frame: a length on the full-size layer times this is
// pixels of the frame (1/2 at Half resolution); 1 when pxs is unset.
template <typename T>
VOREL_HOST_DEVICE inline T PixelScale(const RenderSettingsOf<T>& rs) {
    return rs.pxs > T(1e-4) ? rs.pxs : T(1);
}

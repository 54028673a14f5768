// The settings and per-pixel context of one render call. The render command
// that owns it declares it on its stack value-initialised (`RenderSettings rs{};`),
// fills it from the checked-out parameters, worlds and frame geometry, and hands
// its address to the CPU path driver, the field builders and, as the refcon, to
// every kernel call of the host's pixel iteration. Nothing keeps it beyond the
// call. Kernels only read it, from several host threads at once.
//
// Units: f64 fields hold parameter values converted to working units (a value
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

#include "platform/pf_effect.h"

struct RenderSettings {
    // ---- Worlds, material and lighting ----
    PF_EffectWorld* glassWorld;       // iterated world (input or its replacement)
    PF_EffectWorld* backgroundWorld;  // refraction source; null when absent or unsupported
    PF_EffectWorld* envWorld;         // environment map; null when absent or unsupported
    double refractionIndex;           // as is
    double thickness;                 // /100
    double smoothness;                // /100, at least 0.55 unless Liquid Glass
    double envReflection;             // /100
    double reflectionBlur;            // 0..100
    double specular;                  // 0..200
    double specularBlur;
    double chromaticAberration;       // 0..250
    double roughness;                 // /100
    double refractionSmoothing;       // /100
    double lightAngleDeg;             // degrees
    double dropShadow;                // /100
    double shadowSpread;              // /100
    double glassTint;                 // /100
    double shadowDistance;            // pixels
    double causticsIntensity;         // /100
    double causticsSize;              // 0.1..10
    int32_t causticsMode = 5;         // distance-field caustics, the only mode
    double innerShadow;               // /100
    double innerShadowSpread;         // /100
    double fresnelIntensity;          // /100
    double fresnelBlur;
    double envRotationDeg;            // degrees

    // ---- Frames and geometry (pixels of the downsampled layer) ----
    int32_t glassWidth, glassHeight;
    double bgOffsetX, bgOffsetY;          // output pixels to background pixels
    double cutPad;                        // pad of the cut edges, 0 when none
    double envOffsetX, envOffsetY;        // environment offset plus cutPad
    double envLayerOffsetX, envLayerOffsetY;
    int32_t glassOffsetX, glassOffsetY;   // output pixels to glass pixels
    int32_t outputWidth;
    int32_t layerWidth, layerHeight;
    int32_t outputHeight;
    int32_t outputOriginX, outputOriginY;
    double shapeCx, shapeCy;              // glass shape centre, glass pixels
    double halfW, halfH;                  // shape half sizes
    int32_t lensBoxValid;
    int32_t lensBoxLeft, lensBoxTop, lensBoxRight, lensBoxBottom;
    double lensCenterX, lensCenterY;
    double lensHalfW, lensHalfH;
    double centroidX, centroidY;
    int32_t centroidValid;
    int32_t perShape;
    int32_t currentTime;
    void* fieldOptions;                   // per-shape decision block of the field builder

    // ---- Bump, world lock and studio ----
    int32_t bumpMode;                     // 0 none, 1 glass texture, 2 bump layer, 3 fractal noise
    double bumpStrength;                  // /100
    double bumpScale;
    double bumpEvolution;
    PF_EffectWorld* bumpWorld;
    double bumpOffsetX, bumpOffsetY;      // glass pixels to bump pixels
    int32_t marble = 1;                   // the shape field is always built
    int32_t studioLight;                  // 1 Classic, 2 Big Softbox, 3 Two Windows, 4 Off
    const uint8_t* studioMap;             // map to read; null: the built-in map of studioLight
    int32_t studioOff;
    int32_t worldLock;
    double worldLockX, worldLockY;
    double worldLockScale;
    double layerPosOffsetX, layerPosOffsetY;
    double studioPanU, studioPanV;
    int32_t glassFormat;                  // PixelFormatCode of each world
    int32_t backgroundFormat;
    int32_t envFormat;
    int32_t bumpFormat;
    int32_t hostLowQuality;
    double studioRefl;                    // 0..1, 0 with the studio off
    double innerLight;                    // /100
    double facetEdge;                     // /100
    double rimWrap;                       // /100
    double lightSin;                      // sin of the light angle
    double lightNegCos;                   // -cos of the light angle
    int32_t distortMode;                  // 0 Solid, 1 Liquid Glass, 2 Chaos, 3 Crystal, 4 Real Glass
    int32_t flipX, flipY;
    double clarity;                       // /100
    double edgeDarkness;                  // /100
    double prism;                         // /100
    int32_t reservedFlag;                 // always 0
    double glassBlur;                     // /100
    double polishedEdge;                  // 0..1
    double edgeRefractionBlur;            // 0..1
    double reservedZero[4];               // always 0
    double curvedEdgeRefraction;          // 0..1
    double backdropDistance;              // at least 0
    double fineDetailAmount;              // at least 0, /100
    double fineDetailSize;                // at least 1
    double fineDetailRoundness;           // at least 1 (/100 of at least 100)
    double qualityFactor;                 // 0.25 Draft, 0.65 Normal, 1.0 High
    int32_t supersample;                  // 1, 2 or 4 (GPU road)
    double refractionSharpen;             // 0..1
    double layerRotation;                 // radians
    double postRotAngle;                  // radians; 0 unless a post-rotation applies
    double minHalf;                       // rotated half extent, from the field builder
    int32_t maskMeasure;                  // edge contacts: 1 left, 2 right, 4 top, 8 bottom
    int32_t envFlat;                      // 1 Flat mapping, 0 Spherical
    double envSize;                       // /100
    double studioContrast;                // /100
    double studioBrightness;              // /100
    double studioVariation;
    double studioParallax;                // /100
    double studioBlur;                    // /100
    double fresnelWidth;                  // /100
    double facetRandom;                   // /100
    double facetSize;                     // /100
    double facetSeed;
    double specularColor[3];              // /255; white for colour mode 1
    int32_t specularColorMode;            // 1 White, 2 Custom Color, 3 Rainbow
    double shadowColor[3];                // /255
    double causticsColor[3];              // /255
    double innerLightColor[3];            // /255

    // ---- Outline, edges and background mapping ----
    double outlineWidth;                  // pixels
    double outlineColor[3];               // /255
    double outlineOpacity;                // 0..1, negated for the Add blend
    double outlineScene;                  // 0..1
    double outlineLight;                  // 0..1
    double outlineLightSin, outlineLightNegCos;
    double outlineSoftness;               // at least 0
    double outline2[3];                   // second outline band; always 0
    int32_t outlineFlags;                 // 2 when the width follows the scale
    double edgeRefractionWidth;           // at least 0, pixels
    double edgeRefractionIntensity;       // /100
    int32_t reservedFlag2;                // always 0
    double pxs;                           // horizontal downsample ratio
    double edgeBandBase = 8.0;            // combined with pxs by the local-lens kernels
    int32_t edgeRoundnessMode;            // 1 Auto, 2 Custom
    double roundness;
    int32_t bgMapOn;                      // 1: background through bgAffine
    double bgAffine[6];                   // a, b, c, d, tx, ty: output to background
    double bgScale;                       // uniform background sampling scale

    // ---- Planes and results of the geometry fields ----
    float* distField;                     // fieldWidth x fieldHeight, row-major
    float* extraField;                    // always null here
    int32_t fieldWidth, fieldHeight;
    double domeInflate;
    float* bgPyramid;                     // levels of bgPyramidW x bgPyramidH RGBA floats
    int32_t bgPyramidW, bgPyramidH, bgPyramidLevels;
    double bgPyramidRadius;               // F: level k blurred by about F / 4^k
    float* unblurredField;
    uint8_t perShapeField;
    double maxD;
    float* causticsField;
    int32_t causticsFieldW, causticsFieldH, causticsFieldPad;
    float* shadowAlpha;
    int32_t shadowAlphaW, shadowAlphaH, shadowAlphaPad;
    double shadowAlphaSize;
    // The drop-shadow coverage of each output pixel outside the glass, drawn
    // ahead on the GPU with the frame's reach (FrameShadowReach); null on the
    // processor, which gathers it pixel by pixel.
    const float* outsideShadow;
    int32_t outsideShadowW, outsideShadowH;
    uint8_t traceOn;                      // profiling was on when the record was filled
};

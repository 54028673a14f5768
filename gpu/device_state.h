// What the GPU back ends keep per host GPU device, in a host handle that device
// setup creates zero-filled. Device pointers and kernel handles are 64-bit, 0
// meaning none; a field ending in Bytes is the capacity of the buffer before
// it; flags are 1 (valid) or 0.
#pragma once

#include <cstdint>

// The kernel handles taken from the module. They belong to the module they
// came from, so every one is cleared whenever the state attaches to a module.
struct GpuKernelHandles {
    uint64_t bgBlurFillKernel, bgBlurHKernel, bgBlurVKernel, bgSigKernel;
    uint64_t lensGridKernel;
    uint64_t causInitKernel, causBlurHKernel, causBlurVKernel, causNormKernel;
    uint64_t shadowPlaneKernel, shadowAlphaKernel;
    uint64_t analyzeKernel;
    uint64_t alphaMipInitKernel, alphaMipDownKernel;
    uint64_t gradNormalKernel, gradTangSmoothKernel;
    uint64_t shapeWarpKernel, bumpWarpKernel, shiftMapKernel, shiftMapFracKernel, compositeKernel;
    uint64_t ssUpsampleKernel, ssDownsampleKernel;
    uint64_t edtInitKernel, edtColsKernel, edtRowsKernel, edtFinalizeKernel, dbgAMaxKernel;
    uint64_t edtBlurHKernel, edtBlurVKernel, edtMaxKernel, edtColsGMemKernel, edtColsGMemCoKernel;
    uint64_t edtRowsGMemCoKernel, edtRowsGMemKernel, edtRowsBandKernel, edtRowsFullKernel;
    uint64_t edtMaxInfKernel, edtBandRadiusKernel, edtZeroKernel, edtDecideKernel;
    uint64_t edtInitPadDKernel, edtFinalizeDKernel, edtInitPadSubpxKernel, thinWalkKernel;
    uint64_t domeBlendKernel, thinCountKernel, dilateBinHKernel, dilateBinVKernel;
    uint64_t maskOpenBorderKernel, maxFiltHKernel, maxFiltVKernel, maskComboKernel;
    uint64_t thinWalkTKernel, rtKernel, rtCombineKernel, multiBlendKernel, edtSubpxKernel;
    uint64_t edtCropSsKernel, edtInitPadKernel, edtBorderCountKernel, edtCropKernel, edtHistKernel;
    uint64_t edtSeedBlendKernel, edtBlockColsKernel, edtBlockRowsKernel;
};

// The smart render's own cache of a device's frame, kept between frames by
// its field stage; each part has its validity flag.
struct GpuRenderCache {
    // Host planes made with the host heap, all of the glass size they were
    // made for: [0] the glass image read back (pitch x height float4), [1] its
    // alpha plane and [2] the distance field built on the processor.
    float* renderHostPlanes[3];
    // The glass size (after supersampling) the whole cache belongs to.
    int32_t renderHostPlanesW, renderHostPlanesH;

    // The last analysed frame: its alpha sum and the centroid of its alpha.
    int32_t analysisValid;
    double shapeSum, shapeCentroidX, shapeCentroidY;
    // The shape's bounds (left, top, right, bottom) in glass pixels; an
    // earlier frame's box stands in when this frame's analysis fails.
    int32_t analysisBoxValid;
    double shapeBox[4];
    int32_t shapeExtentsValid;
    float analysisCells[64][2];  // coverage and mean depth of each cell

    // The distance field: its keys (quantised smoothness, low quality, blur
    // radius), where it lives, its border sides, size, inflate and largest
    // distance. The field itself is fieldBuffer or renderHostPlanes[2].
    int32_t fieldCacheValid;
    float smoothKey;
    int32_t lowQualityKey;
    float blurKey;
    int32_t fieldOnGpu, fieldMask, builtWidth, builtHeight;
    float domeInflate, fieldMaxD;
    // The host time of the last frame that ran the field stage.
    int32_t stageTime, stageTimeValid;
    int32_t fieldValuesValid;
    float fieldValues[17];
    // The row pitch (pixels) renderHostPlanes[0] was made for, 0 when none.
    int32_t hostCopyPitch;

    int32_t moveCacheValid;
    double moveOrigin[2];

    // The previous analysed frame, to tell a drag of the shape (same host
    // time, moved centroid, same alpha sum); dragFlag is the last verdict.
    int32_t dragValid, dragTime;
    double dragSum, dragCentroidX, dragCentroidY;
    int32_t dragWidth, dragHeight, dragFlag;
};

struct GpuDeviceState {
    // Module and identity.
    uint64_t module, mainKernel, context;
    uint32_t moduleGeneration, backendGeneration;

    // Shape field planes.
    uint64_t fieldBuffer, fieldBytes, fieldCopy, fieldCopyBytes, fieldGeneration;
    uint64_t keptField, keptFieldBytes, keptField2, keptField2Bytes;
    int32_t keptW, keptH;
    double keptShiftX, keptShiftY;

    // Uploads. Each cached slot remembers the size it was made with.
    uint64_t uploadCurrent;
    int32_t uploadCurrentValid;
    const void* uploadCurrentHost;
    uint64_t uploadSlots[3];
    uint64_t uploadSlotBytes[3];
    const void* uploadSlotHosts[3];
    uint64_t imageUpload, imageUploadBytes;

    // Main render launch.
    uint64_t preblurLevels, preblurTemp, preblurBytes, bgSigBuffer, bgSigBytes, preblurKey;
    uint64_t lensGridBuffer, lensGridBytes;
    int32_t lensGridCols, lensGridRows;
    uint64_t caustics, causticsTemp, causticsBytes;
    int32_t causticsPadW, causticsPadH, causticsPad, causticsValid, causticsW, causticsH;
    float causticsInflate, causticsSize, causticsScale;
    uint64_t shadowPlane, shadowPlaneBytes;
    int32_t shadowW, shadowH, shadowValid;
    float shadowParams[13];
    int32_t shadowIntParams[3];
    uint64_t shadowKey, shadowRenderedKey;
    int32_t localDepthValid;
    // The processor's pre-blurred shadow alpha and the scratch of its blur,
    // kept while its key (field, shape, size and plan) stays.
    uint64_t shadowAlpha, shadowAlphaTemp, shadowAlphaBytes, shadowAlphaKey;
    int32_t shadowAlphaW, shadowAlphaH, shadowAlphaPad, shadowAlphaValid;

    // Shape analysis, alpha mip and gradient normals.
    uint64_t analysisBuffer, analysisBytes;
    uint64_t alphaMip, alphaMipBytes;
    int32_t alphaMipW, alphaMipH, alphaMipLevels, alphaMipValid;
    uint64_t gradNormals, gradNormalsBytes;
    int32_t gradW, gradH, gradValid;

    // Warps, supersampling and shift maps.
    uint64_t shapeWarpBuffer, shapeWarpBytes, selfWarpBuffer, selfWarpBytes;
    uint64_t shiftScratch, shiftScratchBytes;
    uint64_t ssBufferA, ssBufferABytes, ssBufferB, ssBufferBBytes;

    // Distance transform. The veto scratch (64 bytes), the band record and the
    // histogram are small buffers of fixed size without a capacity field.
    uint64_t edtScratch, edtScratchBytes, edtGMemScratch, edtGMemBytes;
    uint64_t edtVetoScratch, edtBandInfo, edtBandBuffer, edtBandBytes;
    int32_t edtBandKeyA, edtBandKeyB;
    uint64_t thinPlanes, thinPlanesBytes, edtHistBuffer;
    uint64_t edtPadA, edtPadABytes, edtPadB, edtPadBBytes;
    int32_t edtSsFactor, edtLowQuality, edtCutMask, edtCutBits;
    // The shape's half extent in the processor's pixels. The transform
    // refines its edges below a pixel as the processor's does: while this
    // half, in samples of the factor the transform is built at, is below 64.
    double edtEdgeHalf;
    // The frame's pixel scale (the Resolution's downsample times the frame's
    // supersampling; 0 counts as 1) and the factor the processor builds the
    // same glass's field at: the lengths the field build measures on the
    // glass follow them, so a supersampled frame's field is the processor's
    // sampled finer.
    double edtPixelScale, edtLayerScale;
    int32_t edtReferenceFactor, edtReserved;

    GpuKernelHandles kernels;
    GpuRenderCache renderCache;
};

// Device setup asks the host for a handle of exactly this size.
static_assert(sizeof(GpuDeviceState) == 2224, "the device state's size is part of its handle");
static_assert(sizeof(GpuRenderCache) == 816, "the render cache keeps its place in the device state");

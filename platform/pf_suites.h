// PF suites the effect acquires by name and version through SPBasicSuite.
#pragma once

#include "platform/pf_effect.h"

#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2

struct PF_HandleSuite2 {
    static constexpr const char* kName = kPFHandleSuite;
    static constexpr int32_t kVersion = kPFHandleSuiteVersion2;
    PF_Handle (*host_new_handle)(uint64_t size);
    void* (*host_lock_handle)(PF_Handle h);
    void (*host_unlock_handle)(PF_Handle h);
    void (*host_dispose_handle)(PF_Handle h);
    uint64_t (*host_get_handle_size)(PF_Handle h);
    PF_Err (*host_resize_handle)(uint64_t new_size, PF_Handle* h);
};

#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1

struct PF_GPUDeviceSuite1 {
    static constexpr const char* kName = kPFGPUDeviceSuite;
    static constexpr int32_t kVersion = kPFGPUDeviceSuiteVersion1;
    PF_Err (*GetDeviceCount)(PF_ProgPtr effect_ref, A_u_long* device_count);
    PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* info);
    PF_Err (*AcquireExclusiveDeviceAccess)(PF_ProgPtr effect_ref, A_u_long device_index);
    PF_Err (*ReleaseExclusiveDeviceAccess)(PF_ProgPtr effect_ref, A_u_long device_index);
    PF_Err (*AllocateDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, size_t size,
                                   void** memory);
    PF_Err (*FreeDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, void* memory);
    PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** pixels);
    PF_Err (*GetGPUWorldSize)(PF_ProgPtr effect_ref, PF_EffectWorld* world, size_t* size);
    PF_Err (*GetGPUWorldDeviceIndex)(PF_ProgPtr effect_ref, PF_EffectWorld* world,
                                     A_u_long* device_index);
};

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3

struct PF_ParamUtilsSuite3 {
    static constexpr const char* kName = kPFParamUtilsSuite;
    static constexpr int32_t kVersion = kPFParamUtilsSuiteVersion3;
    // Shows a changed UI state (flags, name) of one parameter of this instance.
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const PF_ParamDef* defP);
};

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

struct PF_WorldSuite2 {
    static constexpr const char* kName = kPFWorldSuite;
    static constexpr int32_t kVersion = kPFWorldSuiteVersion2;
    // A world of width x height in one of the ARGB formats, its pixels cleared
    // when clear_pixB is set; the caller disposes it with PF_DisposeWorld.
    PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear_pixB,
                          PF_PixelFormat pixel_format, PF_EffectWorld* world);
    PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};

// Pixel iteration over an output area. For every output pixel (x, y) of the
// area (null: the whole destination) the host calls pix_fn with the output
// position, the source pixel at (x - origin.h, y - origin.v) (all zero where
// that lies outside the source) and the destination pixel. Rows run on the
// host's render threads; the first error a pixel function returns ends the
// call with that error. progress_base and progress_final bound the progress
// bar the host shows.
#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion2 2
#define kPFIterate16Suite "PF iterate16 Suite"
#define kPFIterate16SuiteVersion2 2
#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion2 2

struct PF_Iterate8Suite2 {
    static constexpr const char* kName = kPFIterate8Suite;
    static constexpr int32_t kVersion = kPFIterate8SuiteVersion2;
    PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                                          PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                                          void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
};

struct PF_iterate16Suite2 {
    static constexpr const char* kName = kPFIterate16Suite;
    static constexpr int32_t kVersion = kPFIterate16SuiteVersion2;
    PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                                          PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                                          void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
};

struct PF_iterateFloatSuite2 {
    static constexpr const char* kName = kPFIterateFloatSuite;
    static constexpr int32_t kVersion = kPFIterateFloatSuiteVersion2;
    PF_Err (*iterate_origin_non_clip_src)(PF_InData* in_data, A_long progress_base, A_long progress_final,
                                          PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                                          void* refcon, PF_IteratePixelFloatFunc pix_fn,
                                          PF_EffectWorld* dst);
};

// Filling a world with one colour. The colour comes as an 8-bit pixel and the
// host converts it to the world's depth; a null rectangle fills the whole world.
#define kPFFillMatteSuite "PF Fill Matte Suite"
#define kPFFillMatteSuiteVersion2 2

struct PF_FillMatteSuite2 {
    static constexpr const char* kName = kPFFillMatteSuite;
    static constexpr int32_t kVersion = kPFFillMatteSuiteVersion2;
    PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                   PF_EffectWorld* world);
};

// Copying pixels between worlds, converting between depths. Null rectangles
// mean the whole source and the whole destination.
#define kPFWorldTransformSuite "PF World Transform Suite"
#define kPFWorldTransformSuiteVersion1 1

struct PF_WorldTransformSuite1 {
    static constexpr const char* kName = kPFWorldTransformSuite;
    static constexpr int32_t kVersion = kPFWorldTransformSuiteVersion1;
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                   PF_Rect* dst_r);
};

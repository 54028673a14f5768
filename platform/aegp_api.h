// AEGP suites: declarations of the project-side host interface, grown as the
// effect asks more of the host. Handles are opaque to the plug-in.
#pragma once

#include "platform/pf_effect.h"

using AEGP_PluginID = A_long;
using AEGP_LayerIDVal = A_long;
using AEGP_ItemIDVal = A_long;
using AEGP_LayerFlags = A_long;
using AEGP_GlobalRefcon = void*;
using AEGP_IdleRefcon = void*;

struct AEGP_Layer_;
struct AEGP_Comp_;
struct AEGP_Item_;
struct AEGP_Effect_;
struct AEGP_Stream_;
using AEGP_LayerH = AEGP_Layer_*;
using AEGP_CompH = AEGP_Comp_*;
using AEGP_ItemH = AEGP_Item_*;
using AEGP_EffectRefH = AEGP_Effect_*;
using AEGP_StreamRefH = AEGP_Stream_*;

struct A_Time {
    A_long value;
    A_u_long scale;
};

enum : AEGP_LayerFlags {
    AEGP_LayerFlag_NONE = 0,
    AEGP_LayerFlag_VIDEO_ACTIVE = 0x1,
    AEGP_LayerFlag_AUDIO_ACTIVE = 0x2,
    AEGP_LayerFlag_EFFECTS_ACTIVE = 0x4,
    AEGP_LayerFlag_MOTION_BLUR = 0x8,
    AEGP_LayerFlag_FRAME_BLENDING = 0x10,
    AEGP_LayerFlag_LOCKED = 0x20,
    AEGP_LayerFlag_SHY = 0x40,
    AEGP_LayerFlag_COLLAPSE = 0x80,
    AEGP_LayerFlag_AUTO_ORIENT_ROTATION = 0x100,
    AEGP_LayerFlag_ADJUSTMENT_LAYER = 0x200,
    AEGP_LayerFlag_TIME_REMAPPING = 0x400,
    AEGP_LayerFlag_LAYER_IS_3D = 0x800,
    AEGP_LayerFlag_LOOK_AT_CAMERA = 0x1000,
    AEGP_LayerFlag_LOOK_AT_POI = 0x2000,
    AEGP_LayerFlag_SOLO = 0x4000,
    AEGP_LayerFlag_MARKERS_LOCKED = 0x8000,
    AEGP_LayerFlag_NULL_LAYER = 0x10000,
};

enum AEGP_ItemType : A_long {
    AEGP_ItemType_NONE = 0,
    AEGP_ItemType_FOLDER = 1,
    AEGP_ItemType_COMP = 2,
    AEGP_ItemType_SOLID_defunct = 3,
    AEGP_ItemType_FOOTAGE = 4,
};

enum AEGP_ObjectType : A_long {
    AEGP_ObjectType_NONE = 0,
    AEGP_ObjectType_AV = 1,      // footage, solids and compositions
    AEGP_ObjectType_LIGHT = 2,
    AEGP_ObjectType_CAMERA = 3,
    AEGP_ObjectType_TEXT = 4,
    AEGP_ObjectType_VECTOR = 5,  // shape layers
};

enum AEGP_LTimeMode : A_long {
    AEGP_LTimeMode_LayerTime = 0,
    AEGP_LTimeMode_CompTime = 1,
};

// Transform streams of a layer, by number.
enum AEGP_LayerStream : A_long {
    AEGP_LayerStream_ANCHORPOINT = 0,
    AEGP_LayerStream_POSITION = 1,
    AEGP_LayerStream_SCALE = 2,
    AEGP_LayerStream_ROTATION = 3,
    AEGP_LayerStream_OPACITY = 4,
};

enum AEGP_StreamType : A_long {
    AEGP_StreamType_NO_DATA = 0,
    AEGP_StreamType_ThreeD_SPATIAL = 1,
    AEGP_StreamType_ThreeD = 2,
    AEGP_StreamType_TwoD_SPATIAL = 3,
    AEGP_StreamType_TwoD = 4,
    AEGP_StreamType_OneD = 5,
    AEGP_StreamType_COLOR = 6,
    AEGP_StreamType_ARB = 7,
    AEGP_StreamType_MARKER = 8,
    AEGP_StreamType_LAYER_ID = 9,
};

struct AEGP_ThreeDVal {
    A_FpLong x, y, z;
};
struct AEGP_TwoDVal {
    A_FpLong x, y;
};
struct AEGP_ColorVal {
    A_FpLong alphaF, redF, greenF, blueF;
};
union AEGP_StreamVal2 {
    AEGP_ThreeDVal three_d;
    AEGP_TwoDVal two_d;
    A_FpLong one_d;
    AEGP_ColorVal color;
    AEGP_LayerIDVal layer_id;
};
struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
};

using AEGP_IdleHook = A_Err (*)(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon,
                                A_long* max_sleepPL);

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion13 13
struct AEGP_UtilitySuite13 {
    static constexpr const char* kName = kAEGPUtilitySuite;
    static constexpr int32_t kVersion = kAEGPUtilitySuiteVersion13;
    A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const char* info);
    A_Err (*AEGP_StartUndoGroup)(const char* undo_name);
    A_Err (*AEGP_EndUndoGroup)(void);
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const char* plugin_name,
                                   AEGP_PluginID* plugin_id);
    A_Err (*AEGP_IsScriptingAvailable)(A_Boolean* availableB);
};

#define kAEGPRegisterSuite "AEGP Register Suite"
#define kAEGPRegisterSuiteVersion6 6
struct AEGP_RegisterSuite6 {
    static constexpr const char* kName = kAEGPRegisterSuite;
    static constexpr int32_t kVersion = kAEGPRegisterSuiteVersion6;
    A_Err (*AEGP_RegisterIdleHook)(AEGP_PluginID plugin_id, AEGP_IdleHook idle_func,
                                   AEGP_IdleRefcon refcon);
};

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
struct AEGP_PFInterfaceSuite1 {
    static constexpr const char* kName = kAEGPPFInterfaceSuite;
    static constexpr int32_t kVersion = kAEGPPFInterfaceSuiteVersion1;
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                                        AEGP_EffectRefH* effectPH);
    A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time,
                                          A_u_long time_scale, A_Time* comp_timePT);
};

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion15 15
struct AEGP_LayerSuite15 {
    static constexpr const char* kName = kAEGPLayerSuite;
    static constexpr int32_t kVersion = kAEGPLayerSuiteVersion15;
    A_Err (*AEGP_GetLayerID)(AEGP_LayerH layerH, AEGP_LayerIDVal* id);
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH* compPH);
    A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layerH, AEGP_LayerFlags* flagsP);
    A_Err (*AEGP_GetLayerFromLayerID)(AEGP_CompH compH, AEGP_LayerIDVal id,
                                      AEGP_LayerH* layerPH);
};

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion25 25
struct AEGP_CompSuite25 {
    static constexpr const char* kName = kAEGPCompSuite;
    static constexpr int32_t kVersion = kAEGPCompSuiteVersion25;
    A_Err (*AEGP_GetItemFromComp)(AEGP_CompH compH, AEGP_ItemH* itemPH);
};

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion14 14
struct AEGP_ItemSuite14 {
    static constexpr const char* kName = kAEGPItemSuite;
    static constexpr int32_t kVersion = kAEGPItemSuiteVersion14;
    A_Err (*AEGP_GetItemID)(AEGP_ItemH itemH, AEGP_ItemIDVal* item_id);
};

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion11 11
struct AEGP_StreamSuite11 {
    static constexpr const char* kName = kAEGPStreamSuite;
    static constexpr int32_t kVersion = kAEGPStreamSuiteVersion11;
    A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                    AEGP_LayerStream which_stream, AEGP_StreamRefH* streamPH);
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effectH,
                                            PF_ParamIndex param_index, AEGP_StreamRefH* streamPH);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
    A_Err (*AEGP_GetStreamType)(AEGP_StreamRefH streamH, AEGP_StreamType* stream_typeP);
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                    AEGP_LTimeMode time_mode, const A_Time* timePT,
                                    A_Boolean pre_expressionB, AEGP_StreamValue2* valueP);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* valueP);
};

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion5 5
struct AEGP_EffectSuite5 {
    static constexpr const char* kName = kAEGPEffectSuite;
    static constexpr int32_t kVersion = kAEGPEffectSuiteVersion5;
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);
};

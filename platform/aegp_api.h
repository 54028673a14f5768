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
struct AEGP_LayerRenderOptions_;
struct AEGP_RenderOptions_;
struct AEGP_FrameReceipt_;
struct AEGP_World_;
struct AEGP_MaskOutlineVal_;
struct AEGP_Collection2_;
using AEGP_LayerH = AEGP_Layer_*;
using AEGP_CompH = AEGP_Comp_*;
using AEGP_ItemH = AEGP_Item_*;
using AEGP_EffectRefH = AEGP_Effect_*;
using AEGP_StreamRefH = AEGP_Stream_*;
using AEGP_LayerRenderOptionsH = AEGP_LayerRenderOptions_*;
using AEGP_RenderOptionsH = AEGP_RenderOptions_*;  // the render of a project item
using AEGP_FrameReceiptH = AEGP_FrameReceipt_*;
using AEGP_WorldH = AEGP_World_*;
using AEGP_MaskOutlineValH = AEGP_MaskOutlineVal_*;  // a path value's outline; lives with the value
using AEGP_Collection2H = AEGP_Collection2_*;
using AEGP_InstalledEffectKey = A_long;
using A_UTF16Char = char16_t;  // names and expressions travel as UTF-16, zero-terminated

// A layer-to-world transform as the host hands it out: 4 x 4 doubles, mat[row][column].
struct A_Matrix4 {
    A_FpLong mat[4][4];
};

struct A_LegacyRect {
    A_short top, left, bottom, right;
};

enum AEGP_WorldType : A_long {
    AEGP_WorldType_NONE = 0,
    AEGP_WorldType_8 = 1,
    AEGP_WorldType_16 = 2,
    AEGP_WorldType_32 = 3,
};

constexpr size_t AEGP_MAX_EFFECT_MATCH_NAME_SIZE = 48;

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
    AEGP_ObjectType_NONE = -1,
    AEGP_ObjectType_AV = 0,      // footage, solids and compositions
    AEGP_ObjectType_LIGHT = 1,
    AEGP_ObjectType_CAMERA = 2,
    AEGP_ObjectType_TEXT = 3,
    AEGP_ObjectType_VECTOR = 4,  // shape layers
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
    AEGP_StreamType_MASK_ID = 10,
    AEGP_StreamType_MASK = 11,  // a path: the value holds a mask outline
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
    AEGP_MaskOutlineValH mask;
};
struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
};

using AEGP_IdleHook = A_Err (*)(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon,
                                A_long* max_sleepPL);

// The project, and blocks of host memory (a script's answer comes in one).
struct AEGP_Project_;
struct AEGP_MemBlock_;
using AEGP_ProjectH = AEGP_Project_*;
using AEGP_MemHandle = AEGP_MemBlock_*;  // freed with the memory suite
using AEGP_MemSize = uint64_t;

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
    // Runs a script in the host's scripting engine. Its answer and, when it
    // failed, its error text come as text in memory handles; the caller frees
    // every handle it is given.
    A_Err (*AEGP_ExecuteScript)(AEGP_PluginID plugin_id, const A_char* scriptZ,
                                A_Boolean platform_encodingB, AEGP_MemHandle* resultPH,
                                AEGP_MemHandle* error_stringPH);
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
    // Layer to composition at a composition time, parents followed.
    A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layerH, const A_Time* comp_timeP,
                                       A_Matrix4* transformP);
    // The layer's footage or composition item; null for shape and text layers.
    A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layerH, AEGP_ItemH* source_itemPH);
    A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layerH, AEGP_ObjectType* object_type);
    A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH compH, A_long* num_layersPL);
    // Layers by index from the top of the composition, 0 first.
    A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH compH, A_long layer_indexL, AEGP_LayerH* layerPH);
    // The layer this one is parented to; null when it has none.
    A_Err (*AEGP_GetLayerParent)(AEGP_LayerH layerH, AEGP_LayerH* parent_layerPH);
    // Sets or clears one flag of the layer (an edit of the project).
    A_Err (*AEGP_SetLayerFlag)(AEGP_LayerH layerH, AEGP_LayerFlags single_flag, A_Boolean valueB);
    // A composition time as the layer's own time (its source's time).
    A_Err (*AEGP_ConvertCompToLayerTime)(AEGP_LayerH layerH, const A_Time* comp_timeP,
                                         A_Time* layer_timePT);
    // The layer's place in its composition, 0 for the top layer.
    A_Err (*AEGP_GetLayerIndex)(AEGP_LayerH layerH, A_long* layer_indexPL);
    // The layer's own name and its source's name, as UTF-16 text in memory
    // handles the caller frees; an unnamed layer gives an empty name.
    A_Err (*AEGP_GetLayerName)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                               AEGP_MemHandle* utf_layer_namePH0, AEGP_MemHandle* utf_source_namePH0);
    A_Err (*AEGP_SetLayerName)(AEGP_LayerH layerH, const A_UTF16Char* nameZ);
    // Moves the layer so that it ends at this index of the new order.
    A_Err (*AEGP_ReorderLayer)(AEGP_LayerH layerH, A_long layer_indexL);
    A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode, A_Time* in_pointPT);
    A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode, A_Time* durationPT);
    A_Err (*AEGP_SetLayerInPointAndDuration)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                             const A_Time* in_pointPT, const A_Time* durationPT);
    // A copy directly above the layer: a new id, the same flags, name, effects and values.
    A_Err (*AEGP_DuplicateLayer)(AEGP_LayerH orig_layerH, AEGP_LayerH* duplicate_layerPH);
    A_Err (*AEGP_DeleteLayer)(AEGP_LayerH layerH);
    // The layer whose alpha or luma mattes this one; null when it has none.
    A_Err (*AEGP_GetTrackMatteLayer)(AEGP_LayerH layerH, AEGP_LayerH* track_matte_layerPH);
    A_Err (*AEGP_RemoveTrackMatte)(AEGP_LayerH layerH);
};

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion25 25
struct AEGP_CompSuite25 {
    static constexpr const char* kName = kAEGPCompSuite;
    static constexpr int32_t kVersion = kAEGPCompSuiteVersion25;
    A_Err (*AEGP_GetItemFromComp)(AEGP_CompH compH, AEGP_ItemH* itemPH);
    // The composition of a composition item.
    A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH itemH, AEGP_CompH* compPH);
    // A new solid layer at the top (index 0) of the composition; without a
    // duration the solid lasts as long as the composition.
    A_Err (*AEGP_CreateSolidInComp)(const A_UTF16Char* utf_nameZ, A_long widthL, A_long heightL,
                                    const AEGP_ColorVal* color, AEGP_CompH parent_compH,
                                    const A_Time* durationPT0, AEGP_LayerH* new_solidPH);
    // Replaces the composition's selection with the layers of the collection.
    A_Err (*AEGP_SetSelection)(AEGP_CompH compH, AEGP_Collection2H collectionH);
    // The composition the user worked in last; null when there is none.
    A_Err (*AEGP_GetMostRecentlyUsedComp)(AEGP_CompH* compPH);
};

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion14 14
struct AEGP_ItemSuite14 {
    static constexpr const char* kName = kAEGPItemSuite;
    static constexpr int32_t kVersion = kAEGPItemSuiteVersion14;
    A_Err (*AEGP_GetItemID)(AEGP_ItemH itemH, AEGP_ItemIDVal* item_id);
    A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH itemH, A_long* widthPL, A_long* heightPL);
    A_Err (*AEGP_GetItemType)(AEGP_ItemH itemH, AEGP_ItemType* item_type);
    // The project's items in project order: the first, then the one after
    // each; null after the last.
    A_Err (*AEGP_GetFirstProjItem)(AEGP_ProjectH projectH, AEGP_ItemH* itemPH);
    A_Err (*AEGP_GetNextProjItem)(AEGP_ProjectH projectH, AEGP_ItemH itemH, AEGP_ItemH* next_itemPH);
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
    // Makes the value a constant; a keyframed stream refuses.
    A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                 AEGP_StreamValue2* valueP);
    A_Err (*AEGP_GetExpressionState)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                     A_Boolean* enabledPB);
    A_Err (*AEGP_SetExpressionState)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                     A_Boolean enabledB);
    // The expression as UTF-16 text in a memory handle the caller frees.
    A_Err (*AEGP_GetExpression)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                AEGP_MemHandle* unicodeHZ);
    A_Err (*AEGP_SetExpression)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                const A_UTF16Char* expressionP);
};

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion5 5
struct AEGP_EffectSuite5 {
    static constexpr const char* kName = kAEGPEffectSuite;
    static constexpr int32_t kVersion = kAEGPEffectSuiteVersion5;
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);
    A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layerH, A_long* num_effectsPL);
    // A new reference to the effect at index (0 is the top of the stack); dispose it.
    A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                        A_long layer_effect_index, AEGP_EffectRefH* effectPH);
    A_Err (*AEGP_GetInstalledKeyFromLayerEffect)(AEGP_EffectRefH effectH,
                                                 AEGP_InstalledEffectKey* installed_keyP);
    // match_nameA holds AEGP_MAX_EFFECT_MATCH_NAME_SIZE characters.
    A_Err (*AEGP_GetEffectMatchName)(AEGP_InstalledEffectKey installed_key, char* match_nameA);
    // The installed effects one after the other from key 0; 0 after the last.
    A_Err (*AEGP_GetNextInstalledEffect)(AEGP_InstalledEffectKey key,
                                         AEGP_InstalledEffectKey* next_keyPH);
    // Appends the effect to the layer's stack; its sequence setup runs at once.
    // The new reference is the caller's to dispose.
    A_Err (*AEGP_ApplyEffect)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                              AEGP_InstalledEffectKey installed_key, AEGP_EffectRefH* effectPH);
    // Removes the effect from its layer (its sequence setdown runs); the
    // reference itself is still disposed by its holder.
    A_Err (*AEGP_DeleteLayerEffect)(AEGP_EffectRefH effectH);
};

// Options of one layer render: which layer (or the part of it above an
// effect), at what time, in what world type and downsample.
#define kAEGPLayerRenderOptionsSuite "AEGP Layer Render Options Suite"
#define kAEGPLayerRenderOptionsSuiteVersion1 1
#define kAEGPLayerRenderOptionsSuiteVersion2 2
struct AEGP_LayerRenderOptionsSuite1 {
    static constexpr const char* kName = kAEGPLayerRenderOptionsSuite;
    static constexpr int32_t kVersion = kAEGPLayerRenderOptionsSuiteVersion1;
    A_Err (*AEGP_NewFromLayer)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                               AEGP_LayerRenderOptionsH* optionsPH);
    A_Err (*AEGP_Dispose)(AEGP_LayerRenderOptionsH optionsH);
    A_Err (*AEGP_SetTime)(AEGP_LayerRenderOptionsH optionsH, A_Time time);
    A_Err (*AEGP_SetWorldType)(AEGP_LayerRenderOptionsH optionsH, AEGP_WorldType type);
    A_Err (*AEGP_SetDownsampleFactor)(AEGP_LayerRenderOptionsH optionsH, A_short x, A_short y);
};
// Version 2 adds the render of a layer up to (not including) one of its effects.
struct AEGP_LayerRenderOptionsSuite2 {
    static constexpr const char* kName = kAEGPLayerRenderOptionsSuite;
    static constexpr int32_t kVersion = kAEGPLayerRenderOptionsSuiteVersion2;
    A_Err (*AEGP_NewFromLayer)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                               AEGP_LayerRenderOptionsH* optionsPH);
    A_Err (*AEGP_Dispose)(AEGP_LayerRenderOptionsH optionsH);
    A_Err (*AEGP_SetTime)(AEGP_LayerRenderOptionsH optionsH, A_Time time);
    A_Err (*AEGP_SetWorldType)(AEGP_LayerRenderOptionsH optionsH, AEGP_WorldType type);
    A_Err (*AEGP_SetDownsampleFactor)(AEGP_LayerRenderOptionsH optionsH, A_short x, A_short y);
    A_Err (*AEGP_NewFromUpstreamOfEffect)(AEGP_PluginID plugin_id, AEGP_EffectRefH effectH,
                                          AEGP_LayerRenderOptionsH* optionsPH);
};

#define kAEGPRenderSuite "AEGP Render Suite"
#define kAEGPRenderSuiteVersion8 8
struct AEGP_RenderSuite8 {
    static constexpr const char* kName = kAEGPRenderSuite;
    static constexpr int32_t kVersion = kAEGPRenderSuiteVersion8;
    // Renders the frame the options describe; the receipt is checked in with AEGP_CheckinFrame.
    A_Err (*AEGP_RenderAndCheckoutLayerFrame)(AEGP_LayerRenderOptionsH optionsH,
                                              void* cancel_functionP, void* cancel_refconP,
                                              AEGP_FrameReceiptH* receiptPH);
    A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receiptH);
    // The receipt's world, valid until the receipt is checked in.
    A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receiptH, AEGP_WorldH* worldPH);
    // The part of the layer the frame holds, in layer pixels.
    A_Err (*AEGP_GetRenderedRegion)(AEGP_FrameReceiptH receiptH, A_LegacyRect* regionP);
    // Renders the project item the options describe; checked in like a layer frame.
    A_Err (*AEGP_RenderAndCheckoutFrame)(AEGP_RenderOptionsH optionsH, void* cancel_functionP,
                                         void* cancel_refconP, AEGP_FrameReceiptH* receiptPH);
};

// Options of one item render: which project item (footage, solid or
// composition), at what time of the item, in what world type and downsample.
#define kAEGPRenderOptionsSuite "AEGP Render Options Suite"
#define kAEGPRenderOptionsSuiteVersion3 3
struct AEGP_RenderOptionsSuite3 {
    static constexpr const char* kName = kAEGPRenderOptionsSuite;
    static constexpr int32_t kVersion = kAEGPRenderOptionsSuiteVersion3;
    A_Err (*AEGP_NewFromItem)(AEGP_PluginID plugin_id, AEGP_ItemH itemH,
                              AEGP_RenderOptionsH* optionsPH);
    A_Err (*AEGP_Dispose)(AEGP_RenderOptionsH optionsH);
    A_Err (*AEGP_SetTime)(AEGP_RenderOptionsH optionsH, A_Time time);
    A_Err (*AEGP_SetWorldType)(AEGP_RenderOptionsH optionsH, AEGP_WorldType type);
    A_Err (*AEGP_SetDownsampleFactor)(AEGP_RenderOptionsH optionsH, A_short x, A_short y);
};

#define kAEGPWorldSuite "AEGP World Suite"
#define kAEGPWorldSuiteVersion3 3
struct AEGP_WorldSuite3 {
    static constexpr const char* kName = kAEGPWorldSuite;
    static constexpr int32_t kVersion = kAEGPWorldSuiteVersion3;
    A_Err (*AEGP_New)(AEGP_PluginID plugin_id, AEGP_WorldType type, A_long widthL, A_long heightL,
                      AEGP_WorldH* worldPH);
    A_Err (*AEGP_Dispose)(AEGP_WorldH worldH);
    A_Err (*AEGP_GetType)(AEGP_WorldH worldH, AEGP_WorldType* typeP);
    A_Err (*AEGP_GetSize)(AEGP_WorldH worldH, A_long* widthPL, A_long* heightPL);
    A_Err (*AEGP_GetRowBytes)(AEGP_WorldH worldH, A_u_long* row_bytesPL);
    A_Err (*AEGP_GetBaseAddr8)(AEGP_WorldH worldH, PF_Pixel8** base_addrP);
    // A PF world header over the world's pixels (not a copy; no dispose).
    A_Err (*AEGP_FillOutPFEffectWorld)(AEGP_WorldH worldH, PF_EffectWorld* pf_world);
};

// ---- Property streams of a layer's tree ------------------------------------------
// A layer's properties form a tree of streams addressed by match name: groups
// hold children, leaves hold values. Every stream handed out is disposed with
// AEGP_DisposeStream of the stream suite.

// A match name fits a buffer of this many characters, its terminator included.
constexpr size_t AEGP_MAX_STREAM_MATCH_NAME_SIZE = 40;

using AEGP_DynStreamFlags = A_long;
enum : AEGP_DynStreamFlags {
    AEGP_DynStreamFlag_ACTIVE_EYEBALL = 0x1,  // the stream's eye switch is on
    AEGP_DynStreamFlag_HIDDEN = 0x2,
    AEGP_DynStreamFlag_DISABLED = 0x4,
};

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion5 5
struct AEGP_DynamicStreamSuite5 {
    static constexpr const char* kName = kAEGPDynamicStreamSuite;
    static constexpr int32_t kVersion = kAEGPDynamicStreamSuiteVersion5;
    // The layer's root group.
    A_Err (*AEGP_GetNewStreamRefForLayer)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                          AEGP_StreamRefH* streamPH);
    A_Err (*AEGP_GetNumStreamsInGroup)(AEGP_StreamRefH streamH, A_long* num_streamsPL);
    A_Err (*AEGP_GetNewStreamRefByIndex)(AEGP_PluginID plugin_id, AEGP_StreamRefH parent_groupH,
                                         A_long indexL, AEGP_StreamRefH* streamPH);
    // nameZ holds AEGP_MAX_STREAM_MATCH_NAME_SIZE characters.
    A_Err (*AEGP_GetMatchName)(AEGP_StreamRefH streamH, A_char* nameZ);
    A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags* flagsP);
    // Renames a stream the user may rename, such as an effect in the layer's stack.
    A_Err (*AEGP_SetStreamName)(AEGP_StreamRefH streamH, const A_UTF16Char* nameP);
};

// One vertex of a path; both tangents are relative to the vertex.
struct AEGP_MaskVertex {
    A_FpLong x, y;
    A_FpLong tan_in_x, tan_in_y;
    A_FpLong tan_out_x, tan_out_y;
};
using AEGP_VertexIndex = A_long;

#define kAEGPMaskOutlineSuite "AEGP Mask Outline Suite"
#define kAEGPMaskOutlineSuiteVersion5 5
struct AEGP_MaskOutlineSuite5 {
    static constexpr const char* kName = kAEGPMaskOutlineSuite;
    static constexpr int32_t kVersion = kAEGPMaskOutlineSuiteVersion5;
    A_Err (*AEGP_IsMaskOutlineOpen)(AEGP_MaskOutlineValH mask_outlineH, A_Boolean* openPB);
    // A closed outline of n vertices has n segments, an open one n - 1.
    A_Err (*AEGP_GetMaskOutlineNumSegments)(AEGP_MaskOutlineValH mask_outlineH,
                                            A_long* num_segmentsPL);
    // Vertex n of a closed outline of n segments is its vertex 0 again.
    A_Err (*AEGP_GetMaskOutlineVertexInfo)(AEGP_MaskOutlineValH mask_outlineH,
                                           AEGP_VertexIndex which_pointL, AEGP_MaskVertex* vertexP);
};

// The masks drawn on a layer (not the paths inside a shape layer's contents).
#define kAEGPLayerMaskSuite "AEGP Layer Mask Suite"
#define kAEGPLayerMaskSuiteVersion5 5
struct AEGP_LayerMaskSuite5 {
    static constexpr const char* kName = kAEGPLayerMaskSuite;
    static constexpr int32_t kVersion = kAEGPLayerMaskSuiteVersion5;
    A_Err (*AEGP_GetLayerNumMasks)(AEGP_LayerH layerH, A_long* num_masksPL);
};

// ---- The project, memory blocks, text layers ------------------------------------------

#define kAEGPProjSuite "AEGP Proj Suite"
#define kAEGPProjSuiteVersion9 9
struct AEGP_ProjSuite9 {
    static constexpr const char* kName = kAEGPProjSuite;
    static constexpr int32_t kVersion = kAEGPProjSuiteVersion9;
    A_Err (*AEGP_GetProjectByIndex)(A_long proj_indexL, AEGP_ProjectH* projPH);
};

#define kAEGPMemorySuite "AEGP Memory Suite"
#define kAEGPMemorySuiteVersion1 1
struct AEGP_MemorySuite1 {
    static constexpr const char* kName = kAEGPMemorySuite;
    static constexpr int32_t kVersion = kAEGPMemorySuiteVersion1;
    A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle memH);
    A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle memH, void** ptr_to_ptr);
    A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle memH);
    A_Err (*AEGP_GetMemHandleSize)(AEGP_MemHandle memH, AEGP_MemSize* sizeP);
};

// A text layer's glyph outlines at a layer time: a set the caller disposes,
// whose paths live as long as the set and are read with the path data suite.
struct AEGP_TextOutlines_;
struct PF_PathOutline_;
using AEGP_TextOutlinesH = AEGP_TextOutlines_*;
using PF_PathOutlinePtr = PF_PathOutline_*;

#define kAEGPTextLayerSuite "AEGP Text Layer Suite"
#define kAEGPTextLayerSuiteVersion1 1
struct AEGP_TextLayerSuite1 {
    static constexpr const char* kName = kAEGPTextLayerSuite;
    static constexpr int32_t kVersion = kAEGPTextLayerSuiteVersion1;
    A_Err (*AEGP_GetNewTextOutlines)(AEGP_LayerH layerH, const A_Time* layer_time,
                                     AEGP_TextOutlinesH* outlinesPH);
    A_Err (*AEGP_DisposeTextOutlines)(AEGP_TextOutlinesH outlinesH);
    A_Err (*AEGP_GetNumTextOutlines)(AEGP_TextOutlinesH outlinesH, A_long* num_outlinesPL);
    A_Err (*AEGP_GetIndexedTextOutline)(AEGP_TextOutlinesH outlinesH, A_long path_indexL,
                                        PF_PathOutlinePtr* pathPP);
};

// One vertex of a path outline. Unlike a mask vertex, its tangents are
// points in the outline's own space, not offsets from the vertex.
struct PF_PathVertex {
    A_FpLong x, y;
    A_FpLong tan_in_x, tan_in_y;
    A_FpLong tan_out_x, tan_out_y;
};

#define kPFPathDataSuite "PF Path Data Suite"
#define kPFPathDataSuiteVersion1 1
struct PF_PathDataSuite1 {
    static constexpr const char* kName = kPFPathDataSuite;
    static constexpr int32_t kVersion = kPFPathDataSuiteVersion1;
    PF_Err (*PF_PathIsOpen)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_Boolean* openPB);
    // A closed outline of n vertices has n segments, an open one n - 1.
    PF_Err (*PF_PathNumSegments)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long* num_segmentsPL);
    // Vertex n of a closed outline of n segments is its vertex 0 again.
    PF_Err (*PF_PathVertexInfo)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_pointL,
                                PF_PathVertex* vertexP);
};

// ---- Keyframes and collections ------------------------------------------------------

#define kAEGPKeyframeSuite "AEGP Keyframe Suite"
#define kAEGPKeyframeSuiteVersion4 4
struct AEGP_KeyframeSuite4 {
    static constexpr const char* kName = kAEGPKeyframeSuite;
    static constexpr int32_t kVersion = kAEGPKeyframeSuiteVersion4;
    // 0 for a stream that is not animated.
    A_Err (*AEGP_GetStreamNumKFs)(AEGP_StreamRefH streamH, A_long* num_kfsPL);
};

enum AEGP_CollectionItemType : A_long {
    AEGP_CollectionItemType_NONE = 0,
    AEGP_CollectionItemType_LAYER = 1,
    AEGP_CollectionItemType_EFFECT = 4,
    AEGP_CollectionItemType_STREAM = 5,
};
struct AEGP_LayerCollectionItem {
    AEGP_LayerH layerH;
};
union AEGP_CollectionItemUnionV2 {
    AEGP_LayerCollectionItem layer;
};
struct AEGP_CollectionItemV2 {
    AEGP_CollectionItemType type;
    AEGP_CollectionItemUnionV2 u;
    AEGP_StreamRefH stream_refH;
};

#define kAEGPCollectionSuite "AEGP Collection Suite"
#define kAEGPCollectionSuiteVersion2 2
struct AEGP_CollectionSuite2 {
    static constexpr const char* kName = kAEGPCollectionSuite;
    static constexpr int32_t kVersion = kAEGPCollectionSuiteVersion2;
    A_Err (*AEGP_NewCollection)(AEGP_PluginID plugin_id, AEGP_Collection2H* collectionPH);
    A_Err (*AEGP_DisposeCollection)(AEGP_Collection2H collectionH);
    A_Err (*AEGP_CollectionPushBack)(AEGP_Collection2H collectionH,
                                     const AEGP_CollectionItemV2* itemP);
};

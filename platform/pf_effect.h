// Host effect interface: the records passed with every command, worlds,
// parameters, suite lookup and the command-specific extra records.
#pragma once

#include "platform/pf_types.h"

// ---- Suite lookup -------------------------------------------------------------

// The host's basic suite: every other suite is acquired by name and version.
struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    int32_t (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(size_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, size_t new_size, void** new_block);
    SPErr (*Undefined)(void);
};

// ---- Worlds -------------------------------------------------------------------

// Pixel formats of worlds. A world header carries its own format so that a
// copied header still knows what it holds; a zeroed header reads as INVALID.
enum PF_PixelFormat : A_long {
    PF_PixelFormat_INVALID = 0,
    PF_PixelFormat_ARGB32 = 1,         // 8 bits per channel, A R G B
    PF_PixelFormat_ARGB64 = 2,         // 16 bits per channel, full scale 32768
    PF_PixelFormat_ARGB128 = 3,        // 32-bit float per channel
    PF_PixelFormat_BGRA32 = 4,         // 8 bits per channel, B G R A
    PF_PixelFormat_GPU_BGRA128 = 5,    // float B G R A on a GPU device
};

struct PF_Pixel8 {
    uint8_t alpha, red, green, blue;
};
struct PF_Pixel16 {
    uint16_t alpha, red, green, blue;
};
struct PF_PixelFloat {
    float alpha, red, green, blue;
};
using PF_Pixel = PF_Pixel8;
constexpr A_long PF_MAX_CHAN8 = 255;
constexpr A_long PF_MAX_CHAN16 = 32768;

enum : A_long {
    PF_WorldFlag_DEEP = 1 << 0,
    PF_WorldFlag_WRITEABLE = 1 << 1,
};

struct PF_LayerDef {
    void* reserved0;
    void* reserved1;
    A_long world_flags;
    void* data;           // first pixel of the first row
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    void* platform_ref;
    A_long reserved_long1;
    void* reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void* reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
    A_long dephault;      // layer parameters: what an empty choice falls back to
};
using PF_EffectWorld = PF_LayerDef;

// Layer parameter defaults (PF_LayerDef::dephault): no layer chosen.
constexpr A_long PF_LayerDefault_NONE = 0;

// ---- Parameters ---------------------------------------------------------------

enum PF_ParamType : A_long {
    PF_Param_RESERVED = -1,
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_CUSTOM = 8,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_ARBITRARY_DATA = 11,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
    PF_Param_POINT_3D = 18,
};

enum : A_long {
    PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
    PF_ParamFlag_CANNOT_INTERP = 1 << 2,
    PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 5,
    PF_ParamFlag_SUPERVISE = 1 << 6,
    PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
};

enum : A_long {
    PF_PUI_NONE = 0,
    PF_PUI_TOPIC = 1 << 0,
    PF_PUI_CONTROL = 1 << 1,
    PF_PUI_STD_CONTROL_ONLY = 1 << 2,
    PF_PUI_NO_ECW_UI = 1 << 3,
    PF_PUI_ECW_SEPARATOR = 1 << 4,
    PF_PUI_DISABLED = 1 << 5,
    PF_PUI_INVISIBLE = 1 << 8,
};

constexpr size_t PF_MAX_EFFECT_PARAM_NAME_LEN = 31;
constexpr size_t PF_MAX_EFFECT_MSG_LEN = 255;

struct PF_SliderDef {
    A_long value;
    char reserved[32];
    A_long valid_min, valid_max, slider_min, slider_max, dephault;
};
struct PF_FloatSliderDef {
    A_FpLong value;
    A_FpLong phase;
    A_FpShort valid_min, valid_max, slider_min, slider_max, dephault;
    A_short precision;
    A_short display_flags;
    A_long fs_flags;
    A_FpShort curve_tolerance;
};
struct PF_CheckBoxDef {
    A_long value;
    A_long dephault;
    const char* nameptr;
};
struct PF_PopupDef {
    A_long value;   // 1-based
    A_short num_choices;
    A_short dephault;
    const char* namesptr;   // choices separated by '|'
};
struct PF_ColorDef {
    PF_Pixel8 value;
    PF_Pixel8 dephault;
};
struct PF_PointDef {
    PF_Fixed x_value, y_value;
    A_long restrict_bounds;
    PF_Fixed x_dephault, y_dephault;
};
struct PF_AngleDef {
    PF_Fixed value;
    PF_Fixed dephault;
};
struct PF_ButtonDef {
    A_long value;
    const char* namesptr;
};

union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FloatSliderDef fs_d;
    PF_CheckBoxDef bd;
    PF_PopupDef pd;
    PF_ColorDef cd;
    PF_PointDef td;
    PF_AngleDef ad;
    PF_ButtonDef button_d;
};

struct PF_ParamDef {
    union {
        A_long id;
        A_long change_flags;
    } uu;
    A_long ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    A_long flags;
    A_long unused;
    PF_ParamDefUnion u;
};
using PF_ParamList = PF_ParamDef**;

// ---- Host callbacks -----------------------------------------------------------

struct PF_ANSICallbacks {
    A_long (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dst, const char* src);
};

struct PF_UtilCallbacks {
    PF_Handle (*host_new_handle)(uint64_t size);
    void* (*host_lock_handle)(PF_Handle h);
    void (*host_unlock_handle)(PF_Handle h);
    void (*host_dispose_handle)(PF_Handle h);
    uint64_t (*host_get_handle_size)(PF_Handle h);
    PF_Err (*host_resize_handle)(uint64_t new_size, PF_Handle* h);
    PF_ANSICallbacks ansi;
    // Copies the pixels of src_r in src into dst_r in dst (null: the whole
    // world), converting between the ARGB formats; both rectangles the same size.
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                   PF_Rect* src_r, PF_Rect* dst_r);
};

struct PF_InData;

struct PF_InteractCallbacks {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
    PF_Err (*abort)(PF_ProgPtr effect_ref);
    PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
};

#define PF_SPRINTF (*in_data->utils->ansi.sprintf)
#define PF_STRCPY (*in_data->utils->ansi.strcpy)
#define PF_COPY(SRC, DST, SRC_RECT, DST_RECT) \
    (*in_data->utils->copy)(in_data->effect_ref, (SRC), (DST), (SRC_RECT), (DST_RECT))

// ---- Per-command records ------------------------------------------------------

enum PF_Quality : A_long {
    PF_Quality_DRAWING_AUDIO = -1,
    PF_Quality_LO = 0,
    PF_Quality_HI = 1,
};

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    A_long version_major;
    A_long version_minor;
    A_long serial_num;
    A_long appl_id;
    A_long num_params;
    A_long reserved;
    A_long what_cpu;
    A_long what_fpu;
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    A_u_long time_scale;
    A_long field;
    PF_Fixed shutter_angle;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    A_long in_flags;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    A_long start_sampL;
    A_long dur_sampL;
    A_long total_sampL;
    const SPBasicSuite* pica_basicP;
    A_long pre_effect_source_origin_x;
    A_long pre_effect_source_origin_y;
    PF_Fixed shutter_phase;
};

struct PF_OutData {
    A_u_long my_version;
    char name[32];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width;
    A_long height;
    PF_Point origin;
    A_long out_flags;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
    A_long start_sampL;
    A_long dur_sampL;
    A_long out_flags2;
};

// ---- User changes -------------------------------------------------------------

// The extra of PF_Cmd_USER_CHANGED_PARAM: which parameter the user changed.
struct PF_UserChangedParamExtra {
    PF_ParamIndex param_index;
};

// ---- GPU device commands ------------------------------------------------------

struct PF_GPUDeviceSetupInput {
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
};
struct PF_GPUDeviceSetupOutput {
    void* gpu_data;
};
struct PF_GPUDeviceSetupExtra {
    PF_GPUDeviceSetupInput* input;
    PF_GPUDeviceSetupOutput* output;
};

struct PF_GPUDeviceSetdownInput {
    void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
};
struct PF_GPUDeviceSetdownExtra {
    PF_GPUDeviceSetdownInput* input;
};

struct PF_GPUDeviceInfo {
    PF_GPU_Framework device_framework;
    PF_Boolean compatibleB;
    void* platformPV;
    void* devicePV;
    void* contextPV;
    void* command_queuePV;
    void* offscreen_opengl_contextPV;
    void* offscreen_opengl_devicePV;
};

// ---- Entry point --------------------------------------------------------------

using PF_EffectEntry = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], PF_LayerDef* output, void* extra);

// ---- Smart pre-render and smart render -----------------------------------------

// Flags of PF_PreRenderOutput::flags.
enum : A_short {
    PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 1 << 0,
    PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 1 << 1,
};

// What the host asks of an effect, or an effect of one of its layers.
struct PF_RenderRequest {
    PF_LRect rect;
    A_long field;
    A_long channel_mask;
    PF_Boolean preserve_rgb_of_zero_alpha;
    char unused[3];
    A_long reserved[4];
};

// What the host answers a layer checkout: the part of the request it will
// deliver and the most the layer could ever deliver, in the layer's space.
struct PF_CheckoutResult {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_RationalScale par;
    A_long solid;
    PF_Boolean reservedB[3];
    A_long ref_width;
    A_long ref_height;
    A_long reserved[6];
};

using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

struct PF_PreRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    const void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
};

struct PF_PreRenderOutput {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_Boolean solid;
    PF_Boolean reserved;
    A_short flags;
    void* pre_render_data;
    PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                             const PF_RenderRequest* req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult* checkout_result);
    // Mixes len bytes into the identity under which the host caches the frame.
    PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, A_u_long len, const void* buf);
};

struct PF_PreRenderExtra {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    void* pre_render_data;
    const void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                    PF_EffectWorld** pixels);
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
};

// ---- Pixel iteration callbacks ------------------------------------------------

// The per-pixel functions the host's iterate suites call: refcon, the output
// position, the source pixel and the destination pixel of one depth.
using PF_IteratePixel8Func = PF_Err (*)(void* refcon, A_long x, A_long y, PF_Pixel8* in,
                                        PF_Pixel8* out);
using PF_IteratePixel16Func = PF_Err (*)(void* refcon, A_long x, A_long y, PF_Pixel16* in,
                                         PF_Pixel16* out);
using PF_IteratePixelFloatFunc = PF_Err (*)(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                            PF_PixelFloat* out);

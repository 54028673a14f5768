// Flags the effects declare at global setup; the property lists carry the same words.
#pragma once

#include "platform/pf_types.h"

// GlobalSetup reports this word. QueryDynamicFlags later clears PF_OutFlag_NON_PARAM_VARY in the
// host's copy, so the flag here is only the starting state.
constexpr A_long kMainOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_PIX_INDEPENDENT |
                                 PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
constexpr A_long kMainOutFlags2 =
    PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS | PF_OutFlag2_SUPPORTS_SMART_RENDER |
    PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_I_MIX_GUID_DEPENDENCIES |
    PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING |
    PF_OutFlag2_MUTABLE_RENDER_SEQUENCE_DATA_SLOWER | PF_OutFlag2_SUPPORTS_DIRECTX_RENDERING;
// Shares the pixel-independent and deep-colour bits with kMainOutFlags, 0x02000400 in both words.
constexpr A_long kLinkOutFlags =
    PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_I_AM_OBSOLETE | PF_OutFlag_DEEP_COLOR_AWARE;
constexpr A_long kLinkOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                  PF_OutFlag2_FLOAT_COLOR_AWARE |
                                  PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

// Pins the numeric words, so a changed flag stops the build until the number here, and with it the
// property lists, is brought into line.
static_assert(kMainOutFlags == 0x06000404);
static_assert(kMainOutFlags2 == 0x3A201401);
static_assert(kLinkOutFlags == 0x02200400);
static_assert(kLinkOutFlags2 == 0x08001400);

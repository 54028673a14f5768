// Whether a layer can be a glass on its own (the one-layer setup), and why not.
// The answer mirrors what the one-layer builders can follow: shape layers
// whose contents the shape reader understands, text layers, and footage or
// composition layers; no parent, no effects of other makers, and for text,
// footage and composition layers no masks and no time remapping.
#pragma once

#include <cstdint>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"

enum SingleLayerWhy : int32_t {
    SingleLayerWhy_Eligible = 0,
    SingleLayerWhy_LayerKind = 1,
    SingleLayerWhy_HasParent = 2,
    SingleLayerWhy_OtherEffects = 3,
    SingleLayerWhy_ShapeTreeUnreadable = 4,  // also: cannot tell
    SingleLayerWhy_NothingToDraw = 5,
    SingleLayerWhy_UnsupportedPathOperator = 6,
    SingleLayerWhy_Masks = 7,
    SingleLayerWhy_TimeRemapping = 8,
};

// At most this many effects of one layer are looked at: a host that claims
// more is asked up to here instead of billions of times.
inline constexpr A_long kMaxCheckedLayerEffects = 65536;

// A paint at or below this opacity is not something to draw: it stays under
// half a step of 8-bit coverage, and the shape reader drops repeater copies
// by the same bound.
inline constexpr double kVisiblePaintOpacity = 0.002;

// 1 when the layer can be the glass on its own, else 0 with the reason in *why
// (when why is given; 0 with the result 1). The tests run in a fixed order and
// the first that fails decides. A shape layer's contents are read at
// composition time 0. Every stream and effect reference opened is given back.
// A suite the host cannot supply throws MissingSuiteError (516) to the
// caller, with *why left at SingleLayerWhy_ShapeTreeUnreadable.
int32_t CheckSingleLayerGlass(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                              AEGP_LayerH layer, SingleLayerWhy* why);

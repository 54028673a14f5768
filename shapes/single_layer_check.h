// Whether a layer can be a glass on its own (the one-layer setup), and why not.
#pragma once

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

// 1 when the layer can be the glass on its own, else 0 with the reason in *why
// (when why is given; 0 with the result 1).
int32_t CheckSingleLayerGlass(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                              AEGP_LayerH layer, SingleLayerWhy* why);

#include "shapes/single_layer_check.h"

// The readers of shape contents, text outlines and footage that decide this
// are not part of the library yet. Until they are, no layer is accepted and
// the answer is "cannot tell", which keeps every glass in the two-layer setup.
int32_t CheckSingleLayerGlass(AEGP_SuiteHandler&, AEGP_PluginID, AEGP_LayerH,
                              SingleLayerWhy* why) {
    if (why != nullptr) *why = SingleLayerWhy_ShapeTreeUnreadable;
    return 0;
}

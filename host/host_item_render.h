// Item renders of the simulated host: the render options suite that names a
// project item (footage, solid or composition) rather than a layer, the render
// suite's call that renders it, and the two small questions asked alongside
// (an item's type, a layer's time). The frame is drawn by the same plain
// rasteriser as a layer render, at the options' downsample.
#pragma once

#include "platform/aegp_api.h"

namespace vhost {

extern const AEGP_RenderOptionsSuite3 kRenderOptionsSuite3;

// Render Suite 8: the item the options name at their time, 8-bit only, box
// averaged down by the options' factors. The receipt is checked in with the
// render suite's AEGP_CheckinFrame, like a layer frame's.
A_Err RenderAndCheckoutItemFrame(AEGP_RenderOptionsH options, void* cancel_function,
                                 void* cancel_refcon, AEGP_FrameReceiptH* receipt);

// Layer Suite 15: composition time to the layer's own time (the layer's
// offset in its composition taken off).
A_Err ConvertCompToLayerTime(AEGP_LayerH layer, const A_Time* comp_time, A_Time* layer_time);

// Item Suite 14.
A_Err GetItemType(AEGP_ItemH item, AEGP_ItemType* type);

}  // namespace vhost

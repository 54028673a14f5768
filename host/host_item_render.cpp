/*
 * Renders a project item at a chosen time and hands the frame out as a receipt. A plug-in makes
 * options for an item, adjusts time, depth and downsample through the suite's setters, and passes
 * them to RenderAndCheckoutItemFrame, which reads them without changing them. The item and layer
 * questions stand alone and need no options.
 */
#include "host/host_item_render.h"

#include <cmath>
#include <string>

#include "host/host.h"
#include "host/host_calls.h"
#include "host/host_render.h"
#include "host/project.h"

namespace vhost {
namespace {

struct ItemRenderOptions {
    Item* item;
    A_Time time;
    AEGP_WorldType type;
    A_short downX, downY;
};
// The handle is simply the struct's address, so only handles from RoNewFromItem may come here.
ItemRenderOptions* O(AEGP_RenderOptionsH h) { return reinterpret_cast<ItemRenderOptions*>(h); }

A_Err RoNewFromItem(AEGP_PluginID, AEGP_ItemH item, AEGP_RenderOptionsH* out) {
    if (Enter("AEGP_NewFromItem") || item == nullptr || out == nullptr) return A_Err_GENERIC;
    // The new options start at time 0 with scale 1, 8-bit and full size, so they can be rendered
    // before any setter is called.
    H().CountOpen(1);
    *out = reinterpret_cast<AEGP_RenderOptionsH>(
        new ItemRenderOptions{reinterpret_cast<Item*>(item), {0, 1}, AEGP_WorldType_8, 1, 1});
    return 0;
}
A_Err RoDispose(AEGP_RenderOptionsH options) {
    return DisposeCounted<ItemRenderOptions>("AEGP_DisposeRenderOptions", options);
}
A_Err RoSetTime(AEGP_RenderOptionsH options, A_Time time) {
    return SetOptionsTime(O(options), time);
}
A_Err RoSetWorldType(AEGP_RenderOptionsH options, AEGP_WorldType type) {
    return SetOptionsWorldType(O(options), type);
}
A_Err RoSetDownsample(AEGP_RenderOptionsH options, A_short x, A_short y) {
    return SetOptionsDownsample(O(options), x, y);
}

}  // namespace

// The receipt is nulled once the arguments pass, so a later failure leaves no stale handle. The
// two cancel arguments are ignored.
A_Err RenderAndCheckoutItemFrame(AEGP_RenderOptionsH options, void*, void*,
                                 AEGP_FrameReceiptH* receipt) {
    if (Enter("AEGP_RenderAndCheckoutFrame") || options == nullptr || receipt == nullptr)
        return A_Err_GENERIC;
    *receipt = nullptr;
    const ItemRenderOptions& o = *O(options);
    if (o.type != AEGP_WorldType_8) return A_Err_PARAMETER;  // only 8-bit frames are rendered
    // The cast comes before the division to keep fractions: value 1 at scale 24 gives about 0.0417
    // seconds, not 0.
    const double seconds = static_cast<double>(o.time.value) / o.time.scale;
    HostWorld full;
    if (o.item == nullptr || !RenderItem(*o.item, seconds, &full)) return A_Err_GENERIC;
    *receipt = CheckoutReceipt(DownsampleWorld(full, o.downX, o.downY));
    return 0;
}

A_Err ConvertCompToLayerTime(AEGP_LayerH layer, const A_Time* comp_time, A_Time* layer_time) {
    if (Enter("AEGP_ConvertCompToLayerTime") || layer == nullptr || comp_time == nullptr ||
        layer_time == nullptr)
        return A_Err_GENERIC;
    // The offset is rounded to whole ticks of the composition time's scale, which the result
    // keeps. With an offset of 1.5 seconds, 60 at scale 24 becomes 60 - 36 = 24. Times before the
    // offset come out negative.
    const double offset = reinterpret_cast<Layer*>(layer)->offsetSeconds;
    *layer_time = {comp_time->value - static_cast<A_long>(std::lround(offset * comp_time->scale)),
                   comp_time->scale};
    return 0;
}

A_Err GetItemType(AEGP_ItemH item, AEGP_ItemType* type) {
    if (Enter("AEGP_GetItemType") || item == nullptr || type == nullptr) return A_Err_GENERIC;
    *type = reinterpret_cast<Item*>(item)->type;
    return 0;
}

const AEGP_RenderOptionsSuite3 kRenderOptionsSuite3 = {RoNewFromItem, RoDispose, RoSetTime,
                                                       RoSetWorldType, RoSetDownsample};

}  // namespace vhost

// Layer renders of the simulated host: the layer render options and render
// suites, and the plain rasteriser behind them. A layer renders its source:
// a solid fills its colour, footage reads its image file, a composition
// draws its layers back to front. Effects are not applied.
#pragma once

#include <memory>
#include <vector>

#include "host/host_worlds.h"
#include "host/project.h"
#include "platform/aegp_api.h"

namespace vhost {

extern const AEGP_LayerRenderOptionsSuite1 kLayerRenderOptionsSuite1;
extern const AEGP_LayerRenderOptionsSuite2 kLayerRenderOptionsSuite2;
extern const AEGP_RenderSuite8 kRenderSuite;

// Layer to composition at a composition time, row vectors (translation in
// row 3), parents followed.
void LayerToWorldRows(const Layer& layer, double comp_seconds, double m[4][4]);

// Whether the layer's effects work in the composition's frame rather than in
// the layer's own space: a layer that is its own glass (an adjustment layer
// with a source, a shape or a text layer), whose glass follows its contents
// through its transform while the frame stays put. The layer's flags say so
// with the collapse-transformations flag, as for any layer whose effects see
// the composition's frame.
bool EffectWorksInCompositionFrame(const Layer& layer);

// The layer's source at a layer time, full size; false when the layer has no
// source that renders (shape and text layers, unreadable footage).
bool RenderLayerSource(const Layer& layer, double layer_seconds, HostWorld* out);

// A layer's source to read from, full size: footage is the decoded image kept
// between frames, shared and not copied; other sources render into world.
// At a downsample above 1 the source is box averaged down by it, as a
// composition at a reduced Resolution hands its layers out: footage into an
// image shared as the full-size one is (reduced once while that is held),
// other sources into world. False as RenderLayerSource.
struct LayerSource {
    A_long width = 0, height = 0;
    const PF_Pixel8* pixels = nullptr;  // width x height, straight ARGB
    std::shared_ptr<const std::vector<PF_Pixel8>> footage;
    HostWorld world;
};
bool ViewLayerSource(const Layer& layer, double layer_seconds, LayerSource* out, int downsample = 1);
// How many footage images the process has reduced to a Resolution.
uint64_t FootageReductions();

// A project item at a time of its own (compositions draw their layers at it),
// full size; false when it does not render.
bool RenderItem(const Item& item, double seconds, HostWorld* out);

// Box average over nx x ny blocks; partial blocks at the right and bottom
// average what they hold, so the result is ceil(width / nx) wide.
HostWorld DownsampleWorld(const HostWorld& in, int nx, int ny);

// A frame receipt holding the world, counted open until AEGP_CheckinFrame.
AEGP_FrameReceiptH CheckoutReceipt(HostWorld world);

}  // namespace vhost

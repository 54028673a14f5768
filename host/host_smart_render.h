// Smart pre-render and smart render as the application runs them for one
// frame of an effect instance: the pre-render record with its layer
// checkouts (each request answered with the layer's result and max result
// rectangles), the GUID mix-in, then the smart render record with its pixel
// and output checkouts, then the pre-render data's delete function. Layers
// render their source (solids, image footage, compositions) at full size;
// the effect's own input is its layer's source, what lies beneath an
// adjustment layer when the caller gives it, or, for a layer without a
// source, a transparent comp-sized world. After each command the host checks
// that every parameter and layer checkout was given back. Frames may run on
// several threads at once, as a host with threaded rendering runs them; the
// parameter balance is then the host's total over all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"
#include "host/host_worlds.h"
#include "platform/pf_effect.h"

namespace vhost {

struct SmartFrameRequest {
    PF_Rect rect{0, 0, 0, 0};           // the output request
    // A GPU frame of this framework. When the effect accepted the host's
    // device of it (Host::SetUpGpuDevice), pre-render gets the device and,
    // when it says a GPU render is possible, smart render gets worlds of
    // PF_PixelFormat_GPU_BGRA128 in that device's buffers, uploaded from the
    // layers and read back after the call; otherwise the frame renders on
    // the processor at bitdepth. Without such a device the worlds are in the
    // GPU float layout in host memory, as a host offering GPU frames the
    // effect never accepted would hand them.
    PF_GPU_Framework whatGpu = PF_GPU_Framework_NONE;
    bool forceGpu = false;               // a GPU frame on the device even when pre-render said no
    A_long gpuRowPadding = 3;            // pixels after each row of a device world (its pitch is wider)
    A_short bitdepth = 8;
    bool render = true;                  // send smart render after pre-render
    PF_Cmd renderCmd = PF_Cmd_SMART_RENDER;
    bool bgra = false;                   // 8-bit worlds in BGRA byte order instead of ARGB
    // What lies beneath an adjustment layer, in its layer space: the effect's
    // own input is then this, as a host hands an adjustment layer the
    // composite under it. Null: the layer's own source.
    const FloatWorld* beneath = nullptr;
    // 32-bit values of the pre-render block read back into the result: the
    // glass effects' block holds 23; an effect with a block of another size
    // (the link effect's is one byte) sets this to what its block holds.
    size_t preDataValues = 23;
};

struct LayerCheckoutRecord {
    PF_ParamIndex index;
    A_long id;
    PF_RenderRequest request;
    PF_CheckoutResult result;
    PF_Err err;
};

struct SmartFrameResult {
    PF_Err preErr = 0;
    PF_Err renderErr = 0;
    PF_PreRenderOutput pre{};
    std::vector<int32_t> preData;        // the pre-render block's values, when there was one
    std::vector<LayerCheckoutRecord> preCheckouts;
    std::vector<uint8_t> guid;           // bytes the effect mixed into the frame identity
    std::vector<A_long> pixelCheckouts;  // ids of granted checkout_layer_pixels calls
    std::vector<A_long> refusedPixelCheckouts;  // asked without a pre-render checkout
    // Balance after each command: parameters and layer pixels still held.
    int openAfterPre = 0;
    int openAfterRender = 0;
    int layersHeldAfterRender = 0;
    bool deleteCalled = false;
    PF_OutData out{};
    std::vector<PF_Pixel8> output;       // the output world's pixels after smart render (8-bit)
    std::vector<uint8_t> outputBytes;    // the output world's rows at any depth, without padding
    bool gpuFrame = false;               // smart render got GPU worlds
    PF_PixelFormat outputFormat = PF_PixelFormat_INVALID;
    PF_Rect outputRect{};
};

// The world format the host uses for a frame of this request.
PF_PixelFormat FrameFormat(const SmartFrameRequest& request);

SmartFrameResult RunSmartFrame(Host& host, int effect, EffectInstance* instance,
                               const SmartFrameRequest& request);

// Makes checkout_layer (pre-render) fail for this index from now on; -1 clears.
void FailLayerCheckout(PF_ParamIndex index);

}  // namespace vhost

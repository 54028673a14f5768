#include "host/host_smart_render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "host/host_gpu.h"
#include "host/host_iterate.h"
#include "host/host_render.h"
#include "host/host_worlds.h"

namespace vhost {
namespace {

// Storage that comes zeroed from calloc, whose large blocks are fresh pages
// the system zeroes when they are first touched: a world is not cleared by
// the host before the effect or a checkout fills it, and pages the effect
// never writes are never made resident. Growing it adds zeroed elements.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    explicit ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}  // already zero
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const ZeroedAllocator&) const { return true; }
};

// The header is an allocation of exactly the record's size, so a read past
// the interface's fields shows under the address sanitizer. A world on a
// device keeps its pixels in a device buffer; bytes are then the host's copy
// it uploads from and reads back into, and the header's data is a one-pixel
// token the host's books know the buffer by: the effect reaches the pixels
// through the GPU device suite only.
struct HeldPixels {
    std::unique_ptr<PF_EffectWorld> header = std::make_unique<PF_EffectWorld>();
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> bytes;
    WorldPixelsEntry formatEntry;
    int count = 0;
    HostGpuDevice* device = nullptr;
    uint64_t devicePointer = 0;
    std::vector<uint8_t> token;

    HeldPixels() = default;
    HeldPixels(const HeldPixels&) = delete;
    HeldPixels& operator=(const HeldPixels&) = delete;
    ~HeldPixels() { HostGpuFree(device, devicePointer); }
};

// The device the frame's GPU worlds live on.
struct FrameDevice {
    HostGpuDevice* device = nullptr;
    A_u_long index = 0;
    A_long rowPadding = 0;  // pixels after each row
};

int32_t BytesPerPixel(PF_PixelFormat f) {
    return f == PF_PixelFormat_ARGB64 ? 8 : f == PF_PixelFormat_ARGB128 || f == PF_PixelFormat_GPU_BGRA128 ? 16 : 4;
}

bool Empty(const PF_Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// A cleared world of the frame's format covering rect r, its origin at r's
// corner; on the frame's device when it has one (null when its buffer cannot
// be had). Pixels written into bytes reach the device by UploadHeld.
std::unique_ptr<HeldPixels> MakeHeldWorld(const PF_Rect& r, PF_PixelFormat format, const FrameDevice& device) {
    auto held = std::make_unique<HeldPixels>();
    const A_long w = Empty(r) ? 0 : r.right - r.left, h = Empty(r) ? 0 : r.bottom - r.top;
    const int32_t bpp = BytesPerPixel(format);
    const bool onDevice = device.device != nullptr && format == PF_PixelFormat_GPU_BGRA128 && w > 0 && h > 0;
    const A_long pitch = onDevice ? w + device.rowPadding : w;
    held->bytes.resize(static_cast<size_t>(pitch) * static_cast<size_t>(h) * static_cast<size_t>(bpp));
    PF_EffectWorld& hd = *held->header;
    hd.data = w > 0 ? held->bytes.data() : nullptr;
    hd.width = w;
    hd.height = h;
    hd.rowbytes = pitch * bpp;
    hd.extent_hint = {0, 0, w, h};
    hd.origin_x = r.left;
    hd.origin_y = r.top;
    hd.pix_aspect_ratio = {1, 1};
    hd.world_flags = PF_WorldFlag_WRITEABLE;
    if (!onDevice) {
        held->formatEntry = WorldPixelsEntry(hd.data, held->bytes.size(), format);
        return held;
    }
    held->device = device.device;
    held->devicePointer = HostGpuAlloc(device.device, held->bytes.size());
    if (held->devicePointer == 0) return nullptr;
    held->token.assign(16, 0);
    hd.data = held->token.data();
    held->formatEntry =
        WorldPixelsEntry(hd.data, held->token.size(), format, WorldDeviceBuffer{held->devicePointer, device.index});
    return held;
}

// The host's copy of a device world's pixels onto the device.
bool UploadHeld(HeldPixels* held) {
    return held->devicePointer == 0 ||
           HostGpuUpload(held->device, held->devicePointer, held->bytes.data(), held->bytes.size());
}

// A pixel of ARGB fractions stored at the frame's depth.
void StorePixel(PF_PixelFormat f, const double c[4], uint8_t* dst) {
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    switch (f) {
        case PF_PixelFormat_ARGB64:
            for (int i = 0; i < 4; ++i) {
                const auto v = static_cast<uint16_t>(std::lround(unit(c[i]) * 32768.0));
                std::memcpy(dst + 2 * i, &v, 2);
            }
            break;
        case PF_PixelFormat_ARGB128:
            for (int i = 0; i < 4; ++i) {
                const auto v = static_cast<float>(c[i]);
                std::memcpy(dst + 4 * i, &v, 4);
            }
            break;
        case PF_PixelFormat_GPU_BGRA128:
            for (int i = 0; i < 4; ++i) {
                const auto v = static_cast<float>(c[3 - i]);
                std::memcpy(dst + 4 * i, &v, 4);
            }
            break;
        case PF_PixelFormat_BGRA32:
            for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(std::lround(unit(c[3 - i]) * 255.0));
            break;
        default:
            for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(std::lround(unit(c[i]) * 255.0));
            break;
    }
}

// What a layer checkout hands out: a layer's 8-bit source, or the float
// composite beneath an adjustment layer.
struct LayerImage {
    LayerSource bytes;
    const FloatWorld* beneath = nullptr;

    A_long Width() const { return beneath != nullptr ? beneath->width : bytes.width; }
    A_long Height() const { return beneath != nullptr ? beneath->height : bytes.height; }
};

// What StorePixel makes of each 8-bit channel value at the frame's depth,
// one lane per value, so that a converted 8-bit source takes the same bytes.
struct ChannelTable {
    uint8_t lanes[256][4];
};

ChannelTable MakeChannelTable(PF_PixelFormat format) {
    ChannelTable t{};
    const size_t lane = static_cast<size_t>(BytesPerPixel(format)) / 4;
    for (int v = 0; v < 256; ++v) {
        const double c[4] = {v / 255.0, v / 255.0, v / 255.0, v / 255.0};
        uint8_t px[16];
        StorePixel(format, c, px);
        std::memcpy(t.lanes[v], px, lane);
    }
    return t;
}

// Copies rows [begin, end) of the layer's pixels inside r into the held
// world, converted to the frame's depth: the float composite beneath an
// adjustment layer pixel by pixel, an 8-bit source through the table.
void StoreLayerRows(const LayerImage& w, const ChannelTable& table, const PF_Rect& r, PF_PixelFormat format,
                    HeldPixels* held, A_long begin, A_long end) {
    const A_long rw = held->header->width;
    const size_t bpp = static_cast<size_t>(BytesPerPixel(format)), lane = bpp / 4;
    const bool reversed = format == PF_PixelFormat_BGRA32 || format == PF_PixelFormat_GPU_BGRA128;
    for (A_long y = begin; y < end; ++y) {
        uint8_t* dst = held->bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(held->header->rowbytes);
        const size_t first = static_cast<size_t>(y + r.top) * static_cast<size_t>(w.Width()) + static_cast<size_t>(r.left);
        if (w.beneath != nullptr) {
            for (A_long x = 0; x < rw; ++x, dst += bpp) {
                const float* p = w.beneath->argb.data() + 4 * (first + static_cast<size_t>(x));
                const double c[4] = {p[0], p[1], p[2], p[3]};
                StorePixel(format, c, dst);
            }
            continue;
        }
        for (A_long x = 0; x < rw; ++x, dst += bpp) {
            const PF_Pixel8& p = w.bytes.pixels[first + static_cast<size_t>(x)];
            const uint8_t argb[4] = {p.alpha, p.red, p.green, p.blue};
            for (size_t k = 0; k < 4; ++k)
                std::memcpy(dst + lane * (reversed ? 3 - k : k), table.lanes[argb[k]], lane);
        }
    }
}

// The frame being run; the callbacks carry no context but the effect_ref.
struct FrameState {
    EffectInstance* instance = nullptr;
    const SmartFrameRequest* request = nullptr;
    SmartFrameResult* result = nullptr;
    std::map<A_long, LayerCheckoutRecord> checkedOut;  // by checkout id, from pre-render
    std::map<A_long, std::unique_ptr<HeldPixels>> held;
    std::unique_ptr<HeldPixels> output;
    int layersHeld = 0;
    FrameDevice device;  // GPU worlds' device, when the frame renders on one
};

// Per render thread: a host with threaded rendering runs several frames at once,
// and each frame's callbacks come on the thread that sent its command.
thread_local PF_PixelFormat g_format = PF_PixelFormat_ARGB32;
thread_local FrameState* g_frame = nullptr;
std::set<PF_ParamIndex> g_failingCheckouts;

PF_Rect Intersect(const PF_Rect& a, const PF_Rect& b) {
    PF_Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    if (Empty(r)) r = PF_Rect{0, 0, 0, 0};
    return r;
}

Layer* LayerForIndex(EffectInstance* inst, PF_ParamIndex index) {
    if (inst == nullptr || inst->layer == nullptr) return nullptr;
    if (index == 0) return inst->layer;
    auto it = inst->layerChoices.find(index);
    if (it == inst->layerChoices.end() || it->second == 0 || inst->layer->comp == nullptr) return nullptr;
    for (const auto& l : inst->layer->comp->layers)
        if (l->id == it->second) return l.get();
    return nullptr;
}

// The composition's Resolution the frame renders at (1: Full).
int FrameDownsample(const FrameState& f) {
    const Comp* comp = f.instance != nullptr && f.instance->layer != nullptr ? f.instance->layer->comp : nullptr;
    return comp != nullptr && comp->downsample > 1 ? comp->downsample : 1;
}

// The layer's pixels at the frame's Resolution; the own layer without a
// source is a transparent world of its composition's size at it. What lies
// beneath an adjustment layer comes at that Resolution from the caller.
bool LayerPixels(const FrameState& f, PF_ParamIndex index, LayerImage* out) {
    Layer* layer = LayerForIndex(f.instance, index);
    if (layer == nullptr) return false;
    if (index == 0 && f.request->beneath != nullptr) {
        out->beneath = f.request->beneath;
        return true;
    }
    const int down = FrameDownsample(f);
    if (ViewLayerSource(*layer, 0.0, &out->bytes, down)) return true;
    if (index == 0 && layer->comp != nullptr) {
        HostWorld& blank = out->bytes.world;
        blank.width = out->bytes.width = (layer->comp->width + down - 1) / down;
        blank.height = out->bytes.height = (layer->comp->height + down - 1) / down;
        blank.pixels.assign(static_cast<size_t>(blank.width) * static_cast<size_t>(blank.height), PF_Pixel8{});
        out->bytes.pixels = blank.pixels.data();
        return true;
    }
    return false;
}

PF_Err CbCheckoutLayer(PF_ProgPtr, PF_ParamIndex index, A_long checkout_id, const PF_RenderRequest* req,
                       A_long, A_long, A_u_long, PF_CheckoutResult* res) {
    FrameState* f = g_frame;
    if (f == nullptr || req == nullptr || res == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Current()->Record("checkout_layer " + std::to_string(index));
    LayerCheckoutRecord rec{index, checkout_id, *req, PF_CheckoutResult{}, PF_Err_NONE};
    if (g_failingCheckouts.count(index) != 0) {
        rec.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    } else {
        LayerImage w;
        if (LayerPixels(*f, index, &w)) {
            const PF_Rect bounds{0, 0, w.Width(), w.Height()};
            rec.result.result_rect = Intersect(req->rect, bounds);
            rec.result.max_result_rect = bounds;
            rec.result.ref_width = w.Width();
            rec.result.ref_height = w.Height();
        }
        rec.result.par = {1, 1};
    }
    *res = rec.result;
    f->result->preCheckouts.push_back(rec);
    if (rec.err == PF_Err_NONE) f->checkedOut[checkout_id] = rec;
    return rec.err;
}

PF_Err CbGuidMixIn(PF_ProgPtr, A_u_long len, const void* buf) {
    FrameState* f = g_frame;
    if (f == nullptr || (buf == nullptr && len != 0)) return PF_Err_BAD_CALLBACK_PARAM;
    const auto* p = static_cast<const uint8_t*>(buf);
    f->result->guid.insert(f->result->guid.end(), p, p + len);
    return PF_Err_NONE;
}

PF_Err CbCheckoutPixels(PF_ProgPtr, A_long checkout_id, PF_EffectWorld** pixels) {
    FrameState* f = g_frame;
    if (f == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    auto rec = f->checkedOut.find(checkout_id);
    if (rec == f->checkedOut.end()) {
        // A real host has nothing prepared for a layer pre-render did not ask for.
        f->result->refusedPixelCheckouts.push_back(checkout_id);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    auto& slot = f->held[checkout_id];
    if (!slot) {
        const PF_Rect r = rec->second.result.result_rect;
        slot = MakeHeldWorld(r, g_format, f->device);
        if (!slot) {
            f->held.erase(checkout_id);
            return PF_Err_OUT_OF_MEMORY;
        }
        LayerImage w;
        if (slot->header->width > 0 && LayerPixels(*f, rec->second.index, &w)) {
            // The result rect lies inside the layer's bounds (pre-render clipped
            // it); rows are converted on the render threads.
            const PF_PixelFormat format = g_format;
            const ChannelTable table = MakeChannelTable(format);
            HeldPixels* held = slot.get();
            ForEachRowBlock(slot->header->height, [&](int32_t begin, int32_t end) {
                StoreLayerRows(w, table, r, format, held, begin, end);
            });
        }
        if (!UploadHeld(slot.get())) {
            f->held.erase(checkout_id);
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    }
    ++slot->count;
    ++f->layersHeld;
    Host::Current()->CountOpen(1);
    f->result->pixelCheckouts.push_back(checkout_id);
    *pixels = slot->header.get();
    return PF_Err_NONE;
}

PF_Err CbCheckinPixels(PF_ProgPtr, A_long checkout_id) {
    FrameState* f = g_frame;
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    auto it = f->held.find(checkout_id);
    if (it == f->held.end() || it->second->count == 0) return PF_Err_BAD_CALLBACK_PARAM;
    --it->second->count;
    --f->layersHeld;
    Host::Current()->CountOpen(-1);
    return PF_Err_NONE;
}

PF_Err CbCheckoutOutput(PF_ProgPtr, PF_EffectWorld** output) {
    FrameState* f = g_frame;
    if (f == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (!f->output) {
        f->output = MakeHeldWorld(f->result->outputRect, g_format, f->device);
        if (!f->output || !UploadHeld(f->output.get())) {
            f->output.reset();
            *output = nullptr;
            return PF_Err_OUT_OF_MEMORY;
        }
    }
    *output = f->output->header.get();
    return PF_Err_NONE;
}

}  // namespace

PF_PixelFormat FrameFormat(const SmartFrameRequest& request) {
    if (request.whatGpu != PF_GPU_Framework_NONE) return PF_PixelFormat_GPU_BGRA128;
    switch (request.bitdepth) {
        case 16: return PF_PixelFormat_ARGB64;
        case 32: return PF_PixelFormat_ARGB128;
        default: return request.bgra ? PF_PixelFormat_BGRA32 : PF_PixelFormat_ARGB32;
    }
}

void FailLayerCheckout(PF_ParamIndex index) {
    if (index < 0)
        g_failingCheckouts.clear();
    else
        g_failingCheckouts.insert(index);
}

namespace {

// The output world's rows without their padding, read back from its device
// first when it has one.
bool TakeOutput(HeldPixels* held, std::vector<uint8_t>* rows) {
    if (held->devicePointer != 0 &&
        !HostGpuDownload(held->device, held->bytes.data(), held->devicePointer, held->bytes.size()))
        return false;
    const PF_EffectWorld& hd = *held->header;
    const size_t row = static_cast<size_t>(hd.width) * static_cast<size_t>(BytesPerPixel(g_format));
    rows->resize(row * static_cast<size_t>(hd.height));
    for (A_long y = 0; y < hd.height; ++y)
        std::memcpy(rows->data() + row * static_cast<size_t>(y),
                    held->bytes.data() + static_cast<size_t>(hd.rowbytes) * static_cast<size_t>(y), row);
    return true;
}

}  // namespace

SmartFrameResult RunSmartFrame(Host& host, int effect, EffectInstance* instance,
                               const SmartFrameRequest& request) {
    SmartFrameResult result;
    FrameState frame;
    frame.instance = instance;
    frame.request = &request;
    frame.result = &result;
    g_frame = &frame;
    g_format = FrameFormat(request);
    const int openBefore = host.OpenObjects();
    // The device the effect accepted for the framework, if any; the
    // application makes its context current on the thread it renders on.
    const GpuDeviceBinding* binding =
        request.whatGpu != PF_GPU_Framework_NONE ? host.GpuBinding(effect, request.whatGpu) : nullptr;
    HostGpuDevice* device = binding != nullptr ? host.HostDevice(binding->device) : nullptr;
    MakeHostGpuDeviceCurrent(device);

    PF_PreRenderInput preIn{};
    preIn.output_request.rect = request.rect;
    preIn.output_request.channel_mask = 0xF;
    preIn.bitdepth = request.bitdepth;
    preIn.what_gpu = request.whatGpu;
    if (binding != nullptr) {
        preIn.gpu_data = binding->gpuData;
        preIn.device_index = binding->device;
    }
    PF_PreRenderCallbacks preCb{CbCheckoutLayer, CbGuidMixIn};
    PF_PreRenderExtra preExtra{&preIn, &result.pre, &preCb};
    result.preErr = host.Send(effect, PF_Cmd_SMART_PRE_RENDER, instance, &preExtra).err;
    result.openAfterPre = host.OpenObjects() - openBefore;
    if (result.openAfterPre != 0) host.Record("UNBALANCED after SMART_PRE_RENDER");
    if (result.pre.pre_render_data != nullptr) {
        result.preData.resize(request.preDataValues);
        if (request.preDataValues > 0)
            std::memcpy(result.preData.data(), result.pre.pre_render_data, request.preDataValues * sizeof(int32_t));
    }

    if (request.render) {
        // With a device, the frame is a GPU frame when pre-render said one is
        // possible (or the caller insists); otherwise it renders on the
        // processor at the project's depth, as the application does. Without
        // a device a GPU frame keeps its worlds in host memory.
        bool gpuFrame = request.whatGpu != PF_GPU_Framework_NONE;
        if (device != nullptr)
            gpuFrame = request.forceGpu || (result.pre.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) != 0;
        SmartFrameRequest cpu = request;
        cpu.whatGpu = PF_GPU_Framework_NONE;
        g_format = FrameFormat(gpuFrame ? request : cpu);
        if (gpuFrame && device != nullptr) frame.device = FrameDevice{device, binding->device, request.gpuRowPadding};
        result.gpuFrame = gpuFrame;
        result.outputRect = Empty(result.pre.result_rect) ? request.rect : result.pre.result_rect;
        PF_SmartRenderInput srIn{};
        srIn.output_request.rect = request.rect;
        srIn.bitdepth = request.bitdepth;
        srIn.pre_render_data = result.pre.pre_render_data;
        srIn.what_gpu = gpuFrame ? request.whatGpu : PF_GPU_Framework_NONE;
        if (gpuFrame && binding != nullptr) {
            srIn.gpu_data = binding->gpuData;
            srIn.device_index = binding->device;
        }
        PF_SmartRenderCallbacks srCb{CbCheckoutPixels, CbCheckinPixels, CbCheckoutOutput};
        PF_SmartRenderExtra srExtra{&srIn, &srCb};
        const PF_Cmd cmd = frame.device.device != nullptr ? PF_Cmd_SMART_RENDER_GPU : request.renderCmd;
        const CommandResult r = host.Send(effect, cmd, instance, &srExtra);
        result.renderErr = r.err;
        result.out = r.out;
        result.openAfterRender = host.OpenObjects() - openBefore;
        result.layersHeldAfterRender = frame.layersHeld;
        if (result.openAfterRender != 0 || frame.layersHeld != 0)
            host.Record("UNBALANCED after SMART_RENDER");
        if (frame.output && TakeOutput(frame.output.get(), &result.outputBytes)) {
            result.outputFormat = g_format;
            if (g_format == PF_PixelFormat_ARGB32) {
                result.output.resize(result.outputBytes.size() / 4);
                std::memcpy(result.output.data(), result.outputBytes.data(), result.outputBytes.size());
            }
        }
    }
    if (result.pre.pre_render_data != nullptr && result.pre.delete_pre_render_data_func != nullptr) {
        result.pre.delete_pre_render_data_func(result.pre.pre_render_data);
        result.pre.pre_render_data = nullptr;
        result.deleteCalled = true;
    }
    g_frame = nullptr;
    return result;
}

}  // namespace vhost

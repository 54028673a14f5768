/*
 * Runs one PF_Cmd_RENDER on an effect instance and returns the output pixels with the command's
 * answer. Source pixels are converted to the frame's format in buffers owned here, and their world
 * records stand in for the layer parameters while the command runs. The parameters' own records
 * are saved before the swap and put back after it, because the buffers die when the function
 * returns.
 */
#include "host/host_legacy_render.h"

#include <cstring>
#include <map>
#include <memory>

#include "host/host_render.h"
#include "host/host_smart_render.h"

namespace vhost {
namespace {

// The output header is an allocation of exactly the record's size, so a read
// past the interface's fields shows under the address sanitizer.
struct Pixels {
    // The world's data points into this buffer, so it must keep its size while the world is in
    // use.
    std::vector<uint8_t> bytes;
    std::unique_ptr<PF_LayerDef> world = std::make_unique<PF_LayerDef>();
    WorldPixelsEntry formatEntry;
};

int32_t Bpp(PF_PixelFormat f) { return f == PF_PixelFormat_ARGB64 ? 8 : f == PF_PixelFormat_ARGB128 ? 16 : 4; }

// Channels are stored in the order alpha, red, green, blue. For 16 bits the scale tops out at
// 32768 and rounds to nearest: 255 gives 32768, 128 gives 16448.
void Store(PF_PixelFormat f, const PF_Pixel8& p, uint8_t* dst) {
    const uint8_t c[4] = {p.alpha, p.red, p.green, p.blue};
    for (int i = 0; i < 4; ++i) {
        switch (f) {
            case PF_PixelFormat_ARGB64: {
                const uint16_t v = static_cast<uint16_t>((c[i] * 32768 + 127) / 255);
                std::memcpy(dst + 2 * i, &v, 2);
                break;
            }
            case PF_PixelFormat_ARGB128: {
                const float v = static_cast<float>(c[i] / 255.0);
                std::memcpy(dst + 4 * i, &v, 4);
                break;
            }
            // Reversed order: blue lands in byte 0 and alpha in byte 3.
            case PF_PixelFormat_BGRA32: dst[3 - i] = c[i]; break;
            default: dst[i] = c[i]; break;
        }
    }
}

// A world of w x h at format f, from src's w x h pixels (cleared without).
void Make(Pixels* px, A_long w, A_long h, PF_PixelFormat f, const PF_Pixel8* src) {
    const int32_t bpp = Bpp(f);
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    px->bytes.assign(count * static_cast<size_t>(bpp), 0);
    if (src != nullptr)
        for (size_t i = 0; i < count; ++i) Store(f, src[i], px->bytes.data() + i * static_cast<size_t>(bpp));
    PF_LayerDef& d = *px->world;
    d = PF_LayerDef{};
    // Taken only after the buffer has its final size; an empty image gets a null pointer.
    d.data = px->bytes.empty() ? nullptr : px->bytes.data();
    d.width = w;
    d.height = h;
    d.rowbytes = w * bpp;
    d.extent_hint = {0, 0, w, h};
    d.pix_aspect_ratio = {1, 1};
    px->formatEntry = WorldPixelsEntry(d.data, px->bytes.size(), f);
    d.world_flags = PF_WorldFlag_WRITEABLE;
}

// Id 0 means that no layer is chosen. The composition keeps ownership of the layer returned.
Layer* Chosen(EffectInstance* inst, int32_t id) {
    if (inst->layer == nullptr || inst->layer->comp == nullptr || id == 0) return nullptr;
    for (const auto& l : inst->layer->comp->layers)
        if (l->id == id) return l.get();
    return nullptr;
}

}  // namespace

LegacyFrameResult RunLegacyFrame(Host& host, int effect, EffectInstance* inst, int bitdepth, bool bgra) {
    LegacyFrameResult result;
    SmartFrameRequest req;
    req.bitdepth = static_cast<A_short>(bitdepth);
    req.bgra = bgra;
    const PF_PixelFormat f = FrameFormat(req);
    result.format = f;
    std::map<PF_ParamIndex, Pixels> worlds;
    std::map<PF_ParamIndex, PF_LayerDef> kept;
    // At the composition's Resolution, as the command's downsample says:
    // every layer comes at 1/downsample of its size, as to smart render.
    const Comp* comp = inst->layer != nullptr ? inst->layer->comp : nullptr;
    const int down = comp != nullptr && comp->downsample > 1 ? comp->downsample : 1;
    LayerSource in;
    // Without an input image no command is sent: err stays 0 and outputBytes stays empty, with
    // only the format filled in.
    if (inst->layer == nullptr || !ViewLayerSource(*inst->layer, 0.0, &in, down)) return result;
    Make(&worlds[0], in.width, in.height, f, in.pixels);
    for (const auto& [index, id] : inst->layerChoices) {
        LayerSource w;
        Layer* l = Chosen(inst, id);
        // A choice that yields no image gets no world, so its parameter goes to the effect as it
        // stands.
        if (l != nullptr && ViewLayerSource(*l, 0.0, &w, down)) Make(&worlds[index], w.width, w.height, f, w.pixels);
    }
    for (auto& [index, px] : worlds) {
        kept[index] = inst->params[static_cast<size_t>(index)].u.ld;
        inst->params[static_cast<size_t>(index)].u.ld = *px.world;
    }
    Pixels output;
    Make(&output, in.width, in.height, f, nullptr);
    // Counted after the worlds are built, so openAfter holds only what the command itself added.
    const int openBefore = host.OpenObjects();
    const CommandResult r = host.Send(effect, PF_Cmd_RENDER, inst, nullptr, nullptr, output.world.get());
    result.openAfter = host.OpenObjects() - openBefore;
    // Must follow the command and precede the return, or the parameters would point at freed
    // pixels.
    for (auto& [index, ld] : kept) inst->params[static_cast<size_t>(index)].u.ld = ld;
    result.err = r.err;
    result.out = r.out;
    result.width = in.width;
    result.height = in.height;
    result.outputBytes = output.bytes;
    return result;
}

}  // namespace vhost

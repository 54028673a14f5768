/*
 * Draws layers and compositions on the CPU as 8-bit straight-alpha ARGB, and hands the frames to
 * plug-ins through the render suites. An item is drawn by RenderItemAt, and a composition goes on
 * to RenderComp, which draws each visible layer's source through RenderItemAt again, so nesting is
 * plain recursion with a depth count. LayerToWorldRows gives the matrix that places a layer,
 * parents included. A plug-in makes an options handle, sets it, renders, and gets a receipt that
 * owns the pixels. ViewLayerSource is the route that avoids copying footage, and its reduced
 * images sit in a list shared by all threads.
 */
#include "host/host_render.h"

#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/host_calls.h"
#include "host/host_item_render.h"
#include "host/host_png.h"
#include "host/host_streams.h"

namespace vhost {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr int kMaxNesting = 8;  // compositions nested deeper render empty (and cycles end)

// Builds the layer's matrix for row vectors: a point is multiplied from the left, and row 3 holds
// the translation. The order is anchor to origin, scale, rotate, then move to position. The z row
// and column stay those of the identity.
void LocalRows(const Layer& layer, double seconds, double m[4][4]) {
    // With their expressions, as a plug-in reading the streams is given them.
    const LayerTransform& t = layer.transform;
    const Keyframe a = TrackValue(t.anchor, layer.comp, seconds);
    const Keyframe p = TrackValue(t.position, layer.comp, seconds);
    const Keyframe s = TrackValue(t.scale, layer.comp, seconds);
    const double r = TrackValue(t.rotation, layer.comp, seconds).v[0] * kDegreesToRadians;
    // Scale is in percent, so 100 gives a factor of 1.
    const double gx = s.v[0] / 100.0, gy = s.v[1] / 100.0;
    const double c = std::cos(r), sn = std::sin(r);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
    m[0][0] = c * gx;
    m[0][1] = sn * gx;
    m[1][0] = -sn * gy;
    m[1][1] = c * gy;
    // The translation is the position minus where scale and rotation alone would put the anchor,
    // so the anchor lands exactly on the position. With anchor (100, 0), position (200, 50), scale
    // 50 and rotation 90, it is (200, 0); the anchor then goes to (200, 0 + 0.5 * 100) = (200,
    // 50).
    m[3][0] = p.v[0] - (gx * a.v[0] * c - gy * a.v[1] * sn);
    m[3][1] = p.v[1] - (gx * a.v[0] * sn + gy * a.v[1] * c);
}

void Multiply(const double a[4][4], const double b[4][4], double out[4][4]) {
    // The product is built here first because out may be one of the inputs: LayerToWorldRows
    // passes the same matrix as a and out, and writing straight into it would spoil rows still to
    // be read.
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = r[i][j];
}

// Declared ahead because RenderComp and RenderItemAt call each other.
bool RenderComp(const Comp& comp, double seconds, int depth, HostWorld* out);

bool RenderItemAt(const Item* item, double seconds, int depth, HostWorld* out);

// Takes the source's own time, with the layer's offset already subtracted by the caller. The
// layer's transform is not applied here.
bool RenderSourceAt(const Layer& layer, double layer_seconds, int depth, HostWorld* out) {
    return RenderItemAt(layer.source, layer_seconds, depth, out);
}

// A composition at its own time, a solid, or footage (whose image has no time).
bool RenderItemAt(const Item* item, double layer_seconds, int depth, HostWorld* out) {
    if (item == nullptr) return false;
    // Only entering a composition adds to the depth, so solids and footage never use up the
    // nesting limit.
    if (item->comp != nullptr) return RenderComp(*item->comp, layer_seconds, depth + 1, out);
    if (item->solid) {
        if (item->width <= 0 || item->height <= 0) return false;
        *out = HostWorld{AEGP_WorldType_8, item->width, item->height,
                         std::vector<PF_Pixel8>(static_cast<size_t>(item->width) *
                                                    static_cast<size_t>(item->height),
                                                item->color),
                         {}};
        return true;
    }
    int32_t w = 0, h = 0;
    std::vector<PF_Pixel8> pixels;
    if (!ReadFootageArgb8(item->path, &w, &h, &pixels)) return false;
    *out = HostWorld{AEGP_WorldType_8, w, h, std::move(pixels), {}};
    return true;
}

// Straight-alpha "over".
void Over(PF_Pixel8& dst, const PF_Pixel8& src) {
    // The result's alpha is oa = sa + da * (1 - sa), and each colour is weighted by its share of
    // it. Red at alpha 128 over opaque blue gives alpha 255, red 128 and blue 127.
    const double sa = src.alpha / 255.0, da = dst.alpha / 255.0;
    const double oa = sa + da * (1.0 - sa);
    // Both pixels are fully transparent; mix would divide by zero.
    if (oa <= 0) {
        dst = PF_Pixel8{0, 0, 0, 0};
        return;
    }
    auto mix = [&](uint8_t s, uint8_t d) {
        return static_cast<uint8_t>((s * sa + d * da * (1.0 - sa)) / oa + 0.5);
    };
    dst = PF_Pixel8{static_cast<uint8_t>(oa * 255.0 + 0.5), mix(src.red, dst.red),
                    mix(src.green, dst.green), mix(src.blue, dst.blue)};
}

// Starts from a transparent frame and draws the layers onto it from the bottom up. It returns
// false only for an empty size: a layer whose source can't be drawn is left out and the rest still
// appear.
bool RenderComp(const Comp& comp, double seconds, int depth, HostWorld* out) {
    if (comp.width <= 0 || comp.height <= 0) return false;
    *out = HostWorld{AEGP_WorldType_8, comp.width, comp.height,
                     std::vector<PF_Pixel8>(static_cast<size_t>(comp.width) *
                                                static_cast<size_t>(comp.height),
                                            PF_Pixel8{0, 0, 0, 0}),
                     {}};
    // Past the limit the frame stays transparent but counts as a success. Called from RenderItem
    // the outermost composition has depth 1, so depth 8 is still drawn and depth 9 is empty; a
    // composition that contains itself ends the same way.
    if (depth > kMaxNesting) return true;
    // The first layer of the list is the top one.
    for (auto it = comp.layers.rbegin(); it != comp.layers.rend(); ++it) {
        const Layer& layer = **it;
        if ((layer.flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0 ||
            (layer.flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0)
            continue;
        HostWorld src;
        // The source is drawn at layer time, while the transform below is read at composition
        // time.
        if (!RenderSourceAt(layer, seconds - layer.offsetSeconds, depth, &src)) continue;
        double m[4][4];
        LayerToWorldRows(layer, seconds, m);
        const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
        // A layer scaled to zero on either axis has no inverse and covers no area, so it draws
        // nothing.
        if (std::fabs(det) < 1e-12) continue;
        for (A_long y = 0; y < comp.height; ++y) {
            for (A_long x = 0; x < comp.width; ++x) {
                // Composition pixel centre back into the layer: p = (q - t) * inverse(linear).
                const double qx = x + 0.5 - m[3][0], qy = y + 0.5 - m[3][1];
                // Each composition pixel takes the one source pixel its centre falls in, without
                // blending neighbours. At scale 50 and a translation of 10, column 12 has qx = 2.5
                // and lx = 2.5 * 0.5 / 0.25 = 5, so it reads source column 5.
                const double lx = (qx * m[1][1] - qy * m[1][0]) / det;
                const double ly = (qy * m[0][0] - qx * m[0][1]) / det;
                // Written as a negated test so that a NaN coordinate is skipped too, before the
                // casts to size_t.
                if (!(lx >= 0 && ly >= 0 && lx < src.width && ly < src.height)) continue;
                const PF_Pixel8& s = src.pixels[static_cast<size_t>(ly) * static_cast<size_t>(src.width) +
                                                static_cast<size_t>(lx)];
                Over(out->pixels[static_cast<size_t>(y) * static_cast<size_t>(comp.width) +
                                 static_cast<size_t>(x)],
                     s);
            }
        }
    }
    return true;
}

// Box average of a w x h image over nx x ny blocks; partial blocks at the
// right and bottom average what they hold.
HostWorld DownsamplePixels(const PF_Pixel8* in, A_long inW, A_long inH, AEGP_WorldType type, int nx, int ny) {
    nx = nx < 1 ? 1 : nx;
    ny = ny < 1 ? 1 : ny;
    // Sizes round up so that a partial block still gets a pixel: 10 columns in blocks of 4 give
    // (10 + 3) / 4 = 3, and the last one averages columns 8 and 9. The rounding also means each
    // block starts inside the image, so count is never zero.
    const A_long w = (inW + nx - 1) / nx, h = (inH + ny - 1) / ny;
    HostWorld out{type, w, h, std::vector<PF_Pixel8>(static_cast<size_t>(w) * static_cast<size_t>(h)), {}};
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            double sum[4] = {0, 0, 0, 0};
            int count = 0;
            for (A_long v = y * ny; v < (y + 1) * ny && v < inH; ++v)
                for (A_long u = x * nx; u < (x + 1) * nx && u < inW; ++u) {
                    const PF_Pixel8& p = in[static_cast<size_t>(v) * static_cast<size_t>(inW) + static_cast<size_t>(u)];
                    sum[0] += p.alpha;
                    sum[1] += p.red;
                    sum[2] += p.green;
                    sum[3] += p.blue;
                    ++count;
                }
            auto avg = [&](double s) { return static_cast<uint8_t>(s / count + 0.5); };
            out.pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                PF_Pixel8{avg(sum[0]), avg(sum[1]), avg(sum[2]), avg(sum[3])};
        }
    }
    return out;
}

HostWorld Downsample(const HostWorld& in, int nx, int ny) {
    // Nothing to reduce: the caller gets a full copy.
    if (nx <= 1 && ny <= 1) return in;
    return DownsamplePixels(in.pixels.data(), in.width, in.height, in.type, nx, ny);
}

// Footage at a reduced Resolution: reduced once and shared by every layer
// and frame that shows the image at that Resolution, as the full-size image
// is, for as long as that image is held. Entries of an image no one holds
// any more are dropped as others are looked up.
struct ReducedFootage {
    // Held weakly, so an entry does not keep the full-size image in memory; once that image is
    // gone, the entry can be dropped.
    std::weak_ptr<const std::vector<PF_Pixel8>> full;
    int downsample = 1;
    // Shared so that a thread in ShareReducedFootage can keep the mutex alive by itself until it
    // has unlocked it.
    std::shared_ptr<std::mutex> making = std::make_shared<std::mutex>();  // one reduction at a time
    std::shared_ptr<const std::vector<PF_Pixel8>> reduced;
    A_long width = 0, height = 0;
};
std::mutex g_reducedLock;
// A list, because ShareReducedFootage keeps a pointer to an entry after releasing g_reducedLock,
// and adding or dropping other entries must not move it. g_reducedLock guards the list and the
// keys; an entry's own mutex guards its reduced image and size.
std::list<ReducedFootage> g_reduced;
std::atomic<uint64_t> g_reductions{0};

void ShareReducedFootage(LayerSource* src, int downsample) {
    std::shared_ptr<std::mutex> making;
    ReducedFootage* entry = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_reducedLock);
        g_reduced.remove_if([](const ReducedFootage& r) { return r.full.expired(); });
        // Images are matched by identity, not by path, so a file decoded anew gets its own entry.
        // Expired entries were removed just above, so none can match.
        for (ReducedFootage& r : g_reduced)
            if (r.downsample == downsample && r.full.lock() == src->footage) entry = &r;
        if (entry == nullptr) {
            entry = &g_reduced.emplace_back();
            entry->full = src->footage;
            entry->downsample = downsample;
        }
        making = entry->making;
    }
    // The entry stays while src holds its image: only lookups of a gone image drop entries.
    std::lock_guard<std::mutex> once(*making);
    // The first thread makes the reduction outside g_reducedLock, so other images aren't held up.
    // Threads that waited on the same entry find it made and share it.
    if (entry->reduced == nullptr) {
        HostWorld r = DownsamplePixels(src->pixels, src->width, src->height, AEGP_WorldType_8, downsample, downsample);
        g_reductions.fetch_add(1);
        entry->width = r.width;
        entry->height = r.height;
        entry->reduced = std::make_shared<const std::vector<PF_Pixel8>>(std::move(r.pixels));
    }
    src->footage = entry->reduced;
    src->width = entry->width;
    src->height = entry->height;
    src->pixels = src->footage->data();
}

// ---- Layer Render Options Suites 1 and 2 -------------------------------------------------

struct RenderOptions {
    Layer* layer;
    EffectInstance* upstreamOf;  // render the layer up to this effect, or null for all of it
    // Composition time as value over scale; RsRender subtracts the layer's offset.
    A_Time time;
    AEGP_WorldType type;
    A_short downX, downY;
};
RenderOptions* O(AEGP_LayerRenderOptionsH h) { return reinterpret_cast<RenderOptions*>(h); }

// Starts at time 0/1, 8-bit and full size, so options that are never set still render; the scale
// of 1 keeps the division in RsRender valid.
AEGP_LayerRenderOptionsH NewOptions(Layer* layer, EffectInstance* upstream) {
    H().CountOpen(1);
    return reinterpret_cast<AEGP_LayerRenderOptionsH>(
        new RenderOptions{layer, upstream, {0, 1}, AEGP_WorldType_8, 1, 1});
}

A_Err LoNewFromLayer(AEGP_PluginID, AEGP_LayerH layer, AEGP_LayerRenderOptionsH* out) {
    if (Enter("AEGP_NewFromLayer") || layer == nullptr || out == nullptr) return A_Err_GENERIC;
    *out = NewOptions(reinterpret_cast<Layer*>(layer), nullptr);
    return 0;
}
A_Err LoNewUpstream(AEGP_PluginID, AEGP_EffectRefH effect, AEGP_LayerRenderOptionsH* out) {
    if (Enter("AEGP_NewFromUpstreamOfEffect") || effect == nullptr || out == nullptr)
        return A_Err_GENERIC;
    EffectInstance* inst = EffectOfRef(effect);
    // The options need a layer to render, so an effect that belongs to none is refused.
    if (inst == nullptr || inst->layer == nullptr) return A_Err_PARAMETER;
    *out = NewOptions(inst->layer, inst);
    return 0;
}
A_Err LoDispose(AEGP_LayerRenderOptionsH options) {
    return DisposeCounted<RenderOptions>("AEGP_DisposeRenderOptions", options);
}
A_Err LoSetTime(AEGP_LayerRenderOptionsH options, A_Time time) {
    return SetOptionsTime(O(options), time);
}
A_Err LoSetWorldType(AEGP_LayerRenderOptionsH options, AEGP_WorldType type) {
    return SetOptionsWorldType(O(options), type);
}
A_Err LoSetDownsample(AEGP_LayerRenderOptionsH options, A_short x, A_short y) {
    return SetOptionsDownsample(O(options), x, y);
}

// ---- Render Suite 8 -------------------------------------------------------------------------

struct Receipt {
    HostWorld world;
};

// Renders the layer's source at full size, then averages it down by the factors asked for. The
// layer's transform is not part of the frame. out is cleared first, so a failed render leaves a
// null receipt.
A_Err RsRender(AEGP_LayerRenderOptionsH options, void*, void*, AEGP_FrameReceiptH* out) {
    if (Enter("AEGP_RenderAndCheckoutLayerFrame") || options == nullptr || out == nullptr)
        return A_Err_GENERIC;
    *out = nullptr;
    const RenderOptions& o = *O(options);
    if (o.type != AEGP_WorldType_8) return A_Err_PARAMETER;  // only 8-bit frames are rendered
    // A time of 48/24 is 2 seconds; with a layer offset of 0.5 the source is drawn at 1.5 seconds.
    const double comp_seconds = static_cast<double>(o.time.value) / o.time.scale;
    HostWorld full;
    if (!RenderLayerSource(*o.layer, comp_seconds - o.layer->offsetSeconds, &full))
        return A_Err_GENERIC;
    *out = CheckoutReceipt(Downsample(full, o.downX, o.downY));
    return 0;
}
A_Err RsCheckin(AEGP_FrameReceiptH receipt) {
    return DisposeCounted<Receipt>("AEGP_CheckinFrame", receipt);
}
A_Err RsWorld(AEGP_FrameReceiptH receipt, AEGP_WorldH* world) {
    // The world handed out points into the receipt, which owns it, so it must not be used after
    // the receipt is checked in.
    if (Enter("AEGP_GetReceiptWorld") || receipt == nullptr || world == nullptr) return A_Err_GENERIC;
    *world = reinterpret_cast<AEGP_WorldH>(&reinterpret_cast<Receipt*>(receipt)->world);
    return 0;
}
A_Err RsRegion(AEGP_FrameReceiptH receipt, A_LegacyRect* region) {
    if (Enter("AEGP_GetRenderedRegion") || receipt == nullptr || region == nullptr)
        return A_Err_GENERIC;
    // The rectangle is the whole frame, in the order top, left, bottom, right.
    const HostWorld& w = reinterpret_cast<Receipt*>(receipt)->world;
    *region = {0, 0, static_cast<A_short>(w.height), static_cast<A_short>(w.width)};
    return 0;
}

}  // namespace

void LayerToWorldRows(const Layer& layer, double comp_seconds, double m[4][4]) {
    LocalRows(layer, comp_seconds, m);
    int hops = 0;
    // Each parent is read at the same composition time. The hop limit also ends a parent chain
    // that loops back on itself. A child at (10, 0) under a parent at (100, 0) scaled to 200
    // percent, both with anchor (0, 0), has its origin at 10 * 2 + 100 = 120.
    for (const Layer* p = layer.parent; p != nullptr && hops < kMaxNesting; p = p->parent, ++hops) {
        double pm[4][4];
        LocalRows(*p, comp_seconds, pm);
        Multiply(m, pm, m);  // row vectors: the child's transform applies first
    }
}

// True for an adjustment layer, except one of type AV that has no source.
bool EffectWorksInCompositionFrame(const Layer& layer) {
    return (layer.flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0 &&
           (layer.source != nullptr || layer.objectType != AEGP_ObjectType_AV);
}

bool RenderLayerSource(const Layer& layer, double layer_seconds, HostWorld* out) {
    return RenderSourceAt(layer, layer_seconds, 0, out);
}

// Gives a view of the source's pixels, reduced when downsample is above 1. For footage the pixels
// belong to a shared image held in out->footage; otherwise they belong to out->world. The pixels
// pointer is valid only while out keeps that owner. Footage ignores layer_seconds.
bool ViewLayerSource(const Layer& layer, double layer_seconds, LayerSource* out, int downsample) {
    *out = LayerSource{};
    const Item* item = layer.source;
    if (item != nullptr && item->comp == nullptr && !item->solid) {
        int32_t w = 0, h = 0;
        if (!ShareFootageArgb8(item->path, &w, &h, &out->footage)) return false;
        out->width = w;
        out->height = h;
        out->pixels = out->footage->data();
        if (downsample > 1) ShareReducedFootage(out, downsample);
        return true;
    }
    if (item != nullptr && item->solid && downsample > 1) {
        // Blocks of one colour average to that colour: the reduced solid is
        // filled at its own size, not reduced from a full-size one.
        if (item->width <= 0 || item->height <= 0) return false;
        // Rounds up as DownsamplePixels does, so a solid gets the same size either way: 1921 wide
        // at 2 gives 961.
        const A_long w = (item->width + downsample - 1) / downsample, h = (item->height + downsample - 1) / downsample;
        out->world = HostWorld{AEGP_WorldType_8, w, h,
                               std::vector<PF_Pixel8>(static_cast<size_t>(w) * static_cast<size_t>(h), item->color), {}};
    } else {
        if (!RenderLayerSource(layer, layer_seconds, &out->world)) return false;
        if (downsample > 1) out->world = Downsample(out->world, downsample, downsample);
    }
    // Taken only once out->world is final, since reducing it replaces the buffer the pointer would
    // refer to.
    out->width = out->world.width;
    out->height = out->world.height;
    out->pixels = out->world.pixels.data();
    return true;
}

// Counts reductions actually made, not lookups that found one ready, so sharing can be checked
// from outside.
uint64_t FootageReductions() { return g_reductions.load(); }

bool RenderItem(const Item& item, double seconds, HostWorld* out) {
    return RenderItemAt(&item, seconds, 0, out);
}

HostWorld DownsampleWorld(const HostWorld& in, int nx, int ny) { return Downsample(in, nx, ny); }

AEGP_FrameReceiptH CheckoutReceipt(HostWorld world) {
    // The pixels are moved into the receipt, and its address is the handle that RsWorld and
    // RsRegion cast back.
    auto* receipt = new Receipt{std::move(world)};
    H().CountOpen(1);
    return reinterpret_cast<AEGP_FrameReceiptH>(receipt);
}

const AEGP_LayerRenderOptionsSuite1 kLayerRenderOptionsSuite1 = {
    LoNewFromLayer, LoDispose, LoSetTime, LoSetWorldType, LoSetDownsample};
// Entries are matched by position, so their order must follow the suite's struct. Suite 2 is Suite
// 1 with the upstream constructor at the end.
const AEGP_LayerRenderOptionsSuite2 kLayerRenderOptionsSuite2 = {
    LoNewFromLayer, LoDispose, LoSetTime, LoSetWorldType, LoSetDownsample, LoNewUpstream};
const AEGP_RenderSuite8 kRenderSuite = {RsRender, RsCheckin, RsWorld, RsRegion,
                                        RenderAndCheckoutItemFrame};

}  // namespace vhost

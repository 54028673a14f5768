/*
 * Makes and disposes worlds for the PF and AEGP suites, and fills and copies their pixels. A world
 * header does not name its pixel format, so ReadFormat looks the pixel address up among the
 * registered blocks and falls back on the header's flags. Copying goes through Channels: ReadPixel
 * turns a source pixel into fractions and WritePixel rounds them into the target's format, which
 * lets two depths mix. Usable and RectInside must have passed before either of them touches
 * memory.
 */
#include "host/host_worlds.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/host_calls.h"
#include "host/host_world_formats.h"

namespace vhost {
namespace {

// Zero marks a format the host does not handle; PwNew and Usable both refuse on it.
int32_t BytesPerPixel(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB32: return 4;
        case PF_PixelFormat_ARGB64: return 8;
        case PF_PixelFormat_ARGB128: return 16;
        default: return 0;
    }
}

// One channel in 0..1 (floats as stored, NaN read as 0).
struct Channels {
    double v[4];  // A R G B
};

// The format the host reads a world's pixels in: its own books for blocks it
// handed out; for a block of the plug-in's own, the depth its flags state, as
// the world record carries nothing more.
PF_PixelFormat ReadFormat(const PF_EffectWorld& w) {
    const PF_PixelFormat known = WorldPixelsFormat(w.data);
    if (known != PF_PixelFormat_INVALID) return known;
    return (w.world_flags & PF_WorldFlag_DEEP) != 0 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
}

Channels ReadPixel(const PF_EffectWorld& w, PF_PixelFormat format, A_long x, A_long y) {
    // The row offset is computed as ptrdiff_t, so on a 64-bit build a tall world does not overflow
    // 32 bits.
    const char* row = static_cast<const char*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes;
    Channels c{};
    switch (format) {
        case PF_PixelFormat_ARGB32: {
            const auto* p = reinterpret_cast<const uint8_t*>(row) + 4 * x;
            for (int i = 0; i < 4; ++i) c.v[i] = p[i] / 255.0;
            break;
        }
        case PF_PixelFormat_ARGB64: {
            const auto* p = reinterpret_cast<const uint16_t*>(row) + 4 * x;
            // Full scale is 32768, not 65535: a stored 16384 reads as 0.5.
            for (int i = 0; i < 4; ++i) c.v[i] = p[i] / 32768.0;
            break;
        }
        default: {
            const auto* p = reinterpret_cast<const float*>(row) + 4 * x;
            // Clamp01 would let a NaN through, as both its comparisons fail, and converting that
            // to an integer is undefined. Reading it as 0 here prevents this.
            for (int i = 0; i < 4; ++i) c.v[i] = std::isnan(p[i]) ? 0.0 : p[i];
            break;
        }
    }
    return c;
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void WritePixel(PF_EffectWorld& w, PF_PixelFormat format, A_long x, A_long y, const Channels& c) {
    char* row = static_cast<char*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes;
    switch (format) {
        case PF_PixelFormat_ARGB32: {
            auto* p = reinterpret_cast<uint8_t*>(row) + 4 * x;
            // Adding 0.5 before the cast rounds to the nearest value. A 16-bit 16384 arrives as
            // 0.5, becomes 128.0 and is stored as 128.
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(Clamp01(c.v[i]) * 255.0 + 0.5);
            break;
        }
        case PF_PixelFormat_ARGB64: {
            auto* p = reinterpret_cast<uint16_t*>(row) + 4 * x;
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint16_t>(Clamp01(c.v[i]) * 32768.0 + 0.5);
            break;
        }
        default: {
            auto* p = reinterpret_cast<float*>(row) + 4 * x;
            // Floats are not clamped, so values below 0 or above 1 survive a copy between float
            // worlds.
            for (int i = 0; i < 4; ++i) p[i] = static_cast<float>(c.v[i]);
            break;
        }
    }
}

// The right and bottom edges are exclusive. An empty rectangle passes, and the loops over it then
// do nothing.
bool RectInside(const PF_Rect& r, const PF_EffectWorld& w) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           r.right <= w.width && r.bottom <= w.height;
}

// Rows may be longer than their pixels need but not shorter: ten pixels of 8 bytes need a rowbytes
// of at least 80. A negative rowbytes fails the same test.
bool Usable(const PF_EffectWorld* w) {
    if (w == nullptr || w->data == nullptr || w->width < 0 || w->height < 0) return false;
    const int32_t bpp = BytesPerPixel(ReadFormat(*w));
    return bpp != 0 && w->rowbytes >= w->width * bpp;
}

// ---- PF World Suite 2 -----------------------------------------------------------------

PF_Err PwNew(PF_ProgPtr, A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
             PF_EffectWorld* world) {
    if (Enter("PF_NewWorld") || world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *world = PF_EffectWorld{};
    const int32_t bpp = BytesPerPixel(format);
    // The shift binds before the comparison, so each side may be at most 32768. That keeps width *
    // bpp within 32 bits, at most 524288, while the total can reach 2^34 bytes and is therefore
    // multiplied as size_t.
    if (bpp == 0 || width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15)
        return PF_Err_BAD_CALLBACK_PARAM;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bpp);
    // Without clear the pixels are left unset, and the plug-in must write them before it reads
    // them.
    void* data = clear != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
    if (data == nullptr) return PF_Err_OUT_OF_MEMORY;
    world->data = data;
    world->width = width;
    world->height = height;
    world->rowbytes = width * bpp;
    world->extent_hint = {0, 0, width, height};
    world->pix_aspect_ratio = {1, 1};
    RegisterWorldPixels(data, bytes, format);
    // The deep flag is set for float worlds as well as 16-bit ones, so the flags alone cannot tell
    // them apart; the format registered above does.
    world->world_flags = PF_WorldFlag_WRITEABLE | (bpp > 4 ? PF_WorldFlag_DEEP : 0);
    H().CountOpen(1);
    return PF_Err_NONE;
}

PF_Err PwDispose(PF_ProgPtr, PF_EffectWorld* world) {
    H().Record("PF_DisposeWorld");
    if (world == nullptr || world->data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The entry goes before the memory does. After the free, another thread could be given the
    // same address and register it, and this call would then remove the new entry.
    ForgetWorldPixels(world->data);
    std::free(world->data);
    *world = PF_EffectWorld{};
    H().CountOpen(-1);
    return PF_Err_NONE;
}

PF_Err PwFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *format = WorldPixelsFormat(world->data);
    // On failure the caller's format has still been written, as PF_PixelFormat_INVALID.
    return *format == PF_PixelFormat_INVALID ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}

// ---- AEGP World Suite 3 ---------------------------------------------------------------

HostWorld* W(AEGP_WorldH h) { return reinterpret_cast<HostWorld*>(h); }

A_Err AwNew(AEGP_PluginID, AEGP_WorldType type, A_long w, A_long h, AEGP_WorldH* out) {
    if (Enter("AEGP_NewWorld") || out == nullptr) return A_Err_GENERIC;
    *out = nullptr;
    // Only 8-bit worlds can be made here, which is why AwRowBytes and FillWorldHeader count four
    // bytes per pixel.
    if (type != AEGP_WorldType_8 || w <= 0 || h <= 0 || w > 1 << 15 || h > 1 << 15)
        return A_Err_PARAMETER;
    auto* world = new HostWorld{type, w, h, std::vector<PF_Pixel8>(static_cast<size_t>(w) * static_cast<size_t>(h)), {}};
    H().CountOpen(1);
    *out = reinterpret_cast<AEGP_WorldH>(world);
    return 0;
}
A_Err AwDispose(AEGP_WorldH world) {
    return DisposeCounted<HostWorld>("AEGP_DisposeWorld", world);
}
A_Err AwType(AEGP_WorldH world, AEGP_WorldType* type) {
    if (world == nullptr || type == nullptr) return A_Err_PARAMETER;
    *type = W(world)->type;
    return 0;
}
A_Err AwSize(AEGP_WorldH world, A_long* w, A_long* h) {
    if (world == nullptr || w == nullptr || h == nullptr) return A_Err_PARAMETER;
    *w = W(world)->width;
    *h = W(world)->height;
    return 0;
}
A_Err AwRowBytes(AEGP_WorldH world, A_u_long* rowbytes) {
    if (world == nullptr || rowbytes == nullptr) return A_Err_PARAMETER;
    *rowbytes = static_cast<A_u_long>(W(world)->width) * 4u;
    return 0;
}
A_Err AwBase(AEGP_WorldH world, PF_Pixel8** base) {
    if (world == nullptr || base == nullptr) return A_Err_PARAMETER;
    *base = W(world)->pixels.empty() ? nullptr : W(world)->pixels.data();
    return 0;
}
A_Err AwFill(AEGP_WorldH world, PF_EffectWorld* header) {
    if (Enter("AEGP_FillOutPFEffectWorld") || world == nullptr || header == nullptr)
        return A_Err_GENERIC;
    FillWorldHeader(*W(world), header);
    return 0;
}

}  // namespace

// The header borrows the world's pixels and does not own them, so it is good only while the world
// lives and its vector keeps its storage.
void FillWorldHeader(HostWorld& world, PF_EffectWorld* header) {
    *header = PF_EffectWorld{};
    header->data = world.pixels.empty() ? nullptr : world.pixels.data();
    world.formatEntry = WorldPixelsEntry(header->data, world.pixels.size() * sizeof(PF_Pixel8),
                                         PF_PixelFormat_ARGB32);
    header->width = world.width;
    header->height = world.height;
    header->rowbytes = world.width * 4;
    header->extent_hint = {0, 0, world.width, world.height};
    header->pix_aspect_ratio = {1, 1};
}

PF_Err CopyWorld(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r) {
    if (Enter("PF_COPY")) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!Usable(src) || !Usable(dst)) return PF_Err_BAD_CALLBACK_PARAM;
    // A null rectangle stands for the whole world. Nothing is scaled, so the two rectangles must
    // have equal sides: 10 to 20 in the source can go to 0 to 10 in the target.
    const PF_Rect s = src_r != nullptr ? *src_r : PF_Rect{0, 0, src->width, src->height};
    const PF_Rect d = dst_r != nullptr ? *dst_r : PF_Rect{0, 0, dst->width, dst->height};
    if (!RectInside(s, *src) || !RectInside(d, *dst) || s.right - s.left != d.right - d.left ||
        s.bottom - s.top != d.bottom - d.top)
        return PF_Err_BAD_CALLBACK_PARAM;
    // The formats are looked up once, ahead of the loops, so the lock on the registered blocks is
    // not taken for each pixel.
    const PF_PixelFormat from = ReadFormat(*src), to = ReadFormat(*dst);
    for (A_long y = 0; y < s.bottom - s.top; ++y)
        for (A_long x = 0; x < s.right - s.left; ++x)
            WritePixel(*dst, to, d.left + x, d.top + y, ReadPixel(*src, from, s.left + x, s.top + y));
    return PF_Err_NONE;
}

namespace {

PF_Err FillWorld(PF_ProgPtr, const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world) {
    if (Enter("PF_FILL")) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (color == nullptr || !Usable(world)) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect r = dst_rect != nullptr ? *dst_rect : PF_Rect{0, 0, world->width, world->height};
    if (!RectInside(r, *world)) return PF_Err_BAD_CALLBACK_PARAM;
    // The order is alpha, red, green, blue, as WritePixel stores it. A component of 255 becomes
    // 1.0, which a 16-bit world stores as 32768.
    const Channels c{{color->alpha / 255.0, color->red / 255.0, color->green / 255.0,
                      color->blue / 255.0}};
    const PF_PixelFormat format = ReadFormat(*world);
    for (A_long y = r.top; y < r.bottom; ++y)
        for (A_long x = r.left; x < r.right; ++x) WritePixel(*world, format, x, y, c);
    return PF_Err_NONE;
}

}  // namespace

// The entries of these tables are matched to the suites' fields by position.
const PF_WorldSuite2 kPfWorldSuite = {PwNew, PwDispose, PwFormat};
const PF_FillMatteSuite2 kPfFillMatteSuite = {FillWorld};
const PF_WorldTransformSuite1 kPfWorldTransformSuite = {CopyWorld};
const AEGP_WorldSuite3 kAegpWorldSuite = {AwNew, AwDispose, AwType, AwSize,
                                          AwRowBytes, AwBase, AwFill};

}  // namespace vhost

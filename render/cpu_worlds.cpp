/*
 * Helpers for temporary host worlds: finding a world's pixel layout, making or reusing an 8-bit
 * ARGB world of a given size, releasing it, and copying between ARGB and BGRA. The caller owns the
 * world together with its flag and stored size, and passes the same set to each call, since the
 * flag alone tells whether there is something to dispose of.
 */
#include "render/cpu_worlds.h"

#include <algorithm>
#include <cstring>

#include "common/pixel_format.h"
#include "platform/suite_handler.h"
#include "render/thread_world_cache.h"

int32_t WorldPixelClass(const PF_InData* in_data, const PF_OutData*, const PF_EffectWorld* world) {
    if (world == nullptr || world->data == nullptr || world->width < 1 || world->height < 1)
        return kPixelUnsupported;
    // A world of the thread cache carries its format in its record, so the host is not asked about
    // it.
    if (const ThreadWorldCache* cached = ThreadCacheOfWorld(world)) return cached->format;
    if (in_data == nullptr) return kPixelUnsupported;
    SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
    PF_PixelFormat f = PF_PixelFormat_INVALID;
    if (ws.get() == nullptr || ws->PF_GetPixelFormat(world, &f) != PF_Err_NONE) return kPixelUnsupported;
    return PixelCodeOfFormat(f);
}

PF_Err EnsureCachedWorld(const PF_InData* in_data, const PF_OutData* out_data, PF_EffectWorld* world,
                         bool* allocated, int32_t* cachedWidth, int32_t* cachedHeight, int32_t width,
                         int32_t height, bool clear) {
    if (width <= 0 || height <= 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (int64_t{width} * height > kMaxTemporaryWorldPixels) return PF_Err_OUT_OF_MEMORY;
    // Reuse keeps the old pixels: clear acts only when a world is newly made.
    if (*allocated && *cachedWidth == width && *cachedHeight == height) {
        world->extent_hint = {0, 0, width, height};
        return PF_Err_NONE;
    }
    // The old world goes before the new one is requested, so a failure leaves the flag false and
    // no stale world behind.
    ReleaseCachedWorld(in_data, out_data, world, allocated);
    SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
    if (ws.get() == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = ws->PF_NewWorld(in_data->effect_ref, width, height, clear ? 1 : 0,
                                       PF_PixelFormat_ARGB32, world);
    if (err == PF_Err_NONE) {
        world->extent_hint = {0, 0, width, height};
        *allocated = true;
        *cachedWidth = width;
        *cachedHeight = height;
    }
    return err;
}

void ReleaseCachedWorld(const PF_InData* in_data, const PF_OutData*, PF_EffectWorld* world, bool* allocated) {
    // The flag is reset below, so a second release does nothing.
    if (!*allocated || world == nullptr) return;
    SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
    if (ws.get() != nullptr) ws->PF_DisposeWorld(in_data->effect_ref, world);
    *world = PF_EffectWorld{};
    *allocated = false;
}

// Reverses the four bytes of each pixel: the BGRA bytes 10, 20, 30, 255 become the ARGB bytes 255,
// 30, 20, 10. The reversal is its own inverse, so the same function serves both directions. Only
// the area common to both worlds is copied.
void CopyWorldSwapBytes(const PF_EffectWorld* source, PF_EffectWorld* destination) {
    if (source == nullptr || destination == nullptr || source->data == nullptr || destination->data == nullptr)
        return;
    const A_long rows = std::min(source->height, destination->height);
    const A_long cols = std::min(source->width, destination->width);
    if (rows <= 0 || cols <= 0) return;
    for (A_long y = 0; y < rows; ++y) {
        const auto* s = static_cast<const uint8_t*>(source->data) + static_cast<ptrdiff_t>(y) * source->rowbytes;
        auto* d = static_cast<uint8_t*>(destination->data) + static_cast<ptrdiff_t>(y) * destination->rowbytes;
        for (A_long x = 0; x < cols; ++x) {
            d[4 * x + 0] = s[4 * x + 3];
            d[4 * x + 1] = s[4 * x + 2];
            d[4 * x + 2] = s[4 * x + 1];
            d[4 * x + 3] = s[4 * x + 0];
        }
        // Everything to the right of the copied pixels is zeroed, padding included: a stride of 64
        // bytes with 10 columns leaves 24 bytes to clear. Rows below the common height are not
        // touched.
        const ptrdiff_t rest = static_cast<ptrdiff_t>(destination->rowbytes) - 4 * static_cast<ptrdiff_t>(cols);
        if (rest > 0) std::memset(d + 4 * cols, 0, static_cast<size_t>(rest));
    }
}

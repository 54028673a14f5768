/*
 * Resamples the bump layer through the host-to-layer mapping into a world kept in the calling
 * thread's scratch, so a repeated request with the same inputs costs a key comparison. The origins
 * are settled first, since both the mapping and the key depend on them. A mapping that amounts to
 * an offset, or a result over the pixel limit, is declined before any buffer is requested.
 * Otherwise each pixel is mapped back into the bump layer and sampled, and the record is marked
 * complete only after the last one. The world handed out belongs to the thread's cache, not to the
 * caller.
 */
#include "render/bump_warp.h"

#include <cmath>

#include "common/pixel_format.h"
#include "render/layer_space_mapping.h"
#include "shading/backdrop_samplers.h"
#include "shading/pixel_writers.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

constexpr PF_ParamIndex kBumpLayerParam = 27;

// The world's origin, or the fallback when the world's is (0, 0) and the fallback's is not.
void OriginOr(const PF_EffectWorld* world, A_long fx, A_long fy, int32_t* x, int32_t* y) {
    *x = world->origin_x;
    *y = world->origin_y;
    // A world origin of (0, 0) with a fallback of (-12, 5) gives (-12, 5), while a world origin of
    // (3, 0) is kept whatever the fallback is.
    if (*x == 0 && *y == 0 && (fx != 0 || fy != 0)) {
        *x = fx;
        *y = fy;
    }
}

WarpCacheKey KeyOf(const PF_InData* in_data, const PF_EffectWorld* bump, const PF_EffectWorld* glass,
                   int32_t oX, int32_t oY, const LayerSpaceMapping& m) {
    return WarpCacheKey{in_data->current_time, bump->width,  bump->height, glass->width,
                        glass->height,         oX,           oY,           bump->origin_x,
                        bump->origin_y,        m.hostPosX,   m.hostPosY,   m.otherPosX,
                        m.otherPosY,           m.hostTx,     m.hostTy,     m.otherTx,
                        m.otherTy};
}

bool KeysMatch(const WarpCacheKey& a, const WarpCacheKey& b) {
    const double da[8] = {a.hostPosX, a.hostPosY, a.otherPosX, a.otherPosY,
                          a.hostTx,   a.hostTy,   a.otherTx,   a.otherTy};
    const double db[8] = {b.hostPosX, b.hostPosY, b.otherPosX, b.otherPosY,
                          b.hostTx,   b.hostTy,   b.otherTx,   b.otherTy};
    // Positions and translations match when they differ by less than a quarter of a unit: 100.0
    // and 100.2 match, 100.0 and 100.25 do not. The negated comparison also turns a NaN into a
    // mismatch, so it forces a new resampling.
    for (int i = 0; i < 8; ++i)
        if (!(std::fabs(da[i] - db[i]) < 0.25)) return false;
    return a.time == b.time && a.bumpW == b.bumpW && a.bumpH == b.bumpH && a.glassW == b.glassW &&
           a.glassH == b.glassH && a.outOriginX == b.outOriginX && a.outOriginY == b.outOriginY &&
           a.bumpOriginX == b.bumpOriginX && a.bumpOriginY == b.bumpOriginY;
}

}  // namespace

bool WarpLayerToOutput(const PF_InData* in_data, const PF_EffectWorld* bump, int32_t bump_format,
                       const PF_EffectWorld* glass, const PF_EffectWorld* output,
                       PF_EffectWorld** out) {
    if (in_data == nullptr || bump == nullptr || bump->data == nullptr || glass == nullptr ||
        output == nullptr || out == nullptr || bump_format == kPixelUnsupported ||
        glass->width <= 0 || glass->height <= 0)
        return false;
    int32_t oX, oY, gX, gY;
    OriginOr(output, in_data->output_origin_x, in_data->output_origin_y, &oX, &oY);
    OriginOr(glass, in_data->pre_effect_source_origin_x, in_data->pre_effect_source_origin_y, &gX, &gY);

    LayerSpaceMapping m;
    if (!BuildLayerSpaceMapping(in_data, bump, oX, oY, &m, kBumpLayerParam)) return false;
    // The last two arguments are the shift a plain offset would need, output origin minus bump
    // origin.
    if (!MappingIsNonTrivial(m, output->width, output->height,
                             static_cast<double>(oX) - bump->origin_x,
                             static_cast<double>(oY) - bump->origin_y)) {
        if (ProfilingOn()) ProfLog("");
        return false;
    }

    // The sizes are widened to 64 bits before the margin and the product. A glass of 800 by 600
    // grows to 992 by 792, 785664 pixels, and is accepted; 1000 by 700 grows to 1192 by 892,
    // 1063264 pixels, and is refused.
    const int64_t W = static_cast<int64_t>(glass->width) + 2 * kWarpMargin;
    const int64_t H = static_cast<int64_t>(glass->height) + 2 * kWarpMargin;
    ThreadWorldCache& cache = CurrentThreadScratch().warpCache;
    if (W <= 0 || H <= 0) return false;
    if (W * H > kWarpMaxPixels) {
        ReleaseCacheRecord(&cache);
        return false;
    }
    // The deep formats keep their depth and the rest are stored as 8-bit ARGB, so a BGRA bump
    // layer is still read in its own layout but written as ARGB.
    const int32_t stored = bump_format == kPixelArgb16 || bump_format == kPixelArgbFloat
                               ? bump_format
                               : kPixelArgb8;
    const int32_t bpp = PixelBytesOf(stored);
    const WarpCacheKey key = KeyOf(in_data, bump, glass, oX, oY, m);
    // The key does not hold the stored format, so that is compared on its own.
    if (cache.valid != 0 && cache.complete != 0 && cache.buffer != nullptr &&
        KeysMatch(cache.key, key) && cache.width == W && cache.height == H &&
        cache.format == stored) {
        *out = &cache.world;
        return true;
    }
    if (!EnsureCacheBuffer(&cache, static_cast<size_t>(W * H * bpp))) {
        ReleaseCacheRecord(&cache);
        return false;
    }
    const int32_t w = static_cast<int32_t>(W), h = static_cast<int32_t>(H);
    const int32_t rowbytes = w * bpp;
    for (int32_t j = 0; j < h; ++j) {
        char* row = static_cast<char*>(cache.buffer) + static_cast<size_t>(j) * static_cast<size_t>(rowbytes);
        // Position relative to the output's origin. With gY = 10, oY = 4 and j = 96 this is 6, and
        // adding oY again for the mapping gives 10, the glass's own first row.
        const double y = static_cast<double>(gY) - oY - kWarpMargin + j;
        for (int32_t i = 0; i < w; ++i) {
            const double x = static_cast<double>(gX) - oX - kWarpMargin + i;
            double sx, sy;
            MapPointThroughLayers(m, oX + x, oY + y, &sx, &sy);
            // Subtracting the bump origin turns the mapped position into a pixel position inside
            // the bump world.
            const Rgb c = SampleBilinearExtended(bump, bump_format, sx - bump->origin_x,
                                                 sy - bump->origin_y);
            switch (stored) {
                case kPixelArgb16:
                    StorePixel16(reinterpret_cast<PF_Pixel16*>(row) + i, c.r, c.g, c.b, 1.0);
                    break;
                case kPixelArgbFloat: {
                    PF_PixelFloat* p = reinterpret_cast<PF_PixelFloat*>(row) + i;
                    *p = {1.0f, static_cast<float>(c.r), static_cast<float>(c.g),
                          static_cast<float>(c.b)};
                    break;
                }
                default:
                    StorePixel8(reinterpret_cast<PF_Pixel8*>(row) + i, c.r, c.g, c.b, 1.0);
                    break;
            }
        }
    }
    // The origin moves out by the margin, so pixel (96, 96) of this world lies on the glass's
    // pixel (0, 0).
    PublishCacheWorld(&cache, w, h, rowbytes, stored, gX - kWarpMargin, gY - kWarpMargin);
    cache.complete = 1;
    cache.key = key;
    *out = &cache.world;
    return true;
}

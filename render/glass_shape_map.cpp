#include "render/glass_shape_map.h"

#include <cmath>

#include "common/pixel_format.h"
#include "render/glass_layer_placement.h"
#include "render/layer_space_mapping.h"
#include "shading/backdrop_samplers.h"
#include "shading/pixel_access.h"
#include "shading/pixel_writers.h"
#include "shell/thread_scratch.h"

namespace {

constexpr PF_ParamIndex kGlassShapeLayerParam = 90;

// Whether the three steps from the origin map to the identity, bounds included.
bool MapsToIdentity(const LayerSpaceMapping& m, int32_t origin_x, int32_t origin_y) {
    double p0x, p0y, pxx, pxy, pyx, pyy;
    MapPointThroughLayers(m, origin_x, origin_y, &p0x, &p0y);
    MapPointThroughLayers(m, origin_x + 100.0, origin_y, &pxx, &pxy);
    MapPointThroughLayers(m, origin_x, origin_y + 100.0, &pyx, &pyy);
    // The world origin cancels in the differences.
    const double a = (pxx - p0x) / 100, b = (pxy - p0y) / 100;
    const double c = (pyx - p0x) / 100, d = (pyy - p0y) / 100;
    return StepsAreIdentityInclusive(a, b, c, d);
}

}  // namespace

bool StepsAreIdentityInclusive(double a, double b, double c, double d) {
    return a >= 0.996 && a <= 1.004 && d >= 0.996 && d <= 1.004 && b >= -0.004 && b <= 0.004 &&
           c >= -0.004 && c <= 0.004;
}

bool MapGlassShapeLayer(const PF_InData* in_data, const PF_EffectWorld* source, int32_t source_format,
                        int32_t w, int32_t h, int32_t origin_x, int32_t origin_y,
                        PF_EffectWorld** out) {
    if (in_data == nullptr || source == nullptr || out == nullptr || w <= 0 || h <= 0 ||
        static_cast<int64_t>(w) * h > kGlassMapMaxPixels)
        return false;
    if (!FindUncollapsedParamLayer(in_data, kGlassShapeLayerParam)) return false;
    LayerSpaceMapping m;
    if (!BuildLayerSpaceMapping(in_data, source, origin_x, origin_y, &m, kGlassShapeLayerParam))
        return false;
    if (MapsToIdentity(m, origin_x, origin_y)) return false;

    // Pixels are written in ARGB order whatever the source's 8-bit order, so an
    // 8-bit BGRA source gives an ARGB world and is labelled so.
    const int32_t stored = source_format == kPixelArgb16 || source_format == kPixelArgbFloat
                               ? source_format
                               : kPixelArgb8;
    const int32_t bpp = PixelBytesOf(stored);
    ThreadWorldCache& cache = CurrentThreadScratch().glassMapCache;
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(bpp) * static_cast<size_t>(h);
    if (!EnsureCacheBuffer(&cache, size)) return false;

    const bool colour = source_format != kPixelUnsupported;
    const int32_t rowbytes = w * bpp;
    for (int32_t j = 0; j < h; ++j) {
        char* row = static_cast<char*>(cache.buffer) + static_cast<size_t>(j) * static_cast<size_t>(rowbytes);
        for (int32_t i = 0; i < w; ++i) {
            // The centre of the pixel is mapped, and the source read where
            // that point falls among the centres of its pixels (the samplers
            // put pixel k's centre at k): a pixel's corner mapped instead
            // would move a scaled or turned glass by part of a pixel against
            // the same layer as its own glass.
            double sx, sy;
            MapPointThroughLayers(m, static_cast<double>(origin_x) + i + 0.5, static_cast<double>(origin_y) + j + 0.5,
                                  &sx, &sy);
            sx -= m.worldOriginX;
            sy -= m.worldOriginY;
            double cov = 0;
            Rgb rgb{0, 0, 0};
            // Non-finite positions (a hostile transform) read as empty.
            if (std::isfinite(sx) && std::isfinite(sy) && std::fabs(sx) < 1e9 && std::fabs(sy) < 1e9) {
                cov = WorldAlphaBilinear(source, source_format, sx - 0.5, sy - 0.5);
                if (colour && sx >= 0 && sx < source->width && sy >= 0 && sy < source->height)
                    rgb = SampleBilinearExtended(source, source_format, sx - 0.5, sy - 0.5);
            }
            switch (stored) {
                case kPixelArgb16:
                    StorePixel16(reinterpret_cast<PF_Pixel16*>(row) + i, rgb.r, rgb.g, rgb.b, cov);
                    break;
                case kPixelArgbFloat: {
                    PF_PixelFloat* p = reinterpret_cast<PF_PixelFloat*>(row) + i;
                    *p = {static_cast<float>(cov), static_cast<float>(rgb.r),
                          static_cast<float>(rgb.g), static_cast<float>(rgb.b)};
                    break;
                }
                default:
                    StorePixel8(reinterpret_cast<PF_Pixel8*>(row) + i, rgb.r, rgb.g, rgb.b, cov);
                    break;
            }
        }
    }

    // Origins are carried as signed 16-bit values: beyond +-32767 they wrap.
    PublishCacheWorld(&cache, w, h, rowbytes, stored, static_cast<int16_t>(origin_x),
                      static_cast<int16_t>(origin_y));
    *out = &cache.world;
    return true;
}

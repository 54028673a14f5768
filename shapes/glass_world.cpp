/*
 * Checks and then builds the header of a template world grown by margins, without allocating or
 * writing pixels. FillGlassHeader runs the GlassWorldFits test itself, so its later 32-bit sums
 * and product cannot overflow.
 */
#include "shapes/glass_world.h"

#include <climits>

bool GlassWorldFits(const PF_EffectWorld& templ, const GlassMargins& m, int32_t bytesPerPixel) {
    const int64_t w = static_cast<int64_t>(templ.width) + m.left + m.right;
    const int64_t h = static_cast<int64_t>(templ.height) + m.top + m.bottom;
    const int64_t originX = static_cast<int64_t>(templ.origin_x) - m.left;
    const int64_t originY = static_cast<int64_t>(templ.origin_y) - m.top;
    // This also bounds every byte count below 2^62, so no product overflows.
    return w * bytesPerPixel <= INT32_MAX && h <= INT32_MAX && originX >= INT32_MIN && originY >= INT32_MIN;
}

bool FillGlassHeader(const PF_EffectWorld& templ, const GlassMargins& m, int32_t bytesPerPixel, uint8_t* data,
                     PF_EffectWorld* out) {
    if (out == nullptr || !GlassWorldFits(templ, m, bytesPerPixel)) return false;
    // Built in a local copy, so templ stays intact until the last read even if out points at it.
    PF_EffectWorld world = templ;
    world.data = data;
    world.width = templ.width + m.left + m.right;
    world.height = templ.height + m.top + m.bottom;
    world.rowbytes = world.width * bytesPerPixel;
    world.extent_hint = PF_LRect{0, 0, world.width, world.height};
    world.origin_x = templ.origin_x - m.left;
    world.origin_y = templ.origin_y - m.top;
    // Both 8 and 16 bytes per pixel count as deep; 4 clears a flag copied from a deep template.
    world.world_flags = bytesPerPixel > 4 ? (world.world_flags | PF_WorldFlag_DEEP)
                                          : (world.world_flags & ~PF_WorldFlag_DEEP);
    *out = world;
    return true;
}

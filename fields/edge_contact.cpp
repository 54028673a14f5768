/*
 * Counts opaque pixels on the four border lines and on the lines next to them, and has
 * EdtSidesFromCounts turn the counts into side bits. An absent or empty world gives 0. The
 * thread's edgeSuppress bits are cleared last, so the answer can differ between threads.
 */
#include "fields/edge_contact.h"

#include "fields/edt_rules.h"
#include "shading/pixel_access.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

bool Opaque(const PF_EffectWorld* world, int32_t format, int32_t x, int32_t y) {
    // A NaN coverage compares false: it is not opaque.
    return WorldAlphaAt<double>(world, format, x, y) > 0.5;
}

int64_t CountColumn(const PF_EffectWorld* world, int32_t format, int32_t x, int32_t h) {
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y) n += Opaque(world, format, x, y) ? 1 : 0;
    return n;
}

int64_t CountRow(const PF_EffectWorld* world, int32_t format, int32_t y, int32_t w) {
    int64_t n = 0;
    for (int32_t x = 0; x < w; ++x) n += Opaque(world, format, x, y) ? 1 : 0;
    return n;
}

}  // namespace

int32_t EdgeContactFlags(const PF_EffectWorld* world, int32_t format) {
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return 0;
    const int32_t w = world->width, h = world->height;
    const int64_t border[4] = {CountColumn(world, format, 0, h), CountColumn(world, format, w - 1, h),
                               CountRow(world, format, 0, w), CountRow(world, format, h - 1, w)};
    // A world one pixel wide or high has no inner line; the 0 passes the inner test, so the border
    // count alone decides.
    const int64_t inner[4] = {w >= 2 ? CountColumn(world, format, 1, h) : 0,
                              w >= 2 ? CountColumn(world, format, w - 2, h) : 0,
                              h >= 2 ? CountRow(world, format, 1, w) : 0, h >= 2 ? CountRow(world, format, h - 2, w) : 0};
    const bool skipInner = OldMaskSwitch();
    // At width 200 the top row's threshold is 5, so it needs 6 opaque pixels; a border count of 40
    // allows up to 50 on the inner line.
    const int32_t bits = EdtSidesFromCounts(border, skipInner ? nullptr : inner, w / 50 + 1, h / 50 + 1);
    return bits & ~CurrentThreadScratch().edgeSuppress;
}

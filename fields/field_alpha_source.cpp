/*
 * Turns one sample of an alpha plane or a host world into coverage as a double; FieldAlphaAt takes
 * the plane when there is one and otherwise leaves the decoding to FieldWorldAlpha.
 */
#include "fields/field_alpha_source.h"

#include <cmath>
#include <cstring>

#include "fields/field_alloc.h"

double FieldWorldAlpha(const PF_EffectWorld* world, int32_t format, int64_t x, int64_t y) {
    if (world == nullptr || world->data == nullptr) return 0.0;
    if (x < 0 || y < 0 || x >= world->width || y >= world->height) return 0.0;
    // Rows are stepped by rowbytes rather than by width times pixel size, since host rows may be
    // padded.
    const unsigned char* row =
        static_cast<const unsigned char*>(world->data) + static_cast<ptrdiff_t>(y) * world->rowbytes;
    switch (format) {
        case 1:
            return row[x * 4 + 3] / 255.0;
        case 2: {
            uint16_t word = 0;
            std::memcpy(&word, row + x * 8, sizeof word);
            return word * (1.0 / 32768.0);
        }
        case 3: {
            float value = 0.0f;
            std::memcpy(&value, row + x * 16, sizeof value);
            // Must come before the clamp: NaN fails both comparisons and would pass through, and
            // +infinity would read as 1.
            if (!std::isfinite(value)) return 0.0;
            return value < 0.0f ? 0.0 : (value > 1.0f ? 1.0 : static_cast<double>(value));
        }
        default:
            return row[x * 4] / 255.0;
    }
}

double FieldAlphaAt(const FieldAlphaSource& src, int64_t x, int64_t y) {
    if (src.plane != nullptr) {
        if (x < 0 || y < 0 || x >= src.width || y >= src.height) return 0.0;
        const float value = src.plane[PlaneIndex(x, y, src.width)];
        // Finite plane values pass through unclamped, unlike those of a float world.
        return std::isfinite(value) ? static_cast<double>(value) : 0.0;
    }
    return FieldWorldAlpha(src.world, src.format, x, y);
}

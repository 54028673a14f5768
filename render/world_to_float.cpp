/*
 * Picks the channel type and scale from the format code, then one template loop writes the pixels
 * out tightly packed with the channel order reversed.
 */
#include "render/world_to_float.h"

#include <cstddef>

#include "common/pixel_format.h"

namespace {

// Channels are stored alpha, red, green, blue at every depth.
template <class Channel>
void Convert(const PF_EffectWorld* w, float scale, float* out) {
    for (A_long y = 0; y < w->height; ++y) {
        // Rows are stepped in bytes because rowbytes may include padding; widening y first keeps
        // the product from overflowing 32 bits in large worlds.
        const auto* row = reinterpret_cast<const Channel*>(static_cast<const char*>(w->data) +
                                                           static_cast<ptrdiff_t>(y) * w->rowbytes);
        for (A_long x = 0; x < w->width; ++x, row += 4, out += 4) {
            // An 8-bit pixel stored as 255, 128, 0, 0 comes out as 0, 0, 0.502, 1.
            out[0] = static_cast<float>(row[3]) * scale;
            out[1] = static_cast<float>(row[2]) * scale;
            out[2] = static_cast<float>(row[1]) * scale;
            out[3] = static_cast<float>(row[0]) * scale;
        }
    }
}

}  // namespace

int32_t WorldToFloatBGRA(const PF_EffectWorld* world, int32_t code, float* destination) {
    if (world == nullptr || world->data == nullptr || destination == nullptr || world->width <= 0 ||
        world->height <= 0)
        return 0;
    switch (code) {
        case kPixelArgb8: Convert<uint8_t>(world, 1.0f / 255.0f, destination); return 1;
        case kPixelArgb16: Convert<uint16_t>(world, 1.0f / 32768.0f, destination); return 1;
        case kPixelArgbFloat: Convert<float>(world, 1.0f, destination); return 1;
        default: return 0;
    }
}

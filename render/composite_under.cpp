/*
 * Blends a second frame beneath an already rendered one, in place, wherever the two overlap after
 * an integer shift. The entry point checks both worlds and picks a loop by pixel layout: the
 * integer depths share one template that blends here, and float pixels go through the shared
 * composite-over routine. Output pixels with nothing under them keep their value.
 */
#include "render/composite_under.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"
#include "shading/composite_over.h"

namespace {

// Index of the alpha byte of an 8-bit pixel: first in ARGB, last in BGRA
// (whose first byte is blue).
int AlphaByte(int32_t code) { return code == kPixelBgra8 ? 3 : 0; }

template <class Channel>
Channel* Row(const PF_EffectWorld* w, A_long y) {
    return reinterpret_cast<Channel*>(static_cast<char*>(w->data) + static_cast<ptrdiff_t>(y) * w->rowbytes);
}

// Integer depths: 8-bit (full 255) and 16-bit (full 32768).
template <class Channel>
void CompositeInteger(PF_EffectWorld* out, const PF_EffectWorld* under, int32_t dx, int32_t dy, double full,
                      double floor, int alpha) {
    for (A_long j = 0; j < out->height; ++j) {
        // The sum is taken in 64 bits so that a large shift cannot overflow before the range test.
        const int64_t i = int64_t{dy} + j;
        if (i < 0 || i >= under->height) continue;
        Channel* o = Row<Channel>(out, j);
        const Channel* u = Row<Channel>(under, static_cast<A_long>(i));
        for (A_long k = 0; k < out->width; ++k) {
            const int64_t c = int64_t{dx} + k;
            if (c < 0 || c >= under->width) continue;
            Channel* op = o + 4 * k;
            const Channel* up = u + 4 * c;
            // Colours are blended as straight, not premultiplied, values: each is weighted by its
            // coverage and divided by the total. With d = 0.5, ua = 1, an output value of 100 and
            // an under value of 200, e is 0.5, f is 1 and the result is 150.
            const double d = op[alpha] / full, ua = up[alpha] / full;
            if (1.0 - d <= 0) continue;
            const double e = (1.0 - d) * ua, f = e + d;
            // Both pixels are practically transparent here; clearing them also avoids dividing by
            // a zero f.
            if (f <= floor) {
                for (int n = 0; n < 4; ++n) op[n] = 0;
                continue;
            }
            for (int n = 0; n < 4; ++n) {
                if (n == alpha) continue;
                const double h = std::clamp((up[n] * e + op[n] * d) / f, 0.0, full);
                // The value is already clamped to 0..full, so adding 0.5 and truncating rounds to
                // nearest without leaving the channel's range.
                op[n] = static_cast<Channel>(static_cast<int64_t>(h + 0.5));
            }
            op[alpha] = f >= 1.0 ? static_cast<Channel>(full) : static_cast<Channel>(static_cast<int64_t>(f * full + 0.5));
        }
    }
}

void CompositeFloat(PF_EffectWorld* out, const PF_EffectWorld* under, int32_t dx, int32_t dy) {
    for (A_long j = 0; j < out->height; ++j) {
        const int64_t i = int64_t{dy} + j;
        if (i < 0 || i >= under->height) continue;
        float* o = Row<float>(out, j);
        const float* u = Row<float>(under, static_cast<A_long>(i));
        for (A_long k = 0; k < out->width; ++k) {
            const int64_t c = int64_t{dx} + k;
            if (c < 0 || c >= under->width) continue;
            CompositeOverPixel(o + 4 * k, u + 4 * c, 0, 1.0f);
        }
    }
}

}  // namespace

void CompositeUnder(PF_EffectWorld* output, int32_t outputCode, const PF_EffectWorld* under,
                    int32_t underCode, int32_t dx, int32_t dy) {
    // Differing layouts leave the output untouched, since no conversion is done here.
    if (output == nullptr || under == nullptr || output->data == nullptr || under->data == nullptr ||
        outputCode != underCode || outputCode == kPixelUnsupported || output->width <= 0 || output->height <= 0 || under->width <= 0 ||
        under->height <= 0)
        return;
    switch (outputCode) {
        case kPixelArgbFloat: CompositeFloat(output, under, dx, dy); break;
        case kPixelArgb16: CompositeInteger<uint16_t>(output, under, dx, dy, 32768.0, 1e-9, 0); break;
        default: CompositeInteger<uint8_t>(output, under, dx, dy, 255.0, 1e-9, AlphaByte(outputCode)); break;
    }
}

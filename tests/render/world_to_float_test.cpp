// A host world as the float4 image the GPU road uploads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/pixel_format.h"
#include "render/world_to_float.h"

namespace {

// A 3 x 2 world of the channel type, rows padded by 8 bytes, pixel (x, y)
// holding alpha, red, green, blue = base + 4 * (y * 3 + x) + 0..3.
template <class Channel>
PF_EffectWorld MakeWorld(std::vector<unsigned char>* storage, Channel base) {
    // Row lengths are 20, 32 and 56 bytes for 8-bit, 16-bit and float channels.
    const A_long rowbytes = static_cast<A_long>(3 * 4 * sizeof(Channel) + 8);
    // The padding holds 0xAB, so a reader that steps by width instead of rowbytes picks up wrong
    // values from the second row on.
    storage->assign(static_cast<size_t>(rowbytes) * 2, 0xAB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c) {
                const Channel v = static_cast<Channel>(base + 4 * (y * 3 + x) + c);
                // Copied bytewise because the storage is a plain byte vector and not an array of
                // Channel.
                std::memcpy(storage->data() + y * rowbytes + (x * 4 + c) * sizeof(Channel), &v, sizeof v);
            }
    PF_EffectWorld w{};
    w.width = 3, w.height = 2, w.rowbytes = rowbytes;
    // The world borrows the caller's storage, which must outlive it and keep its size.
    w.data = storage->data();
    return w;
}

}  // namespace

TEST(WorldToFloatBGRA, EachDepthBecomesBlueGreenRedAlphaRowsWithoutPadding) {
    struct Case {
        int32_t code;
        // The stored value that becomes 1.0. The float world runs up to 23.5, so values above 1
        // must pass through unclamped.
        double full;
    } cases[] = {{kPixelArgb8, 255.0}, {kPixelArgb16, 32768.0}, {kPixelArgbFloat, 1.0}};
    for (const Case& c : cases) {
        std::vector<unsigned char> storage;
        PF_EffectWorld w = c.code == kPixelArgb8    ? MakeWorld<uint8_t>(&storage, 10)
                           : c.code == kPixelArgb16 ? MakeWorld<uint16_t>(&storage, 1000)
                                                    : MakeWorld<float>(&storage, 0.5f);
        const double base = c.code == kPixelArgb8 ? 10 : c.code == kPixelArgb16 ? 1000 : 0.5;
        // Four floats more than six pixels need. They keep the value -7, which shows a write past
        // the end.
        std::vector<float> out(3 * 2 * 4 + 4, -7.0f);
        ASSERT_EQ(WorldToFloatBGRA(&w, c.code, out.data()), 1);
        for (int p = 0; p < 6; ++p) {
            // For p = 4, pixel (1, 1), the 8-bit alpha is 10 + 16 = 26 and blue is 29, so the
            // first output float is 29 / 255.
            const double a = base + 4 * p, r = a + 1, g = a + 2, b = a + 3;
            EXPECT_NEAR(out[p * 4 + 0], b / c.full, 1e-6) << c.code << " pixel " << p;
            EXPECT_NEAR(out[p * 4 + 1], g / c.full, 1e-6);
            EXPECT_NEAR(out[p * 4 + 2], r / c.full, 1e-6);
            EXPECT_NEAR(out[p * 4 + 3], a / c.full, 1e-6);
        }
        EXPECT_EQ(out[24], -7.0f) << "wrote past width x height x 16 bytes";
    }
}

TEST(WorldToFloatBGRA, RefusesWhatItCannotReadAndWritesNothing) {
    std::vector<unsigned char> storage;
    PF_EffectWorld w = MakeWorld<uint8_t>(&storage, 1);
    std::vector<float> out(24, -7.0f);
    PF_EffectWorld empty = w;
    empty.height = 0;
    // Copies of the header share the same pixels, so each spoils one field and leaves w usable.
    PF_EffectWorld noPixels = w;
    noPixels.data = nullptr;
    // BGRA is refused rather than read in the wrong channel order.
    EXPECT_EQ(WorldToFloatBGRA(&w, kPixelBgra8, out.data()), 0);
    EXPECT_EQ(WorldToFloatBGRA(&w, kPixelUnsupported, out.data()), 0);
    EXPECT_EQ(WorldToFloatBGRA(nullptr, kPixelArgb8, out.data()), 0);
    EXPECT_EQ(WorldToFloatBGRA(&noPixels, kPixelArgb8, out.data()), 0);
    EXPECT_EQ(WorldToFloatBGRA(&empty, kPixelArgb8, out.data()), 0);
    EXPECT_EQ(WorldToFloatBGRA(&w, kPixelArgb8, nullptr), 0);
    // A refusal has to come before the first write, so the caller's buffer is unchanged after all
    // of the calls above.
    for (float v : out) EXPECT_EQ(v, -7.0f);
}

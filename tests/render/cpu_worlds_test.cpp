// The CPU path's world utilities and the composite of the kept input under
// the glass, on small hand-made worlds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/pixel_format.h"
#include "host/host.h"
#include "host/host_world_formats.h"
#include "render/composite_under.h"
#include "render/cpu_worlds.h"

namespace {

// Builds small pixel worlds in memory and uses them to check compositing, byte swapping, the pixel
// class lookup and the making and release of a temporary world. A world owns its channels in a
// vector, points a PF_EffectWorld at them and enters the same address with a format in the host's
// books. The tests write pixels through the row stride, run a function on the headers and compare
// the channels afterwards. The last test also runs a host, whose count of open objects shows
// whether the temporary world was released.
template <class Channel>
struct World {
    // Must keep its size after construction: w.data and the entry both hold the address of this
    // buffer.
    std::vector<Channel> data;
    PF_EffectWorld w{};
    vhost::WorldPixelsEntry entry;  // as the host hands it out
    World(A_long width, A_long height, PF_PixelFormat f, A_long padPixels = 0) {
        data.assign(static_cast<size_t>((width + padPixels) * height * 4), Channel{});
        w.data = data.data();
        w.width = width;
        w.height = height;
        w.rowbytes = (width + padPixels) * 4 * static_cast<A_long>(sizeof(Channel));
        entry = vhost::WorldPixelsEntry(w.data, data.size() * sizeof(Channel), f);
        w.extent_hint = {0, 0, width, height};
    }
    // The stride comes from rowbytes, so padding is stepped over: 3 pixels plus 1 of padding in
    // 16-bit channels make 32 bytes or 16 channels a row, and At(1, 2) starts at channel 2 * 16 +
    // 4 = 36.
    Channel* At(A_long x, A_long y) { return data.data() + (y * (w.rowbytes / static_cast<A_long>(sizeof(Channel))) + 4 * x); }
    void Set(A_long x, A_long y, std::initializer_list<Channel> v) { std::copy(v.begin(), v.end(), At(x, y)); }
};

// The one-layer case: output alpha 255 keeps the output, 0 shows the input,
// 128 over an opaque input becomes opaque, weighted 127/255 input and 128/255 output.
TEST(CompositeUnderTest, EightBitPixelsKeepShowOrBlendByTheOutputAlpha) {
    World<uint8_t> out(3, 1, PF_PixelFormat_ARGB32), in(3, 1, PF_PixelFormat_ARGB32);
    out.Set(0, 0, {255, 10, 20, 30});
    out.Set(1, 0, {0, 10, 20, 30});
    out.Set(2, 0, {128, 200, 0, 100});
    for (A_long x = 0; x < 3; ++x) in.Set(x, 0, {255, 100, 150, 250});
    CompositeUnder(&out.w, kPixelArgb8, &in.w, kPixelArgb8, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.At(0, 0), out.At(0, 0) + 4), (std::vector<uint8_t>{255, 10, 20, 30}));
    EXPECT_EQ(std::vector<uint8_t>(out.At(1, 0), out.At(1, 0) + 4), (std::vector<uint8_t>{255, 100, 150, 250}));
    // d is about 0.502 and e about 0.498, so red is 49.8 + 100.4 + 0.5, cut to 150; green comes to
    // 75 and blue to 175. The added 0.5 turns the cut into rounding.
    const double d = 128 / 255.0, e = 1 - d;
    const uint8_t* p = out.At(2, 0);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], static_cast<uint8_t>(100 * e + 200 * d + 0.5));
    EXPECT_EQ(p[2], static_cast<uint8_t>(150 * e + 0.5));
    EXPECT_EQ(p[3], static_cast<uint8_t>(250 * e + 100 * d + 0.5));
}

// BGRA keeps its alpha in the last byte (the first is blue): the same
// composite as ARGB after the byte swap.
TEST(CompositeUnderTest, BgraPixelsTakeTheirAlphaFromTheLastByte) {
    World<uint8_t> out(1, 1, PF_PixelFormat_BGRA32), in(1, 1, PF_PixelFormat_BGRA32);
    out.Set(0, 0, {100, 0, 200, 128});  // B G R A
    in.Set(0, 0, {250, 150, 100, 255});
    World<uint8_t> outA(1, 1, PF_PixelFormat_ARGB32), inA(1, 1, PF_PixelFormat_ARGB32);
    outA.Set(0, 0, {128, 200, 0, 100});
    inA.Set(0, 0, {255, 100, 150, 250});
    CompositeUnder(&out.w, kPixelBgra8, &in.w, kPixelBgra8, 0, 0);
    CompositeUnder(&outA.w, kPixelArgb8, &inA.w, kPixelArgb8, 0, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out.At(0, 0)[k], outA.At(0, 0)[3 - k]) << k;
}

// Full scale is 32768 for 16-bit and 1.0 for float. Output alpha 16384 is therefore exactly one
// half, and both red and green end at 16384.
TEST(CompositeUnderTest, SixteenBitAndFloatFollowTheirFullScale) {
    World<uint16_t> out(1, 1, PF_PixelFormat_ARGB64), in(1, 1, PF_PixelFormat_ARGB64);
    out.Set(0, 0, {16384, 32768, 0, 0});
    in.Set(0, 0, {32768, 0, 32768, 0});
    CompositeUnder(&out.w, kPixelArgb16, &in.w, kPixelArgb16, 0, 0);
    EXPECT_EQ(std::vector<uint16_t>(out.At(0, 0), out.At(0, 0) + 4), (std::vector<uint16_t>{32768, 16384, 16384, 0}));

    World<float> f(2, 1, PF_PixelFormat_ARGB128), g(2, 1, PF_PixelFormat_ARGB128);
    f.Set(0, 0, {0, 5, 6, 7});  // alpha 0 over alpha 0: all zero
    f.Set(1, 0, {0.5f, 2.0f, 0, 0});
    // Pixel 0 of g is never set and keeps the zeros from the constructor. In pixel 1, red is 2.0 *
    // 0.5 = 1; clamping 2.0 to 1 before the blend would give 0.5.
    g.Set(1, 0, {1, 0, 1, 0});
    CompositeUnder(&f.w, kPixelArgbFloat, &g.w, kPixelArgbFloat, 0, 0);
    EXPECT_EQ(std::vector<float>(f.At(0, 0), f.At(0, 0) + 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<float>(f.At(1, 0), f.At(1, 0) + 4), (std::vector<float>{1, 1, 0.5f, 0}));  // colours not clamped
}

TEST(CompositeUnderTest, OffsetsMismatchedLayoutsAndEmptyWorldsLeaveTheOutput) {
    World<uint8_t> out(4, 1, PF_PixelFormat_ARGB32), in(2, 1, PF_PixelFormat_ARGB32);
    // Alpha 0 lets the input show through fully, so a composite that ran by mistake would replace
    // these values with 9s.
    for (A_long x = 0; x < 4; ++x) out.Set(x, 0, {0, 1, 2, 3});
    for (A_long x = 0; x < 2; ++x) in.Set(x, 0, {255, 9, 9, 9});
    std::vector<uint8_t> before = out.data;
    CompositeUnder(&out.w, kPixelArgb8, &in.w, kPixelBgra8, 0, 0);
    EXPECT_EQ(out.data, before);
    CompositeUnder(&out.w, kPixelUnsupported, &in.w, kPixelUnsupported, 0, 0);
    EXPECT_EQ(out.data, before);
    // Output pixel k sits over input pixel k - 1: pixels 0 and 3 lie outside the input.
    CompositeUnder(&out.w, kPixelArgb8, &in.w, kPixelArgb8, -1, 0);
    // The input is two pixels wide: output 1 and 2 take input 0 and 1, while output 0 and 3 would
    // need input -1 and 2 and keep their alpha of 0.
    EXPECT_EQ(out.At(0, 0)[0], 0);
    EXPECT_EQ(out.At(1, 0)[0], 255);
    EXPECT_EQ(out.At(2, 0)[0], 255);
    EXPECT_EQ(out.At(3, 0)[0], 0);
}

TEST(CopyWorldSwapBytesTest, SwapsTheOverlapAndZeroesTheRestOfEachRow) {
    World<uint8_t> src(10, 2, PF_PixelFormat_ARGB32), dst(12, 3, PF_PixelFormat_BGRA32);
    // The values run from 1 to 80 without wrapping or reaching 0, so each byte names its place:
    // pixel (3, 1) holds 53, 54, 55, 56 and must arrive as 56, 55, 54, 53.
    for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = static_cast<uint8_t>(i + 1);
    // A filler that is neither 0 nor a source value tells zeroed bytes from bytes that were not
    // written.
    std::fill(dst.data.begin(), dst.data.end(), uint8_t{0xEE});
    CopyWorldSwapBytes(&src.w, &dst.w);
    EXPECT_EQ(std::vector<uint8_t>(dst.At(3, 1), dst.At(3, 1) + 4),
              (std::vector<uint8_t>{src.At(3, 1)[3], src.At(3, 1)[2], src.At(3, 1)[1], src.At(3, 1)[0]}));
    for (A_long x = 10; x < 12; ++x) EXPECT_EQ(dst.At(x, 0)[0], 0);
    EXPECT_EQ(dst.At(0, 2)[0], 0xEE);  // rows past the source are not touched
}

TEST(CpuWorldsTest, WorldPixelClassAndTheTemporaryWorldLimits) {
    vhost::Host host;
    PF_InData in{};
    in.pica_basicP = host.BasicSuite();
    // The buffer has 8-bit channels but is entered as ARGB64: the class must follow the host's
    // entry, not the buffer's size.
    World<uint8_t> w(2, 2, PF_PixelFormat_ARGB64);
    EXPECT_EQ(WorldPixelClass(&in, nullptr, &w.w), kPixelArgb16);
    w.w.width = 0;
    EXPECT_EQ(WorldPixelClass(&in, nullptr, &w.w), kPixelUnsupported);
    EXPECT_EQ(WorldPixelClass(&in, nullptr, nullptr), kPixelUnsupported);

    PF_EffectWorld t{};
    bool made = false;
    int32_t cw = 0, ch = 0;
    // 6000 x 4001 is 24,006,000 pixels and is refused, while 6000 x 4000, exactly 24,000,000, is
    // accepted below. A refusal must leave made false, or the release would act on a world that
    // does not exist.
    EXPECT_EQ(EnsureCachedWorld(&in, nullptr, &t, &made, &cw, &ch, 6000, 4001, false), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(EnsureCachedWorld(&in, nullptr, &t, &made, &cw, &ch, 0, 5, false), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(made);
    EXPECT_EQ(EnsureCachedWorld(&in, nullptr, &t, &made, &cw, &ch, 6000, 4000, false), PF_Err_NONE);
    EXPECT_TRUE(made);
    EXPECT_EQ(host.OpenObjects(), 1);
    ReleaseCachedWorld(&in, nullptr, &t, &made);
    EXPECT_FALSE(made);
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(host.OpenObjects(), 0);
}

}  // namespace

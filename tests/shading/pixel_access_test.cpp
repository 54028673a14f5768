// Pixel readers and writers across the formats, row layouts and broken inputs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/pixel_format.h"
#include "shading/backdrop_samplers.h"
#include "shading/pixel_access.h"
#include "shading/pixel_writers.h"
#include "test_worlds.h"

namespace {

// Checks that colours and coverage survive the trip between stored pixels and doubles, whatever
// the channel order, bit depth or row layout. The writer tests store a value and read it back
// through a small world wrapped around the same memory. The reader tests then compare hand-made or
// generated worlds with known results, or one layout with another. Later tests give the readers
// unusable worlds and extreme coordinates, where they have to return a defined value. Each test
// builds its own data, so none depends on the order they run in.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Exact equality is intended: the reader has to give the same double as v / 255.0, so a chain of
// reads and writes cannot drift. ASSERT stops at the first bad value instead of reporting up to
// 256 of them.
TEST(PixelWriters, EightBitRoundTripsEveryValue) {
    for (int v = 0; v < 256; ++v) {
        PF_Pixel8 p{};
        StorePixel8(&p, v / 255.0, v / 255.0, v / 255.0, v / 255.0);
        ASSERT_EQ(p.red, v);
        ASSERT_EQ(p.alpha, v);
        PF_EffectWorld w{};
        w.data = &p;
        w.width = w.height = 1;
        w.rowbytes = sizeof p;
        ASSERT_EQ(WorldAlphaAt<double>(&w, kPixelArgb8, 0, 0), v / 255.0);
        ASSERT_EQ(WorldRGBAt<double>(&w, kPixelArgb8, 0, 0).g, v / 255.0);
    }
    // 0.5 * 255 is 127.5, so 128 shows that the writer rounds to nearest; truncation would give
    // 127.
    PF_Pixel8 half{};
    StorePixel8(&half, 0.5, 0.5, 0.5, 0.5);
    EXPECT_EQ(half.red, 128);
}

// Full scale is 32768, not 65535, so the loop includes 32768 itself. As that is a power of two, v
// / 32768.0 is exact and 0.5 lands on 16384 with no rounding.
TEST(PixelWriters, SixteenBitRoundTripsEveryValueUpToFullScale32768) {
    for (int v = 0; v <= 32768; ++v) {
        PF_Pixel16 p{};
        StorePixel16(&p, v / 32768.0, v / 32768.0, v / 32768.0, v / 32768.0);
        ASSERT_EQ(p.blue, v);
        ASSERT_EQ(p.alpha, v);
        PF_EffectWorld w{};
        w.data = &p;
        w.width = w.height = 1;
        w.rowbytes = sizeof p;
        ASSERT_EQ(WorldAlphaAt<double>(&w, kPixelArgb16, 0, 0), v / 32768.0);
        ASSERT_EQ(WorldRGBAt<double>(&w, kPixelArgb16, 0, 0).b, v / 32768.0);
    }
    PF_Pixel16 half{};
    StorePixel16(&half, 0.5, 1.0, 0.0, 1.0);
    EXPECT_EQ(half.red, 16384);
    EXPECT_EQ(half.green, 32768);
}

// NaN needs its own rule because every ordered comparison with it is false, so a plain clamp can
// let it through, and converting NaN to an integer is undefined in C++. Infinities clamp like
// other out-of-range values: -inf to 0, +inf to 1.
TEST(PixelWriters, ClampEveryChannelAndStoreZeroForNaN) {
    const double inputs[] = {kNaN, -kNaN, -kInf, kInf, -0.5, 7.0};
    const double expected[] = {0, 0, 0, 1, 0, 1};
    for (size_t i = 0; i < std::size(inputs); ++i) {
        const double v = inputs[i];
        // Left uninitialised on purpose of the check: each channel compared below has to come from
        // the writer.
        PF_Pixel8 p8;
        PF_Pixel16 p16;
        PF_PixelFloat pf;
        StorePixel8(&p8, v, v, v, v);
        StorePixel16(&p16, v, v, v, v);
        StorePixelFloat(&pf, v, v, v, v);
        EXPECT_EQ(p8.alpha, expected[i] * 255) << v;
        EXPECT_EQ(p8.blue, expected[i] * 255) << v;
        EXPECT_EQ(p16.red, expected[i] * 32768) << v;
        EXPECT_EQ(pf.green, expected[i]) << v;
        EXPECT_EQ(pf.alpha, expected[i]) << v;
    }
    PF_Pixel8 order;
    // Four different values make any swapped pair of channels visible: 0.6 * 255 = 153 and 0.2 *
    // 255 = 51.
    StorePixel8(&order, 1.0, 0.0, 0.2, 0.6);  // r, g, b, a into A R G B
    EXPECT_EQ(order.alpha, 153);
    EXPECT_EQ(order.red, 255);
    EXPECT_EQ(order.green, 0);
    EXPECT_EQ(order.blue, 51);
}

TEST(PixelReaders, HandMadeBgraBufferReadsInItsOwnChannelOrder) {
    // Two pixels, bytes B G R A.
    uint8_t bytes[8] = {10, 20, 30, 255, 0, 0, 255, 51};
    PF_EffectWorld w{};
    w.data = bytes;
    w.width = 2;
    w.height = 1;
    w.rowbytes = 8;
    const Rgb c = WorldRGBAt<double>(&w, kPixelBgra8, 0, 0);
    EXPECT_EQ(c.r, 30 / 255.0);
    EXPECT_EQ(c.g, 20 / 255.0);
    EXPECT_EQ(c.b, 10 / 255.0);
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelBgra8, 0, 0), 1.0);
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelBgra8, 1, 0), 0.2);
    // The second pixel is pure red, so its luma is just the red weight. Its alpha is 0.2, which
    // shows that luma is not scaled by coverage.
    EXPECT_NEAR(WorldLumaAt<double>(&w, kPixelBgra8, 1, 0), 0.2126, 1e-12);
    // Read as ARGB the same bytes mean something else entirely.
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgb8, 0, 0), 10 / 255.0);
}

// Several host formats collapse into the unsupported code, so the way back is checked only for
// supported ones. The value 99 stands for a format the mapping does not know.
TEST(PixelReaders, FormatCodeOfHostFormat) {
    const std::pair<PF_PixelFormat, int32_t> map[] = {
        {PF_PixelFormat_ARGB32, kPixelArgb8},     {PF_PixelFormat_BGRA32, kPixelBgra8},
        {PF_PixelFormat_ARGB64, kPixelArgb16},    {PF_PixelFormat_ARGB128, kPixelArgbFloat},
        {PF_PixelFormat_INVALID, kPixelUnsupported}, {PF_PixelFormat_GPU_BGRA128, kPixelUnsupported},
        {static_cast<PF_PixelFormat>(99), kPixelUnsupported}};
    for (const auto& [host, code] : map) {
        EXPECT_EQ(PixelCodeOfFormat(host), code) << host;
        // And back, for every code that has a host format.
        if (code != kPixelUnsupported) {
            EXPECT_EQ(PixelFormatOfCode(code), host);
        }
    }
    EXPECT_EQ(PixelFormatOfCode(kPixelUnsupported), PF_PixelFormat_INVALID);
}

TEST(PixelReaders, OutOfRangeCoverageIsClampedAndNaNCoverageIsNone) {
    // 16-bit words above full scale count as full coverage, not more.
    PF_Pixel16 p16[2] = {{40000, 0, 0, 0}, {65535, 0, 0, 0}};
    PF_EffectWorld w{};
    w.data = p16;
    w.width = 2;
    w.height = 1;
    w.rowbytes = sizeof p16;
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgb16, 0, 0), 1.0);
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgb16, 1, 0), 1.0);
    // Halfway between the two pixels, unclamped words would average about (1.22 + 2.0) / 2 = 1.61.
    EXPECT_EQ(WorldAlphaBilinear<double>(&w, kPixelArgb16, 0.5, 0.0), 1.0);

    PF_PixelFloat pf[4] = {{NAN, 0, 0, 0}, {-1.0f, 0, 0, 0}, {3.0f, 0, 0, 0}, {INFINITY, 0, 0, 0}};
    // The same view is pointed at the float pixels. Width and row size must change with the data;
    // the height stays 1.
    w.data = pf;
    w.width = 4;
    w.rowbytes = sizeof pf;
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgbFloat, 0, 0), 0.0);
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgbFloat, 1, 0), 0.0);
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgbFloat, 2, 0), 1.0);
    EXPECT_EQ(WorldAlphaAt<double>(&w, kPixelArgbFloat, 3, 0), 1.0);
}

TEST(PixelReaders, AlphaBilinearFadesAtTheEdgeWithoutRenormalising) {
    for (int32_t code : kSupportedCodes) {
        // With alpha 1 everywhere, each bilinear result is simply the sum of the weights that fall
        // inside the image.
        const TestWorld t = MakeConstantWorld(code, 8, 6, {1, 0.2, 0.4, 0.6});
        EXPECT_DOUBLE_EQ(WorldAlphaBilinear<double>(t.get(), code, -0.5, 0), 0.5) << code;
        EXPECT_DOUBLE_EQ(WorldAlphaBilinear<double>(t.get(), code, 7, 0), 1.0) << code;
        // Whole coordinates are pixel centres here. The last column is 7 and the last row 5, so x
        // = 7.25 keeps 0.75 and y = 5.5 keeps 0.5, giving 0.375.
        EXPECT_DOUBLE_EQ(WorldAlphaBilinear<double>(t.get(), code, 7.25, 5.5), 0.75 * 0.5) << code;
        EXPECT_EQ(WorldAlphaBilinear<double>(t.get(), code, -1.0, 2), 0.0) << code;
        for (double x : {-3.3, 0.2, 4.7, 9.1}) {
            for (double y : {-0.6, 2.5, 5.9}) {
                // With no side clamped, the clamped reader equals the bilinear one moved by half a
                // pixel, so the two take different coordinate conventions.
                EXPECT_EQ(WorldAlphaClamped<double>(t.get(), code, x, y, 0),
                          WorldAlphaBilinear<double>(t.get(), code, x + 0.5, y + 0.5));
            }
        }
        // Clamped on all four sides the coverage never vanishes, however far out;
        // the clamp lands on the last pixel, whose centre sees half the coverage.
        EXPECT_DOUBLE_EQ(WorldAlphaClamped<double>(t.get(), code, -40, -99, 15), 1.0) << code;
        // The clamp brings y to 5 and the half-pixel shift to 5.5, so half the weight falls below
        // the last row. In the next check x ends at 7.5 as well, hence 0.5 * 0.5.
        EXPECT_DOUBLE_EQ(WorldAlphaClamped<double>(t.get(), code, -40, 99, 15), 0.5) << code;
        EXPECT_DOUBLE_EQ(WorldAlphaClamped<double>(t.get(), code, 40, 99, 15), 0.25) << code;
        // Bit 1 is the left side. Without it x stays at -40, and clamping the other three sides
        // cannot bring coverage back.
        EXPECT_EQ(WorldAlphaClamped<double>(t.get(), code, -40, 2, 2 | 4 | 8), 0.0) << code;
        // The edge-extended read stays a coverage however far out it looks.
        for (double x = -30; x < 40; x += 1.3) {
            const double a = WorldAlphaEdgeExtended<double>(t.get(), code, x, 2.5);
            EXPECT_GE(a, 0.0) << x;
            EXPECT_LE(a, 1.0) << x;
        }
    }
}

// Padded rows and bottom-up rows (negative rowbytes) hold the same image.
TEST(PixelReaders, PaddedAndNegativeRowbytesReadTheSame) {
    // The first channel never repeats within a row or a column of this 9 by 7 image, so a read
    // from a wrong neighbour in either direction shows up. Pixel (1, 2) gives 13 % 11 = 2, so 0.2.
    auto fill = [](int x, int y) {
        return RefPixel{((x * 7 + y * 3) % 11) / 10.0, ((x * 5 + y) % 13) / 12.0, (y % 4) / 3.0, (x % 3) / 2.0};
    };
    for (int32_t code : kSupportedCodes) {
        const TestWorld plain = MakeTestWorld(code, 9, 7, fill);
        const TestWorld padded = MakeTestWorld(code, 9, 7, fill, 36);
        const TestWorld upsideDown = MakeTestWorld(code, 9, 7, fill, 12, true);
        // Without a negative stride the comparisons below would pass while proving nothing about
        // bottom-up rows.
        ASSERT_LT(upsideDown->rowbytes, 0);
        for (const TestWorld* other : {&padded, &upsideDown}) {
            for (int y = 0; y < 7; ++y) {
                for (int x = 0; x < 9; ++x) {
                    EXPECT_EQ(WorldAlphaAt<double>(other->get(), code, x, y), plain.At(x, y).a);
                    EXPECT_EQ(WorldRGBAt<double>(other->get(), code, x, y).r, plain.At(x, y).r);
                    EXPECT_EQ(WorldLumaAt<double>(other->get(), code, x, y),
                              WorldLumaAt<double>(plain.get(), code, x, y));
                }
            }
            // The grid runs past all four edges, so the border handling is compared too. Exact
            // equality holds because both sides do the same arithmetic on the same pixel values.
            for (double y = -2.3; y < 9; y += 0.9) {
                for (double x = -2.1; x < 11; x += 0.7) {
                    const Rgb a = SampleBilinearExtended<double>(plain.get(), code, x, y);
                    const Rgb b = SampleBilinearExtended<double>(other->get(), code, x, y);
                    EXPECT_EQ(a.g, b.g);
                    EXPECT_EQ(SampleBicubicClamped<double>(plain.get(), code, x, y).b,
                              SampleBicubicClamped<double>(other->get(), code, x, y).b);
                    EXPECT_EQ(WorldAlphaBilinear<double>(plain.get(), code, x, y),
                              WorldAlphaBilinear<double>(other->get(), code, x, y));
                }
            }
        }
    }
}

// Row offsets beyond 2^31 bytes: y x rowbytes must not wrap in 32 bits. The
// address space is reserved without being committed; only the touched pages are.
TEST(PixelReaders, RowAddressesAreComputedIn64Bits) {
    // One row of 2^30 bytes still fits a signed 32-bit stride, but row 2 starts at 2^31, one more
    // than the largest signed 32-bit value.
    const int64_t rowBytes = int64_t{1} << 30;
    const size_t length = static_cast<size_t>(rowBytes * 3);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    // Failing to reserve the space says nothing about the readers, so the test is skipped, not
    // failed.
    if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 3 GiB of address space";
    auto* base = static_cast<uint8_t*>(block);
    const PF_Pixel8 marker{255, 10, 20, 30};
    std::memcpy(base + 2 * rowBytes + 4, &marker, sizeof marker);  // pixel (1, 2)

    PF_EffectWorld down{};
    down.data = base;
    down.rowbytes = static_cast<A_long>(rowBytes);
    down.width = 4;
    down.height = 3;
    EXPECT_EQ(WorldAlphaAt<double>(&down, kPixelArgb8, 1, 2), 1.0);
    EXPECT_EQ(WorldRGBAt<double>(&down, kPixelArgb8, 1, 2).r, 10 / 255.0);
    EXPECT_EQ(SampleBilinearCoverage<double>(&down, kPixelArgb8, 1, 2).b, 30 / 255.0);

    PF_EffectWorld up = down;  // the same rows seen bottom-up
    // A negative stride needs data to point at the last row in memory. Row 0 is then the marker's
    // row, and row 2 is the first row of the block, which reads as zero because anonymous pages
    // start zeroed.
    up.data = base + 2 * rowBytes;
    up.rowbytes = static_cast<A_long>(-rowBytes);
    EXPECT_EQ(WorldAlphaAt<double>(&up, kPixelArgb8, 1, 0), 1.0);
    EXPECT_EQ(WorldAlphaAt<double>(&up, kPixelArgb8, 1, 2), 0.0);
    // The checks above use EXPECT, so a failed one still reaches this release; ASSERT would return
    // early and leave the block mapped.
    munmap(block, length);
}

TEST(PixelReaders, AbsentWorldsReadAsZero) {
    const TestWorld good = MakeConstantWorld(kPixelArgb8, 4, 4, {1, 1, 1, 1});
    // Each copy shares the good world's pixels and has one field broken, so a zero can only come
    // from that field. The pixels are all ones, so reading them by mistake would show.
    PF_EffectWorld zeroWidth = good.world, zeroHeight = good.world, noData = good.world,
                   negative = good.world;
    zeroWidth.width = 0;
    zeroHeight.height = 0;
    noData.data = nullptr;
    negative.width = -4;
    struct Case {
        const char* what;
        const PF_EffectWorld* w;
        int32_t code;
    } cases[] = {{"null", nullptr, kPixelArgb8},
                 {"zero width", &zeroWidth, kPixelArgb8},
                 {"zero height", &zeroHeight, kPixelArgb8},
                 {"negative width", &negative, kPixelArgb8},
                 {"no data", &noData, kPixelArgb8},
                 {"code 4", good.get(), kPixelUnsupported},
                 {"code -1", good.get(), -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(WorldAlphaAt<double>(c.w, c.code, 0, 0), 0.0) << c.what;
        EXPECT_EQ(WorldRGBAt<double>(c.w, c.code, 0, 0).r, 0.0) << c.what;
        EXPECT_EQ(WorldLumaAt<double>(c.w, c.code, 0, 0), 0.0) << c.what;
        EXPECT_EQ(WorldAlphaBilinear<double>(c.w, c.code, 1, 1), 0.0) << c.what;
        EXPECT_EQ(WorldAlphaClamped<double>(c.w, c.code, 1, 1, 15), 0.0) << c.what;
        EXPECT_EQ(WorldAlphaEdgeExtended<double>(c.w, c.code, 1, 1), 0.0) << c.what;
    }
    // These use the intact world: column 4 is one past the right edge and row -1 is just above the
    // top.
    EXPECT_EQ(WorldLumaAt<double>(good.get(), kPixelArgb8, 4, 0), 0.0);
    EXPECT_EQ(WorldLumaAt<double>(good.get(), kPixelArgb8, 0, -1), 0.0);
}

TEST(PixelReaders, NonFiniteAndHugeCoverageCoordinates) {
    const TestWorld t = MakeConstantWorld(kPixelArgbFloat, 5, 5, {1, 1, 1, 1});
    // Clamping does not rescue a non-finite coordinate: even with all four sides clamped, infinity
    // gives 0 instead of the edge pixel.
    for (double bad : {kNaN, kInf, -kInf}) {
        EXPECT_EQ(WorldAlphaBilinear<double>(t.get(), t.code, bad, 1), 0.0);
        EXPECT_EQ(WorldAlphaBilinear<double>(t.get(), t.code, 1, bad), 0.0);
        EXPECT_EQ(WorldAlphaEdgeExtended<double>(t.get(), t.code, bad, 1), 0.0);
        EXPECT_EQ(WorldAlphaClamped<double>(t.get(), t.code, bad, 1, 15), 0.0);
    }
    // None of these fits a 32-bit integer, and converting such a double to one is undefined, so
    // the range has to be limited before the conversion.
    for (double huge : {1e300, -1e300, 3e9, -2.2e10}) {
        EXPECT_EQ(WorldAlphaBilinear<double>(t.get(), t.code, huge, 1), 0.0);
        const double a = WorldAlphaEdgeExtended<double>(t.get(), t.code, huge, huge);
        EXPECT_TRUE(a >= 0.0 && a <= 1.0) << huge;
        // Only the size matters here, and the signs are set per corner: top left lands fully
        // inside and gives 1, while bottom left loses half its weight below the last row.
        const double out = std::fabs(huge);
        EXPECT_EQ(WorldAlphaClamped<double>(t.get(), t.code, -out, -out, 15), 1.0);
        EXPECT_EQ(WorldAlphaClamped<double>(t.get(), t.code, -out, out, 15), 0.5);
    }
}

}  // namespace

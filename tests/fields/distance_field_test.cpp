/*
 * Checks the distance field built from a coverage plane or a pixel world against a brute-force
 * reference and small cases worked by hand. Most tests go through ExactField, which sets the frame
 * flags, turns smoothing off and returns the raw distances. The flags act through a scoped object,
 * so it has to be alive while the builder runs. The later tests call the builder directly to cover
 * refused arguments, pixel layouts and coverage that is not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fields/distance_field_cpu.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

// The exact field alone: no sub-pixel edge (low quality), no smoothing.
Image ExactField(const Image& alpha, int sides) {
    fieldtest::ScopedFrameFlags flags(1, 0);
    // Distances are never negative, so a pixel the builder fails to write shows up as -1.
    Image field(alpha.w, alpha.h, -1.0f);
    BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), field.v.data(), alpha.w, alpha.h, 0.0, sides, 0.0, 0.0);
    return field;
}

// About a quarter of the pixels are 0 and the rest 1. With soft set, draws above 0.85 are replaced
// by a second random value, so u = 0.9 gives partial coverage instead of 1. The same seed always
// gives the same image.
Image RandomCoverage(int w, int h, uint64_t seed, bool soft) {
    Image img(w, h);
    fieldtest::Rng rng(seed);
    for (float& a : img.v) {
        const double u = rng.uniform();
        a = u < 0.25 ? 0.0f : 1.0f;
        if (soft && u > 0.85) a = static_cast<float>(rng.uniform());
    }
    return img;
}

}  // namespace

TEST(DistanceField, EqualsBruteForceOnSmallImages) {
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {13, 7}, {24, 24}, {31, 17}};
    uint64_t seed = 1;
    for (const auto& s : sizes) {
        // 0 keeps the caps at the image borders and 15 turns them all off. The other values are
        // single bits and mixtures, so a mixed-up bit is caught too.
        for (int sides : {0, 1, 2, 4, 8, 5, 10, 15}) {
            for (bool soft : {false, true}) {
                // The seed moves on with every combination, so no two share a random sequence.
                const Image alpha = RandomCoverage(s[0], s[1], seed++, soft);
                const Image got = ExactField(alpha, sides);
                const Image want = fieldtest::BruteForceField(alpha, sides);
                EXPECT_LT(fieldtest::MaxAbsDiff(got, want), 1e-4) << s[0] << "x" << s[1] << " sides " << sides;
            }
        }
    }
}

TEST(DistanceField, SinglePixelShapes) {
    Image alpha(9, 9);
    alpha.at(4, 4) = 1.0f;
    Image field = ExactField(alpha, 0);
    // The nearest pixel without coverage is the direct neighbour, one pixel away.
    EXPECT_FLOAT_EQ(field.at(4, 4), 1.0f);
    // Clearing the one inside pixel lets a single loop check that all the others are 0.
    field.at(4, 4) = 0.0f;
    for (float v : field.v) EXPECT_EQ(v, 0.0f);

    // A partly covered pixel is its own source at a distance of 1 - coverage, so 0.75 gives 0.25
    // although its neighbours are a full pixel away.
    alpha.at(4, 4) = 0.75f;
    field = ExactField(alpha, 0);
    EXPECT_FLOAT_EQ(field.at(4, 4), 0.25f);
}

TEST(DistanceField, NoOutsideSourceGivesZeroWithoutCaps) {
    const Image alpha(12, 10, 1.0f);
    const Image field = ExactField(alpha, 15);
    for (float v : field.v) EXPECT_EQ(v, 0.0f);
    // The caps only lower a distance; with no source there is none to lower.
    const Image capped = ExactField(alpha, 0);
    for (float v : capped.v) EXPECT_EQ(v, 0.0f);
}

// A refused call returns 0 and writes nothing. All four calls share one field filled with 7, so
// the last loop covers them together.
TEST(DistanceField, BadArgumentsLeaveFieldUntouched) {
    Image alpha(4, 4, 1.0f);
    Image field(4, 4, 7.0f);
    EXPECT_EQ(BuildDistanceFieldCPU(nullptr, 0, nullptr, field.v.data(), 4, 4, 0.0, 0, 0.0, 0.0), 0.0f);
    EXPECT_EQ(BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), nullptr, 4, 4, 0.0, 0, 0.0, 0.0), 0.0f);
    EXPECT_EQ(BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), field.v.data(), 0, 4, 0.0, 0, 0.0, 0.0), 0.0f);
    EXPECT_EQ(BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), field.v.data(), 4, -1, 0.0, 0, 0.0, 0.0), 0.0f);
    for (float v : field.v) EXPECT_EQ(v, 7.0f);
}

// Worlds of every pixel layout carry the same coverage as the plane.
TEST(DistanceField, WorldLayoutsReadLikeThePlane) {
    // The comparison below is exact, so the coverage must survive 8-bit storage unchanged, as 0
    // and 1 do. A value of 0.5 would be stored as 127 and read back as about 0.498.
    const Image alpha = fieldtest::RandomBlobs(37, 29, 4, 3);
    const Image want = ExactField(alpha, 0);
    for (int format : {0, 1, 2, 3}) {
        const int bytesPerPixel = format == 2 ? 8 : (format == 3 ? 16 : 4);
        // The 12 extra bytes catch a reader that derives the row step from the width: in format 3
        // a row is 37 x 16 + 12 = 604 bytes.
        const A_long rowbytes = 37 * bytesPerPixel + 12;  // padded rows
        std::vector<unsigned char> pixels(static_cast<size_t>(rowbytes) * 29, 0);
        for (int y = 0; y < 29; ++y) {
            unsigned char* row = pixels.data() + static_cast<size_t>(y) * rowbytes;
            for (int x = 0; x < 37; ++x) {
                const float a = alpha.at(x, y);
                // Coverage is the first channel in formats 0, 2 and 3 and the last byte in format
                // 1. The other channels stay 0, so reading the wrong one gives an empty image.
                if (format == 0) row[x * 4] = static_cast<unsigned char>(a * 255.0f);
                if (format == 1) row[x * 4 + 3] = static_cast<unsigned char>(a * 255.0f);
                if (format == 2) {
                    // Full coverage is 32768 in this layout, not 65535. It needs the unsigned
                    // type, as it is one above the signed 16-bit maximum.
                    const uint16_t word = static_cast<uint16_t>(a * 32768.0f);
                    std::memcpy(row + x * 8, &word, 2);
                }
                if (format == 3) std::memcpy(row + x * 16, &a, 4);
            }
        }
        PF_EffectWorld world{};
        world.data = pixels.data();
        world.rowbytes = rowbytes;
        world.width = 37;
        world.height = 29;
        fieldtest::ScopedFrameFlags flags(1, 0);
        Image got(37, 29);
        BuildDistanceFieldCPU(&world, format, nullptr, got.v.data(), 37, 29, 0.0, 0, 0.0, 0.0);
        EXPECT_EQ(fieldtest::MaxAbsDiff(got, want), 0.0) << "format " << format;
    }
}

// One NaN or infinite coverage value reads as 0: it neither spreads through
// the envelopes nor through the running sums of the smoothing.
TEST(DistanceField, NonFiniteCoverageReadsAsZero) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float b : bad) {
        // Both quality settings are run because the sub-pixel edge step reads coverage too.
        for (int lowQuality : {0, 1}) {
            fieldtest::ScopedFrameFlags flags(lowQuality, 0);
            Image alpha = fieldtest::DiscCoverage(64, 64, 31.3, 30.8, 24.0);
            Image zeroed = alpha;
            // The bad pixel is deep inside the disc. Its twin holds 0 there, and the two smoothed
            // fields must be identical, not just finite.
            alpha.at(30, 31) = b;
            zeroed.at(30, 31) = 0.0f;
            Image got(64, 64), want(64, 64);
            BuildDistanceFieldPadded(nullptr, 0, alpha.v.data(), got.v.data(), 64, 64, 8.0, 1.0, 20.0);
            BuildDistanceFieldPadded(nullptr, 0, zeroed.v.data(), want.v.data(), 64, 64, 8.0, 1.0, 20.0);
            for (float v : got.v) ASSERT_TRUE(std::isfinite(v));
            EXPECT_EQ(fieldtest::MaxAbsDiff(got, want), 0.0);
        }
    }
    // An infinite float world pixel is an outside source, not full coverage.
    const float inf = std::numeric_limits<float>::infinity();
    // Three pixels of four floats, with coverage 1, infinity and 1. With the border caps off, the
    // middle pixel is the only possible source: if it were clamped to 1 there would be none and
    // the whole field would be 0, not 1, 0, 1.
    float pixels[12] = {1, 0, 0, 0, inf, 0, 0, 0, 1, 0, 0, 0};
    PF_EffectWorld world{};
    world.data = pixels;
    world.rowbytes = 48;
    world.width = 3;
    world.height = 1;
    fieldtest::ScopedFrameFlags flags(1, 0);
    float field[3] = {-1.0f, -1.0f, -1.0f};
    BuildDistanceFieldCPU(&world, 3, nullptr, field, 3, 1, 0.0, 15, 0.0, 0.0);
    EXPECT_EQ(field[0], 1.0f);
    EXPECT_EQ(field[1], 0.0f);
    EXPECT_EQ(field[2], 1.0f);
}

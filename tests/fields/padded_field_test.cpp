#include <gtest/gtest.h>

#include <vector>

#include "fields/distance_field_cpu.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

// Independent statement of the border rule: a side is continued when more
// than floor(len / 50) + 1 of its pixels exceed 0.5 and it is not suppressed;
// all sides are dropped again when nothing outside is left.
Image Enlarge(const Image& a, int M, int suppress, int* sides) {
    Image big(a.w + 2 * M, a.h + 2 * M);
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) big.at(x + M, y + M) = a.at(x, y);
    auto over = [](float v) { return v > 0.5f ? 1 : 0; };
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = 0; x < a.w; ++x) top += over(a.at(x, 0)), bottom += over(a.at(x, a.h - 1));
    for (int y = 0; y < a.h; ++y) left += over(a.at(0, y)), right += over(a.at(a.w - 1, y));
    *sides = 0;
    if (top > a.w / 50 + 1 && !(suppress & 4)) {
        for (int y = 0; y < M; ++y)
            for (int x = 0; x < a.w; ++x) big.at(x + M, y) = a.at(x, 0);
        *sides |= 4;
    }
    if (bottom > a.w / 50 + 1 && !(suppress & 8)) {
        for (int y = M + a.h; y < big.h; ++y)
            for (int x = 0; x < a.w; ++x) big.at(x + M, y) = a.at(x, a.h - 1);
        *sides |= 8;
    }
    if (left > a.h / 50 + 1 && !(suppress & 1)) {
        for (int y = 0; y < big.h; ++y)
            for (int x = 0; x < M; ++x) big.at(x, y) = big.at(M, y);
        *sides |= 1;
    }
    if (right > a.h / 50 + 1 && !(suppress & 2)) {
        for (int y = 0; y < big.h; ++y)
            for (int x = M + a.w; x < big.w; ++x) big.at(x, y) = big.at(M + a.w - 1, y);
        *sides |= 2;
    }
    bool outside = false;
    for (float v : big.v) outside = outside || v <= 0.5f;
    if (!outside) *sides = 0;
    return big;
}

Image PaddedBruteForce(const Image& a, int suppress) {
    const int M = 8;  // blur 0
    int sides = 0;
    const Image big = Enlarge(a, M, suppress, &sides);
    const Image bigField = fieldtest::BruteForceField(big, sides);
    Image out(a.w, a.h);
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) out.at(x, y) = bigField.at(x + M, y + M);
    return out;
}

Image Padded(const Image& a, int suppress) {
    fieldtest::ScopedFrameFlags flags(1, suppress);
    Image out(a.w, a.h, -1.0f);
    BuildDistanceFieldPadded(nullptr, 0, a.v.data(), out.v.data(), a.w, a.h, 0.0, 0.0, 0.0);
    return out;
}

}  // namespace

TEST(PaddedField, EqualsBruteForceWithBorderReplication) {
    uint64_t seed = 11;
    for (int suppress : {0, 1, 2, 4, 8, 15, 6}) {
        for (int k = 0; k < 3; ++k) {
            Image a = fieldtest::RandomBlobs(23, 17, 3, seed++);
            // A band along the left and top borders so those sides qualify.
            for (int y = 0; y < a.h; ++y) a.at(0, y) = a.at(1, y) = (y % 5 != 0) ? 1.0f : 0.0f;
            for (int x = 5; x < 15; ++x) a.at(x, 0) = 1.0f;
            EXPECT_LT(fieldtest::MaxAbsDiff(Padded(a, suppress), PaddedBruteForce(a, suppress)), 1e-4)
                << "suppress " << suppress << " case " << k;
        }
    }
}

TEST(PaddedField, BorderThresholdIsStrict) {
    // w = 100: tW = 3, so 3 opaque top pixels are not continued and 4 are.
    for (int opaque : {3, 4}) {
        const int M = 8, w = 100, h = 40;
        Image big(w + 2 * M, h + 2 * M);
        for (int x = 0; x < opaque; ++x) big.at(M + 10 + x, M) = 1.0f;
        const int sides = ReplicateBorderSides(big.v.data(), big.w, big.h, M, w, h, 0);
        EXPECT_EQ(sides, opaque == 4 ? 4 : 0);
        EXPECT_EQ(big.at(M + 10, 0), opaque == 4 ? 1.0f : 0.0f);
    }
    // h = 40: tH = 1 for the left side.
    for (int opaque : {1, 2}) {
        const int M = 8, w = 30, h = 40;
        Image big(w + 2 * M, h + 2 * M);
        for (int y = 0; y < opaque; ++y) big.at(M, M + 20 + y) = 1.0f;
        EXPECT_EQ(ReplicateBorderSides(big.v.data(), big.w, big.h, M, w, h, 0), opaque == 2 ? 1 : 0);
        EXPECT_EQ(ReplicateBorderSides(big.v.data(), big.w, big.h, M, w, h, 1), 0);
    }
}

TEST(PaddedField, FullyOpaqueImageClearsAllSides) {
    const int M = 8, w = 100, h = 100;
    Image big(w + 2 * M, h + 2 * M);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) big.at(x + M, y + M) = 1.0f;
    EXPECT_EQ(ReplicateBorderSides(big.v.data(), big.w, big.h, M, w, h, 0), 0);
    EXPECT_EQ(big.at(0, 0), 1.0f);  // the copies stay

    const Image field = Padded(Image(w, h, 1.0f), 0);
    for (float v : field.v) ASSERT_EQ(v, 0.0f);
}

TEST(PaddedField, LeftCrossingShapeIsNotCappedByTheLeftBorder) {
    Image a(60, 40);
    for (int y = 5; y < 35; ++y)
        for (int x = 0; x < 30; ++x) a.at(x, y) = 1.0f;
    const Image field = Padded(a, 0);
    // Row 20: the nearest outside lies 15 rows away, beyond the left border
    // the shape goes on, so pixel 0 is not capped at 1.
    EXPECT_FLOAT_EQ(field.at(0, 20), 15.0f);
    EXPECT_FLOAT_EQ(field.at(29, 20), 1.0f);
    // Suppressed: the margin's zeros act as outside.
    const Image suppressed = Padded(a, 1);
    EXPECT_FLOAT_EQ(suppressed.at(0, 20), 1.0f);
    EXPECT_FLOAT_EQ(suppressed.at(5, 20), 6.0f);
}

TEST(PaddedField, MarginFollowsBlur) {
    EXPECT_EQ(DistanceFieldMargin(0.0), 8);
    EXPECT_EQ(DistanceFieldMargin(3.2), 12);
    EXPECT_EQ(DistanceFieldMargin(500.0), 128);
    EXPECT_EQ(DistanceFieldMargin(-8.0), 0);
}

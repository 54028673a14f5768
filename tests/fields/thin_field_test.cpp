#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fields/box_blur.h"
#include "fields/distance_field_cpu.h"
#include "fields/running_max.h"
#include "fields/thin_field.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

struct Refined {
    Image U, S, out;
};

// U: exact field of the coverage; S: U smoothed with br; out: S refined.
Refined Refine(const Image& alpha, double br) {
    fieldtest::ScopedFrameFlags flags(1, 0);
    Refined r;
    r.U = Image(alpha.w, alpha.h);
    BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), r.U.v.data(), alpha.w, alpha.h, 0.0, 0, 0.0, 0.0);
    r.S = r.U;
    Image scratch(alpha.w, alpha.h);
    const BoxBlurContext ctx{scratch.v.data(), 2, alpha.h, 1, alpha.w};
    BoxBlurField(ctx, r.S.v.data(), br);
    r.out = r.S;
    ThinFieldCPU(r.U.v.data(), r.out.v.data(), alpha.w, alpha.h, br, ctx);
    return r;
}

// Every refined value lies between the smallest and largest of the levels it
// can blend (U smoothed with 2.5, 6, 12, 24 below 0.98 br, and S).
void ExpectWithinLevels(const Refined& r, double br) {
    std::vector<Image> levels;
    Image scratch(r.U.w, r.U.h);
    const BoxBlurContext ctx{scratch.v.data(), 2, r.U.h, 1, r.U.w};
    for (double lr : {2.5, 6.0, 12.0, 24.0}) {
        if (lr >= 0.98 * br) break;
        Image level = r.U;
        BoxBlurField(ctx, level.v.data(), lr);
        levels.push_back(level);
    }
    levels.push_back(r.S);
    for (size_t k = 0; k < r.out.v.size(); ++k) {
        float lo = levels[0].v[k], hi = levels[0].v[k];
        for (const Image& l : levels) lo = std::min(lo, l.v[k]), hi = std::max(hi, l.v[k]);
        ASSERT_GE(r.out.v[k], lo - 1e-4f * std::max(1.0f, hi)) << k;
        ASSERT_LE(r.out.v[k], hi + 1e-4f * std::max(1.0f, hi)) << k;
    }
}

// The refinement written plainly, one plane per mask and per level, every
// level blended at once: the work-plane sharing of ThinFieldCPU must give the
// same bits.
Image PlainRefinement(const Image& U, const Image& S, double br) {
    const int w = U.w, h = U.h;
    Image scratch(w, h), maxed(w, h), open(w, h), groove(w, h), ridge(w, h), R(w, h);
    auto combo = [&](Image& out, const Image& m, int mode) {
        for (size_t k = 0; k < out.v.size(); ++k) out.v[k] = MaskComboValue(U.v[k], m.v[k], out.v[k], mode);
    };
    MaxFilterField(U.v.data(), maxed.v.data(), scratch.v.data(), w, h, 10, 1);
    combo(open, maxed, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && U.at(x, y) <= 0.0f) open.at(x, y) = 1.0f;
        }
    }
    MaxFilterField(open.v.data(), maxed.v.data(), scratch.v.data(), w, h, 10, 1);
    combo(open, maxed, 0);
    MaxFilterField(open.v.data(), maxed.v.data(), scratch.v.data(), w, h, 6, 1);
    combo(groove, maxed, 1);
    const float brf = static_cast<float>(br);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ridge.at(x, y) = ThinRidgeHeight(U.v.data(), w, h, x, y, 2.0f, 12, 0.1f, 0.8f);
            R.at(x, y) = ThinTargetRadius(U.at(x, y), ridge.at(x, y), groove.at(x, y), 0.5f, 2.5f, brf);
        }
    }
    MaxFilterField(R.v.data(), maxed.v.data(), scratch.v.data(), w, h, 4, 1);
    for (size_t k = 0; k < R.v.size(); ++k) R.v[k] = CombineRadius(U.v[k], R.v[k], maxed.v[k], brf);
    const BoxBlurContext ctx{scratch.v.data(), 2, h, 1, w};
    BoxBlurField(ctx, R.v.data(), 3.0);
    std::vector<Image> levels;
    double radii[5], lnRadii[5];
    for (double lr : {2.5, 6.0, 12.0, 24.0}) {
        if (lr >= 0.98 * br) break;
        radii[levels.size()] = lr;
        levels.push_back(U);
        BoxBlurField(ctx, levels.back().v.data(), lr);
    }
    const int count = static_cast<int>(levels.size());
    radii[count] = br;
    for (int k = 0; k <= count; ++k) lnRadii[k] = std::log(radii[k]);
    Image out = S;
    if (count == 0) return out;
    for (size_t k = 0; k < out.v.size(); ++k) {
        if (R.v[k] >= brf) continue;
        float values[5];
        for (int j = 0; j < count; ++j) values[j] = levels[j].v[k];
        values[count] = S.v[k];
        out.v[k] = BlendThinLevels(R.v[k], values, radii, lnRadii, count);
    }
    return out;
}

}  // namespace

TEST(RunningMax, MaxFilterEqualsBruteForce) {
    fieldtest::Rng rng(9);
    const int sizes[][2] = {{1, 1}, {7, 1}, {1, 7}, {19, 13}, {40, 33}, {75, 41}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        Image src(w, h);
        for (float& v : src.v) {
            const double u = rng.uniform();
            v = u < 0.2 ? 3.0f : static_cast<float>((u - 0.6) * 10.0);  // ties and negatives
        }
        for (int r : {-2, 0, 1, 3, 10, 60}) {
            const int rr = r <= 0 ? 1 : r;
            Image want(w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    float m = 0.0f;
                    for (int j = std::max(0, y - rr); j <= std::min(h - 1, y + rr); ++j)
                        for (int i = std::max(0, x - rr); i <= std::min(w - 1, x + rr); ++i)
                            m = std::max(m, src.at(i, j));
                    want.at(x, y) = m;
                }
            }
            for (int workers : {1, 3, 8}) {
                Image dst(w, h, -9.0f), scratch(w, h);
                MaxFilterField(src.v.data(), dst.v.data(), scratch.v.data(), w, h, r, workers);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(dst.at(x, y), want.at(x, y))
                            << w << "x" << h << " r" << r << " workers " << workers << " at " << x << "," << y;
            }
        }
    }
}

TEST(ThinField, EightPixelStrokeKeepsItsRidge) {
    Image alpha(240, 60);
    for (int y = 26; y < 34; ++y)
        for (int x = 20; x < 220; ++x) alpha.at(x, y) = 1.0f;
    const Refined r = Refine(alpha, 20.0);
    const float ridge = r.U.at(120, 29);
    EXPECT_FLOAT_EQ(ridge, 4.0f);
    // The uniform smoothing flattens the stroke; the refinement keeps most of it.
    EXPECT_LT(r.S.at(120, 29), 0.5f * ridge) << r.S.at(120, 29);
    EXPECT_GT(r.out.at(120, 29), 1.5f * r.S.at(120, 29));
    EXPECT_GT(r.out.at(120, 29), 0.55f * ridge);
    // Across the stroke the refined profile still peaks on its centre line.
    EXPECT_GT(r.out.at(120, 29), r.out.at(120, 26));
    EXPECT_GT(r.out.at(120, 26), r.out.at(120, 23));
    ExpectWithinLevels(r, 20.0);
}

TEST(ThinField, TwoDiscsKeepTheirGroove) {
    // Radius 200 discs whose edges are 6 pixels apart along y = 220.
    Image alpha(860, 440);
    for (int y = 0; y < 440; ++y) {
        for (int x = 0; x < 860; ++x) {
            const bool a = std::hypot(x + 0.5 - 227.0, y + 0.5 - 220.0) < 200.0;
            const bool b = std::hypot(x + 0.5 - 633.0, y + 0.5 - 220.0) < 200.0;
            alpha.at(x, y) = (a || b) ? 1.0f : 0.0f;
        }
    }
    const Refined r = Refine(alpha, 20.0);
    const int gap = 430, inside = 410;
    ASSERT_EQ(r.U.at(gap, 220), 0.0f);
    // Smoothing alone fills the gap; the refinement keeps it a groove.
    EXPECT_GT(r.S.at(gap, 220), 0.3f * r.S.at(inside, 220));
    EXPECT_LT(r.out.at(gap, 220), 0.1f * r.out.at(inside, 220));
    EXPECT_LT(r.out.at(gap, 220), 0.5f);
    // Far from any groove the broad body keeps the uniform smoothing.
    EXPECT_NEAR(r.out.at(227, 220), r.S.at(227, 220), 1e-3f * r.S.at(227, 220));
    ExpectWithinLevels(r, 20.0);
}

TEST(ThinField, SmallRadiusBlendsFinestLevelWithS) {
    // br = 6: one level (2.5); every value between that level and S.
    Image alpha(90, 50);
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 80; ++x) alpha.at(x, y) = (x / 9 + y / 9) % 2 ? 1.0f : 0.0f;
    const Refined r = Refine(alpha, 6.0);
    ExpectWithinLevels(r, 6.0);
    const Refined wide = Refine(alpha, 30.0);
    ExpectWithinLevels(wide, 30.0);
}

TEST(ThinField, GridSampler) {
    const float plane[6] = {0, 1, 2, 3, 4, 5};  // 3 x 2
    EXPECT_FLOAT_EQ(SampleGridBilinear(plane, 3, 2, -4.0f, -4.0f), 0.0f);
    EXPECT_FLOAT_EQ(SampleGridBilinear(plane, 3, 2, 9.0f, 9.0f), 5.0f);
    EXPECT_FLOAT_EQ(SampleGridBilinear(plane, 3, 2, 0.5f, 0.5f), 2.0f);
    EXPECT_FLOAT_EQ(SampleGridBilinear(plane, 3, 2, 2.0f, 0.25f), 2.75f);
}

// The refinement runs from br = 6 on and never at low quality: refusing its
// plane block changes the field exactly when it runs.
TEST(ThinField, RunsFromRadiusSixAtFullQualityOnly) {
    Image alpha(70, 50);
    for (int y = 20; y < 28; ++y)
        for (int x = 5; x < 65; ++x) alpha.at(x, y) = 1.0f;
    const size_t block = alpha.v.size() * sizeof(float) * kThinPlanes;
    auto build = [&](double blur, int lowQuality, bool refuseBlock) {
        fieldtest::ScopedFrameFlags flags(lowQuality, 0);
        fieldtest::ScopedAllocPlan plan(-1, refuseBlock ? block : 0);
        Image field(alpha.w, alpha.h);
        BuildDistanceFieldCPU(nullptr, 0, alpha.v.data(), field.v.data(), alpha.w, alpha.h, blur, 0, 0.5, 100.0);
        return field;
    };
    struct Case {
        double blur;
        int lowQuality;
        bool refines;
    };
    for (const Case& c : {Case{5.9, 0, false}, Case{6.0, 0, true}, Case{20.0, 0, true}, Case{20.0, 1, false}}) {
        const double change = fieldtest::MaxAbsDiff(build(c.blur, c.lowQuality, false), build(c.blur, c.lowQuality, true));
        if (c.refines) {
            EXPECT_GT(change, 1e-3) << c.blur << " low " << c.lowQuality;
        } else {
            EXPECT_EQ(change, 0.0) << c.blur << " low " << c.lowQuality;
        }
    }
}

// Radii of one to four levels (and none), split among 1, 2, 3 and 8 workers,
// over soft blobs, a thin bar and a narrow groove that reach the borders.
TEST(ThinField, SharedWorkPlanesGiveThePlainRefinementsBits) {
    Image alpha = fieldtest::RandomBlobs(150, 110, 6, 3);
    for (int y = 10; y < 100; ++y)
        for (int x = 70; x < 74; ++x) alpha.at(x, y) = 1.0f;
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 30; ++x) alpha.at(x, y) = (x == 14 || x == 15) ? 0.0f : 1.0f;
    for (double br : {2.0, 6.0, 9.0, 20.0, 40.0}) {
        const Refined plain = Refine(alpha, br);
        const Image want = PlainRefinement(plain.U, plain.S, br);
        for (int workers : {1, 2, 3, 8}) {
            Image out = plain.S, scratch(alpha.w, alpha.h, -7.0f);
            ThinFieldCPU(plain.U.v.data(), out.v.data(), alpha.w, alpha.h, br,
                         BoxBlurContext{scratch.v.data(), 2, alpha.h, workers, alpha.w});
            ASSERT_EQ(std::memcmp(out.v.data(), want.v.data(), want.v.size() * sizeof(float)), 0)
                << "br " << br << " workers " << workers;
        }
        if (br >= 6.0) {
            EXPECT_GT(fieldtest::MaxAbsDiff(want, plain.S), 1e-3) << br;
        }
    }
}

// A stroke 12 pixels wide on the full-size layer and the same stroke at Half
// (6 pixels): the field built at pixel scale 1/2 is the full field at half
// the size. Every length the build measures on
// the glass (the smallest smoothing radius the cap leaves, the half size that
// turns the sub-pixel edge on, the refinement's boxes, steps and levels)
// follows the scale; at whole-pixel lengths a Half field smooths a thin
// stroke twice as far and loses its ridge.
TEST(ThinField, AHalfResolutionStrokeIsTheFullOneAtHalfSize) {
    struct Case {
        const char* name;
        double blur;      // at full size; Half asks for half of it
        double psSmooth;  // < 0: the percentile cap sets the radius
    };
    const Case cases[] = {
        {"capped radius", 14.0, -1.0},
        {"per-shape radius, refined", 24.0, 0.3},
    };
    auto stroke = [](int w, int h, double top, double bottom, int left, int right) {
        Image a(w, h);
        for (int y = 0; y < h; ++y) {
            const double cover = std::clamp(std::min(y + 1.0, bottom) - std::max(double(y), top), 0.0, 1.0);
            for (int x = left; x < right; ++x) a.at(x, y) = static_cast<float>(cover);
        }
        return a;
    };
    const Image full = stroke(240, 100, 40.0, 52.0, 20, 220);
    const Image half = stroke(120, 50, 20.0, 26.0, 10, 110);
    fieldtest::ScopedFrameFlags flags(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image F(full.w, full.h), H(half.w, half.h);
        BuildDistanceFieldPadded(nullptr, 0, full.v.data(), F.v.data(), full.w, full.h, c.blur, c.psSmooth, 100.0);
        BuildDistanceFieldPadded(nullptr, 0, half.v.data(), H.v.data(), half.w, half.h, 0.5 * c.blur, c.psSmooth,
                                 50.0, 0.5);
        // No Half value, the ridge's included, strays further from the full
        // field between the two full-size centres it lies between than the
        // sampling does (0.3 Half pixels: a tenth of the ridge's height); at
        // whole-pixel lengths the ridge sinks by 0.5 to 0.8.
        for (int y = 14; y < 32; ++y) {
            const double want = 0.25 * (F.at(120, 2 * y) + F.at(120, 2 * y + 1));
            EXPECT_NEAR(H.at(60, y), want, 0.3) << "row " << y;
        }
    }
}

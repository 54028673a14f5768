// The kernels of the dome blur and of the thin-feature refinement on the
// processor executor, each against a brute-force loop over small planes (odd
// sizes, radii past the plane, empty and full masks), in every thread order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gpu/kernels/kernel_table.h"
#include "gpu/processor/kernel_registry.h"
#include "thin_reference.h"

namespace {

using namespace thinref;

// The line tests and the thin count launch under each of these orders and compare with one
// expected result, so output that depends on which thread runs first fails. The other launches
// name a single order.
constexpr ThreadOrder kOrders[] = {ThreadOrder::kForward, ThreadOrder::kReverse, ThreadOrder::kShuffled};
// Odd sizes, single lines, and lines longer than one 64-thread block.
constexpr int kSizes[][2] = {{1, 1}, {7, 1}, {1, 9}, {13, 11}, {70, 5}, {5, 67}};

// Runs kernel over count threads in blocks of block threads.
void RunKernel(const char* kernel, int count, uint32_t block, ThreadOrder order, std::vector<void*> params) {
    // The kernel is looked up by its name. A failed assertion returns from this helper only, so
    // the caller goes on to its own comparison; that is why outputs start from a fill or from
    // known contents.
    const int index = FindKernel(kernel);
    ASSERT_GE(index, 0) << kernel;
    // Rounds up to whole blocks, so more threads than count may run: 70 lines in blocks of 64 give
    // (70 + 63) / 64 = 2 blocks, 128 threads. The 58 surplus threads must leave memory alone. The
    // maximum keeps at least one block for a count of 0.
    const uint32_t blocks = std::max<uint32_t>(1, (static_cast<uint32_t>(count) + block - 1) / block);
    const ProcessorLaunch launch{{blocks, 1, 1}, {block, 1, 1}, 0, order, 99u};
    ASSERT_EQ(LaunchOnProcessor(index, launch, params.data()), ProcessorResult::kOk) << kernel;
}

// A row kernel (one thread per row) or a column kernel (one per column) of
// signature (src, dst, w, h, radius) over a copy of src.
template <typename Radius>
Plane RunLine(const char* kernel, bool rows, const Plane& src, Radius r, ThreadOrder order) {
    // The expected values are never negative where RunLine is used on fields or masks with a
    // positive radius, so an element the kernel fails to write shows up as -7.
    Plane in = src, out(src.w, src.h, -7.0f);
    float* a = in.v.data();
    float* b = out.v.data();
    int w = src.w, h = src.h;
    // Each entry is the address of an argument, so plane pointers are passed as pointers to
    // pointers, and the locals must live until the launch returns. Radius has to be the type the
    // kernel reads: float for the blur, int for the dilation and the maximum.
    RunKernel(kernel, rows ? h : w, 64, order, {&a, &b, &w, &h, &r});
    return out;
}

// The tolerance is 2e-5 of the largest source value, 20, which is 4e-4 absolute. It allows for
// float sums against the reference's double sums.
TEST(DomeBlurKernels, EqualTheFractionalBoxOnEveryLine) {
    std::mt19937 random(5);
    for (const auto& size : kSizes) {
        const Plane src = RandomPlane(size[0], size[1], random, 0.0f, 20.0f);
        // Whole and fractional radii, radii past the plane, and the copies.
        for (float r : {0.0f, -2.0f, 0.25f, 1.0f, 2.5f, 7.75f, 100.0f, std::nanf("")}) {
            for (bool rows : {true, false}) {
                // For r = 2.5 the reference weighs five samples by 1 and the two end samples by
                // 0.5, a sum of 6 = 2r + 1. A radius of 0, a negative one and NaN all fail its r >
                // 0 test and return the source unchanged.
                const Plane want = BoxBrute(src, r, rows);
                for (ThreadOrder order : kOrders) {
                    const Plane got = RunLine(rows ? "VorelEdtBlurHCUDA" : "VorelEdtBlurVCUDA", rows, src, r, order);
                    for (size_t k = 0; k < got.v.size(); ++k)
                        ASSERT_NEAR(got.v[k], want.v[k], 2e-5f * 20.0f)
                            << size[0] << "x" << size[1] << " r=" << r << (rows ? " rows" : " columns") << " at " << k;
                }
            }
        }
    }
}

// Values with ties at 0 and negatives; the empty and the full plane.
std::vector<Plane> MaskPlanes(int w, int h, std::mt19937& random) {
    Plane sparse(w, h), empty(w, h, 0.0f), full(w, h, 2.0f);
    // One pixel in ten is positive on average, one in ten negative and the rest exactly 0, so
    // windows often hold no positive value at all.
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_real_distribution<float> value(0.1f, 9.0f);
    for (float& v : sparse.v) {
        const int p = pick(random);
        v = p == 0 ? value(random) : (p == 1 ? -value(random) : 0.0f);
    }
    // With no pixel above 0, both the dilation and the box maximum must give 0 here, not -1.
    Plane negative(w, h, -1.0f);
    // The sparse plane must stay first: the mask combination test picks its inputs by index 0.
    return {sparse, empty, full, negative};
}

TEST(ThinKernels, DilationAndBoxMaximumEqualTheirWindows) {
    std::mt19937 random(8);
    struct Kind {
        const char* rows;
        const char* columns;
        bool binary;
    };
    // Both pairs share one signature, so the binary flag only selects which reference LineBrute
    // computes.
    const Kind kinds[] = {{"VorelDilateBinHCUDA", "VorelDilateBinVCUDA", true},
                          {"VorelMaxFiltHCUDA", "VorelMaxFiltVCUDA", false}};
    for (const auto& size : kSizes) {
        for (const Plane& src : MaskPlanes(size[0], size[1], random)) {
            for (int r : {0, 1, 3, 100}) {  // 100: past every plane here
                for (const Kind& kind : kinds) {
                    for (bool rows : {true, false}) {
                        // Radius 0 is not a plain copy: the dilation turns 4.2 into 1, and the
                        // maximum turns -4.2 into 0 because the reference starts from 0.
                        const Plane want = LineBrute(src, r, rows, kind.binary);
                        for (ThreadOrder order : kOrders) {
                            const Plane got = RunLine(rows ? kind.rows : kind.columns, rows, src, r, order);
                            // Exact equality holds because each result is 0, 1 or an unchanged
                            // input value; nothing is summed or rounded.
                            ASSERT_EQ(got.v, want.v) << (rows ? kind.rows : kind.columns) << " " << size[0] << "x"
                                                     << size[1] << " r=" << r;
                        }
                    }
                }
            }
        }
    }
}

TEST(ThinKernels, MaskCombinationsAndTheOpenBorder) {
    std::mt19937 random(9);
    for (const auto& size : kSizes) {
        const int w = size[0], h = size[1], count = w * h;
        const std::vector<Plane> planes = MaskPlanes(w, h, random);
        const Plane& a = planes[0];
        // The generator has moved on, so this sparse plane differs from a. It is copied by value
        // because the vector it comes from is gone after this statement.
        const Plane b = MaskPlanes(w, h, random)[0];
        const Plane old = RandomPlane(w, h, random, -1.0f, 3.0f);
        // Mode 0 marks pixels where neither input is positive and mode 1 those where both are.
        // Modes 2 and 7 both expect the larger of the old output and b, with a ignored.
        for (int mode : {0, 1, 2, 7}) {
            Plane want(w, h);
            for (int k = 0; k < count; ++k) {
                const float x = a.v[k], y = b.v[k];
                want.v[k] = mode == 0 ? (x <= 0 && y <= 0 ? 1.0f : 0.0f)
                                      : mode == 1 ? (x > 0 && y > 0 ? 1.0f : 0.0f) : std::max(old.v[k], y);
            }
            // The output starts as old, since the maximum modes read it as well as write it.
            Plane ina = a, inb = b, out = old;
            float* pa = ina.v.data();
            float* pb = inb.v.data();
            float* po = out.v.data();
            int n = count, m = mode;
            RunKernel("VorelMaskComboCUDA", count, 256, ThreadOrder::kShuffled, {&pa, &pb, &po, &n, &m});
            ASSERT_EQ(out.v, want.v) << w << "x" << h << " mode " << mode;
        }
        // The border: every outside pixel of the four lines is set, nothing else.
        for (const Plane& inside : planes) {
            Plane want = old;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && inside.at(x, y) <= 0.0f) want.at(x, y) = 1.0f;
            Plane in = inside, out = old;
            float* pi = in.v.data();
            float* po = out.v.data();
            int pw = w, ph = h;
            // Two rows of w and two columns of h make 2 * (w + h) threads, which counts corners
            // twice; a 1x1 plane gets 4 for its one pixel. Repeats do no harm, as the value set is
            // 1 each time.
            RunKernel("VorelMaskOpenBorderCUDA", 2 * (w + h), 256, ThreadOrder::kReverse, {&pi, &po, &pw, &ph});
            ASSERT_EQ(out.v, want.v) << w << "x" << h;
        }
    }
}

// Fields of thin and thick shapes: a stroke, a spike, a blob, a full plane,
// an empty one.
std::vector<Plane> ThinShapeFields(int w, int h, std::mt19937& random) {
    Plane stroke(w, h), spike(w, h), blob(w, h), full(w, h, 1.0f), empty(w, h);
    std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Three rows around the middle. On a plane one pixel high this fills everything, and
            // BruteField then measures to just past the border.
            stroke.at(x, y) = std::abs(y - h / 2) <= 1 ? 1.0f : 0.0f;
            // A wedge narrowing to a point at the right.
            spike.at(x, y) = std::abs(y - h / 2) <= (w - x) * h / (3 * std::max(w, 1)) ? 1.0f : 0.0f;
            // The radius is jittered anew for each pixel, which roughens the edge and gives the
            // walk uneven gradients.
            blob.at(x, y) = std::hypot(x - w / 2.0, y - h / 2.0) < std::min(w, h) / 2.5 + jitter(random) ? 1.0f : 0.0f;
        }
    }
    // The masks become distance fields here; the empty plane already is its own field, all zeros.
    return {BruteField(stroke), BruteField(spike), BruteField(blob), BruteField(full), empty};
}

TEST(ThinKernels, RidgeWalkEqualsTheWalkAsWorded) {
    std::mt19937 random(10);
    const int sizes[][2] = {{1, 1}, {9, 1}, {1, 8}, {17, 9}, {23, 15}, {31, 21}};
    for (const auto& size : sizes) {
        for (const Plane& field : ThinShapeFields(size[0], size[1], random)) {
            struct Walk {
                float s0;
                int steps;
                float rise, decay;
            };
            // The fixed walk at n = 1 and n = 3, no steps, and the variant's own rise and share.
            for (const Walk& walk : {Walk{2, 12, 0.1f, 0.8f}, Walk{6, 12, 0.1f, 0.8f}, Walk{2, 0, 0.1f, 0.8f},
                                     Walk{1.5f, 5, 0.5f, 0.5f}}) {
                // Exact float comparison works because both sides come from the same literals and
                // no arithmetic touches them.
                const bool fixed = walk.rise == 0.1f && walk.decay == 0.8f;
                // With 0 steps the reference returns the field itself. Otherwise the step grows
                // with the height reached: at s0 = 2 and decay 0.8 a sample of 5 gives a next step
                // of 4, while a sample of 2 keeps it at 2.
                const Plane want = WalkBrute(field, walk.s0, walk.steps, walk.rise, walk.decay);
                for (const char* kernel : {"VorelThinWalkTCUDA", "VorelThinWalkCUDA"}) {
                    // Index 13 is the character right after "VorelThinWalk", so each walk runs on
                    // exactly one kernel: the T one for the fixed rise and decay, the other for
                    // different values.
                    if (fixed != (kernel[13] == 'T')) continue;
                    Plane in = field, out(field.w, field.h, -5.0f);
                    float* pd = in.v.data();
                    float* po = out.v.data();
                    int w = field.w, h = field.h, steps = walk.steps;
                    float s0 = walk.s0, rise = walk.rise, decay = walk.decay;
                    std::vector<void*> params = {&pd, &po, &w, &h, &s0, &steps};
                    // Only the kernel without the T takes rise and decay, as two trailing
                    // arguments; the order of the list must match its signature.
                    if (!fixed) params.insert(params.end(), {&rise, &decay});
                    RunKernel(kernel, w * h, 256, ThreadOrder::kShuffled, params);
                    for (size_t k = 0; k < out.v.size(); ++k)
                        ASSERT_NEAR(out.v[k], want.v[k], 1e-4f) << kernel << " " << w << "x" << h << " s0=" << s0
                                                                << " steps=" << steps << " at " << k;
                }
            }
        }
    }
}

TEST(ThinKernels, ThinCountTargetRadiusAndCombination) {
    std::mt19937 random(12);
    const int count = 1000;
    // Inside and outside pixels, ridges and grooves around the thresholds.
    Plane d = RandomPlane(count, 1, random, -3.0f, 20.0f), ridge = RandomPlane(count, 1, random, 0.0f, 60.0f);
    Plane groove = RandomPlane(count, 1, random, 0.0f, 1.0f), spread = RandomPlane(count, 1, random, -1.0f, 8.0f);
    // Every tenth pixel sits exactly on a limit: a field of 0 counts as outside, and a spread of 0
    // there makes the combination fall back to br.
    for (int k = 0; k < count; k += 10) d.v[k] = 0.0f, spread.v[k] = 0.0f, groove.v[k] = 0.5f;
    const float k = 0.5f, rMin = 2.5f;
    for (float br : {6.0f, 20.0f, 30.0f}) {
        float want = 0.0f;
        // At br = 20 the limit is 0.98 * 20 = 19.6, so an inside pixel counts as thin when its
        // ridge is below about 39.2.
        for (int i = 0; i < count; ++i) want += (d.v[i] > 0.0f && k * ridge.v[i] < 0.98f * br) ? 1.0f : 0.0f;
        for (ThreadOrder order : kOrders) {
            float counter = 3.0f;  // added to, not cleared
            float* pd = d.v.data();
            float* pr = ridge.v.data();
            float* pc = &counter;
            int n = count;
            float kk = k, t = br;
            RunKernel("VorelThinCountCUDA", count, 256, order, {&pd, &pr, &pc, &n, &kk, &t});
            // The sum is exact in any thread order, because whole numbers of this size have no
            // rounding in float.
            EXPECT_EQ(counter, 3.0f + want) << "br " << br;
        }
        Plane radius(count, 1, -9.0f), combined(count, 1, -9.0f);
        float* pd = d.v.data();
        float* pr = ridge.v.data();
        float* pg = groove.v.data();
        float* pt = radius.v.data();
        float* ps = spread.v.data();
        float* pc = combined.v.data();
        int n = count;
        float kk = k, lo = rMin, hi = br;
        // This launch must come first: it writes the radius plane that the combination then reads
        // through the same pointer.
        RunKernel("VorelRtCUDA", count, 256, ThreadOrder::kReverse, {&pd, &pr, &pg, &pt, &n, &kk, &lo, &hi});
        RunKernel("VorelRtCombineCUDA", count, 256, ThreadOrder::kForward, {&pd, &pt, &ps, &pc, &n, &hi});
        for (int i = 0; i < count; ++i) {
            // With br = 20 a ridge of 4 gives 2, raised to 2.5; a ridge of 50 gives 25, lowered to
            // 20; a groove value above 0.5 gives 2.5 whatever the ridge.
            const float wanted = d.v[i] <= 0.0f ? 0.0f
                                                : std::clamp(groove.v[i] > 0.5f ? rMin : k * ridge.v[i], rMin, br);
            ASSERT_EQ(radius.v[i], wanted) << i;
            ASSERT_EQ(combined.v[i], d.v[i] > 0.0f ? wanted : (spread.v[i] > 0.0f ? spread.v[i] : br)) << i;
        }
    }
}

TEST(ThinKernels, MultiBlendIsLinearInLogRadiusBetweenTheBracketingLevels) {
    std::mt19937 random(13);
    const int count = 700;
    Plane dome = RandomPlane(count, 1, random, 0.0f, 10.0f);
    Plane smoothed = RandomPlane(count, 1, random, 0.0f, 40.0f);
    // Radii on and between the level radii and br.
    const float marks[] = {0.0f, 2.5f, 6.0f, 12.0f, 24.0f, 29.0f, 30.0f};
    // Every seventh pixel takes the next mark in turn: pixel 0 gets 0, pixel 7 gets 2.5, pixel 42
    // gets 30 and pixel 49 starts over.
    for (int i = 0; i < count; i += 7) smoothed.v[i] = marks[(i / 7) % 7];
    std::vector<Plane> levels;
    for (int j = 0; j < 4; ++j) levels.push_back(RandomPlane(count, 1, random, 0.0f, 10.0f));
    const double radii[] = {2.5, 6.0, 12.0, 24.0};
    for (int k : {0, 1, 2, 4}) {
        for (float br : {10.0f, 30.0f}) {
            // The blend works in place, so the plane starts as the dome and must keep it where k
            // is 0 or the radius is not below br.
            Plane out = dome;
            float* p[6] = {out.v.data(), levels[0].v.data(), levels[1].v.data(), levels[2].v.data(),
                           levels[3].v.data(), smoothed.v.data()};
            float r[4] = {2.5f, 6.0f, 12.0f, 24.0f};
            int kk = k, n = count;
            float rmax = br;
            // All four levels and radii are passed whatever k is; kk tells how many take part.
            RunKernel("VorelMultiBlendCUDA", count, 256, ThreadOrder::kShuffled,
                {&p[0], &p[1], &p[2], &p[3], &p[4], &kk, &r[0], &r[1], &r[2], &r[3], &rmax, &p[5], &n});
            for (int i = 0; i < count; ++i) {
                float want = dome.v[i];
                if (k >= 1 && smoothed.v[i] < br) {
                    std::vector<float> values;
                    std::vector<double> rs;
                    for (int j = 0; j < k; ++j) values.push_back(levels[j].v[i]), rs.push_back(radii[j]);
                    values.push_back(dome.v[i]);
                    // The dome closes the list as the level at br. With k = 4 and br = 10 the
                    // radii are then out of order, but a radius below 10 settles on 6 and 12 at
                    // the latest, before the last pair.
                    rs.push_back(br);
                    // A radius of 4 lies between 2.5 and 6: t = log(4 / 2.5) / log(6 / 2.5), about
                    // 0.54, so the second level gets 0.54 and the first 0.46. At exactly 12 with k
                    // = 4, t is 0 and the third level comes through alone.
                    want = BlendBrute(smoothed.v[i], values, rs);
                }
                ASSERT_NEAR(out.v[i], want, 1e-5f) << "k=" << k << " br=" << br << " r=" << smoothed.v[i];
            }
        }
    }
    // The dome blend: weights clamped to [0, 1], none at or below 0.
    Plane weight = RandomPlane(count, 1, random, -0.5f, 1.5f), out = dome;
    float* pd = out.v.data();
    float* po = levels[0].v.data();
    float* pw = weight.v.data();
    int n = count;
    RunKernel("VorelDomeBlendCUDA", count, 256, ThreadOrder::kForward, {&pd, &po, &pw, &n});
    for (int i = 0; i < count; ++i) {
        // A weight of 1.5 becomes 1 and gives the level alone; -0.5 becomes 0 and keeps the dome.
        // The expected value reads dome, as out has been overwritten.
        const double wt = std::clamp<double>(weight.v[i], 0.0, 1.0);
        ASSERT_NEAR(out.v[i], (1 - wt) * dome.v[i] + wt * levels[0].v[i], 1e-5) << i;
    }
}

}  // namespace

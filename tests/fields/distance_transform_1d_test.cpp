/*
 * Checks the one-dimensional squared distance transform against a direct search, and the quicker
 * version for hard masks against the general one. Transform supplies the output and the two work
 * arrays, so tests only pass the input line. Samples that are no source hold kEdtInfinity, and
 * results at or above kEdtInfinityLimit count as having no source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fields/distance_transform_1d.h"
#include "field_test_support.h"

namespace {

// Takes the smallest (q - p)^2 + f[p] over all p, in double until the end. For f = {0, 9, 9} the
// last sample gets 4 from p = 0, not its own 9. Quadratic in the length, so suited to short lines
// only.
std::vector<float> BruteForce1D(const std::vector<float>& f) {
    const int n = static_cast<int>(f.size());
    std::vector<float> d(f.size());
    for (int q = 0; q < n; ++q) {
        double best = 1e300;
        for (int p = 0; p < n; ++p) best = std::min(best, double(q - p) * double(q - p) + double(f[p]));
        d[static_cast<size_t>(q)] = static_cast<float>(best);
    }
    return d;
}

std::vector<float> Transform(const std::vector<float>& f) {
    const size_t n = f.size();
    // No result can be negative for the inputs used here, so -1 marks a sample that was not
    // written.
    std::vector<float> d(n, -1.0f);
    std::vector<int32_t> v(n + 1);
    std::vector<float> z(n + 2);
    DistanceTransform1D(f.data(), d.data(), static_cast<int32_t>(n), v.data(), z.data());
    return d;
}

}  // namespace

TEST(DistanceTransform1D, EqualsBruteForceWithInfiniteValues) {
    fieldtest::Rng rng(7);
    // Length 0 checks that an empty line passes through, and 1 to 3 cover lines with few or no
    // neighbours.
    for (int n : {0, 1, 2, 3, 17, 1000}) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            std::vector<float> f(static_cast<size_t>(n));
            for (float& x : f) {
                const double u = rng.uniform();
                switch (pattern) {
                    case 0: x = u < 0.7 ? kEdtInfinity : 0.0f; break;                   // sparse sources
                    case 1: x = u < 0.98 ? kEdtInfinity : 0.0f; break;                  // very sparse
                    case 2: x = kEdtInfinity; break;                                    // no source at all
                    case 3: x = u < 0.5 ? kEdtInfinity : float(rng.uniform() * 0.25); break;  // partial seeds
                    case 4: x = float(std::floor(rng.uniform() * 400.0)); break;        // arbitrary finite
                    default: x = u < 0.3 ? 0.0f : (u < 0.6 ? kEdtInfinity : float(rng.uniform() * 50.0)); break;
                }
            }
            const std::vector<float> got = Transform(f);
            const std::vector<float> want = BruteForce1D(f);
            for (int q = 0; q < n; ++q) {
                const float g = got[static_cast<size_t>(q)];
                const float w = want[static_cast<size_t>(q)];
                // Without a source only the order of magnitude counts, so the exact huge value is
                // not compared.
                if (w >= kEdtInfinityLimit) {
                    EXPECT_GE(g, kEdtInfinityLimit) << n << " p" << pattern << " q" << q;
                } else {
                    // The tolerance grows with the result, since a float has fewer decimals left
                    // for large squares: 1e-5 up to 1, but 0.004 at 400.
                    EXPECT_NEAR(g, w, 1e-5 * std::max(1.0f, w)) << n << " p" << pattern << " q" << q;
                }
            }
        }
    }
}

TEST(DistanceTransform1D, ZeroLengthWritesNothing) {
    float f = 3.0f, d = -7.0f;
    int32_t v = 0;
    float z[2] = {};
    DistanceTransform1D(&f, &d, 0, &v, z);
    EXPECT_EQ(d, -7.0f);
    // With one sample the only candidate is the sample itself, at 0 + 3.
    DistanceTransform1D(&f, &d, 1, &v, z);
    EXPECT_EQ(d, 3.0f);
}

// Hard-mask lines take two scans instead of the envelope; the bits must agree.
TEST(DistanceTransform1D, BinaryScansEqualEnvelopeBitForBit) {
    fieldtest::Rng rng(13);
    for (int n : {1, 2, 3, 17, 1000, 4097}) {
        for (double density : {0.0, 0.001, 0.1, 0.5, 0.9, 1.0}) {
            std::vector<float> f(static_cast<size_t>(n));
            // Density 0 gives a line with no source at all, the case where the two scans find
            // nothing to measure from.
            for (float& x : f) x = rng.uniform() < density ? 0.0f : kEdtInfinity;
            // The scans are meant for lines holding only 0 and kEdtInfinity, so this is checked
            // before they run.
            ASSERT_TRUE(IsBinarySeedLine(f.data(), n));
            std::vector<float> scans(f.size());
            BinaryDistanceTransform1D(f.data(), scans.data(), n);
            const std::vector<float> envelope = Transform(f);
            // Comparing bytes also covers samples without a source, which the brute-force test
            // checks only against the limit.
            EXPECT_EQ(std::memcmp(scans.data(), envelope.data(), f.size() * sizeof(float)), 0)
                << n << " density " << density;
        }
    }
    // A single partial seed of 0.25 is enough to rule out the scans, because they have no place
    // for a starting offset.
    const float partial[3] = {0.0f, 0.25f, kEdtInfinity};
    EXPECT_FALSE(IsBinarySeedLine(partial, 3));
}

// The exact squared distance transform on the device: the banded global-
// memory method, the shared-memory passes and the 256-thread fallback give
// the same bits, and the brute-force minimum over every source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "edt_fixture.h"
#include "fields/edt_rules.h"
#include "gpu/field/edt_exact.h"

namespace {

struct Plane {
    int32_t w, h;
    std::vector<float> values;
};

// Seeds (0), unknown samples (1e20) and partly covered edge samples.
Plane RandomPlane(int32_t w, int32_t h, double seedShare, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Plane p{w, h, std::vector<float>(static_cast<size_t>(w) * h)};
    for (float& v : p.values) {
        const float u = unit(random);
        if (u < seedShare) {
            v = 0.0f;
        } else if (u < seedShare + 0.1) {
            v = EdtSeedValue(0.5f + 0.49f * unit(random), false);
        } else {
            v = kEdtInfinity;
        }
    }
    return p;
}

// min over all samples s of (dx^2 + (dy^2 + f(s))), in the order the
// separable passes add.
std::vector<float> BruteForce(const Plane& p) {
    std::vector<float> out(p.values.size());
    for (int32_t y = 0; y < p.h; ++y) {
        for (int32_t x = 0; x < p.w; ++x) {
            float best = kEdtInfinity * 4.0f;
            for (int32_t sy = 0; sy < p.h; ++sy) {
                for (int32_t sx = 0; sx < p.w; ++sx) {
                    const float dy = static_cast<float>(y - sy), dx = static_cast<float>(x - sx);
                    const float column = dy * dy + p.values[static_cast<size_t>(sy) * p.w + sx];
                    best = std::min(best, dx * dx + column);
                }
            }
            out[static_cast<size_t>(y) * p.w + x] = best;
        }
    }
    return out;
}

// The envelope's boundaries are rounded floats: where two sources come within
// a few units in the last place of each other at a sample, the envelope may
// take the other one. The methods agree bit for bit all the same.
void ExpectNearBruteForce(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (want[i] >= kEdtInfinityLimit) {
            ASSERT_GE(got[i], kEdtInfinityLimit) << what << " at " << i;
        } else {
            ASSERT_NEAR(got[i], want[i], 1e-4f * std::max(1.0f, want[i])) << what << " at " << i << " of " << got.size();
        }
    }
}

class EdtExactTest : public EdtDeviceTest {};

enum class Method { kGlobalBanded, kGlobalPlain, kShared, kFallback };

struct PlaneCase {
    const char* what;
    int32_t w, h;
    double seedShare;
    int32_t emptyColumn;  // a column of unknown samples only, or -1
};

TEST_P(EdtExactTest, TheThreeMethodsGiveTheSameBitsAsEachOtherAndTheBruteForceMinimum) {
    const PlaneCase cases[] = {
        {"one sample", 1, 1, 0.5, -1},
        {"block multiples", 64, 64, 0.2, -1},
        {"odd sizes", 67, 29, 0.15, -1},
        {"a single row", 130, 1, 0.1, -1},
        {"a single column", 1, 90, 0.1, -1},
        {"no seeds", 33, 17, 0.0, -1},
        {"all seeds", 41, 9, 1.01, -1},
        {"banded rows", 517, 23, 0.2, -1},
        {"banded rows, a column without a finite value", 517, 23, 0.2, 200},
        {"narrow plane with an empty column", 45, 31, 0.2, 7},
    };
    uint32_t seed = 1;
    for (const PlaneCase& c : cases) {
        Plane plane = RandomPlane(c.w, c.h, c.seedShare, seed++);
        if (c.emptyColumn >= 0)
            for (int32_t y = 0; y < c.h; ++y) plane.values[static_cast<size_t>(y) * c.w + c.emptyColumn] = kEdtInfinity;
        const std::vector<float> want = BruteForce(plane);
        const size_t n = plane.values.size();
        const uint64_t device = Alloc(n * 4), out = Alloc(n * 4);
        std::vector<std::vector<float>> results;
        for (Method m : {Method::kGlobalBanded, Method::kGlobalPlain, Method::kShared, Method::kFallback}) {
            if (m == Method::kShared && Dx()) continue;  // no form on the emulation
            Put(device, plane.values);
            int32_t done = 0;
            switch (m) {
                case Method::kGlobalBanded:
                    done = RunEdtGlobalMemory(&state, nullptr, device, c.w, c.h, std::max(c.w, c.h), out, 1);
                    break;
                case Method::kGlobalPlain:
                    done = RunEdtGlobalMemory(&state, nullptr, device, c.w, c.h, std::max(c.w, c.h), 0, 1);
                    break;
                case Method::kShared:
                    done = RunEdtSharedPasses(&state, nullptr, device, c.w, c.h);
                    break;
                case Method::kFallback:
                    done = RunEdtFallbackPasses(&state, nullptr, device, c.w, c.h, EdtFallbackScratch::kExactSize);
                    break;
            }
            ASSERT_EQ(done, 1) << c.what << " method " << static_cast<int>(m);
            ASSERT_EQ(T().cuStreamSynchronize(nullptr), CUDA_SUCCESS);
            results.push_back(Download(device, n));
            ExpectNearBruteForce(results.back(), want, c.what);
        }
        for (size_t r = 1; r < results.size(); ++r) {
            EXPECT_EQ(results[r], results[0]) << c.what << " method " << r;
        }
    }
}

TEST_P(EdtExactTest, ShowsInTheLaunchLogWhichRowPassRan) {
    if (Dx()) GTEST_SKIP() << "the launch log is the CUDA stand-in's";
    struct Case {
        const char* what;
        int32_t w, h, emptyColumn;
        bool band;        // the band kernels ran
        float radius;     // the band record's radius word; -1: the full row pass did the work
    };
    // Rows 0, 6, 12, 18 are seeds: the column maximum is 3^2, the radius 4.
    const Case cases[] = {
        {"W at most 128 never bands", 128, 20, -1, false, 0.0f},
        {"W of 479 never bands", 479, 20, -1, false, 0.0f},
        {"W of 480 bands", 480, 20, -1, true, 4.0f},
        {"an unreached column hands the rows to the full pass", 600, 20, 3, true, -1.0f},
    };
    for (const Case& c : cases) {
        Plane plane{c.w, c.h, std::vector<float>(static_cast<size_t>(c.w) * c.h)};
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                plane.values[static_cast<size_t>(y) * c.w + x] = y % 6 == 0 && x != c.emptyColumn ? 0.0f : kEdtInfinity;
        const size_t n = plane.values.size();
        const uint64_t device = Upload(plane.values), out = Alloc(n * 4);
        TakeLaunches();
        ASSERT_EQ(RunEdtGlobalMemory(&state, nullptr, device, c.w, c.h, c.w, out, 1), 1) << c.what;
        const std::vector<std::string> names = TakeLaunches();
        EXPECT_TRUE(Ran(names, "VorelEdtColsGMemCUDA")) << c.what;
        EXPECT_EQ(Ran(names, "VorelEdtRowsBandCUDA"), c.band) << c.what;
        EXPECT_EQ(Ran(names, "VorelEdtRowsFullCUDA"), c.band) << c.what;
        EXPECT_EQ(Ran(names, "VorelEdtRowsGMemCUDA"), !c.band) << c.what;
        if (c.band) {
            EXPECT_EQ(Download(state.edtBandInfo, 3)[2], c.radius) << c.what;
        }
        ExpectNearBruteForce(Download(device, n), BruteForce(plane), c.what);
    }
}

TEST(EdtBandLayout, WidthsSupersamplingAndBudget) {
    struct Case {
        int32_t w, h, n;
        uint64_t budget;
        bool found;
        int32_t e, g;
    };
    const Case cases[] = {
        {128, 100, 1, 96ull << 20, false, 0, 0},    // one band only
        {383, 100, 1, 96ull << 20, false, 0, 0},    // W / 3 below the band width
        {479, 100, 1, 96ull << 20, false, 0, 0},    // (159 - 128) / 2 = 15 < 16
        {480, 100, 1, 96ull << 20, true, 128, 16},
        {4000, 100, 1, 96ull << 20, true, 128, 128},  // n = 1: half-widths up to 128
        {4000, 100, 3, 96ull << 20, true, 128, 384},  // n = 3: up to 384
        {4000, 100, 4, 96ull << 20, true, 128, 512},
        // Too little budget for 128-wide bands doubles the band width.
        {4000, 100, 3, 15000000, true, 256, 384},
        {4000, 100, 3, 1000, false, 0, 0},
    };
    for (const Case& c : cases) {
        const EdtBandLayout layout = FindEdtBandLayout(c.w, c.h, c.n, c.budget);
        EXPECT_EQ(layout.found, c.found) << c.w << " n=" << c.n;
        if (!c.found) continue;
        EXPECT_EQ(layout.e, c.e) << c.w << " n=" << c.n;
        EXPECT_EQ(layout.g, c.g) << c.w << " n=" << c.n;
        EXPECT_EQ(layout.Y, std::min(c.e + 2 * c.g, c.w));
        EXPECT_EQ(layout.win, 2 * layout.Y + 1);
        EXPECT_LE(layout.bytes, c.budget);
        EXPECT_GE(layout.Z * 64, static_cast<uint64_t>(layout.nb) * c.h) << "a thread for every band of every row";
    }
}

TEST_P(EdtExactTest, HalfWidthsUpTo384AtThreeTimesSupersampling) {
    // Seeds in row 0 and in every other column of row 299: the column maximum
    // is 299^2, the radius 300, above 128 and below 384. At n = 3 the band pass
    // takes it; at n = 1 the radius word turns the rows over to the full pass.
    const int32_t w = 2700, h = 300;
    std::vector<float> values(static_cast<size_t>(w) * h, kEdtInfinity);
    for (int32_t x = 0; x < w; ++x) {
        values[x] = 0.0f;
        values[static_cast<size_t>(h - 1) * w + x] = x % 2 == 0 ? 0.0f : kEdtInfinity;
    }
    const uint64_t device = Alloc(values.size() * 4), out = Alloc(values.size() * 4);
    std::vector<float> results[2];
    for (int32_t n : {3, 1}) {
        Put(device, values);
        ASSERT_EQ(RunEdtGlobalMemory(&state, nullptr, device, w, h, w, out, n), 1);
        const float radius = Download(state.edtBandInfo, 3)[2];
        if (n == 3) {
            EXPECT_GT(radius, 128.0f);
            EXPECT_LE(radius, 384.0f);
        } else {
            EXPECT_EQ(radius, -1.0f);
        }
        results[n == 3 ? 0 : 1] = Download(device, values.size());
    }
    EXPECT_EQ(results[0], results[1]);
    Put(device, values);
    ASSERT_EQ(RunEdtFallbackPasses(&state, nullptr, device, w, h, EdtFallbackScratch::kExactSize), 1);
    EXPECT_EQ(Download(device, values.size()), results[0]);
}

// The band veto charges a run that needed the full pass to the size of that
// run, not to the size of the call that happens to read it.
TEST_P(EdtExactTest, BandVetoMarksTheSizeThatNeededTheFullPass) {
    if (Dx()) GTEST_SKIP() << "the launch log is the CUDA stand-in's";
    auto plane = [](int32_t w, int32_t h, bool emptyColumn) {
        std::vector<float> v(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                v[static_cast<size_t>(y) * w + x] = (y % 3 == 0 && !(emptyColumn && x == 5)) ? 0.0f : kEdtInfinity;
        return v;
    };
    const uint64_t device = Alloc(700 * 9 * 4), out = Alloc(700 * 9 * 4);
    auto run = [&](int32_t w, int32_t h, bool emptyColumn) {
        Put(device, plane(w, h, emptyColumn));
        TakeLaunches();
        EXPECT_EQ(RunEdtGlobalMemory(&state, nullptr, device, w, h, w, out, 1), 1);
        return Ran(TakeLaunches(), "VorelEdtRowsBandCUDA");
    };
    EXPECT_TRUE(run(600, 9, true)) << "first run of 600 x 9 needs the full pass";
    EXPECT_TRUE(run(700, 8, false)) << "another size is not charged with it";
    EXPECT_EQ(state.edtBandKeyA, 600);
    EXPECT_EQ(state.edtBandKeyB, 9);
    EXPECT_FALSE(run(600, 9, false)) << "the marked size keeps the plain row pass";
    EXPECT_TRUE(run(700, 8, false));
}

// A global-memory transform that fails after its column pass leaves a plane
// that the next method would transform a second time; the plane is seeded
// again first.
TEST_P(EdtExactTest, ALateFailureReseedsThePlaneBeforeTheNextMethod) {
    const int32_t w = 520, h = 12;
    Plane plane = RandomPlane(w, h, 0.05, 77);
    for (float& v : plane.values) v = v == 0.0f ? 0.0f : kEdtInfinity;  // what the seeding kernel below writes
    std::vector<float4> glass(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < glass.size(); ++i) glass[i] = float4{0, 0, 0, plane.values[i] == 0.0f ? 0.0f : 1.0f};
    CUdeviceptr g = Upload(glass), device = Alloc(plane.values.size() * 4), out = Alloc(plane.values.size() * 4);
    int32_t gw = w, gh = h, pitch = w;
    void* params[] = {&g, &device, &gw, &gh, &pitch};
    const EdtSeedLaunch seed{state.kernels.edtInitKernel, (w * h + 255) / 256, params, 5};
    ASSERT_EQ(T().cuLaunchKernel(reinterpret_cast<CUfunction>(seed.kernel), seed.blocks, 1, 1, 256, 1, 1, 0, nullptr,
                                 params, nullptr),
              CUDA_SUCCESS);
    // The band pass copies its rows back at its end; without a copy entry
    // that step fails, after the column pass has run.
    const CudaDriverTable saved = g_cudaTable;
    g_cudaTable.cuMemcpyDtoDAsync = nullptr;
    g_cudaTable.cuMemcpyDtoD = nullptr;
    TakeLaunches();
    const int32_t done =
        RunEdtExactTransform(&state, nullptr, device, w, h, out, 1, seed, EdtFallbackScratch::kExactSize);
    g_cudaTable = saved;
    if (Dx()) {
        // No shared-memory form there: the build fails, and the processor
        // field is used.
        EXPECT_EQ(done, 0);
        return;
    }
    ASSERT_EQ(done, 1);
    const std::vector<std::string> names = TakeLaunches();
    const std::vector<std::string> expected = {"VorelEdtColsGMemCUDA", "VorelEdtZeroCUDA",     "VorelEdtMaxInfCUDA",
                                               "VorelEdtBandRadiusCUDA", "VorelEdtRowsBandCUDA", "VorelEdtRowsFullCUDA",
                                               "VorelEdtInitCUDA",       "VorelEdtColsCUDA",     "VorelEdtRowsCUDA"};
    EXPECT_EQ(names, expected);
    ExpectNearBruteForce(Download(device, plane.values.size()), BruteForce(plane), "after a late failure");
}

INSTANTIATE_TEST_SUITE_P(Backends, EdtExactTest, ::testing::Values(Backend::kCuda, Backend::kDirectX), BackendName);

}  // namespace

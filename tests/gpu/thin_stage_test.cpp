// The thin-feature refinement of the GPU dome on both columns of the driver
// table, against the brute-force form of its algorithm on thin shapes; when
// it runs, what it logs, and failures that must leave the dome as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/field/thin_field_gpu.h"
#include "main_render_fixture.h"
#include "thin_reference.h"

namespace {

using thinref::Plane;

// Launches of this kernel handle fail with CUDA_ERROR_LAUNCH_FAILED.
inline uint64_t g_failingKernel = 0;

CUresult FailingLaunch(CUfunction f, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                       unsigned int by, unsigned int bz, unsigned int shared, CUstream stream, void** params,
                       void** extra) {
    if (reinterpret_cast<uint64_t>(f) == g_failingKernel) return CUDA_ERROR_LAUNCH_FAILED;
    return RecordingLaunch(f, gx, gy, gz, bx, by, bz, shared, stream, params, extra);
}

Plane Mask(int w, int h, bool (*inside)(int x, int y, int w, int h)) {
    Plane m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at(x, y) = inside(x, y, w, h) ? 1.0f : 0.0f;
    return m;
}

// A 5-pixel stroke, a wedge narrowing to a spike, two blocks with a 3-pixel
// groove between them (long enough that its middle lies farther than the
// closing radius from the open outside), and a disc thick everywhere.
bool Stroke(int x, int y, int w, int h) { return x >= 4 && x < w - 4 && std::abs(y - h / 2) <= 2; }
bool Spike(int x, int y, int w, int h) { return x >= 2 && std::abs(y - h / 2) * (w - 2) <= (w - x) * (h / 3); }
bool Groove(int x, int y, int w, int h) { return y >= 4 && y < h - 4 && x >= 4 && x < w - 4 && std::abs(x - w / 2) > 1; }
bool Disc(int x, int y, int w, int h) { return std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) < 24.0; }

class ThinStageTest : public MainRenderTest {
protected:
    void SetUp() override {
        MainRenderTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(EnsureModule(&state), 1);
        g_cudaTable.cuLaunchKernel = FailingLaunch;
        g_failingKernel = 0;
    }

    // Runs the stage on the sharp field K and the dome D; the dome as left.
    Plane Stage(const Plane& K, const Plane& D, double n, float br, bool old_mask = false) {
        const uint64_t bytes = K.v.size() * sizeof(float);
        EXPECT_EQ(EnsureDeviceBuffer(&state.fieldCopy, &state.fieldCopyBytes, bytes), 1);
        EXPECT_EQ(EnsureDeviceBuffer(&state.fieldBuffer, &state.fieldBytes, bytes), 1);
        if (state.edtVetoScratch == 0) {
            EXPECT_EQ(g_cudaTable.cuMemAlloc(&state.edtVetoScratch, 64), CUDA_SUCCESS);
        }
        EXPECT_EQ(g_cudaTable.cuMemcpyHtoD(state.fieldCopy, K.v.data(), bytes), CUDA_SUCCESS);
        EXPECT_EQ(g_cudaTable.cuMemcpyHtoD(state.fieldBuffer, D.v.data(), bytes), CUDA_SUCCESS);
        g_launches.clear();
        RunThinFieldStage(&state, nullptr, K.w, K.h, n, br, old_mask);
        Plane out(K.w, K.h);
        out.v = Download<float>(state.fieldBuffer, K.v.size());
        return out;
    }

    std::string Log() const {
        std::ifstream in(dir_ + "/Vorel/Vorel_DX.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int LogLines(const std::string& what) const {
        std::istringstream in(Log());
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(what) != std::string::npos ? 1 : 0;
        return count;
    }
    std::string LastLine() const {
        std::istringstream in(Log());
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    }
    bool Launched(const char* name) const { return !LaunchesOf(Kernel(name)).empty(); }
};

struct Shape {
    const char* name;
    bool (*inside)(int, int, int, int);
    int w, h;
    double n;  // the scale: pixels of the planes per length of the refinement
    float br;
    bool oldMask;
    int levels;  // the level count of the log line
};

// Within 2e-3 pixels of the brute-force form: the device sums run in float,
// the reference in double.
constexpr float kTolerance = 2e-3f;

TEST_P(ThinStageTest, RefinesThinShapesAsTheAlgorithmSays) {
    const Shape shapes[] = {
        {"stroke", Stroke, 41, 23, 1, 20.0f, false, 3},  // levels 2.5, 6, 12 below 0.98 br
        {"spike", Spike, 37, 27, 1, 30.0f, false, 4},
        {"groove", Groove, 51, 39, 1, 10.0f, false, 2},
        {"spike at scale 2", Spike, 37, 27, 2, 30.0f, false, 3},  // levels of 5, 12 and 24 pixels
        {"stroke at scale 1/2", Stroke, 41, 23, 0.5, 10.0f, false, 3},  // 1.25, 3 and 6 pixels; boxes of 5, 3, 2
        {"stroke, old mask", Stroke, 41, 23, 1, 20.0f, true, 3},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Plane K = thinref::BruteField(Mask(s.w, s.h, s.inside));
        const Plane D = thinref::Smoothed(K, s.br);
        int thin = 0;
        const Plane want = thinref::ThinStage(K, D, s.n, s.br, s.oldMask, &thin);
        ASSERT_GT(thin, 0);
        const Plane got = Stage(K, D, s.n, s.br, s.oldMask);
        float moved = 0.0f;
        for (size_t i = 0; i < got.v.size(); ++i) {
            ASSERT_NEAR(got.v[i], want.v[i], kTolerance) << "at " << i % s.w << "," << i / s.w;
            moved = std::max(moved, std::abs(got.v[i] - D.v[i]));
        }
        EXPECT_GT(moved, 0.5f) << "the thin parts keep more of their ridge than the dome";
        char line[160];
        std::snprintf(line, sizeof line,
                      "ThinField br=%.1f k=0.50 rMin=%.1f nLev=%d groove=1 ok=1 gw=%d gh=%d scale=%g", s.br,
                      2.5 * s.n, s.levels, s.w, s.h, s.n);
        EXPECT_NE(LastLine().find(line), std::string::npos) << line << "\n" << Log();
        // The old mask dilates with the box maximum, opens no border and
        // takes no count.
        EXPECT_EQ(Launched("VorelDilateBinHCUDA"), !s.oldMask);
        EXPECT_EQ(Launched("VorelMaskOpenBorderCUDA"), !s.oldMask);
        EXPECT_EQ(Launched("VorelThinCountCUDA"), !s.oldMask);
    }
}

TEST_P(ThinStageTest, RunsOnlyWhenTheDomeRadiusIsLargeAndSomethingIsThin) {
    // Profiling on from the first look, its log in the test's folder.
    setenv("TEMP", dir_.c_str(), 1);
    std::ofstream(dir_ + "/Vorel_Prof_On.txt") << "on";
    const Plane K = thinref::BruteField(Mask(55, 55, Disc));
    const Plane D = thinref::Box(K, 6.0);
    // Below 6n, and in low quality: nothing runs, nothing is logged.
    EXPECT_EQ(Stage(K, D, 1, 5.9f).v, D.v);
    EXPECT_EQ(Stage(K, D, 2, 11.9f).v, D.v);
    state.edtLowQuality = 1;
    EXPECT_EQ(Stage(K, D, 1, 20.0f).v, D.v);
    EXPECT_TRUE(g_launches.empty());
    state.edtLowQuality = 0;
    EXPECT_EQ(LogLines("ThinField"), 0);
    // A disc thick everywhere: no pixel's radius is below the dome's, so the
    // dome stays after the count; the level the radius allows is still counted.
    int thin = -1;
    thinref::ThinStage(K, D, 1, 6.0f, false, &thin);
    ASSERT_EQ(thin, 0);
    EXPECT_EQ(Stage(K, D, 1, 6.0f).v, D.v);
    EXPECT_TRUE(Launched("VorelThinCountCUDA"));
    EXPECT_FALSE(Launched("VorelRtCUDA"));
    EXPECT_FALSE(Launched("VorelMultiBlendCUDA"));
    EXPECT_EQ(LogLines("ThinField br=6.0 k=0.50 rMin=2.5 nLev=1 groove=1 ok=0 gw=55 gh=55 scale=1"), 1) << Log();
    std::ifstream profile(dir_ + "/Vorel_Prof.txt");
    const std::string lines((std::istreambuf_iterator<char>(profile)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("THINSKIP "), std::string::npos) << lines;
}

TEST_P(ThinStageTest, AFailureLeavesTheDomeAsItWas) {
    const Plane K = thinref::BruteField(Mask(41, 23, Stroke));
    const Plane D = thinref::Box(K, 20.0);
    const Plane refined = thinref::ThinStage(K, D, 1, 20.0f, false);
    // A failed launch early, in the middle or last: the dome stays and the
    // line says ok=0.
    for (const char* kernel : {"VorelDilateBinHCUDA", "VorelThinCountCUDA", "VorelEdtBlurVCUDA", "VorelMultiBlendCUDA"}) {
        SCOPED_TRACE(kernel);
        g_failingKernel = Kernel(kernel);
        EXPECT_EQ(Stage(K, D, 1, 20.0f).v, D.v);
        EXPECT_FALSE(Launched("VorelMultiBlendCUDA"));
    }
    g_failingKernel = 0;
    EXPECT_EQ(LogLines("ok=0"), 4) << Log();
    // The planes cannot be had: skipped without a line.
    ReleaseDeviceBuffer(&state.thinPlanes, &state.thinPlanesBytes);
    const PFN_cuMemAlloc alloc = g_cudaTable.cuMemAlloc;
    g_cudaTable.cuMemAlloc = [](CUdeviceptr*, size_t) { return CUDA_ERROR_OUT_OF_MEMORY; };
    const Plane kept = Stage(K, D, 1, 20.0f);
    g_cudaTable.cuMemAlloc = alloc;
    EXPECT_EQ(kept.v, D.v);
    EXPECT_TRUE(g_launches.empty());
    EXPECT_EQ(LogLines("ThinField"), 4);
    // A failed read-back of the count keeps ok as it was: the stage goes on.
    const PFN_cuMemcpyDtoH read = g_cudaTable.cuMemcpyDtoH;
    g_cudaTable.cuMemcpyDtoH = [](void*, CUdeviceptr, size_t) { return CUDA_ERROR_INVALID_VALUE; };
    const uint64_t bytes = K.v.size() * sizeof(float);
    EXPECT_EQ(EnsureDeviceBuffer(&state.fieldCopy, &state.fieldCopyBytes, bytes), 1);
    EXPECT_EQ(EnsureDeviceBuffer(&state.fieldBuffer, &state.fieldBytes, bytes), 1);
    EXPECT_EQ(g_cudaTable.cuMemcpyHtoD(state.fieldCopy, K.v.data(), bytes), CUDA_SUCCESS);
    EXPECT_EQ(g_cudaTable.cuMemcpyHtoD(state.fieldBuffer, D.v.data(), bytes), CUDA_SUCCESS);
    RunThinFieldStage(&state, nullptr, K.w, K.h, 1, 20.0f, false);
    g_cudaTable.cuMemcpyDtoH = read;
    const std::vector<float> got = Download<float>(state.fieldBuffer, K.v.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], refined.v[i], kTolerance) << i;
}

TEST_P(ThinStageTest, LogsTheFirstTwentyRuns) {
    const Plane K = thinref::BruteField(Mask(9, 7, Stroke));
    g_failingKernel = Kernel("VorelDilateBinHCUDA");  // quick runs
    for (int run = 0; run < 23; ++run) Stage(K, K, 1, 8.0f);
    EXPECT_EQ(LogLines("ThinField br=8.0"), 20);
}

INSTANTIATE_TEST_SUITE_P(Columns, ThinStageTest, testing::Values(Column::kCuda, Column::kDirectX), ColumnName);

}  // namespace

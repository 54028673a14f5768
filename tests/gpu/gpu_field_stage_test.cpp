// The GPU road's field stage and its frame-to-frame cache, on the CUDA driver
// stand-in. The device stages are replaced by ones the test steers: an
// analysis that reports what the test says, and a distance transform that
// counts its builds, so each rule of the cache shows in the build count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/render_settings.h"
#include "fields/field_params.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/device_registry.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "render/gpu_field_stage.h"
#include "render/gpu_render_args_fill.h"
#include "render/gpu_stage_ops.h"
#include "standin_fixture.h"

namespace {

float g_summary[12];
bool g_analysisFails = false;
bool g_edtFails = false;
int g_edtBuilds = 0;

int32_t FakeAnalyze(GpuDeviceState*, CUstream, CUdeviceptr, int32_t, int32_t, int32_t, float, float, float) {
    return g_analysisFails ? 0 : 1;
}
int32_t FakeRead(GpuDeviceState*, CUstream, float summary[12]) {
    std::memcpy(summary, g_summary, sizeof g_summary);
    return 1;
}
int32_t FakeEdt(GpuDeviceState* state, CUstream, CUdeviceptr, int32_t w, int32_t h, int32_t, float, int32_t,
                float* maxD, uint32_t* sides) {
    if (g_edtFails) return 0;
    ++g_edtBuilds;
    if (EnsureDeviceBuffer(&state->fieldBuffer, &state->fieldBytes, uint64_t(w) * uint64_t(h) * 4u) == 0) return 0;
    *maxD = 10;
    *sides = 0;
    return 1;
}

// A shape of alpha sum `sum` whose centroid is (cx, cy), with rotated half
// size `half` and the box 10..30 in a 40 x 40 buffer.
void Report(double sum, double cx, double cy, double half = 10) {
    const float s[12] = {float(sum), float(sum), float(sum * cx), float(sum * cy), float(-half), float(half),
                         float(-half), float(half), 10, 30, 10, 30};
    std::memcpy(g_summary, s, sizeof s);
}

class FieldStageTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) return;
        saved_ = g_gpuStageOps;
        g_gpuStageOps.analyze = FakeAnalyze;
        g_gpuStageOps.readAnalysis = FakeRead;
        g_gpuStageOps.edtPadded = FakeEdt;
        g_analysisFails = g_edtFails = false;
        g_edtBuilds = 0;
        std::memset(&state_, 0, sizeof state_);
        Glass(40, 40, 10, 30);
        rs_ = RenderSettings{};
        rs_.smoothness = 0.5;
        rs_.qualityFactor = 1.0;
        rs_.shapeCx = rs_.shapeCy = 20;
        rs_.halfW = rs_.halfH = 10;
        Report(400, 20, 20);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            ReleaseDeviceBuffer(&glass_, nullptr);
            FreeGpuDeviceBuffers(&state_, BufferRelease::kFree);
            EXPECT_EQ(CudaStandInLiveAllocations(), 0u);
            g_gpuStageOps = saved_;
        }
    }
    // An opaque square from lo to hi (exclusive) in a w x h float4 glass.
    void Glass(int32_t w, int32_t h, int32_t lo, int32_t hi) {
        ReleaseDeviceBuffer(&glass_, nullptr);
        std::vector<float> px(size_t(w) * size_t(h) * 4, 0.0f);
        for (int32_t y = lo; y < hi && y < h; ++y)
            for (int32_t x = lo; x < hi && x < w; ++x)
                for (int c = 0; c < 4; ++c) px[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = 1.0f;
        uint64_t cap = 0;
        ASSERT_EQ(EnsureDeviceBuffer(&glass_, &cap, px.size() * 4), 1);
        ASSERT_EQ(T().cuMemcpyHtoD(glass_, px.data(), px.size() * 4), CUDA_SUCCESS);
        w_ = w, h_ = h;
    }
    // A frame; at n > 1 the glass is the layer's glass upsampled n times
    // and the record is scaled to it, as the road does.
    GpuFieldStageResult Frame(int32_t time = 0, int32_t n = 1) {
        rs_.glassWidth = w_ / n, rs_.glassHeight = h_ / n;
        GpuArgsDevice dev{};
        dev.glass = glass_, dev.glassPitch = w_;
        FillGpuRenderArgs(rs_, dev, &args_);
        ScaleGpuRenderArgs(rs_, n, &args_);
        args_.mask = 0x30;
        return RunGpuFieldStage(&state_, nullptr, &args_, &rs_, n, time, 0);
    }

    GpuStageOps saved_{};
    GpuDeviceState state_{};
    RenderSettings rs_{};
    GpuRenderArgs args_{};
    uint64_t glass_ = 0;
    int32_t w_ = 0, h_ = 0;
};

}  // namespace

TEST_F(FieldStageTest, FirstFrameBuildsOnTheDeviceWithoutADrag) {
    const GpuFieldStageResult r = Frame();
    EXPECT_EQ(r.analysis, 1);
    EXPECT_TRUE(r.rebuilt);
    EXPECT_EQ(g_edtBuilds, 1);
    EXPECT_EQ(state_.renderCache.dragFlag, 0);
    EXPECT_EQ(args_.fieldOnGpu, 1);
    EXPECT_EQ(args_.hostField, nullptr);
    // max(4, 10 x (0.5 x 0.22 + 0.92))
    EXPECT_FLOAT_EQ(state_.renderCache.domeInflate, 10.3f);
    EXPECT_EQ(args_.mask, 0x30);
    EXPECT_FLOAT_EQ(args_.cachedField, 10.0f);
}

TEST_F(FieldStageTest, SmallMovesAndSumChangesKeepTheFieldLargerOnesRebuild) {
    struct Step {
        double sum, cx, cy;
        bool rebuilds;
    } steps[] = {
        {400, 20, 20, true},          // first frame
        {400, 20.02, 20, false},      // 0.02 pixel
        {400, 20.02, 19.99, false},
        {400.5, 20.02, 19.99, false}, // within 3e-5 x sum + 0.5
        {402, 20.02, 19.99, true},
        {402, 20.1, 19.99, true},     // 0.08 pixel
    };
    int builds = 0;
    for (const Step& s : steps) {
        Report(s.sum, s.cx, s.cy);
        const GpuFieldStageResult r = Frame();
        builds += s.rebuilds ? 1 : 0;
        EXPECT_EQ(r.rebuilt, s.rebuilds) << s.sum << " " << s.cx << " " << s.cy;
        EXPECT_EQ(r.keptField, !s.rebuilds);
        EXPECT_EQ(g_edtBuilds, builds);
    }
}

// Smoothness 0.50 and 0.52 share the quantised key 0.5: a small shape's blur
// radius moves by 0.22 and keeps the field, a large one's by 0.66 and
// rebuilds; 0.56 changes the key. Quality across 0.34 always rebuilds.
TEST_F(FieldStageTest, SmoothnessAndQualityRebuildByTheirKeys) {
    struct Case {
        double half;  // half size of the glass world
        double from, to, qFrom, qTo;
        bool rebuilds;
    } cases[] = {
        {10, 0.50, 0.52, 1.0, 1.0, false},
        {400, 0.50, 0.52, 1.0, 1.0, true},
        {10, 0.50, 0.56, 1.0, 1.0, true},
        {10, 0.50, 0.50, 1.0, 0.65, false},
        {10, 0.50, 0.50, 0.65, 0.25, true},
        {10, 0.50, 0.50, 0.25, 0.65, true},
    };
    for (const Case& c : cases) {
        std::memset(&state_.renderCache, 0, sizeof state_.renderCache);
        // Each frame sets its record up from the glass world anew.
        rs_.halfW = rs_.halfH = c.half;
        rs_.smoothness = c.from, rs_.qualityFactor = c.qFrom;
        ASSERT_TRUE(Frame().rebuilt);
        rs_.halfW = rs_.halfH = c.half;
        rs_.smoothness = c.to, rs_.qualityFactor = c.qTo;
        EXPECT_EQ(Frame().rebuilt, c.rebuilds)
            << "half " << c.half << " smoothness " << c.from << "->" << c.to << " quality " << c.qFrom << "->"
            << c.qTo;
        for (float*& p : state_.renderCache.renderHostPlanes) std::free(p), p = nullptr;
    }
}

// The field is sized as the processor sizes its own: by the glass world's
// half size (the record's, before the shape's box replaces it) on an upright
// layer and by the rotated shape's on a rotated one. The transform gets that
// half, by which it decides its edges at the factor it is built at.
TEST_F(FieldStageTest, TheFieldIsSizedByTheHalfSizeTheProcessorTakes) {
    struct Case {
        double worldHalf, shapeHalf, rotation, quality;
        double sizedBy;
        int32_t factor;
    } cases[] = {
        {70, 10, 0, 1.0, 70, 1},      // a shape layer's world spans the frame
        {63, 10, 0, 0.65, 63, 1},
        {150, 20, 0.5, 0.65, 20, 1},  // rotated: the shape's own
        {30, 10, 0, 1.0, 30, 3},      // High quality supersamples below 64
        {150, 25, 0.5, 1.0, 25, 3},
    };
    for (const Case& c : cases) {
        std::memset(&state_.renderCache, 0, sizeof state_.renderCache);
        Report(400, 20, 20, c.shapeHalf);
        rs_.halfW = rs_.halfH = c.worldHalf;
        rs_.layerRotation = c.rotation;
        rs_.qualityFactor = c.quality;
        ASSERT_TRUE(Frame().rebuilt);
        SCOPED_TRACE(c.worldHalf);
        EXPECT_FLOAT_EQ(args_.fieldBlurRadius, static_cast<float>(FieldBlurRadius(rs_.smoothness, c.sizedBy)));
        EXPECT_EQ(state_.edtEdgeHalf, c.sizedBy);
        EXPECT_EQ(state_.edtSsFactor, c.factor);
        for (float*& p : state_.renderCache.renderHostPlanes) std::free(p), p = nullptr;
    }
}

// A supersampled frame places the shape's centre, which the shading measures
// pixels from, where the samples of the processor's pixels put it: pixel p
// is samples n p .. n p + n - 1, so a centre c lies at n c + (n - 1) / 2.
TEST_F(FieldStageTest, ASupersampledFramePlacesTheCentreAmongThePixelsSamples) {
    Report(400, 20, 20);
    ASSERT_TRUE(Frame().rebuilt);
    const float cx = args_.shapeCx, cy = args_.shapeCy;
    for (int32_t n : {2, 4}) {
        for (float*& p : state_.renderCache.renderHostPlanes) std::free(p), p = nullptr;
        std::memset(&state_.renderCache, 0, sizeof state_.renderCache);
        Glass(40 * n, 40 * n, 10 * n, 30 * n);
        rs_ = RenderSettings{};
        rs_.smoothness = 0.5, rs_.qualityFactor = 1.0, rs_.shapeCx = rs_.shapeCy = 20, rs_.halfW = rs_.halfH = 10;
        const float s[12] = {400.0f * n * n, 400.0f * n * n, 0, 0, -10.0f * n, 10.0f * n, -10.0f * n, 10.0f * n,
                             10.0f * n, 30.0f * n, 10.0f * n, 30.0f * n};
        std::memcpy(g_summary, s, sizeof s);
        Frame(0, n);
        EXPECT_FLOAT_EQ(args_.shapeCx, n * cx + (n - 1) / 2.0f) << n;
        EXPECT_FLOAT_EQ(args_.shapeCy, n * cy + (n - 1) / 2.0f) << n;
        EXPECT_FLOAT_EQ(args_.halfW, n * 10.0f) << n;
        for (float*& p : state_.renderCache.renderHostPlanes) std::free(p), p = nullptr;
    }
}

TEST_F(FieldStageTest, AResizeDropsTheFieldAndRebuildsInTheSameFrame) {
    ASSERT_TRUE(Frame().rebuilt);
    ASSERT_FALSE(Frame().rebuilt);
    Glass(48, 40, 10, 30);
    const GpuFieldStageResult r = Frame();
    EXPECT_TRUE(r.rebuilt);
    EXPECT_EQ(g_edtBuilds, 2);
    EXPECT_EQ(state_.renderCache.builtWidth, 48);
    EXPECT_EQ(args_.fieldW, 48);
}

// Without the device analysis the processor reads the glass back; its sums
// are exact, so any change of the alpha sum rebuilds. The transform failing
// too leaves a processor-built field on the host.
TEST_F(FieldStageTest, FailedDeviceStagesFallBackToTheProcessor) {
    g_analysisFails = true;
    GpuFieldStageResult r = Frame();
    EXPECT_EQ(r.analysis, 2);
    EXPECT_TRUE(r.rebuilt);
    // The 20 x 20 square: its sum and box, read on the host.
    EXPECT_DOUBLE_EQ(state_.renderCache.shapeSum, 400.0);
    EXPECT_DOUBLE_EQ(state_.renderCache.shapeBox[0], 10.0);
    EXPECT_DOUBLE_EQ(state_.renderCache.shapeBox[2], 30.0);
    EXPECT_FALSE(Frame().rebuilt);
    Glass(40, 40, 10, 31);  // one more row and column
    EXPECT_TRUE(Frame().rebuilt);

    g_edtFails = true;
    Glass(40, 40, 12, 28);
    r = Frame();
    EXPECT_TRUE(r.rebuilt);
    EXPECT_EQ(args_.fieldOnGpu, 0);
    ASSERT_NE(args_.hostField, nullptr);
    EXPECT_EQ(args_.hostField, state_.renderCache.renderHostPlanes[2]);
    // The square's centre lies deepest in its field.
    EXPECT_GT(args_.hostField[20 * 40 + 20], args_.hostField[20 * 40 + 13]);
    EXPECT_GT(state_.renderCache.fieldMaxD, 0.0f);
    EXPECT_EQ(state_.renderCache.fieldMask, 0);

    // Nothing can be read back: the frame keeps its fill and the cache stays.
    CudaStandInFailEntry("cuMemcpyDtoH", 1);
    const float maxD = state_.renderCache.fieldMaxD;
    r = Frame();
    CudaStandInFailEntry("cuMemcpyDtoH", 0);
    EXPECT_EQ(r.analysis, 0);
    EXPECT_FALSE(r.rebuilt);
    EXPECT_EQ(args_.hostField, nullptr);
    EXPECT_EQ(args_.inflate, 0.0f);
    EXPECT_EQ(state_.renderCache.fieldCacheValid, 1);
    EXPECT_EQ(state_.renderCache.fieldMaxD, maxD);
}

TEST_F(FieldStageTest, AGlassCoveringTheWholeBufferGetsTheSynthesisedDome) {
    g_analysisFails = g_edtFails = true;
    Glass(40, 40, 0, 40);
    const GpuFieldStageResult r = Frame();
    EXPECT_TRUE(r.rebuilt);
    EXPECT_EQ(state_.renderCache.fieldMask, 15);
    EXPECT_EQ(args_.mask & 0xF, 15);
    EXPECT_EQ(args_.fieldOnGpu, 0);
    ASSERT_NE(args_.hostField, nullptr);
    // A dome: highest in the middle, falling toward every side.
    const float* f = args_.hostField;
    EXPECT_GT(f[20 * 40 + 20], f[20 * 40 + 2]);
    EXPECT_GT(f[20 * 40 + 20], f[2 * 40 + 20]);
    EXPECT_NEAR(f[20 * 40 + 2], f[20 * 40 + 37], 1e-3f);
}

// A drag: the same host time, the centroid moved more than a pixel, the sum
// kept. The first frame after setup has no record to compare with.
TEST_F(FieldStageTest, DragIsTheSameTimeWithAMovedCentroidAndTheSameSum) {
    Frame(100);
    EXPECT_EQ(state_.renderCache.dragFlag, 0);
    Report(400, 22, 20);
    Frame(100);
    EXPECT_EQ(state_.renderCache.dragFlag, 1);
    Report(400, 24, 20);
    Frame(200);  // another time: a playback, not a drag
    EXPECT_EQ(state_.renderCache.dragFlag, 0);
    Report(420, 26, 20);
    Frame(200);  // the alpha changed by 5 %
    EXPECT_EQ(state_.renderCache.dragFlag, 0);
}

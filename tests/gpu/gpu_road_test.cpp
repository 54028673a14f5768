// The smart render's GPU road on the CUDA driver stand-in, with the host's
// suites and device. The GPU stages are ones the test steers and watches, so
// each decision of the road shows in what it asked of them; device memory
// is the stand-in's, so every path must give back what it took.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/pixel_format.h"
#include "common/render_settings.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/device_registry.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "gpu/dx12/dx_heap.h"
#include "host/host.h"
#include "host/host_d3d12.h"
#include "render/gpu_failure.h"
#include "render/gpu_road.h"
#include "render/gpu_stage_ops.h"
#include "standin_fixture.h"

namespace {

// What the stages saw, and how they answer.
struct Stages {
    std::vector<std::string> calls;
    GpuRenderArgs lastArgs{};
    int32_t ssMaxFactor = 4;  // the largest factor the device has room for
    bool fail[16] = {};
    int32_t downArgs[8] = {};
};
Stages g;

enum Stage { kWarp, kBumpWarp, kSsUp, kSsDown, kMain, kComposite };

bool Called(const char* name) {
    for (const std::string& c : g.calls)
        if (c == name) return true;
    return false;
}

int32_t Up(GpuDeviceState* s, CUstream, CUdeviceptr, int32_t w, int32_t h, int32_t, int32_t ow, int32_t oh,
           int32_t n, CUdeviceptr* sg, int32_t* sgp, CUdeviceptr* so, int32_t* sop) {
    g.calls.push_back("up" + std::to_string(n));
    if (g.fail[kSsUp] || n > g.ssMaxFactor) return 0;
    if (EnsureDeviceBuffer(&s->ssBufferA, &s->ssBufferABytes, uint64_t(w * n) * uint64_t(h * n) * 16u) == 0 ||
        EnsureDeviceBuffer(&s->ssBufferB, &s->ssBufferBBytes, uint64_t(ow * n) * uint64_t(oh * n) * 16u) == 0)
        return 0;
    *sg = s->ssBufferA, *sgp = w * n, *so = s->ssBufferB, *sop = ow * n;
    return 1;
}
int32_t Down(GpuDeviceState*, CUstream, CUdeviceptr, int32_t dw, int32_t dh, int32_t sw, int32_t sh, int32_t sp,
             int32_t dp, int32_t n) {
    g.calls.push_back("down");
    const int32_t a[8] = {dw, dh, dp, sw, sh, sp, n, 0};
    std::memcpy(g.downArgs, a, sizeof a);
    return g.fail[kSsDown] ? 0 : 1;
}
int32_t Main(GpuDeviceState*, CUstream, const GpuRenderArgs* a) {
    g.calls.push_back("main");
    g.lastArgs = *a;
    if (g.fail[kMain]) return 0;
    // Paints the target so the test sees where the render went.
    return T().cuMemsetD8(a->output, 0x3F, size_t(a->outH) * size_t(a->outPitch) * 16u) == CUDA_SUCCESS ? 1 : 0;
}
int32_t Composite(GpuDeviceState*, CUstream, CUdeviceptr, int32_t, int32_t, int32_t, CUdeviceptr, int32_t, int32_t,
                  int32_t, int32_t, int32_t) {
    g.calls.push_back("composite");
    return g.fail[kComposite] ? 0 : 1;
}
int32_t BumpWarp(GpuDeviceState* s, CUstream, CUdeviceptr, int32_t, int32_t, int32_t, int32_t dw, int32_t dh,
                 const float*, CUdeviceptr* out) {
    g.calls.push_back("bumpwarp");
    if (g.fail[kBumpWarp]) return 0;
    if (EnsureDeviceBuffer(&s->shapeWarpBuffer, &s->shapeWarpBytes, uint64_t(dw) * uint64_t(dh) * 16u) == 0) return 0;
    *out = s->shapeWarpBuffer;
    return 1;
}
int32_t Warp(GpuDeviceState* s, CUstream, CUdeviceptr, int32_t, int32_t, int32_t, int32_t dw, int32_t dh,
             const float*, CUdeviceptr* out) {
    g.calls.push_back("warp");
    if (g.fail[kWarp]) return 0;
    if (EnsureDeviceBuffer(&s->selfWarpBuffer, &s->selfWarpBytes, uint64_t(dw) * uint64_t(dh) * 16u) == 0) return 0;
    *out = s->selfWarpBuffer;
    return 1;
}

class GpuRoadTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) return;
        saved_ = g_gpuStageOps;
        g_gpuStageOps = GpuStageOps{};
        g_gpuStageOps.superSampleUp = Up;
        g_gpuStageOps.superSampleDown = Down;
        g_gpuStageOps.mainRender = Main;
        g_gpuStageOps.compositeOverBg = Composite;
        g_gpuStageOps.glassWarp = Warp;
        g_gpuStageOps.bumpWarp = BumpWarp;
        g = Stages{};

        vhost::Comp* comp = host_.project.AddComp("Comp 1", 64, 64);
        vhost::Item* plate = host_.project.AddSolid("Plate", PF_Pixel8{255, 0, 0, 0}, 64, 64);
        vhost::Layer* own = host_.project.AddLayer(comp, "Glass", AEGP_LayerFlag_VIDEO_ACTIVE, plate);
        vhost::Item* solid = host_.project.AddSolid("Bump", PF_Pixel8{255, 128, 128, 128}, 64, 64);
        bumpLayer_ = host_.project.AddLayer(comp, "Bump", AEGP_LayerFlag_VIDEO_ACTIVE, solid);
        instance_ = host_.AddInstance(0, own);
        instance_->params.resize(91);
        instance_->params[27].param_type = PF_Param_LAYER;
        instance_->layerChoices[27] = bumpLayer_->id;
        in_ = host_.MakeInData(instance_);
        handle_ = host_.NewHandle(sizeof(GpuDeviceState));
        state_ = static_cast<GpuDeviceState*>(*handle_);
        std::memset(state_, 0, sizeof *state_);
        input_.gpu_data = handle_;
        input_.what_gpu = PF_GPU_Framework_CUDA;
        input_.device_index = host_.AddGpuDevice(PF_GPU_Framework_CUDA, nullptr, nullptr);
        extra_.input = &input_;

        glass_ = DeviceWorld(24, 16, 1.0f);
        output_ = DeviceWorld(24, 16, 0.0f);
        rs_ = RenderSettings{};
        rs_.glassWidth = 24, rs_.glassHeight = 16;
        rs_.outputWidth = 24, rs_.outputHeight = 16;
        rs_.smoothness = 0.5, rs_.qualityFactor = 1, rs_.pxs = 1;
        rs_.shapeCx = 12, rs_.shapeCy = 8, rs_.halfW = 8, rs_.halfH = 5;
        rs_.supersample = 1;
        rs_.studioLight = 1;
        rs_.marble = 0;  // the field stage has tests of its own
    }
    void TearDown() override {
        if (IsSkipped()) return;
        for (uint64_t p : worlds_) ReleaseDeviceBuffer(&p, nullptr);
        // As device setdown does: a stage may have listed the state.
        UnregisterGpuDeviceState(state_);
        FreeGpuDeviceBuffers(state_, BufferRelease::kFree);
        ReleasePinnedStaging();
        host_.DisposeHandle(handle_);
        EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "the road left device or pinned memory behind";
        g_gpuStageOps = saved_;
    }
    // A host GPU world: its data is a device pointer, 16 bytes a pixel, with
    // every float of its pixels set to value.
    PF_EffectWorld DeviceWorld(int32_t w, int32_t h, float value) {
        uint64_t p = 0, cap = 0;
        EXPECT_EQ(EnsureDeviceBuffer(&p, &cap, uint64_t(w) * uint64_t(h) * 16u), 1);
        std::vector<float> px(size_t(w) * size_t(h) * 4, value);
        EXPECT_EQ(T().cuMemcpyHtoD(p, px.data(), px.size() * 4), CUDA_SUCCESS);
        worlds_.push_back(p);
        PF_EffectWorld world{};
        world.width = w, world.height = h, world.rowbytes = w * 16;
        world.data = reinterpret_cast<void*>(p);
        return world;
    }
    GpuRoadOutcome Frame() {
        GpuRoadFrame f{};
        f.in_data = &in_;
        f.extra = &extra_;
        f.rs = &rs_;
        f.glass = glassWorld_ != nullptr ? glassWorld_ : &glass_;
        f.output = &output_;
        f.input = &glass_;
        f.usedSelfShape = selfShape_;
        f.glassCode = selfCode_;
        f.glassReplaced = replaced_;
        f.bumpWorld = bumpWorld_;
        if (mapped_) {
            f.shapeMapped = true;
            f.shapeMap = ColumnLinearMap{1, 0, 0, 1, 0.5, 0};
            f.shapeWorld = &glass_;
            f.shapeTargetW = 24, f.shapeTargetH = 16;
        }
        if (adjust_) adjust_(&f);
        g.calls.clear();
        GpuRoadOutcome out{};
        RunGpuRoad(f, &out);
        FinishGpuRoad(&out);
        return out;
    }
    float OutputFloat() {
        float v = 0;
        EXPECT_EQ(DeviceToHost(reinterpret_cast<uint64_t>(output_.data), &v, 4), 1);
        return v;
    }

    vhost::Host host_;
    vhost::EffectInstance* instance_ = nullptr;
    PF_InData in_{};
    PF_SmartRenderInput input_{};
    PF_SmartRenderExtra extra_{};
    PF_Handle handle_ = nullptr;
    GpuDeviceState* state_ = nullptr;
    PF_EffectWorld glass_{}, output_{};
    PF_EffectWorld* glassWorld_ = nullptr;
    PF_EffectWorld* bumpWorld_ = nullptr;
    vhost::Layer* bumpLayer_ = nullptr;
    bool selfShape_ = false, replaced_ = false, mapped_ = false;
    int32_t selfCode_ = 0;
    RenderSettings rs_{};
    std::function<void(GpuRoadFrame*)> adjust_;  // changes the frame before it runs
    std::vector<uint64_t> worlds_;
    GpuStageOps saved_{};
};

float Painted() {
    float v;
    const uint32_t bits = 0x3F3F3F3Fu;
    std::memcpy(&v, &bits, 4);
    return v;
}

}  // namespace

TEST_F(GpuRoadTest, AFrameRendersIntoTheHostOutputWithTheStudioMap) {
    const GpuRoadOutcome out = Frame();
    EXPECT_TRUE(out.rendered);
    EXPECT_EQ(OutputFloat(), Painted());
    const GpuRenderArgs& a = g.lastArgs;
    EXPECT_EQ(a.glass, reinterpret_cast<uint64_t>(glass_.data));
    EXPECT_EQ(a.glassPitch, 24);
    EXPECT_EQ(a.studioW, 1024);
    EXPECT_EQ(a.studioH, 512);
    EXPECT_NE(a.studioMap, 0u);
    EXPECT_EQ(a.mask & 0x20000030, 0x20000030);
    // The passthrough's pointers are the frame's own.
    EXPECT_EQ(out.glass, reinterpret_cast<uint64_t>(glass_.data));
    EXPECT_EQ(out.output, reinterpret_cast<uint64_t>(output_.data));
}

// Anti-Aliasing halves its factor while the device has no room, renders at
// what fits and resolves into the output at its own size; a drag renders
// without it. The 4x buffers are not kept, the 2x ones are.
TEST_F(GpuRoadTest, SupersamplingHalvesUntilItFitsAndStopsWhileDragging) {
    struct Case {
        int32_t requested, room;
        bool drag;
        int32_t n;
        std::vector<std::string> ups;
    } cases[] = {
        {4, 4, false, 4, {"up4"}},
        {4, 2, false, 2, {"up4", "up2"}},
        {4, 1, false, 1, {"up4", "up2"}},
        {2, 1, false, 1, {"up2"}},
        {4, 4, true, 1, {}},
    };
    for (const Case& c : cases) {
        rs_.supersample = c.requested;
        g.ssMaxFactor = c.room;
        state_->renderCache.dragFlag = c.drag ? 1 : 0;
        const GpuRoadOutcome out = Frame();
        const std::string name = std::to_string(c.requested) + "x room " + std::to_string(c.room);
        EXPECT_TRUE(out.rendered) << name;
        std::vector<std::string> ups;
        for (const std::string& call : g.calls)
            if (call.rfind("up", 0) == 0) ups.push_back(call);
        EXPECT_EQ(ups, c.ups) << name;
        EXPECT_FLOAT_EQ(g.lastArgs.superInv, 1.0f / float(c.n)) << name;
        EXPECT_EQ(g.lastArgs.outW, 24 * c.n) << name;
        EXPECT_EQ(Called("down"), c.n > 1) << name;
        if (c.n > 1) {
            const int32_t expected[7] = {24, 16, 24, 24 * c.n, 16 * c.n, 24 * c.n, c.n};
            EXPECT_EQ(std::memcmp(g.downArgs, expected, sizeof expected), 0) << name;
        }
        EXPECT_EQ(state_->ssBufferA != 0, c.n == 2) << name;
        FreeSuperSampleBuffers(state_);
    }
}

// A glass this call built is uploaded as float4 with pitch = width; one of
// 8-bit BGRA layout cannot be converted and the road ends before any stage.
TEST_F(GpuRoadTest, AOneLayerGlassIsUploadedUnlessItIsBgra) {
    std::vector<uint8_t> pixels(size_t(20 * 4 + 16) * 12, 255);
    PF_EffectWorld built{};
    built.width = 20, built.height = 12, built.rowbytes = 20 * 4 + 16;
    built.data = pixels.data();
    glassWorld_ = &built;
    selfShape_ = true;
    rs_.glassWidth = 20, rs_.glassHeight = 12;

    selfCode_ = kPixelArgb8;
    GpuRoadOutcome out = Frame();
    EXPECT_TRUE(out.rendered);
    EXPECT_EQ(g.lastArgs.glassPitch, 20);
    EXPECT_EQ(g.lastArgs.glass, state_->imageUpload);
    EXPECT_EQ(out.glassPitch, 20);

    selfCode_ = kPixelBgra8;
    out = Frame();
    EXPECT_FALSE(out.rendered);
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(out.glass, 0u);
    EXPECT_EQ(out.output, 0u);
}

// A stage that fails either leaves the frame without its input (warp,
// composite) or fails the frame (main render, resolve), keeping the
// pointers for the passthrough; the next frame renders again.
TEST_F(GpuRoadTest, InjectedStageFailuresFallBackOrFailTheFrameAndTheNextFrameRecovers) {
    struct Case {
        Stage stage;
        bool rendered;
    } cases[] = {{kWarp, true}, {kComposite, true}, {kMain, false}, {kSsDown, false}, {kSsUp, true}};
    for (const Case& c : cases) {
        rs_.supersample = 2;
        replaced_ = true;  // composites over the kept input
        mapped_ = true;    // warps the glass layer
        g.fail[c.stage] = true;
        GpuRoadOutcome out = Frame();
        EXPECT_EQ(out.rendered, c.rendered) << "stage " << c.stage;
        EXPECT_EQ(out.glass, reinterpret_cast<uint64_t>(glass_.data)) << "stage " << c.stage;
        EXPECT_EQ(out.output, reinterpret_cast<uint64_t>(output_.data)) << "stage " << c.stage;
        if (c.stage == kWarp || c.stage == kComposite) {
            EXPECT_TRUE(Called(c.stage == kWarp ? "warp" : "composite"));
        }
        if (c.stage == kSsUp) {
            EXPECT_FLOAT_EQ(g.lastArgs.superInv, 1.0f);
        }
        if (c.stage == kMain) {
            EXPECT_FALSE(Called("down"));
        }
        g.fail[c.stage] = false;
        out = Frame();
        EXPECT_TRUE(out.rendered) << "after stage " << c.stage;
    }
}

TEST_F(GpuRoadTest, WithoutADeviceStateNothingRunsAndNothingIsRecorded) {
    input_.gpu_data = nullptr;
    const GpuRoadOutcome out = Frame();
    EXPECT_FALSE(out.rendered);
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(out.glass, 0u);
}

// With neither the device analysis nor the device transform, the field stage
// builds on the processor and the kernel gets the field from the host; the
// host planes stay with the device state while the field lives there.
TEST_F(GpuRoadTest, WithoutDeviceFieldStagesTheFieldComesFromTheProcessor) {
    rs_.marble = 1;
    const GpuRoadOutcome out = Frame();
    EXPECT_TRUE(out.rendered);
    EXPECT_EQ(g.lastArgs.fieldOnGpu, 0);
    ASSERT_NE(g.lastArgs.hostField, nullptr);
    EXPECT_EQ(g.lastArgs.hostField, state_->renderCache.renderHostPlanes[2]);
    EXPECT_EQ(g.lastArgs.fieldW, 24);
    // The glass is opaque to its borders: all four sides are cut.
    EXPECT_EQ(g.lastArgs.mask & 0xF, 15);
    EXPECT_GT(g.lastArgs.inflate, 0.0f);
}

// A bump layer whose mapping is a plain offset is read as it is, at its own
// size and offsets; a scaled one is baked into the glass grid with an
// 8-pixel margin.
// A Solid glass at high quality lays its frames out again and maps the
// background layer through its transform; an environment world sampled in
// the background's place is left as it is.
TEST_F(GpuRoadTest, OnlyTheBackgroundLayerItselfIsMappedAgain) {
    PF_EffectWorld background = DeviceWorld(24, 16, 0.5f), environment = DeviceWorld(24, 16, 0.25f);
    background.origin_x = 5;
    rs_.distortMode = 0;
    in_.quality = PF_Quality_HI;
    for (const bool envSampled : {false, true}) {
        adjust_ = [&](GpuRoadFrame* f) {
            f->bgWorld = &background, f->envWorld = &environment;
            f->hasBG = f->smartBg = f->hasEnv = f->smartEnv = f->hasRefractBg = true;
            f->bgMappingNonTrivial = true;
            f->sampleFrom = envSampled ? &environment : &background;
        };
        rs_.bgOffsetX = 123;  // what a new layout of the frames replaces
        ASSERT_TRUE(Frame().rendered);
        if (envSampled)
            EXPECT_EQ(rs_.bgOffsetX, 123);
        else
            EXPECT_EQ(rs_.bgOffsetX, -5) << "laid out against the background layer's origin";
    }
}

TEST_F(GpuRoadTest, ABumpLayerIsBakedOnlyWhenItsMappingIsMoreThanAnOffset) {
    PF_EffectWorld bump = DeviceWorld(64, 64, 0.5f);
    bumpWorld_ = &bump;
    rs_.bumpMode = 2;
    rs_.bumpWorld = &bump;
    rs_.bumpOffsetX = 3, rs_.bumpOffsetY = 5;
    Frame();
    EXPECT_FALSE(Called("bumpwarp"));
    EXPECT_EQ(g.lastArgs.bump, reinterpret_cast<uint64_t>(bump.data));
    EXPECT_EQ(g.lastArgs.bumpW, 64);
    EXPECT_EQ(g.lastArgs.bumpPitch, 64);
    EXPECT_FLOAT_EQ(g.lastArgs.bumpOffsetX, 3.0f);
    EXPECT_FLOAT_EQ(g.lastArgs.bumpOffsetY, 5.0f);
    EXPECT_EQ(g.lastArgs.hasBump, 1);

    bumpLayer_->transform.scale.SetConstant(50, 50);
    Frame();
    EXPECT_TRUE(Called("bumpwarp"));
    EXPECT_EQ(g.lastArgs.bump, state_->shapeWarpBuffer);
    EXPECT_EQ(g.lastArgs.bumpW, 24 + 16);
    EXPECT_EQ(g.lastArgs.bumpH, 16 + 16);
    EXPECT_EQ(g.lastArgs.bumpPitch, 24 + 16);
    EXPECT_FLOAT_EQ(g.lastArgs.bumpOffsetX, 8.0f);
    EXPECT_FLOAT_EQ(g.lastArgs.bumpOffsetY, 8.0f);
    EXPECT_EQ(g.lastArgs.hasBump, 1);

    // A bake that fails leaves the layer as it is.
    g.fail[kBumpWarp] = true;
    Frame();
    EXPECT_EQ(g.lastArgs.bump, reinterpret_cast<uint64_t>(bump.data));
    EXPECT_EQ(g.lastArgs.bumpW, 64);
}

namespace {

// The road on the Direct3D 12 emulation: the host's worlds are buffers of its
// own Direct3D 12 device, the frame works on heap copies of them and the
// finish exports the heap output into the host's output buffer.
class GpuRoadDxTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformReset();
        ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
        ASSERT_TRUE(MakeHostD3D12Device(&device_, &queue_));
        copier_.device = device_, copier_.queue = queue_;
        saved_ = g_gpuStageOps;
        g_gpuStageOps = GpuStageOps{};
        g_gpuStageOps.mainRender = Main;
        g = Stages{};
        vhost::Comp* comp = host_.project.AddComp("Comp 1", 64, 64);
        instance_ = host_.AddInstance(0, host_.project.AddLayer(comp, "Glass", AEGP_LayerFlag_VIDEO_ACTIVE));
        in_ = host_.MakeInData(instance_);
        handle_ = host_.NewHandle(sizeof(GpuDeviceState));
        state_ = static_cast<GpuDeviceState*>(*handle_);
        std::memset(state_, 0, sizeof *state_);
        input_.gpu_data = handle_;
        input_.what_gpu = PF_GPU_Framework_DIRECTX;
        input_.device_index = host_.AddGpuDevice(PF_GPU_Framework_DIRECTX, device_, queue_);
        extra_.input = &input_;
        // The glass sits 8 columns left of the output: its right half lies on it.
        glass_ = HostWorld(16, 16, 1.0f);
        output_ = HostWorld(32, 16, 0.3f);
        rs_ = RenderSettings{};
        rs_.glassWidth = 16, rs_.glassHeight = 16, rs_.glassOffsetX = -8;
        rs_.outputWidth = 32, rs_.outputHeight = 16;
        rs_.qualityFactor = 1, rs_.pxs = 1, rs_.supersample = 1, rs_.marble = 0;
        size_t total = 0;
        ASSERT_EQ(DxMemGetInfo(&heapFree_, &total), 0);
    }
    void TearDown() override {
        // As device setdown does: a stage may have listed the state.
        UnregisterGpuDeviceState(state_);
        FreeGpuDeviceBuffers(state_, BufferRelease::kFree);
        size_t free = 0, total = 0;
        EXPECT_EQ(DxMemGetInfo(&free, &total), 0);
        EXPECT_EQ(free, heapFree_) << "the frames left heap memory behind";
        host_.DisposeHandle(handle_);
        for (void* b : buffers_) ReleaseHostD3D12Object(b);
        ReleaseHostD3D12Copier(&copier_);
        ReleaseHostD3D12Object(queue_);
        ReleaseHostD3D12Object(device_);
        g_gpuStageOps = saved_;
        BindCudaDriver();  // the emulation gives its heap back
    }
    PF_EffectWorld HostWorld(int32_t w, int32_t h, float value) {
        const size_t bytes = size_t(w) * size_t(h) * 16u;
        void* buffer = MakeHostD3D12Buffer(device_, bytes);
        EXPECT_NE(buffer, nullptr);
        std::vector<float> px(bytes / 4, value);
        EXPECT_TRUE(HostD3D12Upload(&copier_, buffer, px.data(), bytes));
        buffers_.push_back(buffer);
        PF_EffectWorld world{};
        world.width = w, world.height = h, world.rowbytes = w * 16;
        world.data = buffer;
        return world;
    }
    std::vector<float> Output() {
        std::vector<float> px(size_t(output_.width) * size_t(output_.height) * 4);
        EXPECT_TRUE(HostD3D12Download(&copier_, px.data(), output_.data, px.size() * 4));
        return px;
    }
    // What the smart render does with a GPU frame: the road, the failure
    // path when it did not render, then the finish.
    GpuRoadOutcome Frame() {
        GpuRoadFrame f{};
        f.in_data = &in_;
        f.extra = &extra_;
        f.rs = &rs_;
        f.glass = &glass_;
        f.output = &output_;
        GpuRoadOutcome out{};
        RunGpuRoad(f, &out);
        if (!out.rendered)
            RunGpuFailurePath(nullptr, PF_GPU_Framework_DIRECTX, GpuPassthrough{out.glass, out.glassPitch, out.output},
                              &glass_, &output_, rs_.glassOffsetX, rs_.glassOffsetY);
        FinishGpuRoad(&out);
        return out;
    }

    vhost::Host host_;
    void* device_ = nullptr;
    void* queue_ = nullptr;
    HostD3D12Copier copier_{};
    std::vector<void*> buffers_;
    vhost::EffectInstance* instance_ = nullptr;
    PF_InData in_{};
    PF_SmartRenderInput input_{};
    PF_SmartRenderExtra extra_{};
    PF_Handle handle_ = nullptr;
    GpuDeviceState* state_ = nullptr;
    PF_EffectWorld glass_{}, output_{};
    RenderSettings rs_{};
    GpuStageOps saved_{};
    size_t heapFree_ = 0;
};

}  // namespace

// A rendered frame reaches the host's output through the export; a failed
// one exports the zero-filled heap output with the glass passed through, so
// outside the glass the output is transparent, whatever the host's buffer
// held. Every heap copy of the frame goes back at its end.
TEST_F(GpuRoadDxTest, TheHeapOutputIsExportedAndAFailedFrameIsTransparentOutsideTheGlass) {
    size_t afterFirst = 0;
    for (int frame = 0; frame < 2; ++frame) {
        const GpuRoadOutcome out = Frame();
        ASSERT_TRUE(out.rendered);
        EXPECT_EQ(out.dxImportCount, 0);
        for (float v : Output()) ASSERT_EQ(v, Painted());
        size_t free = 0, total = 0;
        ASSERT_EQ(DxMemGetInfo(&free, &total), 0);
        if (frame == 0) afterFirst = free;
        EXPECT_EQ(free, afterFirst) << "a frame kept more than the device state's own buffers";
    }

    g.fail[kMain] = true;
    const GpuRoadOutcome out = Frame();
    EXPECT_FALSE(out.rendered);
    const std::vector<float> px = Output();
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(px[(size_t(y) * 32 + size_t(x)) * 4 + size_t(c)], x < 8 ? 1.0f : 0.0f)
                    << x << "," << y;
}

// Anti-Aliasing 4x on the device's own supersampling stages: with memory for
// 2x only the frame renders at 2x, with less at 1x, and the resolved output
// keeps its size.
TEST_F(GpuRoadTest, AntiAliasingFallsBackToWhatTheDeviceMemoryHolds) {
    g_gpuStageOps.superSampleUp = saved_.superSampleUp;
    g_gpuStageOps.superSampleDown = saved_.superSampleDown;
    rs_.supersample = 4;
    struct Case {
        uint64_t freeBytes;
        int32_t n;
    } cases[] = {{UINT64_MAX, 4}, {200000, 2}, {20000, 1}};
    for (const Case& c : cases) {
        CudaStandInSetFreeMemory(c.freeBytes);
        const GpuRoadOutcome out = Frame();
        CudaStandInSetFreeMemory(UINT64_MAX);
        EXPECT_TRUE(out.rendered) << c.freeBytes;
        EXPECT_FLOAT_EQ(g.lastArgs.superInv, 1.0f / float(c.n)) << c.freeBytes;
        EXPECT_EQ(g.lastArgs.outW, 24 * c.n) << c.freeBytes;
        EXPECT_EQ(output_.width, 24);
        EXPECT_NEAR(OutputFloat(), Painted(), 1e-6f) << c.freeBytes;
        DeviceZero(reinterpret_cast<uint64_t>(output_.data), 16);
        FreeSuperSampleBuffers(state_);
    }
}

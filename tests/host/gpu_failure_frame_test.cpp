// GPU frames that cannot render, through the host on the CUDA driver stand-in:
// the message the user sees once per distinct failure, and the glass passed
// through into the output where the two overlap.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "host/host_smart_render.h"
#include "plugin_fixture.h"

namespace {

constexpr int kW = 40, kH = 30;

class GpuFailureFrameTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (!VOREL_PTX_BUILT) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
        host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
        standin = dlopen(VOREL_CUDA_DRIVER_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(standin, nullptr);
        failEntry = reinterpret_cast<void (*)(const char*, int)>(dlsym(standin, "CudaStandInFailEntry"));
        ASSERT_NE(failEntry, nullptr);
        // A picture whose every pixel tells where it came from.
        std::vector<PF_Pixel8> px(kW * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                px[static_cast<size_t>(y * kW + x)] =
                    PF_Pixel8{255, static_cast<uint8_t>(6 * x), static_cast<uint8_t>(8 * y), 100};
        const std::string path = host.TempFolder() + "/picture.png";
        ASSERT_TRUE(vhost::WritePngArgb8(path, kW, kH, px));
        vhost::Layer* layer = host.project.AddLayer(comp, "Picture", AEGP_LayerFlag_VIDEO_ACTIVE,
                                                    host.project.AddFootage("Picture", path, kW, kH));
        ASSERT_EQ(host.Send(main, PF_Cmd_PARAMS_SETUP).err, 0);
        std::string error;
        ASSERT_TRUE(host.SetUpGpuDevice(main, PF_GPU_Framework_CUDA, &error)) << error;
        inst = host.AddInstance(main, layer);
        host.Send(main, PF_Cmd_SEQUENCE_SETUP, inst);
    }
    void TearDown() override {
        if (inst != nullptr) host.Send(main, PF_Cmd_SEQUENCE_SETDOWN, inst);
        if (failEntry != nullptr) failEntry("cuModuleLoadDataEx", 0);
        PluginTest::TearDown();
        if (standin != nullptr) dlclose(standin);
    }
    vhost::SmartFrameResult Frame(PF_Rect rect = {0, 0, kW, kH}) {
        vhost::SmartFrameRequest req;
        req.rect = rect;
        req.whatGpu = PF_GPU_Framework_CUDA;
        req.bitdepth = 32;
        vhost::SmartFrameResult r = vhost::RunSmartFrame(host, main, inst, req);
        EXPECT_EQ(r.renderErr, 0);
        EXPECT_TRUE(r.gpuFrame);
        EXPECT_EQ(r.openAfterRender, 0);
        EXPECT_EQ(r.layersHeldAfterRender, 0);
        return r;
    }
    // The driver rejects the kernel module with this code (0: accepts it).
    void RejectModule(int code) { failEntry("cuModuleLoadDataEx", code); }

    void* standin = nullptr;
    void (*failEntry)(const char*, int) = nullptr;
    vhost::EffectInstance* inst = nullptr;
};

std::string CudaMessage(int stage, int error, const char* hint) {
    return "Vorel: CUDA kernel unavailable (stage " + std::to_string(stage) + ", CUDA error " +
           std::to_string(error) + "). " + hint;
}

// A driver that rejects the module tells the user why: the PTX-too-new hint
// for 222, the generic one for 220. The same failure frame after frame is
// shown once; two failures taking turns are shown every frame.
TEST_F(GpuFailureFrameTest, EachDistinctFailureIsShownOnceAndTurnsAreShownEachTime) {
    const std::string ptx = CudaMessage(2, 222, "The NVIDIA driver rejected the kernel (PTX too new). Please update "
                                                "the driver.");
    const std::string generic = CudaMessage(2, 220, "Try toggling GPU acceleration, or set Mercury Software Only.");
    const struct {
        int code;
        const std::string* shown;  // null: nothing shown
    } steps[] = {{222, &ptx}, {222, nullptr}, {222, nullptr}, {220, &generic},
                 {222, &ptx}, {220, &generic}, {220, nullptr}};
    for (const auto& step : steps) {
        RejectModule(step.code);
        const vhost::SmartFrameResult r = Frame();
        EXPECT_EQ((r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, step.shown != nullptr) << step.code;
        EXPECT_EQ(std::string(r.out.return_msg), step.shown != nullptr ? *step.shown : "") << step.code;
    }
}

// The failed frame's output, padded around the layer, holds the glass at its
// place (an offset copy into the padded rows) and nothing around it. Where
// glass and output only partly overlap is worked out by PassthroughOverlap,
// tested against brute force with the render tests.
TEST_F(GpuFailureFrameTest, AFailedFramePassesTheGlassThroughWhereItLiesOnTheOutput) {
    RejectModule(222);
    {
        const vhost::SmartFrameResult r = Frame();
        ASSERT_EQ(r.outputFormat, PF_PixelFormat_GPU_BGRA128);
        const vhost::LayerCheckoutRecord* input = nullptr;
        for (const auto& c : r.preCheckouts)
            if (c.index == 0) input = &c;
        ASSERT_NE(input, nullptr);
        const PF_Rect& g = input->result.result_rect;  // the glass, in layer pixels
        const PF_Rect& o = r.outputRect;
        const int ow = o.right - o.left, oh = o.bottom - o.top;
        ASSERT_EQ(r.outputBytes.size(), static_cast<size_t>(ow) * static_cast<size_t>(oh) * 16);
        int glassPixels = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                float bgra[4];
                std::memcpy(bgra, r.outputBytes.data() + 16 * (static_cast<size_t>(y) * ow + x), 16);
                const int lx = x + o.left, ly = y + o.top;  // the same place in layer pixels
                const bool onGlass = lx >= g.left && lx < g.right && ly >= g.top && ly < g.bottom;
                const float want[4] = {onGlass ? 100 / 255.0f : 0.0f, onGlass ? 8 * ly / 255.0f : 0.0f,
                                       onGlass ? 6 * lx / 255.0f : 0.0f, onGlass ? 1.0f : 0.0f};
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(bgra[k], want[k], 1e-6) << "at " << x << "," << y << " channel " << k;
                glassPixels += onGlass;
            }
        EXPECT_EQ(glassPixels, kW * kH);
        EXPECT_TRUE(o.left < g.left && o.top < g.top && o.right > g.right && o.bottom > g.bottom)
            << "the output is padded around the glass";
    }
}

}  // namespace

namespace {

// A DirectX frame while the table holds the CUDA driver never reaches the
// GPU road: the user is told the frame has no GPU path, and nothing is copied.
TEST_F(GpuFailureFrameTest, ADirectXFrameWhileTheEmulationIsNotActiveOnlyShowsTheMessage) {
    vhost::SmartFrameRequest req;
    req.rect = {0, 0, kW, kH};
    req.whatGpu = PF_GPU_Framework_DIRECTX;
    req.forceGpu = true;
    req.bitdepth = 32;
    const vhost::SmartFrameResult r = vhost::RunSmartFrame(host, main, inst, req);
    EXPECT_EQ(r.renderErr, 0);
    ASSERT_TRUE(r.gpuFrame);
    EXPECT_EQ(r.openAfterRender, 0);
    EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_EQ(std::string(r.out.return_msg),
              "Vorel: this frame rendered on the CPU (no supported GPU path for the current Mercury setting).");
    for (uint8_t b : r.outputBytes) ASSERT_EQ(b, 0) << "the passthrough ran without the road's pointers";
}

}  // namespace

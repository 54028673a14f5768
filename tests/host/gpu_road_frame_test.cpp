// Whole GPU frames through the host against the processor: the same glass
// rendered as a 32-bit processor frame and as a GPU frame on each back end
// (the CUDA driver stand-in and the Direct3D 12 emulation), for every
// distortion mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "host/host_smart_render.h"
#include "plugin_fixture.h"
#include "shell/param_index.h"

namespace {

constexpr int32_t kSize = 32;  // the glass footage, a disc of radius 10 in its middle

class GpuRoadFrameTest : public PluginTest, public ::testing::WithParamInterface<PF_GPU_Framework> {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (!VOREL_PTX_BUILT) GTEST_SKIP() << "built without nvcc: the GPU kernels are not carried";
        host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
        host.Send(main, PF_Cmd_GLOBAL_SETUP);
        ASSERT_EQ(host.Send(main, PF_Cmd_PARAMS_SETUP).err, PF_Err_NONE);
        std::vector<PF_Pixel8> disc(static_cast<size_t>(kSize) * kSize);
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x) {
                const double d = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
                const double cover = std::clamp(10.5 - d, 0.0, 1.0);
                disc[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] = PF_Pixel8{
                    static_cast<uint8_t>(std::lround(cover * 255)), static_cast<uint8_t>(8 * x), 200,
                    static_cast<uint8_t>(8 * y)};
            }
        const std::string path = host.TempFolder() + "/disc.png";
        ASSERT_TRUE(vhost::WritePngArgb8(path, kSize, kSize, disc));
        vhost::Layer* layer = host.project.AddLayer(comp, "Glass", AEGP_LayerFlag_VIDEO_ACTIVE,
                                                    host.project.AddFootage("disc.png", path, kSize, kSize));
        inst = host.AddInstance(main, layer);
        host.Send(main, PF_Cmd_SEQUENCE_SETUP, inst);
    }
    void TearDown() override {
        if (inst != nullptr) host.Send(main, PF_Cmd_SEQUENCE_SETDOWN, inst);
        PluginTest::TearDown();
    }
    // The frame's pixels as A, R, G, B floats, row after row.
    std::vector<float> Frame(PF_GPU_Framework framework, vhost::SmartFrameResult* out) {
        vhost::SmartFrameRequest req;
        req.rect = {0, 0, kSize, kSize};
        req.whatGpu = framework;
        req.bitdepth = 32;
        *out = vhost::RunSmartFrame(host, main, inst, req);
        EXPECT_EQ(out->renderErr, 0);
        EXPECT_EQ(out->openAfterRender, 0);
        EXPECT_EQ(out->layersHeldAfterRender, 0);
        std::vector<float> px(out->outputBytes.size() / 4);
        std::memcpy(px.data(), out->outputBytes.data(), px.size() * 4);
        if (out->outputFormat == PF_PixelFormat_GPU_BGRA128)
            for (size_t i = 0; i + 3 < px.size(); i += 4) {
                std::swap(px[i], px[i + 3]);      // B..A -> A..B
                std::swap(px[i + 1], px[i + 2]);  // G, R -> R, G
            }
        return px;
    }

    vhost::EffectInstance* inst = nullptr;
};

// The local-lens modes (Solid, Chaos, Crystal, Real Glass) read the lens
// ellipse and the field's largest distance, which the kernel rebuilds from
// the shape's centre and half sizes and from the dome inflate.
TEST_P(GpuRoadFrameTest, EveryDistortionModeMatchesTheProcessor) {
    std::string error;
    ASSERT_TRUE(host.SetUpGpuDevice(main, GetParam(), &error)) << error;
    for (A_long mode = 1; mode <= 5; ++mode) {
        inst->params[ParamDistortionMode].u.pd.value = mode;
        vhost::SmartFrameResult cpu, gpu;
        const std::vector<float> want = Frame(PF_GPU_Framework_NONE, &cpu);
        const std::vector<float> got = Frame(GetParam(), &gpu);
        ASSERT_TRUE(gpu.gpuFrame) << mode;
        ASSERT_EQ(gpu.out.return_msg[0], '\0') << mode << ": " << gpu.out.return_msg;
        ASSERT_EQ(std::memcmp(&cpu.outputRect, &gpu.outputRect, sizeof cpu.outputRect), 0) << mode;
        ASSERT_EQ(want.size(), got.size()) << mode;
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (std::fabs(double(want[i]) - got[i]) > worst) worst = std::fabs(double(want[i]) - got[i]), at = i;
        RecordProperty("mode" + std::to_string(mode), std::to_string(worst));
        EXPECT_LE(worst, 2e-3) << "mode " << mode << " worst at pixel " << at / 4 << " channel " << at % 4
                               << ": " << want[at] << " vs " << got[at];
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, GpuRoadFrameTest,
                         ::testing::Values(PF_GPU_Framework_CUDA, PF_GPU_Framework_DIRECTX),
                         [](const ::testing::TestParamInfo<PF_GPU_Framework>& p) {
                             return p.param == PF_GPU_Framework_CUDA ? std::string("Cuda") : std::string("DirectX");
                         });

}  // namespace

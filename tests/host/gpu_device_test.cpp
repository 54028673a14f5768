// GPU device setup and setdown through the host: the CUDA driver stand-in,
// the Direct3D 12 emulation on its processor device, and frameworks without one.
#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "gpu/device_state.h"
#include "platform/d3d12_control.h"
#include "plugin_fixture.h"

namespace {

// The application sets the effect up before its devices; the host sets it
// down again before it unloads the library.
class GpuDeviceTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        ASSERT_EQ(host.Send(main, PF_Cmd_GLOBAL_SETUP).err, 0);
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SetupCall {
    PF_GPUDeviceSetupInput input{};
    PF_GPUDeviceSetupOutput output{};
    PF_GPUDeviceSetupExtra extra{&input, &output};
};


TEST_F(GpuDeviceTest, FrameworksWithoutABackEndGetNoStateOrGpuFlag) {
    host.MapCudaDriver(nullptr);  // no driver, whatever this machine has
    const PF_GPU_Framework frameworks[] = {PF_GPU_Framework_CUDA, PF_GPU_Framework_OPENCL,
                                           PF_GPU_Framework_METAL};
    for (PF_GPU_Framework fw : frameworks) {
        SetupCall call;
        call.input.what_gpu = fw;
        call.input.device_index = host.AddGpuDevice(fw, reinterpret_cast<void*>(0x1000),
                                                    reinterpret_cast<void*>(0x2000));
        const size_t handles = host.LiveHandles();
        const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
        EXPECT_EQ(r.err, 0) << fw;
        EXPECT_EQ(call.output.gpu_data, nullptr) << fw;
        EXPECT_EQ(r.out.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0) << fw;
        EXPECT_EQ(host.LiveHandles(), handles) << fw;
    }
    EXPECT_EQ(host.SuitesHeld(), 0);
    const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    EXPECT_NE(log.find("AE: GPU GPUDeviceSetup what_gpu a=3 b=1"), std::string::npos) << log;
}

// DirectX frames run on the host's own Direct3D 12 device, which the
// emulation adopts; its adapter is named by the device's LUID.
TEST_F(GpuDeviceTest, DirectXAdoptsTheHostDeviceAndGetsAState) {
    SetupCall call;
    call.input.what_gpu = PF_GPU_Framework_DIRECTX;
    ASSERT_TRUE(host.AddDirectXDevice(&call.input.device_index));
    const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
    EXPECT_EQ(r.err, 0);
    EXPECT_NE(call.output.gpu_data, nullptr);
    EXPECT_NE(r.out.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);
    EXPECT_EQ(host.SuitesHeld(), 0);
    const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    EXPECT_NE(log.find("AE: GPU DX setup ok a=1 b=0"), std::string::npos) << log;
    EXPECT_NE(log.find("init ok adapter=Processor Direct3D 12 device heap=256MB"), std::string::npos) << log;
    PF_GPUDeviceSetdownInput input{call.output.gpu_data, PF_GPU_Framework_DIRECTX, call.input.device_index};
    PF_GPUDeviceSetdownExtra extra{&input};
    EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra).err, 0);
}

// A device that fails while the emulation sets it up leaves the effect
// without GPU support, and both logs tell the stage, HRESULT and text.
TEST_F(GpuDeviceTest, DirectXSetupFailureIsLoggedWithItsStage) {
    const struct {
        D3D12Call call;
        int skip;
        const char* line;  // after "stage="
    } cases[] = {
        {D3D12Call::kCreateCommandAllocator, 0, "1 hr=0x8007000E alloc"},
        {D3D12Call::kCreateCommandList, 0, "1 hr=0x8007000E list"},
        {D3D12Call::kCreateFence, 0, "1 hr=0x8007000E fence"},
        {D3D12Call::kSerializeRootSignature, 0, "2 hr=0x8007000E serialize"},
        {D3D12Call::kCreateRootSignature, 0, "2 hr=0x8007000E rootsig"},
        {D3D12Call::kCreateCommittedResource, 0, "4 hr=0x8007000E ring"},
        {D3D12Call::kCreateCommittedResource, 2, "4 hr=0x8007000E heap"},
    };
    A_u_long device = 0;
    ASSERT_TRUE(host.AddDirectXDevice(&device));
    for (const auto& c : cases) {
        D3D12InjectFailure(c.call, static_cast<HRESULT>(0x8007000E), c.skip);
        SetupCall call;
        call.input.what_gpu = PF_GPU_Framework_DIRECTX;
        call.input.device_index = device;
        const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
        EXPECT_EQ(r.err, 0) << c.line;
        EXPECT_EQ(call.output.gpu_data, nullptr) << c.line;
        EXPECT_EQ(r.out.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0) << c.line;
        const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
        EXPECT_NE(log.find(std::string(" ERR stage=") + c.line + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("AE: DX setup failed stage=") + c.line + "\n"), std::string::npos) << log;
    }
    const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    EXPECT_NE(log.find("AE: GPU DX setup failed a=0 b=0"), std::string::npos) << log;
    D3D12Reset();
}

// The stand-in as the plug-in loaded it: the same library, so the same counts.
struct StandIn {
    void* lib = dlopen(VOREL_CUDA_DRIVER_FILE, RTLD_NOW | RTLD_NOLOAD);
    template <typename F>
    F Find(const char* name) const {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
    ~StandIn() {
        if (lib != nullptr) dlclose(lib);
    }
};

TEST_F(GpuDeviceTest, CudaDeviceBindsTheDriverStandInThroughTheLoader) {
    host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
    for (int device = 0; device < 2; ++device) {
        SetupCall call;
        call.input.what_gpu = PF_GPU_Framework_CUDA;
        call.input.device_index = host.AddGpuDevice(PF_GPU_Framework_CUDA, nullptr, nullptr);
        const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
        EXPECT_EQ(r.err, 0);
        if (!VOREL_PTX_BUILT) {
            // Built without nvcc: the road is declined and the log says why.
            EXPECT_EQ(call.output.gpu_data, nullptr);
            const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
            EXPECT_NE(log.find("CUDA road declined: this build has no PTX module"), std::string::npos) << log;
            continue;
        }
        ASSERT_NE(call.output.gpu_data, nullptr) << device;
        EXPECT_NE(r.out.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);
        PF_Handle handle = static_cast<PF_Handle>(call.output.gpu_data);
        EXPECT_EQ(host.HandleSize(handle), 2128u);
        auto* state = static_cast<GpuDeviceState*>(*handle);
        EXPECT_EQ(state->module, 0u);
        EXPECT_EQ(state->alphaThreshold, 0.0f) << "zero-filled";
        // A frame's buffers, made on the bound driver, go back to it at setdown.
        StandIn standin;
        ASSERT_NE(standin.lib, nullptr);
        auto alloc = standin.Find<int (*)(uint64_t*, size_t)>("cuMemAlloc_v2");
        auto live = standin.Find<size_t (*)()>("CudaStandInLiveAllocations");
        ASSERT_TRUE(alloc != nullptr && live != nullptr);
        const size_t before = live();
        ASSERT_EQ(alloc(&state->fieldBuffer, 256), 0);
        ASSERT_EQ(alloc(&state->uploadSlots[2], 64), 0);
        state->backendGeneration = 1;
        PF_GPUDeviceSetdownInput input{call.output.gpu_data, PF_GPU_Framework_CUDA, call.input.device_index};
        PF_GPUDeviceSetdownExtra setdown{&input};
        EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &setdown).err, 0);
        EXPECT_EQ(live(), before);
    }
}

TEST_F(GpuDeviceTest, MissingSuiteFailsWithThirteenAndAMessage) {
    for (const char* suite : {"PF Handle Suite", "PF GPU Device Suite"}) {
        host.RestoreSuites();
        host.Withhold(suite, suite[3] == 'H' ? 2 : 1);
        SetupCall call;
        call.input.what_gpu = PF_GPU_Framework_CUDA;
        const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
        EXPECT_EQ(r.err, 13) << suite;
        EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
        EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
        EXPECT_EQ(host.SuitesHeld(), 0) << suite;
    }
}

TEST_F(GpuDeviceTest, SetdownWithoutDeviceDataOnlyLogs) {
    PF_GPUDeviceSetdownInput input{nullptr, PF_GPU_Framework_CUDA, 0};
    PF_GPUDeviceSetdownExtra extra{&input};
    const size_t handles = host.LiveHandles();
    EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra).err, 0);
    EXPECT_EQ(host.LiveHandles(), handles);
    const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    EXPECT_NE(log.find("GPU GPUDeviceSetdown what_gpu a=3 b=0"), std::string::npos) << log;
}

TEST_F(GpuDeviceTest, SetdownDisposesTheDeviceStateHandle) {
    PF_Handle state = host.NewHandle(64);
    PF_GPUDeviceSetdownInput input{state, PF_GPU_Framework_DIRECTX, 0};
    PF_GPUDeviceSetdownExtra extra{&input};
    const size_t handles = host.LiveHandles();
    EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra).err, 0);
    EXPECT_EQ(host.LiveHandles(), handles - 1);
}

}  // namespace

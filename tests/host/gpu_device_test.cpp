// GPU device setup and setdown through the host: the CUDA driver stand-in,
// the Direct3D 12 emulation on its processor device, and frameworks without one.
#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "gpu/device_state.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "host/host_gpu.h"
#include "host/host_smart_render.h"
#include "platform/d3d12_control.h"
#include "platform/pf_suites.h"
#include "plugin_fixture.h"

namespace {

// The application sets the effect up before its devices; the host sets it
// down again before it unloads the library.
class GpuDeviceTest : public PluginTest {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so no test runs against an
    // effect whose global setup failed.
    void SetUp() override {
        PluginTest::SetUp();
        ASSERT_EQ(host.Send(main, PF_Cmd_GLOBAL_SETUP).err, 0);
    }
};

// A file that cannot be opened gives an empty string, so a missing log fails the text search of
// the caller instead of ending the test early.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The extra block points at the two members beside it. A copy would still point into the original,
// so each command builds its own object in place, which also starts it with a null gpu_data.
struct SetupCall {
    PF_GPUDeviceSetupInput input{};
    PF_GPUDeviceSetupOutput output{};
    PF_GPUDeviceSetupExtra extra{&input, &output};
};


// Declining a framework is not an error: the command answers 0, and the refusal shows only in the
// null gpu_data, the absent render flag and the unchanged handle count.
TEST_F(GpuDeviceTest, FrameworksWithoutABackEndGetNoStateOrGpuFlag) {
    host.MapCudaDriver(nullptr);  // no driver, whatever this machine has
    const PF_GPU_Framework frameworks[] = {PF_GPU_Framework_CUDA, PF_GPU_Framework_OPENCL,
                                           PF_GPU_Framework_METAL};
    for (PF_GPU_Framework fw : frameworks) {
        SetupCall call;
        call.input.what_gpu = fw;
        call.input.device_index = host.AddGpuDevice(fw, reinterpret_cast<void*>(0x1000),
                                                    reinterpret_cast<void*>(0x2000));
        // Counted after the device is added, so that only handles made by the command itself can
        // change the number.
        const size_t handles = host.LiveHandles();
        const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
        EXPECT_EQ(r.err, 0) << fw;
        EXPECT_EQ(call.output.gpu_data, nullptr) << fw;
        EXPECT_EQ(r.out.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0) << fw;
        EXPECT_EQ(host.LiveHandles(), handles) << fw;
    }
    EXPECT_EQ(host.SuitesHeld(), 0);
    const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    // The log gathers lines from all three rounds. The one looked for belongs to the CUDA round,
    // whose framework value is 3.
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
    // Setdown gets back the gpu_data that setup returned, with the same framework and device
    // index, so the state made above does not outlive the test.
    PF_GPUDeviceSetdownInput input{call.output.gpu_data, PF_GPU_Framework_DIRECTX, call.input.device_index};
    PF_GPUDeviceSetdownExtra extra{&input};
    EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra).err, 0);
}

// A device that fails while the emulation sets it up leaves the effect
// without GPU support, and both logs tell the stage, HRESULT and text.
TEST_F(GpuDeviceTest, DirectXSetupFailureIsLoggedWithItsStage) {
    // The skip field is the number of matching calls that succeed before one fails. The two
    // resource cases share a call and a stage and differ only there: 0 fails the first resource,
    // the ring, and 2 lets two through and fails the third, the heap. The HRESULT 0x8007000E is
    // E_OUTOFMEMORY.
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
    // One device serves all the cases. Each later case must get past the stages that failed before
    // it, so a failed setup has to leave the device fit for another attempt.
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
        // The log grows from case to case, but each expected line is different, so an earlier case
        // cannot satisfy a later one. The closing newline pins the end of the text.
        EXPECT_NE(log.find(std::string(" ERR stage=") + c.line + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("AE: DX setup failed stage=") + c.line + "\n"), std::string::npos) << log;
    }
    const std::string log = ReadFile(host.AppDataFolder() + "/Vorel/Vorel_DX.txt");
    EXPECT_NE(log.find("AE: GPU DX setup failed a=0 b=0"), std::string::npos) << log;
    // Failures are injected through a free function that names no device, so the emulation is
    // reset here to keep an injected failure from reaching later tests.
    D3D12Reset();
}

// The stand-in as the plug-in loads it: the same library, so the same counts.
struct StandIn {
    // Kept loaded: its state lives as long as the process, as the driver's does.
    void* lib = dlopen(VOREL_CUDA_DRIVER_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // Nothing checks that F fits the symbol, so the signature must be written exactly as the
    // library defines it. An unknown name gives null, which callers test before they call.
    template <typename F>
    F Find(const char* name) const {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
    // This drops only the reference taken by this object. RTLD_NODELETE keeps the library mapped,
    // so its counters carry on for the next StandIn and for the plug-in.
    ~StandIn() {
        if (lib != nullptr) dlclose(lib);
    }
};

TEST_F(GpuDeviceTest, CudaDeviceBindsTheDriverStandInThroughTheLoader) {
    host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
    // The second round sets a device up after the first was set down, so it also shows that
    // setdown leaves the driver binding usable.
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
        // A PF_Handle points to a pointer, so the state is reached through one more dereference.
        // The size check comes first because the cast below relies on it.
        EXPECT_EQ(host.HandleSize(handle), sizeof(GpuDeviceState));
        auto* state = static_cast<GpuDeviceState*>(*handle);
        EXPECT_EQ(state->module, 0u);
        // A frame's buffers, made on the bound driver, go back to it at setdown.
        StandIn standin;
        ASSERT_NE(standin.lib, nullptr);
        auto alloc = standin.Find<int (*)(uint64_t*, size_t)>("cuMemAlloc_v2");
        auto live = standin.Find<size_t (*)()>("CudaStandInLiveAllocations");
        ASSERT_TRUE(alloc != nullptr && live != nullptr);
        // The baseline is taken after setup. Ending on exactly this number therefore also shows
        // that setup left no driver allocation of its own in the state, since setdown would have
        // freed it and gone below.
        const size_t before = live();
        ASSERT_EQ(alloc(&state->fieldBuffer, 256), 0);
        // Slot 2 is filled while slots 0 and 1 are left alone, so a setdown that stopped at the
        // first unused slot would leave this buffer live.
        ASSERT_EQ(alloc(&state->uploadSlots[2], 64), 0);
        PF_GPUDeviceSetdownInput input{call.output.gpu_data, PF_GPU_Framework_CUDA, call.input.device_index};
        PF_GPUDeviceSetdownExtra setdown{&input};
        EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &setdown).err, 0);
        EXPECT_EQ(live(), before);
    }
}

TEST_F(GpuDeviceTest, MissingSuiteFailsWithThirteenAndAMessage) {
    for (const char* suite : {"PF Handle Suite", "PF GPU Device Suite"}) {
        // Suites withheld in the previous round come back first, so exactly one is missing at a
        // time.
        host.RestoreSuites();
        // The fourth character picks the version to withhold: 'H' in "PF Handle Suite" gives 2,
        // 'G' in "PF GPU Device Suite" gives 1.
        host.Withhold(suite, suite[3] == 'H' ? 2 : 1);
        SetupCall call;
        call.input.what_gpu = PF_GPU_Framework_CUDA;
        const vhost::CommandResult r = host.Send(main, PF_Cmd_GPU_DEVICE_SETUP, nullptr, &call.extra);
        EXPECT_EQ(r.err, 13) << suite;
        EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
        EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
        // Holds whichever of the two is missing, so a suite acquired before the failure must be
        // released on the way out.
        EXPECT_EQ(host.SuitesHeld(), 0) << suite;
    }
}

// With a null gpu_data there is nothing to dispose of: the command answers 0, the handle count
// stays the same and the log line is still written.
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
    // A plain 64-byte handle from the host takes the place of a real device state. It is made
    // before the count, so its disposal shows as one handle fewer.
    PF_Handle state = host.NewHandle(64);
    PF_GPUDeviceSetdownInput input{state, PF_GPU_Framework_DIRECTX, 0};
    PF_GPUDeviceSetdownExtra extra{&input};
    const size_t handles = host.LiveHandles();
    EXPECT_EQ(host.Send(main, PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, &extra).err, 0);
    EXPECT_EQ(host.LiveHandles(), handles - 1);
}

// The application's devices keep what it uploads, refuse buffers they did
// not make, and give every buffer back; on CUDA they run on the very driver
// the plug-in loads.
TEST_F(GpuDeviceTest, HostDevicesKeepWhatIsUploadedAndCountTheirBuffers) {
    StandIn standin;
    ASSERT_NE(standin.lib, nullptr);
    auto live = standin.Find<size_t (*)()>("CudaStandInLiveAllocations");
    ASSERT_NE(live, nullptr);
    for (PF_GPU_Framework fw : {PF_GPU_Framework_CUDA, PF_GPU_Framework_DIRECTX}) {
        const size_t standinBefore = live(), hostBefore = vhost::HostGpuBuffersLive();
        std::string error;
        vhost::HostGpuDevice* d = vhost::OpenHostGpuDevice(fw, VOREL_CUDA_DRIVER_FILE, &error);
        ASSERT_NE(d, nullptr) << error;
        EXPECT_EQ(vhost::GpuDeviceFramework(d), fw);
        std::vector<uint64_t> made;
        for (size_t bytes : {16u, 1000u, 4096u * 16u}) {
            std::vector<uint8_t> in(bytes), out(bytes, 0xEE);
            // The size shifts the pattern, so buffers start differently: 16 bytes begin 16, 23,
            // 30, while 1000 bytes begin 232, 239, 246, as 1000 mod 256 is 232. The 0xEE in the
            // output keeps a download that copies nothing from passing.
            for (size_t i = 0; i < bytes; ++i) in[i] = static_cast<uint8_t>(i * 7 + bytes);
            const uint64_t p = vhost::HostGpuAlloc(d, bytes);
            ASSERT_NE(p, 0u) << fw;
            made.push_back(p);
            ASSERT_TRUE(vhost::HostGpuUpload(d, p, in.data(), bytes)) << fw;
            ASSERT_TRUE(vhost::HostGpuDownload(d, out.data(), p, bytes)) << fw;
            EXPECT_EQ(out, in) << fw << " " << bytes;
        }
        EXPECT_EQ(vhost::HostGpuBuffersLive(), hostBefore + 3);
        if (fw == PF_GPU_Framework_CUDA) {
            EXPECT_EQ(live(), standinBefore + 3);
        }
        uint8_t byte = 0;
        // The first buffer is 16 bytes long, so this address is just past its end. The download
        // below tries a number that no allocation returned.
        EXPECT_FALSE(vhost::HostGpuUpload(d, made[0] + 16, &byte, 1)) << "not a buffer of the device";
        EXPECT_FALSE(vhost::HostGpuDownload(d, &byte, 12345, 1));
        vhost::HostGpuFree(d, made[1]);
        vhost::HostGpuFree(d, made[1]);  // a second free is ignored
        // Three buffers less one is two. Had the repeated free been counted, only one would be
        // left.
        EXPECT_EQ(vhost::HostGpuBuffersLive(), hostBefore + 2);
        vhost::CloseHostGpuDevice(d);  // gives back what is left
        EXPECT_EQ(vhost::HostGpuBuffersLive(), hostBefore);
        EXPECT_EQ(live(), standinBefore) << fw;
    }
}

// As the application renders on the GPU: the effect accepts the device,
// pre-render finds a GPU render possible, and smart render gets worlds on the
// device with its queue as the stream; the host uploads the layers, reads the
// output back and frees every buffer, and the effect's own device buffers go
// at device setdown.
TEST_F(GpuDeviceTest, AGpuFrameRunsOnTheDeviceTheEffectAccepted) {
    if (!VOREL_PTX_BUILT) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
    host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
    StandIn standin;
    auto live = standin.Find<size_t (*)()>("CudaStandInLiveAllocations");
    auto launchCount = standin.Find<size_t (*)()>("CudaStandInLaunchCount");
    auto launchAt = standin.Find<int (*)(size_t, CudaStandInLaunch*)>("CudaStandInLaunchAt");
    ASSERT_TRUE(live != nullptr && launchCount != nullptr && launchAt != nullptr);
    // Taken once, before either framework, and compared only after both are set down, because the
    // effect may keep device buffers between frames.
    const size_t standinBefore = live();
    ASSERT_EQ(host.Send(main, PF_Cmd_PARAMS_SETUP).err, 0);
    vhost::Layer* layer =
        host.project.AddLayer(comp, "Own", AEGP_LayerFlag_VIDEO_ACTIVE,
                              host.project.AddSolid("Red", PF_Pixel8{255, 255, 0, 0}, 40, 30));
    for (PF_GPU_Framework fw : {PF_GPU_Framework_CUDA, PF_GPU_Framework_DIRECTX}) {
        std::string error;
        ASSERT_TRUE(host.SetUpGpuDevice(main, fw, &error)) << error;
        const vhost::GpuDeviceBinding* binding = host.GpuBinding(main, fw);
        ASSERT_NE(binding, nullptr);
        EXPECT_NE(binding->gpuData, nullptr);
        const auto* suite =
            static_cast<const PF_GPUDeviceSuite1*>(host.AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1));
        ASSERT_NE(suite, nullptr);
        PF_GPUDeviceInfo info{};
        EXPECT_EQ(suite->GetDeviceInfo(nullptr, binding->device, &info), 0);
        // The device info was copied into a local struct, so the queue pointer stays at hand for
        // the stream check below after the suite is released.
        host.ReleaseSuite();
        EXPECT_EQ(info.device_framework, fw);
        EXPECT_NE(info.command_queuePV, nullptr) << "a stream or queue of the host's";

        vhost::EffectInstance* inst = host.AddInstance(main, layer);
        host.Send(main, PF_Cmd_SEQUENCE_SETUP, inst);
        // Both baselines are taken after sequence setup, so they measure the frame alone.
        const size_t hostBuffers = vhost::HostGpuBuffersLive();
        const size_t launchesBefore = launchCount();
        vhost::SmartFrameRequest req;
        // The rectangle matches the 40 by 30 solid behind the layer, and the bit depth of 32 asks
        // for float pixels.
        req.rect = {0, 0, 40, 30};
        req.whatGpu = fw;
        req.bitdepth = 32;
        const vhost::SmartFrameResult r = vhost::RunSmartFrame(host, main, inst, req);
        EXPECT_EQ(r.preErr, 0);
        EXPECT_EQ(r.renderErr, 0);
        EXPECT_NE(r.pre.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE, 0) << fw;
        EXPECT_TRUE(r.gpuFrame);
        EXPECT_EQ(r.outputFormat, PF_PixelFormat_GPU_BGRA128);
        const size_t w = static_cast<size_t>(r.outputRect.right - r.outputRect.left);
        const size_t h = static_cast<size_t>(r.outputRect.bottom - r.outputRect.top);
        // Four 32-bit floats make 16 bytes per pixel, so an output of 40 by 30 gives 1200 * 16 =
        // 19200 bytes. Any row padding left in would make it larger.
        EXPECT_EQ(r.outputBytes.size(), w * h * 16) << "rows read back without their padding";
        EXPECT_EQ(r.openAfterRender, 0);
        EXPECT_EQ(r.layersHeldAfterRender, 0);
        EXPECT_EQ(vhost::HostGpuBuffersLive(), hostBuffers) << "the frame's worlds are freed";
        if (fw == PF_GPU_Framework_CUDA) {
            // Every kernel of the frame was queued on the host's stream.
            EXPECT_GT(launchCount(), launchesBefore);
            // The launch record carries over from earlier work in the process, so the walk starts
            // at the count noted before the frame.
            for (size_t i = launchesBefore; i < launchCount(); ++i) {
                CudaStandInLaunch launch{};
                ASSERT_EQ(launchAt(i, &launch), 1);
                EXPECT_EQ(launch.stream, info.command_queuePV) << launch.kernel;
            }
        }
        // The instance goes before the device it rendered on. Device setdown then frees the
        // effect's own buffers, which the last check of the test depends on.
        host.Send(main, PF_Cmd_SEQUENCE_SETDOWN, inst);
        host.SetDownGpuDevices(main);
        EXPECT_EQ(host.GpuBinding(main, fw), nullptr);
    }
    EXPECT_EQ(live(), standinBefore) << "the effect's device buffers went at setdown";
}

TEST_F(GpuDeviceTest, ADeviceThatCannotOpenIsRefusedWithAReason) {
    // Three causes are tried in turn, each with its own message: no driver mapped, a path that
    // does not exist, and a driver that loads but fails to start.
    host.MapCudaDriver(nullptr);
    std::string error;
    EXPECT_FALSE(host.SetUpGpuDevice(main, PF_GPU_Framework_CUDA, &error));
    EXPECT_EQ(error, "no CUDA driver");
    host.MapCudaDriver("/nonexistent/libcuda.so.1");
    EXPECT_FALSE(host.SetUpGpuDevice(main, PF_GPU_Framework_CUDA, &error));
    EXPECT_EQ(error, "the CUDA driver /nonexistent/libcuda.so.1 is not found");
    StandIn standin;
    auto fail = standin.Find<void (*)(const char*, int)>("CudaStandInFailEntry");
    ASSERT_NE(fail, nullptr);
    // The plug-in and this test share one loaded library, so the failure set here reaches the
    // host's attempt too. Code 100 is CUDA's "no device" error and must reappear in the message.
    fail("cuInit", 100);
    host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
    EXPECT_FALSE(host.SetUpGpuDevice(main, PF_GPU_Framework_CUDA, &error));
    EXPECT_EQ(error, "the CUDA driver has no usable device (error 100)");
    // Zero lifts the failure again. The library stays loaded for the life of the process, so later
    // CUDA tests would otherwise meet it.
    fail("cuInit", 0);
    EXPECT_FALSE(host.SetUpGpuDevice(main, PF_GPU_Framework_METAL, &error));
    EXPECT_EQ(host.GpuBinding(main, PF_GPU_Framework_METAL), nullptr);
}

}  // namespace

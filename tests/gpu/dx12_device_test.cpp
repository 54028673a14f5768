// The emulation's device: acquiring an own device or adopting the host's,
// the error record with its log line for every stage a test can make fail,
// the fence timeout, and timestamps.
#include "dx12_fixture.h"
#include "platform/d3d12_win32.h"

namespace {

using DxDevice = DxTest;

constexpr HRESULT kInjected = static_cast<HRESULT>(0x887A0005);  // device removed

TEST_F(DxDevice, OwnDeviceComesFromTheChosenHardwareAdapter) {
    const ProcessorAdapterInfo hardware{"Card A", 11, 0, false, D3D_FEATURE_LEVEL_12_0, 0};
    const ProcessorAdapterInfo old{"Card Old", 12, 0, false, D3D_FEATURE_LEVEL_10_1, 0};
    const ProcessorAdapterInfo software{"Soft", 13, 0, true, D3D_FEATURE_LEVEL_12_1, 0};
    const struct {
        std::vector<ProcessorAdapterInfo> adapters;
        const char* choice;  // VOREL_DX_ADAPTER, null when unset
        const char* name;    // null: no device
    } cases[] = {
        {{hardware, software}, nullptr, "Card A"},
        {{software, hardware}, nullptr, "Card A"},
        {{old, hardware}, nullptr, "Card A"},
        {{hardware, software}, "0", "Card A"},
        {{hardware, software}, "1", nullptr},
        {{old, hardware}, "0", nullptr},
        {{software}, nullptr, nullptr},
        {{old}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        D3D12SetAdapters(c.adapters);
        if (c.choice != nullptr) {
            setenv("VOREL_DX_ADAPTER", c.choice, 1);
        } else {
            unsetenv("VOREL_DX_ADAPTER");
        }
        const bool made = DxAcquireDevice(nullptr, nullptr);
        EXPECT_EQ(made, c.name != nullptr) << c.adapters.front().description << " " << (c.choice ? c.choice : "");
        EXPECT_EQ(DxReady(), made);
        if (made) {
            EXPECT_STREQ(Dx().adapterName, c.name);
        } else {
            ExpectError(1, 0x80004005u, "no device");
        }
        DxShutdown();
    }
}

TEST_F(DxDevice, AdoptsTheHostDeviceAndNamesItsAdapterByLuid) {
    D3D12SetAdapters({{"Soft", 1, 0, true, D3D_FEATURE_LEVEL_12_1, 0},
                      {"Host Card", 2, 5, false, D3D_FEATURE_LEVEL_12_1, uint64_t{3} << 30}});
    IDXGIFactory4* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    IDXGIAdapter1* adapter = nullptr;
    ASSERT_EQ(factory->EnumAdapters1(1, &adapter), S_OK);
    ID3D12Device* device = nullptr;
    ASSERT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
    adapter->Release();
    factory->Release();
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = D3D12_COMMAND_LIST_TYPE_COMPUTE;
    ID3D12CommandQueue* queue = nullptr;
    ASSERT_EQ(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), S_OK);

    ASSERT_TRUE(DxAcquireDevice(device, queue));
    EXPECT_STREQ(Dx().adapterName, "Host Card");
    EXPECT_NE(Log().find("queue type=2 -> list type=2"), std::string::npos);
    size_t total = 0;
    DxMemGetInfo(nullptr, &total);
    EXPECT_EQ(total, uint64_t{3} << 30);
    // A held device answers every later acquisition but one with another device.
    EXPECT_TRUE(DxAcquireDevice(nullptr, nullptr));
    EXPECT_TRUE(DxAcquireDevice(device, queue));
    EXPECT_FALSE(DxAcquireDevice(reinterpret_cast<void*>(0x1234), queue));
    EXPECT_TRUE(DxReady());
    DxShutdown();
    queue->Release();
    device->Release();
}

// Each failure a test can cause records its stage, HRESULT and text, and
// writes the one error line of the log.
TEST_F(DxDevice, EveryStageRecordsItsFailureAndLogsIt) {
    const struct {
        D3D12Call call;
        int skip;
        bool atAcquire;  // else during a launch and its synchronisation
        int stage;
        const char* text;
        HRESULT hr = kInjected;  // the failure's own, or the one the stage records
    } cases[] = {
        {D3D12Call::kCreateFactory, 0, true, 1, "factory"},
        {D3D12Call::kCreateCommandQueue, 0, true, 1, "queue"},
        {D3D12Call::kCreateCommandAllocator, 0, true, 1, "alloc"},
        {D3D12Call::kCreateCommandList, 0, true, 1, "list"},
        {D3D12Call::kCreateFence, 0, true, 1, "fence"},
        {D3D12Call::kSerializeRootSignature, 0, true, 2, "serialize"},
        {D3D12Call::kCreateRootSignature, 0, true, 2, "rootsig"},
        {D3D12Call::kCreateCommittedResource, 0, true, 4, "ring"},
        {D3D12Call::kCreateCommittedResource, 2, true, 4, "heap"},
        {D3D12Call::kMap, 0, true, 4, "ring map"},
        {D3D12Call::kCreateComputePipelineState, 0, false, 3, "VorelProbeCUDA"},
        {D3D12Call::kCreateCommittedResource, 0, false, 4, "HtoD upload"},
        {D3D12Call::kMap, 0, false, 5, "HtoD map", E_FAIL},
        {D3D12Call::kCloseCommandList, 0, false, 6, "list close"},
        {D3D12Call::kResetCommandAllocator, 0, false, 6, "alloc reset"},
    };
    for (const auto& c : cases) {
        const std::string what = c.text;
        if (c.atAcquire) {
            D3D12InjectFailure(c.call, kInjected, c.skip);
            EXPECT_FALSE(DxAcquireDevice(nullptr, nullptr)) << what;
            EXPECT_FALSE(DxReady()) << what;
        } else {
            Acquire();
            const uint64_t base = Alloc(6 * 256);
            std::vector<uint8_t> bytes(16, 0);
            D3D12InjectFailure(c.call, kInjected, c.skip);
            uint64_t buffers[6] = {base, base + 256, base + 512, base + 768, base + 1024, base + 1280};
            int32_t word = 1;
            void* params[] = {&buffers[0], &buffers[1], &buffers[2], &buffers[3], &buffers[4], &buffers[5],
                              &word,       &word,       &word,       &buffers[3]};
            CUfunction probe = nullptr;
            DxModuleGetFunction(&probe, nullptr, "VorelProbeCUDA");
            DxMemcpyHtoD(base, bytes.data(), bytes.size());
            DxLaunchKernel(probe, 1, 1, 1, 64, 1, 1, 0, nullptr, params, nullptr);
            DxStreamSynchronize(nullptr);
            // The device recovers: the next launch and wait succeed.
            EXPECT_EQ(DxLaunchKernel(probe, 1, 1, 1, 64, 1, 1, 0, nullptr, params, nullptr), 0) << what;
            EXPECT_EQ(DxStreamSynchronize(nullptr), 0) << what;
        }
        ExpectError(c.stage, static_cast<uint32_t>(c.hr), what, what);
        DxShutdown();
    }
    // The list's recovery after a failed close executes nothing twice.
    D3D12TakeMessages();
}

TEST_F(DxDevice, ErrorTextIsCutTo127Bytes) {
    const std::string name = "Vorel" + std::string(200, 'x') + "CUDA";
    const DxKernelSource source{name.c_str(), "F", {{256, 1, 1}}};
    DxBuiltTables tables;
    BuildDxKernelTables(&source, 1, &tables);
    const DxKernelTables view = tables.tables();
    DxUseKernelTables(&view);
    Acquire();
    D3D12InjectFailure(D3D12Call::kCreateComputePipelineState, kInjected);
    CUfunction kernel = nullptr;
    ASSERT_EQ(DxModuleGetFunction(&kernel, nullptr, name.c_str()), 0);
    uint64_t field = Alloc(16);
    void* params[] = {&field};
    EXPECT_EQ(DxLaunchKernel(kernel, 1, 1, 1, 256, 1, 1, 0, nullptr, params, nullptr), 700);
    ExpectError(3, 0x887A0005u, name.substr(0, 127));
    DxShutdown();
}

TEST_F(DxDevice, AWaitThatOutlastsItsLimitFailsAtStage7AndTheQueueCarriesOn) {
    Acquire();
    const uint64_t p = Alloc(64);
    const std::vector<uint8_t> bytes(64, 9);
    D3D12HoldQueues(true);
    D3DWin32SetTimedWaitCap(20);
    ASSERT_EQ(DxMemcpyHtoD(p, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(DxStreamSynchronize(nullptr), 1);
    ExpectError(7, 0x80004005u, "fence timeout");
    EXPECT_FALSE(Dx().deferred.empty()) << "the upload buffer waits for its copy";
    D3D12HoldQueues(false);
    D3DWin32SetTimedWaitCap(0xFFFFFFFFu);
    EXPECT_EQ(Read(p, 64), bytes);
    EXPECT_TRUE(Dx().deferred.empty());
}

TEST_F(DxDevice, EventsTimeTheWorkBetweenThem) {
    Acquire();
    CUevent start = nullptr;
    CUevent end = nullptr;
    ASSERT_EQ(DxEventCreate(&start, 0), 0);
    ASSERT_EQ(DxEventCreate(&end, 0), 0);
    EXPECT_EQ(reinterpret_cast<DxEvent*>(start)->slot, 0);
    EXPECT_EQ(reinterpret_cast<DxEvent*>(end)->slot, 1);
    const uint64_t p = Alloc(1 << 20);
    ASSERT_EQ(DxEventRecord(start, nullptr), 0);
    ASSERT_EQ(DxMemsetD8(p, 3, 1 << 20), 0);
    ASSERT_EQ(DxEventRecord(end, nullptr), 0);
    float ms = -1;
    ASSERT_EQ(DxEventElapsedTime(&ms, start, end), 0);
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(DxEventSynchronize(end), 0);
    EXPECT_EQ(DxEventElapsedTime(&ms, start, nullptr), 1);
    DxShutdown();

    D3D12InjectFailure(D3D12Call::kCreateQueryHeap, E_OUTOFMEMORY);
    Acquire();
    EXPECT_EQ(DxEventRecord(start, nullptr), 1);
    EXPECT_EQ(DxEventElapsedTime(&ms, start, end), 1);
}

TEST_F(DxDevice, ContextAndDriverQueriesOfTheEmulation) {
    CUcontext context = reinterpret_cast<CUcontext>(7);
    EXPECT_EQ(DxCtxGetCurrent(&context), 0);
    EXPECT_EQ(context, nullptr);
    CUmodule module = nullptr;
    EXPECT_EQ(DxModuleLoadDataEx(&module, nullptr, 0, nullptr, nullptr), 1);
    Acquire();
    EXPECT_EQ(DxCtxGetCurrent(&context), 0);
    EXPECT_EQ(context, reinterpret_cast<CUcontext>(1));
    EXPECT_EQ(DxModuleLoadDataEx(&module, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(module, reinterpret_cast<CUmodule>(1));
    int version = 0;
    EXPECT_EQ(DxDriverGetVersion(&version), 0);
    EXPECT_EQ(version, 12000);
    CUdevice device = 5;
    EXPECT_EQ(DxZeroQuery(&device), 0);
    EXPECT_EQ(device, 0);
    int value = 5;
    EXPECT_EQ(DxZeroQuery(&value, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, 0), 0);
    EXPECT_EQ(value, 0);
    // Releasing the heap drops every allocation; the next allocation makes it again.
    const uint64_t p = Alloc(64);
    DxReleaseHeap();
    EXPECT_NE(Log().find("B1499 heap released 256MB (backend switch)"), std::string::npos);
    EXPECT_EQ(DxMemFree(p), 1);
    EXPECT_EQ(Alloc(64), 256u);
}

}  // namespace

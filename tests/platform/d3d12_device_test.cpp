// The processor Direct3D 12 device: work runs on the queue's thread after
// ExecuteCommandLists, fences complete there, and the debug-layer checks
// report what a real debug layer would refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12_control.h"
#include "platform/d3d12_processor.h"

namespace {

// A shader that adds the first constant word to the first word of u0 once
// per thread group.
bool AddShader(const char*, const ProcessorShaderInvocation& inv, char*, uint32_t) {
    uint32_t add = 0;
    uint32_t value = 0;
    // The first word of each buffer is copied out, changed and copied back, so the sum builds up
    // over successive dispatches. With 3 in the constants and 6 already in the target, one more
    // group leaves 9.
    std::memcpy(&add, inv.constants, 4);
    std::memcpy(&value, inv.uav, 4);
    // The product is the number of groups, not of threads: Dispatch(2, 1, 1) adds 3 * 2 = 6,
    // although SetUp declares 64 threads per group.
    value += add * inv.groups[0] * inv.groups[1] * inv.groups[2];
    std::memcpy(inv.uav, &value, 4);
    return true;
}

// Gives a test a device with one open command list, a constant buffer holding 3 and a target
// buffer that AddShader adds to. The helpers record into that shared list. Submit closes and runs
// it, and ReadTarget also reopens it, so a test that calls Submit itself must reset the allocator
// and the list before it records again.
class D3D12Device : public ::testing::Test {
public:  // the recorders of the case tables reach in
    void SetUp() override {
        D3D12Reset();
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
        D3D12_COMMAND_QUEUE_DESC desc{};
        desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        ASSERT_EQ(device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), S_OK);
        ASSERT_EQ(device->CreateCommandAllocator(desc.Type, IID_PPV_ARGS(&allocator)), S_OK);
        // A new command list starts in the recording state, so tests can record at once without a
        // Reset.
        ASSERT_EQ(device->CreateCommandList(0, desc.Type, allocator, nullptr, IID_PPV_ARGS(&list)), S_OK);
        ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
        // The position in this array is the root parameter index that Bind uses: 0 for the
        // constants, 1 for the target. The shader registers stay zero, which makes the two views
        // b0 and u0.
        D3D12_ROOT_PARAMETER params[2]{};
        params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
        params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
        D3D12_ROOT_SIGNATURE_DESC rs{};
        rs.NumParameters = 2;
        rs.pParameters = params;
        ID3DBlob* blob = nullptr;
        ASSERT_EQ(D3D12SerializeRootSignature(&rs, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, nullptr), S_OK);
        ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                              IID_PPV_ARGS(&root)),
                  S_OK);
        // The blob only carries the serialized form to CreateRootSignature and is not among the
        // objects TearDown releases, so it has to go here.
        blob->Release();
        // A struct with a function pointer stands where compiled bytecode would. It is a member of
        // the fixture, so it outlives the pipeline built from it.
        std::memcpy(shader.magic, kProcessorShaderMagic, 4);
        shader.numThreads[0] = 64;
        shader.numThreads[1] = shader.numThreads[2] = 1;
        shader.name = "Add";
        shader.main = AddShader;
        D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
        pso.pRootSignature = root;
        pso.CS.pShaderBytecode = &shader;
        pso.CS.BytecodeLength = sizeof shader;
        ASSERT_EQ(device->CreateComputePipelineState(&pso, IID_PPV_ARGS(&pipeline)), S_OK);
        // Upload buffers have to start in GENERIC_READ and readback buffers in COPY_DEST. The
        // target starts in UNORDERED_ACCESS, so a first dispatch needs no transition.
        constants = Buffer(D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
        target = Buffer(D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        readback = Buffer(D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
        const uint32_t three = 3;
        void* cpu = nullptr;
        // The buffer stays mapped, which Direct3D 12 permits for upload heaps. The 3 is in place
        // before a test submits work, and the expected sums build on it.
        ASSERT_EQ(constants->Map(0, nullptr, &cpu), S_OK);
        std::memcpy(cpu, &three, 4);
    }

    void TearDown() override {
        // Objects made from the device are released before it, with the device last in the list.
        for (IUnknown* o : std::vector<IUnknown*>{readback, target, constants, pipeline, root, fence, list,
                                                  allocator, queue, device})
            o->Release();
        // A test that stops at a failed assertion while the queues are held would otherwise leave
        // them held.
        D3D12HoldQueues(false);
        // Counts after the fixture's own releases and before the reset, so an object a test
        // created and did not release shows up here.
        EXPECT_EQ(D3D12LiveObjects(), 0);
        D3D12Reset();
    }

    // Makes a buffer of 256 bytes in the given heap and state. The caller owns the reference. The
    // size matters to the out-of-range case, where offset 200 plus 100 bytes ends at 300.
    ID3D12Resource* Buffer(D3D12_HEAP_TYPE type, D3D12_RESOURCE_STATES state) {
        D3D12_HEAP_PROPERTIES heap{};
        heap.Type = type;
        D3D12_RESOURCE_DESC desc{};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        desc.Width = 256;
        desc.Height = 1;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.SampleDesc.Count = 1;
        desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        // Direct3D 12 accepts unordered access on default heaps but not on upload or readback
        // heaps, so the flag depends on the type.
        if (type == D3D12_HEAP_TYPE_DEFAULT) desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
        ID3D12Resource* r = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the caller gets the null pointer.
        EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                                  IID_PPV_ARGS(&r)),
                  S_OK);
        return r;
    }

    // Resetting the list drops its bindings, so this is called again for a new recording that
    // dispatches. The root signature goes before the views, since setting a different one
    // invalidates root arguments bound earlier.
    void Bind() {
        list->SetPipelineState(pipeline);
        list->SetComputeRootSignature(root);
        list->SetComputeRootConstantBufferView(0, constants->GetGPUVirtualAddress());
        list->SetComputeRootUnorderedAccessView(1, target->GetGPUVirtualAddress());
    }

    // Records a transition. The before state has to match the state the buffer is in at that point
    // of the work, and one case below breaks this on purpose.
    void Barrier(ID3D12Resource* r, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
        D3D12_RESOURCE_BARRIER b{};
        b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        b.Transition.pResource = r;
        b.Transition.StateBefore = before;
        b.Transition.StateAfter = after;
        list->ResourceBarrier(1, &b);
    }

    // The resource pointer stays null, which makes the barrier cover unordered accesses to any
    // resource.
    void UavBarrier() {
        D3D12_RESOURCE_BARRIER b{};
        b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
        list->ResourceBarrier(1, &b);
    }

    // Closes, executes and signals value; waits for it unless told not to.
    void Submit(uint64_t value, bool wait = true) {
        // A list must be closed before it can be executed. A failed ASSERT in this helper leaves
        // only the helper, and the test goes on.
        ASSERT_EQ(list->Close(), S_OK);
        ID3D12CommandList* lists[] = {list};
        queue->ExecuteCommandLists(1, lists);
        // The signal is queued behind the list, so the fence reaches the value once the list's
        // work is done. Values have to grow from call to call, or a wait could be met by earlier
        // work.
        ASSERT_EQ(queue->Signal(fence, value), S_OK);
        if (wait) {
            // With a null event the call itself blocks until the fence reaches the value.
            ASSERT_EQ(fence->SetEventOnCompletion(value, nullptr), S_OK);
        }
    }

    // Appends a copy of the target's first word to whatever the open list already holds, runs it
    // and returns the word. It expects the target in UNORDERED_ACCESS and puts it back there. The
    // list comes back open but without bindings.
    uint32_t ReadTarget() {
        Barrier(target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
        list->CopyBufferRegion(readback, 0, target, 0, 4);
        Barrier(target, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        Submit(++fenceValue);
        void* cpu = nullptr;
        // Mapped only after Submit has waited, because the copy must have finished before the
        // processor reads the result.
        EXPECT_EQ(readback->Map(0, nullptr, &cpu), S_OK);
        uint32_t value = 0;
        std::memcpy(&value, cpu, 4);
        readback->Unmap(0, nullptr);
        // The allocator can be reset only once the queue is done with its lists, which the wait in
        // Submit ensures. Resetting the list then opens it for the next recording.
        EXPECT_EQ(allocator->Reset(), S_OK);
        EXPECT_EQ(list->Reset(allocator, nullptr), S_OK);
        return value;
    }

    // The fixture holds one reference to each of these interfaces, given back in TearDown.
    ID3D12Device* device = nullptr;
    ID3D12CommandQueue* queue = nullptr;
    ID3D12CommandAllocator* allocator = nullptr;
    ID3D12GraphicsCommandList* list = nullptr;
    ID3D12Fence* fence = nullptr;
    ID3D12RootSignature* root = nullptr;
    ID3D12PipelineState* pipeline = nullptr;
    ID3D12Resource* constants = nullptr;
    ID3D12Resource* target = nullptr;
    ID3D12Resource* readback = nullptr;
    ProcessorShaderContainer shader{};
    // The last value passed to the fence. Callers increment it first, so the first signal is 1;
    // the fence is created at 0, and a wait for 0 would return at once.
    uint64_t fenceValue = 0;
};

// Two groups add 6 and one more adds 3, so the target ends at 9 from its initial zero.
TEST_F(D3D12Device, WorkRunsOnTheQueueAfterExecuteAndFencesCompleteThere) {
    Bind();
    list->Dispatch(2, 1, 1);
    UavBarrier();
    list->Dispatch(1, 1, 1);
    UavBarrier();
    // Held before the submission. Otherwise the queue's thread might finish the work before the
    // fence is read, and the check for 0 would depend on timing.
    D3D12HoldQueues(true);
    Submit(++fenceValue, false);
    EXPECT_EQ(fence->GetCompletedValue(), 0u) << "a held queue runs nothing";
    D3D12HoldQueues(false);
    // The wait has to follow the release of the queues, since the fence cannot advance while they
    // are held.
    ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, nullptr), S_OK);
    EXPECT_EQ(allocator->Reset(), S_OK);
    EXPECT_EQ(list->Reset(allocator, nullptr), S_OK);
    EXPECT_EQ(ReadTarget(), 9u);
    EXPECT_EQ(D3D12TakeMessages(), std::vector<std::string>{});
}

// Each case records one mistake and must yield exactly one report. The cases share the list and
// the target, so each has to leave the list open and the target in UNORDERED_ACCESS for the next
// one.
TEST_F(D3D12Device, DebugChecksReportWhatTheDebugLayerRefuses) {
    const struct {
        const char* what;
        void (*record)(D3D12Device& t);
        const char* message;  // the start of the report
    } cases[] = {
        {"dispatch without root signature",
         [](D3D12Device& t) {
             t.list->SetPipelineState(t.pipeline);
             t.list->Dispatch(1, 1, 1);
         },
         "Dispatch: no pipeline state or no compute root signature"},
        {"dispatch without u0",
         [](D3D12Device& t) {
             // Binds b0 but not u0, so the report can come only from the missing target view.
             t.list->SetPipelineState(t.pipeline);
             t.list->SetComputeRootSignature(t.root);
             t.list->SetComputeRootConstantBufferView(0, t.constants->GetGPUVirtualAddress());
             t.list->Dispatch(1, 1, 1);
         },
         "Dispatch Add: the root views b0 and u0 are not both bound"},
        {"two dispatches without a UAV barrier",
         [](D3D12Device& t) {
             t.Bind();
             t.list->Dispatch(1, 1, 1);
             t.list->Dispatch(1, 1, 1);
         },
         "Dispatch Add: no unordered-access barrier since the previous dispatch"},
        {"barrier from the wrong state",
         [](D3D12Device& t) {
             // The target is really in UNORDERED_ACCESS, so the before state is false. The after
             // state equals the real one, which keeps the following cases valid.
             t.Barrier(t.target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
         },
         "ResourceBarrier: buffer"},
        {"copy out of range",
         [](D3D12Device& t) { t.list->CopyBufferRegion(t.readback, 200, t.target, 0, 100); },
         "CopyBufferRegion: 100 bytes"},
        {"copy from a buffer in UNORDERED_ACCESS",
         [](D3D12Device& t) { t.list->CopyBufferRegion(t.readback, 0, t.target, 0, 4); },
         "CopyBufferRegion: 0x"},
        {"dispatch on a buffer in COPY_SOURCE",
         [](D3D12Device& t) {
             // The transition itself is correct; the fault is the dispatch while the target is a
             // copy source. The second barrier brings it back for ReadTarget.
             t.Barrier(t.target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
             t.Bind();
             t.list->Dispatch(1, 1, 1);
             t.Barrier(t.target, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
         },
         "Dispatch Add: buffer"},
    };
    for (const auto& c : cases) {
        c.record(*this);
        // Waiting here means that reports made on the queue's thread are in as well as those made
        // while recording.
        Submit(++fenceValue);
        ASSERT_EQ(allocator->Reset(), S_OK);
        ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
        const std::vector<std::string> messages = D3D12TakeMessages();
        ASSERT_EQ(messages.size(), 1u) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the text may hold addresses that change between runs.
        EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << c.what << ": " << messages[0];
    }
    // Nothing refused ran; the two dispatches without a barrier are a hazard,
    // reported but run (3 + 3).
    EXPECT_EQ(ReadTarget(), 6u);
}

TEST_F(D3D12Device, ClosedListsQueuesInUseAndMapsBeforeTheWaitAreReported) {
    ASSERT_EQ(list->Close(), S_OK);
    list->Dispatch(1, 1, 1);
    EXPECT_EQ(list->Close(), E_FAIL);
    // Reopens the list without resetting the allocator; that is needed only to reuse its memory.
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
    // GENERIC_READ includes the copy source state and the readback buffer is already a copy
    // destination, so this copy needs no barrier and adds no report of its own.
    list->CopyBufferRegion(readback, 0, constants, 0, 4);
    D3D12HoldQueues(true);
    Submit(++fenceValue, false);
    void* cpu = nullptr;
    // Mapping succeeds but is reported, because the held copy has yet to write this buffer. The
    // allocator's reset, in contrast, fails outright.
    EXPECT_EQ(readback->Map(0, nullptr, &cpu), S_OK);
    EXPECT_EQ(allocator->Reset(), E_FAIL);
    D3D12HoldQueues(false);
    ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, nullptr), S_OK);
    const std::vector<std::string> messages = D3D12TakeMessages();
    // Fatal, because the checks below index the four reports. They come in the order of the calls
    // that caused them.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Dispatch recorded on a closed command list");
    EXPECT_EQ(messages[1], "Close: the command list is already closed");
    EXPECT_EQ(messages[2].rfind("Map: buffer 0x", 0), 0u) << messages[2];
    EXPECT_EQ(messages[3], "CommandAllocator::Reset: the queue has not finished its lists");
}

TEST_F(D3D12Device, AdaptersAndFeatureLevels) {
    // Replaces the adapters with a single one that reaches feature level 10_1. A request for 11_0
    // must then fail, while 10_0 lies below the limit and succeeds.
    D3D12SetAdapters({{"Old", 1, 0, false, D3D_FEATURE_LEVEL_10_1, 0}});
    ID3D12Device* other = nullptr;
    EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&other)), DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_10_0, IID_PPV_ARGS(&other)), S_OK);
    EXPECT_EQ(other->GetAdapterLuid().LowPart, 1u);
    other->Release();
    IDXGIFactory4* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    IDXGIAdapter1* adapter = nullptr;
    // With one adapter, index 1 is the first past the end. Callers that enumerate adapters stop at
    // this code.
    EXPECT_EQ(factory->EnumAdapters1(1, &adapter), DXGI_ERROR_NOT_FOUND);
    ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
    DXGI_ADAPTER_DESC1 desc{};
    ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
    EXPECT_EQ(desc.Description[0], L'O');
    adapter->Release();
    factory->Release();
}

}  // namespace

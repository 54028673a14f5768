// The objects of the processor Direct3D 12 device. Buffers are bytes in
// memory; command lists record commands that a queue's worker thread runs
// after ExecuteCommandLists, in submission order; fences complete on that
// thread, so a caller that skips a wait sees stale results, as on a GPU.
//
// Checks in the manner of the debug layer report a message (d3d12_control.h)
// and drop the offending command: recording on a closed list, a dispatch
// without its pipeline, root signature or root views, two dispatches without
// an unordered-access barrier between them, barriers whose before-state is not
// the resource's state, copies out of range or in the wrong state, and a map
// of a buffer that queued work still uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d12_api.h"
#include "platform/d3d12_control.h"
#include "platform/d3d12_processor.h"

// COM objects are destroyed by their own Release, never through an interface
// pointer, so the interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace d3d12_detail {

// A debug-layer message.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A call that is not part of this device: reported, E_NOTIMPL.
HRESULT Unsupported(const char* method);
// True (with the HRESULT) when a test made this call fail now.
bool InjectedFailure(D3D12Call call, HRESULT* hr);
// Queues run no work while this is true.
bool QueuesHeld();
void CountObject(int delta);

// A device on the adapter of this LUID, handed out through riid.
HRESULT CreateProcessorDevice(LUID luid, REFIID riid, void** out);
HRESULT SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob, ID3DBlob** error);
// Injections, held queues and messages back to their start.
void D3D12ResetDevices();

template <class... Interfaces>
bool IsOneOf(REFIID riid) {
    return ((riid == __uuidof(Interfaces)) || ...);
}

// IUnknown for one object: reference counting and the interfaces it answers.
template <class Interface>
class Com : public Interface {
public:
    Com() { CountObject(1); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    virtual ~Com() { CountObject(-1); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (!Answers(riid)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        this->AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool Answers(REFIID riid) const = 0;

private:
    std::atomic<ULONG> refs_{1};
};

// ID3D12Object's methods: names and private data are not kept.
template <class Interface>
class Object : public Com<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override {
        return Unsupported("GetPrivateData");
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return Unsupported("SetPrivateData");
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return Unsupported("SetPrivateDataInterface");
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return S_OK; }
};

// ID3D12DeviceChild: every child keeps its device alive.
template <class Interface>
class Child : public Object<Interface> {
public:
    explicit Child(ID3D12Device* device) : device_(device) { device_->AddRef(); }
    ~Child() override { device_->Release(); }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** out) override {
        return device_->QueryInterface(riid, out);
    }

private:
    ID3D12Device* device_;
};

// A reference that releases what it holds.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : object_(object) {
        if (object_ != nullptr) object_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(object_, copy.object_);
        return *this;
    }
    ~Ref() {
        if (object_ != nullptr) object_->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }

private:
    T* object_ = nullptr;
};

class Resource final : public Child<ID3D12Resource> {
public:
    Resource(ID3D12Device* device, const D3D12_HEAP_PROPERTIES& heap, const D3D12_RESOURCE_DESC& desc,
             D3D12_RESOURCE_STATES state, uint8_t* bytes);
    ~Resource() override;

    HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
    void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override;
    D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
    D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return address_; }
    HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS* flags) override;
    HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) override {
        return Unsupported("WriteToSubresource");
    }
    HRESULT STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) override {
        return Unsupported("ReadFromSubresource");
    }

    uint8_t* bytes() const { return bytes_; }
    uint64_t size() const { return desc_.Width; }
    D3D12_HEAP_TYPE heapType() const { return heap_.Type; }
    // The state that executed commands left it in (worker thread only).
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    // No byte written since creation: copies into it may skip zero bytes.
    std::atomic<bool> pristine{true};
    // Executions queued or running that use it.
    std::atomic<int> pendingUses{0};

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12Resource>(riid);
    }

private:
    D3D12_HEAP_PROPERTIES heap_;
    D3D12_RESOURCE_DESC desc_;
    uint8_t* bytes_;
    D3D12_GPU_VIRTUAL_ADDRESS address_;
};

// The live resource whose GPU addresses hold address, with a reference; null
// when there is none.
Ref<Resource> ResourceAt(D3D12_GPU_VIRTUAL_ADDRESS address);

class Fence final : public Child<ID3D12Fence> {
public:
    Fence(ID3D12Device* device, uint64_t initial) : Child(device), completed_(initial) {}
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return completed_.load(); }
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
    HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;
    // Sets the completed value and signals the events waiting for it.
    void Complete(uint64_t value);

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12Fence>(riid);
    }

private:
    struct Waiter {
        uint64_t value;
        HANDLE event;
    };
    std::atomic<uint64_t> completed_;
    std::mutex mutex_;
    std::condition_variable reached_;
    std::vector<Waiter> waiters_;
};

class RootSignature final : public Child<ID3D12RootSignature> {
public:
    RootSignature(ID3D12Device* device, std::vector<D3D12_ROOT_PARAMETER> list)
        : Child(device), parameters(std::move(list)) {}
    // Root descriptors only: each parameter's type, register and space.
    const std::vector<D3D12_ROOT_PARAMETER> parameters;
    // The index of the root descriptor of this type at register (space 0), or -1.
    int Find(D3D12_ROOT_PARAMETER_TYPE type, UINT shaderRegister) const;

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12RootSignature>(riid);
    }
};

class PipelineState final : public Child<ID3D12PipelineState> {
public:
    PipelineState(ID3D12Device* device, const ProcessorShaderContainer& container, int cbv, int uav)
        : Child(device), shader(container), cbvParameter(cbv), uavParameter(uav) {}
    HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob**) override { return Unsupported("GetCachedBlob"); }
    const ProcessorShaderContainer shader;
    const int cbvParameter;  // root parameters of b0 and u0
    const int uavParameter;

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12PipelineState>(riid);
    }
};

class QueryHeap final : public Child<ID3D12QueryHeap> {
public:
    QueryHeap(ID3D12Device* device, uint32_t count) : Child(device), ticks(count, 0) {}
    std::vector<uint64_t> ticks;  // written by the worker thread

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12QueryHeap>(riid);
    }
};

class CommandAllocator final : public Child<ID3D12CommandAllocator> {
public:
    CommandAllocator(ID3D12Device* device, D3D12_COMMAND_LIST_TYPE listType) : Child(device), type(listType) {}
    HRESULT STDMETHODCALLTYPE Reset() override;
    const D3D12_COMMAND_LIST_TYPE type;
    std::atomic<int> recording{0};  // lists recording into it
    std::atomic<int> inFlight{0};   // executions of its lists not finished

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12CommandAllocator>(riid);
    }
};

// One recorded command. A dispatch keeps its constant buffer in src and its
// unordered-access buffer in dst, with the bound offsets.
struct Command {
    enum class Kind { kTransition, kUavBarrier, kCopy, kDispatch, kTimestamp, kResolve };
    Kind kind;
    Ref<Resource> dst, src;
    uint64_t dstOffset = 0, srcOffset = 0, bytes = 0;
    D3D12_RESOURCE_STATES before = D3D12_RESOURCE_STATE_COMMON, after = D3D12_RESOURCE_STATE_COMMON;
    Ref<PipelineState> pipeline;
    uint32_t groups[3] = {0, 0, 0};
    Ref<QueryHeap> queries;
    uint32_t first = 0, count = 0;
};

class CommandList final : public Child<ID3D12GraphicsCommandList> {
public:
    CommandList(ID3D12Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator,
                ID3D12PipelineState* initial);
    ~CommandList() override;

    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) override;
    void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override;
    void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                            UINT64 srcOffset, UINT64 bytes) override;
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override;
    void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* pipeline) override;
    void STDMETHODCALLTYPE ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
    void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* signature) override;
    void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
    void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first, UINT count,
                                            ID3D12Resource* dst, UINT64 dstOffset) override;
#include "platform/d3d12_list_unsupported.inc"

    bool recording() const { return recording_; }
    bool failed() const { return failed_; }
    const std::vector<Command>& commands() const { return commands_; }
    CommandAllocator* allocator() const { return allocator_.get(); }

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12CommandList, ID3D12GraphicsCommandList>(
            riid);
    }

private:
    // False (reported) when the list is closed.
    bool Recording(const char* method);
    void Begin(CommandAllocator* allocator, ID3D12PipelineState* initial);

    D3D12_COMMAND_LIST_TYPE type_;
    Ref<CommandAllocator> allocator_;
    bool recording_ = false;
    bool failed_ = false;  // its last close failed
    std::vector<Command> commands_;
    Ref<PipelineState> pipeline_;
    Ref<RootSignature> rootSignature_;
    std::vector<D3D12_GPU_VIRTUAL_ADDRESS> rootAddresses_;  // by root parameter, 0 = not set
    bool dispatchNeedsBarrier_ = false;
};

class CommandQueue final : public Child<ID3D12CommandQueue> {
public:
    CommandQueue(ID3D12Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
    ~CommandQueue() override;

    void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;
    HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override;
    D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
#include "platform/d3d12_queue_unsupported.inc"

protected:
    bool Answers(REFIID riid) const override {
        return IsOneOf<IUnknown, ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12CommandQueue>(riid);
    }

private:
    struct Work {
        std::vector<Command> commands;
        Ref<CommandAllocator> allocator;
        std::vector<Ref<Resource>> uses;  // with pendingUses raised
        Ref<Fence> fence;                 // a signal when set
        uint64_t value = 0;
    };
    void Run();
    void Execute(Work& work);

    D3D12_COMMAND_QUEUE_DESC desc_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> work_;
    bool stopping_ = false;
    std::thread worker_;
};

// Runs one command on the worker thread.
void ExecuteCommand(const Command& command);

}  // namespace d3d12_detail

#pragma GCC diagnostic pop

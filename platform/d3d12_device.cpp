// The processor device itself, D3D12CreateDevice, root-signature
// serialisation, and the controls and messages of the tests.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/d3d12_internal.h"

namespace d3d12_detail {
namespace {

// Makes the processor device's objects and keeps the state that tests steer and read. The create
// methods defined here share one path: InjectedFailure is asked first, then the arguments are
// checked, with most refusals explained through Report, and the new object leaves through Hand.
// SerializeRootSignature writes a small blob that CreateRootSignature later reads back, so the two
// must agree on its layout. The message list and the injections are guarded by one mutex, while
// the hold flag and the object count are atomics that are read without it.
std::mutex g_stateMutex;
std::vector<std::string> g_messages;
// One slot per D3D12Call, indexed by the enum value. hr and skip mean something only while armed
// is true.
struct Injection {
    HRESULT hr = S_OK;
    int skip = 0;
    bool armed = false;
};
Injection g_injections[static_cast<int>(D3D12Call::kCount)];
std::atomic<bool> g_held{false};
// Raised and lowered by the constructor and destructor of Com, so blobs count as well as device
// children.
std::atomic<int> g_liveObjects{0};

}  // namespace

// Formats into a fixed buffer before taking the lock, so a message longer than 255 characters is
// cut. The mutex is not recursive: calling this while holding g_stateMutex would deadlock.
void Report(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_stateMutex);
    g_messages.emplace_back(text);
}

HRESULT Unsupported(const char* method) {
    Report("%s is not supported by the processor device", method);
    return E_NOTIMPL;
}

// Counts down and fires once. With skip = 2, two calls return false and lower skip to 0, the third
// disarms the slot and returns true, and the fourth succeeds again. hr is written only when the
// result is true.
bool InjectedFailure(D3D12Call call, HRESULT* hr) {
    std::lock_guard<std::mutex> hold(g_stateMutex);
    Injection& injection = g_injections[static_cast<int>(call)];
    if (!injection.armed) return false;
    if (injection.skip > 0) {
        --injection.skip;
        return false;
    }
    injection.armed = false;
    *hr = injection.hr;
    return true;
}

bool QueuesHeld() { return g_held.load(); }

// Takes +1 or -1. The atomic add lets objects be made and released on different threads without
// the mutex.
void CountObject(int delta) { g_liveObjects += delta; }

namespace {

// The largest buffer this device makes: what one allocation of the process
// can hold without risk.
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 36;

// Derives from Object rather than Child, since a device holding a reference to itself could never
// reach zero. Its children each hold one, so the device outlives the caller's last Release until
// the last child is gone.
class Device final : public Object<ID3D12Device> {
public:
    explicit Device(LUID luid) : luid_(luid) {}

    UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
    LUID STDMETHODCALLTYPE GetAdapterLuid() override { return luid_; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                                 void** out) override {
        HRESULT hr = S_OK;
        // The injection is consulted before the arguments, so a call with bad arguments also uses
        // up a skip or the failure itself.
        if (InjectedFailure(D3D12Call::kCreateCommandQueue, &hr)) return hr;
        if (desc == nullptr || (desc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT &&
                                desc->Type != D3D12_COMMAND_LIST_TYPE_COMPUTE)) {
            Report("CreateCommandQueue: only direct and compute queues are made");
            return E_INVALIDARG;
        }
        return Hand(new CommandQueue(this, *desc), riid, out);
    }

    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                     void** out) override {
        HRESULT hr = S_OK;
        if (InjectedFailure(D3D12Call::kCreateCommandAllocator, &hr)) return hr;
        return Hand(new CommandAllocator(this, type), riid, out);
    }

    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type,
                                                ID3D12CommandAllocator* allocator,
                                                ID3D12PipelineState* initial, REFIID riid,
                                                void** out) override {
        HRESULT hr = S_OK;
        if (InjectedFailure(D3D12Call::kCreateCommandList, &hr)) return hr;
        // A plain downcast with no check of the object's origin: the allocator must be one that
        // this device's code made.
        auto* own = static_cast<CommandAllocator*>(allocator);
        if (own == nullptr || own->type != type) {
            Report("CreateCommandList: the allocator is missing or of another type");
            return E_INVALIDARG;
        }
        // An allocator serves one recording list at a time. Its recording count must be back at 0
        // before another list can be created on it.
        if (own->recording.load() > 0) {
            Report("CreateCommandList: another list is recording into the allocator");
            return E_INVALIDARG;
        }
        return Hand(new CommandList(this, type, own, initial), riid, out);
    }

    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initial, D3D12_FENCE_FLAGS, REFIID riid, void** out) override {
        HRESULT hr = S_OK;
        if (InjectedFailure(D3D12Call::kCreateFence, &hr)) return hr;
        return Hand(new Fence(this, initial), riid, out);
    }

    HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid,
                                                  void** out) override;
    HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                                         REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS,
                                                      const D3D12_RESOURCE_DESC* desc,
                                                      D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE*,
                                                      REFIID riid, void** out) override;

    HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** out) override {
        HRESULT hr = S_OK;
        if (InjectedFailure(D3D12Call::kCreateQueryHeap, &hr)) return hr;
        // A heap of zero queries is refused with the same message as a wrong type.
        if (desc == nullptr || desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP || desc->Count == 0) {
            Report("CreateQueryHeap: only timestamp heaps are made");
            return E_INVALIDARG;
        }
        return Hand(new QueryHeap(this, desc->Count), riid, out);
    }

#include "platform/d3d12_device_unsupported.inc"

protected:
    bool Answers(REFIID riid) const override { return IsOneOf<IUnknown, ID3D12Object, ID3D12Device>(riid); }

private:
    // Hands a new object out through riid, dropping the creation reference.
    template <class T>
    static HRESULT Hand(T* object, REFIID riid, void** out) {
        // With no place to put the object, the creation reference is its only one, so Release
        // destroys it. S_FALSE tells the caller that the arguments passed but nothing was handed
        // out.
        if (out == nullptr) {
            object->Release();
            return S_FALSE;
        }
        const HRESULT hr = object->QueryInterface(riid, out);
        // Objects are born with one reference. When QueryInterface succeeds it adds a second, and
        // this Release leaves the caller's one. When it refuses riid, this Release takes the count
        // to 0 and deletes the object, so neither path leaks.
        object->Release();
        return hr;
    }

    LUID luid_;
};

// The serialised form of a root signature: a magic word, the parameter count
// and per parameter its type, register, space and visibility.
constexpr uint32_t kRootBlobMagic = 0x31535250;  // "PRS1"

// Owns a copy of its bytes, so the pointer from GetBufferPointer is valid until the last Release.
// Blobs are returned directly with their creation reference, not through Hand, and the receiver
// must release them.
class Blob final : public Com<ID3D10Blob> {
public:
    explicit Blob(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

protected:
    bool Answers(REFIID riid) const override { return IsOneOf<IUnknown>(riid); }

private:
    std::vector<uint8_t> bytes_;
};

// The terminating null is part of the blob, so callers can read the buffer as a C string. "abc"
// gives a size of 4.
ID3DBlob* TextBlob(const char* text) {
    return new Blob(std::vector<uint8_t>(text, text + std::strlen(text) + 1));
}

HRESULT Device::CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid, void** out) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kCreateRootSignature, &hr)) return hr;
    uint32_t header[2] = {0, 0};
    if (blob == nullptr || size < sizeof header) return E_INVALIDARG;
    std::memcpy(header, blob, sizeof header);
    if (header[0] != kRootBlobMagic || size != sizeof header + header[1] * 4 * sizeof(uint32_t)) {
        Report("CreateRootSignature: the blob is not a serialised root signature");
        return E_INVALIDARG;
    }
    std::vector<D3D12_ROOT_PARAMETER> parameters(header[1]);
    const auto* words = static_cast<const uint8_t*>(blob) + sizeof header;
    for (D3D12_ROOT_PARAMETER& p : parameters) {
        uint32_t w[4];
        // Copied rather than read through a cast pointer, because the caller's blob need not be
        // aligned for uint32_t. The four words must stay in the order SerializeRootSignature
        // writes them.
        std::memcpy(w, words, sizeof w);
        words += sizeof w;
        p = {};
        p.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(w[0]);
        p.Descriptor.ShaderRegister = w[1];
        p.Descriptor.RegisterSpace = w[2];
        p.ShaderVisibility = static_cast<D3D12_SHADER_VISIBILITY>(w[3]);
    }
    return Hand(new RootSignature(this, std::move(parameters)), riid, out);
}

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                           void** out) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kCreateComputePipelineState, &hr)) return hr;
    if (desc == nullptr || desc->pRootSignature == nullptr) {
        Report("CreateComputePipelineState: no root signature");
        return E_INVALIDARG;
    }
    ProcessorShaderContainer shader{};
    if (desc->CS.pShaderBytecode == nullptr || desc->CS.BytecodeLength != sizeof shader) {
        Report("CreateComputePipelineState: the bytecode is not a processor shader");
        return E_INVALIDARG;
    }
    // The container is copied, so the caller may free the bytecode afterwards. Its name and main
    // are still pointers, and what they point at must outlive the pipeline state.
    std::memcpy(&shader, desc->CS.pShaderBytecode, sizeof shader);
    // A zero in any dimension makes the product 0, which is refused below. A shape of 32 x 32 x 1
    // gives 1024, exactly the limit, and passes; 32 x 32 x 2 gives 2048 and does not.
    const uint64_t threads = uint64_t{shader.numThreads[0]} * shader.numThreads[1] * shader.numThreads[2];
    if (std::memcmp(shader.magic, kProcessorShaderMagic, sizeof shader.magic) != 0 || shader.main == nullptr ||
        shader.name == nullptr || threads == 0 || threads > D3D12_CS_THREAD_GROUP_MAX_THREADS_PER_GROUP) {
        Report("CreateComputePipelineState: a malformed processor shader");
        return E_INVALIDARG;
    }
    const auto* signature = static_cast<RootSignature*>(desc->pRootSignature);
    // Find gives the position in the root signature, not the register. If u0 is declared first and
    // b0 second, uav is 0 and cbv is 1. The pipeline state keeps both, so this search is not
    // needed again per dispatch.
    const int cbv = signature->Find(D3D12_ROOT_PARAMETER_TYPE_CBV, 0);
    const int uav = signature->Find(D3D12_ROOT_PARAMETER_TYPE_UAV, 0);
    if (cbv < 0 || uav < 0) {
        Report("CreateComputePipelineState: %s binds b0 and u0, which the root signature lacks", shader.name);
        return E_INVALIDARG;
    }
    return Hand(new PipelineState(this, shader, cbv, uav), riid, out);
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS,
                                        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                        const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kCreateCommittedResource, &hr)) return hr;
    if (heap == nullptr || desc == nullptr || desc->Dimension != D3D12_RESOURCE_DIMENSION_BUFFER ||
        desc->Width == 0 || desc->Height != 1 || desc->Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR) {
        Report("CreateCommittedResource: only row-major buffers are made");
        return E_INVALIDARG;
    }
    const bool uav = (desc->Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) != 0;
    // Upload and readback buffers are held to the one starting state allowed for their heap. A
    // default-heap buffer may start in whatever state the caller names.
    switch (heap->Type) {
        case D3D12_HEAP_TYPE_DEFAULT:
            break;
        case D3D12_HEAP_TYPE_UPLOAD:
            if (state != D3D12_RESOURCE_STATE_GENERIC_READ || uav) {
                Report("CreateCommittedResource: an upload buffer starts in GENERIC_READ, without UAV");
                return E_INVALIDARG;
            }
            break;
        case D3D12_HEAP_TYPE_READBACK:
            if (state != D3D12_RESOURCE_STATE_COPY_DEST || uav) {
                Report("CreateCommittedResource: a readback buffer starts in COPY_DEST, without UAV");
                return E_INVALIDARG;
            }
            break;
        default:
            Report("CreateCommittedResource: heap type %d is not made", static_cast<int>(heap->Type));
            return E_INVALIDARG;
    }
    // Checked before allocating, so an oversized request fails the same way as an exhausted heap.
    // The limit is 2^36 bytes, 64 GiB, and a buffer of exactly that size is still tried.
    if (desc->Width > kMaxBufferBytes) return E_OUTOFMEMORY;
    // Fresh pages read as zero and cost nothing until written.
    auto* bytes = static_cast<uint8_t*>(std::calloc(desc->Width, 1));
    if (bytes == nullptr) return E_OUTOFMEMORY;
    // The memory must be zeroed at this point: the resource starts out pristine, which lets copies
    // into it skip zero bytes. Memory with other contents would show through wherever a copy
    // skipped.
    return Hand(new Resource(this, *heap, *desc, state, bytes), riid, out);
}

}  // namespace

HRESULT CreateProcessorDevice(LUID luid, REFIID riid, void** out) {
    // Unlike Hand, this returns before anything is built, so a null out costs no device.
    if (out == nullptr) return S_FALSE;
    auto* device = new Device(luid);
    const HRESULT hr = device->QueryInterface(riid, out);
    // Drops the creation reference, as Hand does. If riid was refused, this destroys the device.
    device->Release();
    return hr;
}

HRESULT SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob, ID3DBlob** error) {
    // Both outputs are cleared before any work, so a failure further down leaves blob null, and
    // error null unless a text is supplied.
    if (error != nullptr) *error = nullptr;
    if (blob == nullptr) return E_POINTER;
    *blob = nullptr;
    HRESULT hr = S_OK;
    if (InjectedFailure(D3D12Call::kSerializeRootSignature, &hr)) {
        if (error != nullptr) *error = TextBlob("serialisation failed (injected)");
        return hr;
    }
    // A null parameter array is accepted when the count is 0; the result is then just the 8-byte
    // header.
    if (desc == nullptr || (desc->NumParameters > 0 && desc->pParameters == nullptr)) return E_INVALIDARG;
    // Eight bytes of header and sixteen per parameter, so two parameters take 40 bytes.
    std::vector<uint8_t> bytes(8 + 16 * size_t{desc->NumParameters});
    const uint32_t header[2] = {kRootBlobMagic, desc->NumParameters};
    std::memcpy(bytes.data(), header, sizeof header);
    for (UINT i = 0; i < desc->NumParameters; ++i) {
        const D3D12_ROOT_PARAMETER& p = desc->pParameters[i];
        if (p.ParameterType != D3D12_ROOT_PARAMETER_TYPE_CBV && p.ParameterType != D3D12_ROOT_PARAMETER_TYPE_SRV &&
            p.ParameterType != D3D12_ROOT_PARAMETER_TYPE_UAV) {
            if (error != nullptr) *error = TextBlob("only root descriptors are supported");
            return E_INVALIDARG;
        }
        const uint32_t w[4] = {static_cast<uint32_t>(p.ParameterType), p.Descriptor.ShaderRegister,
                               p.Descriptor.RegisterSpace, static_cast<uint32_t>(p.ShaderVisibility)};
        // Parameter i starts at 8 + 16 * i: the first at byte 8, the second at byte 24.
        std::memcpy(bytes.data() + 8 + 16 * size_t{i}, w, sizeof w);
    }
    *blob = new Blob(std::move(bytes));
    return S_OK;
}

}  // namespace d3d12_detail

using namespace d3d12_detail;

HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                           ID3DBlob** blob, ID3DBlob** error) {
    // A call refused here does not reach the injection check, so it leaves an armed failure in
    // place.
    if (version != D3D_ROOT_SIGNATURE_VERSION_1_0) {
        if (error != nullptr) *error = nullptr;
        return E_INVALIDARG;
    }
    return SerializeRootSignature(desc, blob, error);
}

void D3D12InjectFailure(D3D12Call call, HRESULT hr, int skip) {
    std::lock_guard<std::mutex> hold(g_stateMutex);
    // Replaces whatever was armed for this call; failures do not queue up. kCount is not a valid
    // argument, as it lies one past the array.
    g_injections[static_cast<int>(call)] = Injection{hr, skip, true};
}

// Only sets the flag and wakes no thread. A queue learns of the change when it next asks
// QueuesHeld.
void D3D12HoldQueues(bool hold) { g_held.store(hold); }

std::vector<std::string> D3D12TakeMessages() {
    std::lock_guard<std::mutex> hold(g_stateMutex);
    std::vector<std::string> taken;
    // The swap empties the shared list under the lock, so each message is taken by one caller
    // only.
    taken.swap(g_messages);
    return taken;
}

int D3D12LiveObjects() { return g_liveObjects.load(); }

// The live-object count is left alone, because objects made before the reset still exist and will
// lower it when they are destroyed.
void d3d12_detail::D3D12ResetDevices() {
    std::lock_guard<std::mutex> hold(g_stateMutex);
    for (Injection& injection : g_injections) injection = Injection{};
    g_messages.clear();
    g_held.store(false);
}

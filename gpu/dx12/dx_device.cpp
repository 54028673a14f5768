/*
 * Brings up a Direct3D 12 device and queue, adopted from the host or made here, and runs the
 * command list the back end records into. DxAcquireDevice obtains the pair and DxInit builds the
 * other objects on it; a failure in either goes through DxShutdownLocked back to an empty state.
 * Work runs from DxOpenList through recorded commands to DxSubmit, whose rising fence value
 * DxWaitFence waits for. Everything shares g_dx: DxAcquireDevice, DxReleaseHeap and DxShutdown
 * take the lock themselves, while the other functions that touch it expect the caller to hold it.
 */
#include "gpu/dx12/dx_device.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/dx12/dx_lock.h"
#include "gpu/dx12/dx_state.h"
#include "gpu/host_log.h"
#include "platform/d3d12_win32.h"
#include "shell/diagnostics_files.h"

namespace {

// A null device here means that nothing is held, which is the first thing DxAcquireDevice tests.
DxBackendState g_dx{};

// The error record: written under the lock, read without it (the stage last,
// so a reader that sees a stage sees its code and text).
std::atomic<int32_t> g_errorStage{0};
// Holds an HRESULT that counts only while the stage is not 0, since the stage alone tells
// DxGetError that a failure was recorded.
std::atomic<int32_t> g_errorCode{0};
char g_errorText[128];
// DxReady's answer, read without the lock while another thread may acquire.
std::atomic<bool> g_ready{false};

// Nulling the pointer after the release lets shutdown run on a half-built state, or twice, without
// releasing an object again.
template <class T>
void ReleaseInto(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The adapter's description as UTF-8, at most 127 bytes.
void AdapterName(const DXGI_ADAPTER_DESC1& desc, char* out, size_t size) {
    std::string text;
    // The description is a fixed array of 128 units, so the count bounds the read even when no
    // terminator is found.
    for (int i = 0; i < 128 && desc.Description[i] != 0; ++i) {
        const uint32_t c = static_cast<uint32_t>(desc.Description[i]);
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes, for example 0xE9 (é): 0xE9 >> 6 is 3, giving 0xC3, and the low six bits
            // 0x29 give 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes, for example 0x20AC (€) becomes 0xE2 0x82 0xAC.
            text += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    std::snprintf(out, size, "%s", text.c_str());
}

// Adopts the host's objects; names the adapter whose LUID matches the device's.
void AdoptHostDevice(ID3D12Device* device, ID3D12CommandQueue* queue) {
    DxBackendState& s = g_dx;
    // Shutdown releases device and queue the same way whether they were adopted or made here, so
    // the host's objects need a reference of our own first.
    device->AddRef();
    queue->AddRef();
    s.device = device;
    s.queue = queue;
    // This name stays if no factory can be made or no adapter matches; neither case stops the
    // adoption.
    std::snprintf(s.adapterName, sizeof s.adapterName, "adopted (AE)");
    const LUID luid = device->GetAdapterLuid();
    IDXGIFactory4* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)))) return;
    IDXGIAdapter1* adapter = nullptr;
    for (UINT i = 0; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
        DXGI_ADAPTER_DESC1 desc{};
        // The LUID ties the device to its adapter within the running system. The null test keeps
        // the first match and stops a second one from overwriting a held reference.
        if (SUCCEEDED(adapter->GetDesc1(&desc)) && desc.AdapterLuid.LowPart == luid.LowPart &&
            desc.AdapterLuid.HighPart == luid.HighPart && s.adapter == nullptr) {
            AdapterName(desc, s.adapterName, sizeof s.adapterName);
            // The query adds its own reference, so s.adapter outlives the Release below.
            // DxMemGetInfo asks it for the video memory budget and copes with null.
            adapter->QueryInterface(IID_PPV_ARGS(&s.adapter));
        }
        adapter->Release();
    }
    factory->Release();
}

// An own device on the first hardware adapter that makes one, or on the one
// VOREL_DX_ADAPTER names; then its queue.
bool CreateOwnDevice() {
    DxBackendState& s = g_dx;
    IDXGIFactory4* factory = nullptr;
    const HRESULT made = CreateDXGIFactory1(IID_PPV_ARGS(&factory));
    if (FAILED(made)) {
        DxRecordError(kDxStageDevice, made, "factory");
        return false;
    }
    // A negative number means no choice was made, so each hardware adapter is tried in turn.
    long wanted = -1;
    std::string value;
    // Text without a leading number reads as 0, which selects the first hardware adapter and no
    // other.
    if (ReadEnvironmentValue("VOREL_DX_ADAPTER", &value) && !value.empty()) wanted = std::atol(value.c_str());
    IDXGIAdapter1* adapter = nullptr;
    long hardware = 0;
    // The device is tested before the next adapter is fetched; the other way round, the adapter
    // fetched after a success would never be released.
    for (UINT i = 0; s.device == nullptr && factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
        DXGI_ADAPTER_DESC1 desc{};
        adapter->GetDesc1(&desc);
        // The index counts hardware adapters only. With hardware A, a software adapter and
        // hardware B, a value of 1 picks B: A compares 0, the software one is skipped uncounted, B
        // compares 1.
        if ((desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0 && (wanted < 0 || hardware++ == wanted)) {
            // A failure leaves s.device null and the loop goes on. With a chosen index no later
            // adapter can match, so there is no fallback and the result is "no device".
            if (SUCCEEDED(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&s.device)))) {
                AdapterName(desc, s.adapterName, sizeof s.adapterName);
                adapter->QueryInterface(IID_PPV_ARGS(&s.adapter));
            }
        }
        adapter->Release();
    }
    factory->Release();
    if (s.device == nullptr) {
        DxRecordError(kDxStageDevice, E_FAIL, "no device");
        return false;
    }
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    const HRESULT hr = s.device->CreateCommandQueue(&desc, IID_PPV_ARGS(&s.queue));
    if (FAILED(hr)) {
        DxRecordError(kDxStageDevice, hr, "queue");
        return false;
    }
    return true;
}

// Builds the layout for the kernels: a root constant buffer view and a root unordered access view,
// both at register 0 of space 0 through the zeroed fields. Root views take plain buffer addresses,
// so no descriptor heap is needed.
bool CreateRootSignature() {
    DxBackendState& s = g_dx;
    D3D12_ROOT_PARAMETER parameters[2]{};
    parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    parameters[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    parameters[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    D3D12_ROOT_SIGNATURE_DESC desc{};
    desc.NumParameters = 2;
    desc.pParameters = parameters;
    ID3DBlob* blob = nullptr;
    ID3DBlob* error = nullptr;
    HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, &error);
    // The message blob is not used, but it is ours to release whenever the serializer hands one
    // out.
    if (error != nullptr) error->Release();
    if (FAILED(hr)) {
        DxRecordError(kDxStageRootSignature, hr, "serialize");
        return false;
    }
    hr = s.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                       IID_PPV_ARGS(&s.rootSignature));
    blob->Release();
    if (FAILED(hr)) {
        DxRecordError(kDxStageRootSignature, hr, "rootsig");
        return false;
    }
    return true;
}

// Timing is optional: a failure here leaves the query heap or readback buffer null, or the
// frequency at 0, and DxInit carries on regardless.
void CreateTimestamps() {
    DxBackendState& s = g_dx;
    D3D12_QUERY_HEAP_DESC desc{};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = kDxQueryCount;
    if (FAILED(s.device->CreateQueryHeap(&desc, IID_PPV_ARGS(&s.queryHeap)))) return;
    // Each timestamp resolves to one 64-bit tick count, hence 8 bytes per query.
    s.queryReadback = DxCreateBuffer(8 * kDxQueryCount, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_FLAG_NONE,
                                     D3D12_RESOURCE_STATE_COPY_DEST, "query");
    uint64_t frequency = 0;
    if (SUCCEEDED(s.queue->GetTimestampFrequency(&frequency))) s.timestampFrequency = frequency;
}

}  // namespace

DxBackendState& Dx() { return g_dx; }

// Expects the lock to be held, because the text is a plain array. A newer failure replaces the
// older one, and nothing resets the stage to 0, not even shutdown, so the last error can still be
// read once the device is gone.
void DxRecordError(int32_t stage, HRESULT hr, const char* text) {
    std::snprintf(g_errorText, sizeof g_errorText, "%s", text != nullptr ? text : "");
    g_errorCode.store(hr);
    g_errorStage.store(stage);
    DxLog("ERR stage=%d hr=0x%08lX %s", stage, static_cast<unsigned long>(static_cast<uint32_t>(hr)), g_errorText);
}

// Stage and code come from the atomics, so a caller that passes a null text gets its answer
// without waiting for the lock.
int32_t DxGetError(int32_t* out_stage, int32_t* out_hresult, char* text, size_t text_size) {
    const int32_t stage = g_errorStage.load();
    if (stage == 0) return 0;
    if (out_stage != nullptr) *out_stage = stage;
    if (out_hresult != nullptr) *out_hresult = g_errorCode.load();
    if (text != nullptr && text_size > 0) {
        // The text is copied under the lock, so a failure on another thread
        // cannot tear it.
        DxLockScope lock;
        std::snprintf(text, text_size, "%s", g_errorText);
    }
    return 1;
}

bool DxReady() { return g_ready.load(); }

// Makes a committed buffer and returns its only reference, which the caller must release or defer.
// A failure is recorded under the given name and answers null. The initial state has to suit the
// heap type: GENERIC_READ for upload, COPY_DEST for readback.
ID3D12Resource* DxCreateBuffer(uint64_t size, D3D12_HEAP_TYPE heapType, D3D12_RESOURCE_FLAGS flags,
                               D3D12_RESOURCE_STATES initial, const char* name) {
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = heapType;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    // Small requests are raised to 256 bytes, so the resource can be larger than asked for; range
    // checks must use the requested size.
    desc.Width = size < 256 ? 256 : size;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.SampleDesc.Count = 1;
    // Direct3D 12 accepts only this layout, an unknown format and a height, depth and mip count of
    // 1 for a buffer.
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    desc.Flags = flags;
    ID3D12Resource* resource = nullptr;
    const HRESULT hr = g_dx.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, initial, nullptr,
                                                            IID_PPV_ARGS(&resource));
    if (FAILED(hr)) {
        DxRecordError(kDxStageMemory, hr, name != nullptr ? name : "");
        return nullptr;
    }
    return resource;
}

// Needs device and queue in place. On failure it returns at once and leaves what it has made in
// g_dx, for the caller to clear with DxShutdownLocked.
bool DxInit() {
    DxBackendState& s = g_dx;
    // A list can only run on a queue of its own type, and an adopted queue may be a compute queue,
    // so the type follows the queue.
    const D3D12_COMMAND_LIST_TYPE type = s.queue->GetDesc().Type == D3D12_COMMAND_LIST_TYPE_COMPUTE
                                             ? D3D12_COMMAND_LIST_TYPE_COMPUTE
                                             : D3D12_COMMAND_LIST_TYPE_DIRECT;
    DxLog("queue type=%d -> list type=%d", static_cast<int>(s.queue->GetDesc().Type), static_cast<int>(type));
    HRESULT hr = s.device->CreateCommandAllocator(type, IID_PPV_ARGS(&s.allocator));
    if (FAILED(hr)) {
        DxRecordError(kDxStageDevice, hr, "alloc");
        return false;
    }
    hr = s.device->CreateCommandList(0, type, s.allocator, nullptr, IID_PPV_ARGS(&s.list));
    if (FAILED(hr)) {
        DxRecordError(kDxStageDevice, hr, "list");
        return false;
    }
    // A new command list starts out recording, so DxOpenList must not reset it before the first
    // submit.
    s.listOpen = true;
    hr = s.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&s.fence));
    if (FAILED(hr)) {
        DxRecordError(kDxStageDevice, hr, "fence");
        return false;
    }
    s.fenceEvent = D3DWin32CreateEvent();
    if (s.fenceEvent == nullptr) {
        DxRecordError(kDxStageDevice, E_FAIL, "event");
        return false;
    }
    if (!CreateRootSignature()) return false;
    s.ring = DxCreateBuffer(kDxRingBytes, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_FLAG_NONE,
                            D3D12_RESOURCE_STATE_GENERIC_READ, "ring");
    if (s.ring == nullptr) return false;
    // The empty read range says the CPU will not read the ring. The mapping is kept until
    // shutdown, and kernel constants can be written through ringCpu without mapping again.
    D3D12_RANGE none{0, 0};
    void* cpu = nullptr;
    hr = s.ring->Map(0, &none, &cpu);
    if (FAILED(hr)) {
        DxRecordError(kDxStageMemory, hr, "ring map");
        return false;
    }
    s.ringCpu = static_cast<uint8_t*>(cpu);
    s.ringOffset = 0;
    CreateTimestamps();
    DxBuildKernelList();
    if (!DxCreateHeap()) return false;
    int variants = 0;
    // The table ends at a row with a null name; the count serves the log line only.
    for (const DxVariantRow* row = DxActiveKernelTables().variants; row->name != nullptr; ++row) ++variants;
    DxLog("init ok adapter=%s heap=%lluMB kernels=%d variants=%d", s.adapterName,
          static_cast<unsigned long long>(s.heapSize >> 20), static_cast<int>(s.kernels.size()), variants);
    return true;
}

// A failed attempt is torn down completely, so the next call starts again from a null device.
bool DxAcquireDevice(void* host_device, void* host_queue) {
    DxLockScope lock;
    DxBackendState& s = g_dx;
    // With a device already held the queue argument is not looked at: only a different host device
    // is refused.
    if (s.device != nullptr) return host_device == nullptr || host_device == s.device;
    if (host_device != nullptr && host_queue != nullptr) {
        AdoptHostDevice(static_cast<ID3D12Device*>(host_device), static_cast<ID3D12CommandQueue*>(host_queue));
    } else if (!CreateOwnDevice()) {
        DxShutdownLocked();
        return false;
    }
    if (!DxInit()) {
        DxShutdownLocked();
        return false;
    }
    // Set last, so that a thread polling DxReady without the lock cannot see true before setup has
    // finished.
    g_ready.store(s.device != nullptr && s.rootSignature != nullptr);
    return true;
}

// Opens the list for recording if the last submit closed it. The allocator is not reset here,
// since earlier lists may still be running from its memory; that memory is reclaimed in
// DxFlushAndWait.
bool DxOpenList() {
    DxBackendState& s = g_dx;
    if (s.listOpen) return true;
    const HRESULT hr = s.list->Reset(s.allocator, nullptr);
    if (FAILED(hr)) {
        DxRecordError(kDxStageCommands, hr, "list reset");
        return false;
    }
    s.listOpen = true;
    return true;
}

// Records into the open list, so DxOpenList has to succeed first. The before state must be the one
// the resource really has at that point of the list.
void DxTransition(ID3D12Resource* resource, uint32_t before, uint32_t after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
    barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
    g_dx.list->ResourceBarrier(1, &barrier);
}

// heapState follows the recorded commands, not what the queue has executed. Equal states return
// early because a transition must change the state.
void DxSetHeapState(uint32_t state) {
    DxBackendState& s = g_dx;
    if (state == s.heapState) return;
    DxTransition(s.heap, s.heapState, state);
    s.heapState = state;
}

// Sends the recorded commands and returns the fence value that marks their end. With no list open
// it returns the last value, so waiting on the result still covers all earlier work.
uint64_t DxSubmit() {
    DxBackendState& s = g_dx;
    if (!s.listOpen) return s.fenceValue;
    s.listOpen = false;
    const HRESULT hr = s.list->Close();
    if (FAILED(hr)) {
        DxRecordError(kDxStageCommands, hr, "list close");
        return s.fenceValue;
    }
    ID3D12CommandList* lists[] = {s.list};
    s.queue->ExecuteCommandLists(1, lists);
    // The value rises by one per submission and is signalled after the list, so reaching it proves
    // that this list and those before it are done.
    s.fenceValue += 1;
    s.queue->Signal(s.fence, s.fenceValue);
    s.workPending = false;
    return s.fenceValue;
}

bool DxWaitFence(uint64_t value) {
    DxBackendState& s = g_dx;
    // The event may still hold the signal of an earlier wait that timed out:
    // a wake-up counts only once the fence has really reached the value.
    const uint64_t start = D3DWin32TickMs();
    while (s.fence->GetCompletedValue() < value) {
        // Time is measured from the start of the call, so repeated wake-ups share one limit of
        // kDxFenceWaitMs and do not each begin a new one.
        const uint64_t waited = D3DWin32TickMs() - start;
        s.fence->SetEventOnCompletion(value, s.fenceEvent);
        if (waited >= kDxFenceWaitMs ||
            D3DWin32Wait(s.fenceEvent, static_cast<uint32_t>(kDxFenceWaitMs - waited)) != 0) {
            DxRecordError(kDxStageFence, E_FAIL, "fence timeout");
            return false;
        }
    }
    // A successful wait also sweeps the deferred list: entries whose value has been reached are
    // released and the others keep their order.
    const uint64_t completed = s.fence->GetCompletedValue();
    std::vector<DxPendingRelease> kept;
    for (const DxPendingRelease& pending : s.deferred) {
        if (pending.fenceValue <= completed) {
            pending.resource->Release();
        } else {
            kept.push_back(pending);
        }
    }
    s.deferred.swap(kept);
    return true;
}

// The allocator may be reset only once the queue has finished with its lists, so a timeout returns
// before the reset. The list stays closed afterwards, and the next recording must go through
// DxOpenList.
bool DxFlushAndWait() {
    DxBackendState& s = g_dx;
    if (!DxWaitFence(DxSubmit())) return false;
    const HRESULT hr = s.allocator->Reset();
    if (FAILED(hr)) {
        DxRecordError(kDxStageCommands, hr, "alloc reset");
        return false;
    }
    return true;
}

// Takes over the caller's reference and ties it to the next submission. With fenceValue at 7 the
// entry gets 8, the value DxSubmit will signal after the list now being recorded.
void DxDeferRelease(ID3D12Resource* resource) { g_dx.deferred.push_back({resource, g_dx.fenceValue + 1}); }

// Drops the heap but keeps the device and kernels. Every device pointer handed out before becomes
// invalid, and the next DxMemAlloc makes a fresh heap through DxCreateHeap.
void DxReleaseHeap() {
    DxLockScope lock;
    DxBackendState& s = g_dx;
    if (s.device == nullptr) return;
    // Commands already recorded may refer to the heap and the deferred buffers, so they are
    // submitted and waited for before anything is released.
    if (s.fence != nullptr) DxWaitFence(DxSubmit());
    for (const DxPendingRelease& pending : s.deferred) pending.resource->Release();
    s.deferred.clear();
    const uint64_t former = s.heapSize;
    ReleaseInto(s.heap);
    s.heapSize = 0;
    s.freeList.clear();
    s.usedList.clear();
    DxLog("B1499 heap released %lluMB (backend switch)", static_cast<unsigned long long>(former >> 20));
}

// The caller holds the lock. It also serves a setup that stopped halfway, which is why members are
// tested for null before use.
void DxShutdownLocked() {
    DxBackendState& s = g_dx;
    // Cleared first, so that lock-free readers stop seeing a ready device before its parts go.
    g_ready.store(false);
    if (s.device != nullptr && s.fence != nullptr) DxWaitFence(DxSubmit());
    for (const DxPendingRelease& pending : s.deferred) pending.resource->Release();
    s.deferred.clear();
    // Pipelines are plain COM pointers, so destroying the kernels would not release them; they go
    // before the list is cleared.
    for (const std::unique_ptr<DxKernel>& kernel : s.kernels)
        for (DxKernelVariant& variant : kernel->variants) ReleaseInto(variant.pipeline);
    s.kernels.clear();
    s.fillKernel = nullptr;
    s.copyKernel = nullptr;
    if (s.ring != nullptr) s.ring->Unmap(0, nullptr);
    ReleaseInto(s.ring);
    s.ringCpu = nullptr;
    s.ringOffset = 0;
    ReleaseInto(s.queryReadback);
    ReleaseInto(s.queryHeap);
    ReleaseInto(s.heap);
    s.heapSize = 0;
    s.freeList.clear();
    s.usedList.clear();
    ReleaseInto(s.rootSignature);
    ReleaseInto(s.fence);
    if (s.fenceEvent != nullptr) D3DWin32CloseHandle(s.fenceEvent);
    s.fenceEvent = nullptr;
    ReleaseInto(s.list);
    ReleaseInto(s.allocator);
    ReleaseInto(s.adapter);
    ReleaseInto(s.queue);
    ReleaseInto(s.device);
    s.listOpen = false;
    s.workPending = false;
    // The next device gets a fence that starts at 0, and the count has to start with it.
    s.fenceValue = 0;
    s.timestampFrequency = 0;
    s.eventCount = 0;
}

void DxShutdown() {
    DxLockScope lock;
    DxShutdownLocked();
}

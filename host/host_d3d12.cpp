/*
 * Creates the Direct3D 12 device, queue and buffers that the host passes around as void pointers,
 * and moves bytes between host memory and those buffers. Each upload or download makes a staging
 * buffer for that one call, maps it for the processor side and has RunCopy record, submit and wait
 * for the transfer. The allocator, list and fence behind RunCopy stay in the HostD3D12Copier and
 * are reused, so copies on one copier must run one after another.
 */
#include "host/host_d3d12.h"

#include <cstring>
#include <initializer_list>

#include "platform/d3d12_api.h"

namespace {

// The caller owns the one reference returned. The initial state must suit the heap: Direct3D 12
// requires GENERIC_READ for upload heaps and COPY_DEST for readback heaps.
ID3D12Resource* MakeBuffer(void* device, size_t bytes, D3D12_HEAP_TYPE type, D3D12_RESOURCE_FLAGS flags,
                           D3D12_RESOURCE_STATES initial) {
    if (device == nullptr || bytes == 0) return nullptr;
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = type;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = bytes;
    // For a buffer the size goes in Width; the API demands these fixed values for the remaining
    // dimensions, format and layout.
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    desc.Flags = flags;
    ID3D12Resource* made = nullptr;
    if (FAILED(static_cast<ID3D12Device*>(device)->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                                          initial, nullptr, IID_PPV_ARGS(&made))))
        return nullptr;
    return made;
}

// The fence marks a complete set, since the three objects are stored only after all were created.
// A failure leaves the copier as it was, so the next copy tries again.
bool EnsureCopier(HostD3D12Copier* c) {
    if (c->fence != nullptr) return true;
    auto* device = static_cast<ID3D12Device*>(c->device);
    auto* queue = static_cast<ID3D12CommandQueue*>(c->queue);
    if (device == nullptr || queue == nullptr) return false;
    const D3D12_COMMAND_LIST_TYPE type = queue->GetDesc().Type;
    ID3D12CommandAllocator* allocator = nullptr;
    ID3D12GraphicsCommandList* list = nullptr;
    ID3D12Fence* fence = nullptr;
    if (FAILED(device->CreateCommandAllocator(type, IID_PPV_ARGS(&allocator)))) return false;
    // A new list starts out open; it is closed here because RunCopy begins with Reset, which needs
    // a closed list.
    if (FAILED(device->CreateCommandList(0, type, allocator, nullptr, IID_PPV_ARGS(&list))) ||
        FAILED(list->Close()) || FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) {
        if (list != nullptr) list->Release();
        allocator->Release();
        return false;
    }
    c->allocator = allocator;
    c->list = list;
    c->fence = fence;
    return true;
}

// One copy between two buffers on the queue, waited for.
bool RunCopy(HostD3D12Copier* c, ID3D12Resource* to, ID3D12Resource* from, size_t bytes) {
    if (!EnsureCopier(c)) return false;
    auto* allocator = static_cast<ID3D12CommandAllocator*>(c->allocator);
    auto* list = static_cast<ID3D12GraphicsCommandList*>(c->list);
    auto* fence = static_cast<ID3D12Fence*>(c->fence);
    // The allocator's memory may be reused only once the queue has finished the earlier list,
    // which the wait at the end of the previous copy provides for.
    if (FAILED(allocator->Reset()) || FAILED(list->Reset(allocator, nullptr))) return false;
    // No barriers are recorded: a buffer in the COMMON state is promoted by its use in a copy and
    // decays back after execution.
    list->CopyBufferRegion(to, 0, from, 0, bytes);
    if (FAILED(list->Close())) return false;
    ID3D12CommandList* lists[] = {list};
    auto* queue = static_cast<ID3D12CommandQueue*>(c->queue);
    queue->ExecuteCommandLists(1, lists);
    // Each copy waits on a new, higher value; with a reused one the fence would already be there
    // and the wait would return at once.
    c->fenceValue += 1;
    if (FAILED(queue->Signal(fence, c->fenceValue))) return false;
    // A null event blocks until the fence reaches the value.
    return SUCCEEDED(fence->SetEventOnCompletion(c->fenceValue, nullptr));
}

}  // namespace

bool MakeHostD3D12Device(void** device, void** queue) {
    ID3D12Device* made = nullptr;
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&made)))) return false;
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ID3D12CommandQueue* q = nullptr;
    if (FAILED(made->CreateCommandQueue(&desc, IID_PPV_ARGS(&q)))) {
        made->Release();
        return false;
    }
    *device = made;
    *queue = q;
    return true;
}

void ReleaseHostD3D12Object(void* object) {
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

void* MakeHostD3D12Buffer(void* device, size_t bytes) {
    return MakeBuffer(device, bytes, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                      D3D12_RESOURCE_STATE_COMMON);
}

bool HostD3D12Upload(HostD3D12Copier* copier, void* buffer, const void* source, size_t bytes) {
    if (buffer == nullptr || source == nullptr || bytes == 0) return false;
    ID3D12Resource* staging = MakeBuffer(copier->device, bytes, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_GENERIC_READ);
    if (staging == nullptr) return false;
    void* cpu = nullptr;
    bool ok = SUCCEEDED(staging->Map(0, nullptr, &cpu)) && cpu != nullptr;
    if (ok) {
        std::memcpy(cpu, source, bytes);
        staging->Unmap(0, nullptr);
        ok = RunCopy(copier, static_cast<ID3D12Resource*>(buffer), staging, bytes);
    }
    staging->Release();
    return ok;
}

bool HostD3D12Download(HostD3D12Copier* copier, void* destination, void* buffer, size_t bytes) {
    if (buffer == nullptr || destination == nullptr || bytes == 0) return false;
    ID3D12Resource* staging = MakeBuffer(copier->device, bytes, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COPY_DEST);
    if (staging == nullptr) return false;
    bool ok = RunCopy(copier, staging, static_cast<ID3D12Resource*>(buffer), bytes);
    void* cpu = nullptr;
    if (ok && SUCCEEDED(staging->Map(0, nullptr, &cpu)) && cpu != nullptr) {
        std::memcpy(destination, cpu, bytes);
        // The empty range tells the driver that the processor wrote nothing to the readback
        // buffer.
        D3D12_RANGE none{0, 0};
        staging->Unmap(0, &none);
    } else {
        ok = false;
    }
    staging->Release();
    return ok;
}

void ReleaseHostD3D12Copier(HostD3D12Copier* copier) {
    // Clearing the fence makes EnsureCopier build a new set at the next copy. The kept fenceValue
    // still works then, because a new fence starts at 0 and the next signal is higher.
    for (void** object : {&copier->list, &copier->allocator, &copier->fence}) {
        ReleaseHostD3D12Object(*object);
        *object = nullptr;
    }
}

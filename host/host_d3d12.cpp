#include "host/host_d3d12.h"

#include "platform/d3d12_api.h"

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

// What tests control in the processor Direct3D 12 device and its DXGI: the
// adapters the factory lists, failures of chosen calls, a queue that holds
// back its work, and the messages of the device's debug-layer checks.
// Every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d12_api.h"

struct ProcessorAdapterInfo {
    std::string description;  // ASCII
    uint32_t luidLow;
    int32_t luidHigh;
    bool software;                       // DXGI_ADAPTER_FLAG_SOFTWARE
    D3D_FEATURE_LEVEL maxFeatureLevel;   // devices are made at or below it
    uint64_t budget;                     // local video-memory budget in bytes
};

// The adapters of the next factories, in enumeration order. The default is one
// hardware adapter ("Processor Direct3D 12 device", feature level 12.1, a
// budget of 8 GiB) followed by one software adapter.
void D3D12SetAdapters(const std::vector<ProcessorAdapterInfo>& adapters);
std::vector<ProcessorAdapterInfo> D3D12DefaultAdapters();

// The calls that can be made to fail.
enum class D3D12Call {
    kCreateFactory,
    kCreateDevice,
    kCreateCommandQueue,
    kCreateCommandAllocator,
    kCreateCommandList,
    kCreateFence,
    kSerializeRootSignature,
    kCreateRootSignature,
    kCreateComputePipelineState,
    kCreateCommittedResource,
    kCreateQueryHeap,
    kMap,
    kCloseCommandList,
    kResetCommandList,
    kResetCommandAllocator,
    kCount,
};
// The call fails once with hr, after skip calls that succeed.
void D3D12InjectFailure(D3D12Call call, HRESULT hr, int skip = 0);

// While held, queues accept work but run none of it (so no fence advances).
void D3D12HoldQueues(bool hold);

// The debug-layer messages since the last take, oldest first.
std::vector<std::string> D3D12TakeMessages();

// Device objects alive now (devices, queues, lists, resources, fences...).
int D3D12LiveObjects();

// Default adapters, no injected failures, queues released, messages dropped.
void D3D12Reset();

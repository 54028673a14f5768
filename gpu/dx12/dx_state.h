// The Direct3D 12 emulation's process-wide state and the operations its
// entries share. Everything here runs with the emulation's lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/dx12/dx_kernel_tables.h"
#include "platform/d3d12_api.h"

// Stages of the last failure (with its HRESULT and text).
enum DxErrorStage : int32_t {
    kDxStageDevice = 1,        // device, queue and command objects
    kDxStageRootSignature = 2,
    kDxStagePipeline = 3,
    kDxStageMemory = 4,        // resource or heap memory
    kDxStageTransfer = 5,      // transfer checks
    kDxStageCommands = 6,      // command list, allocator, parameter packing
    kDxStageFence = 7,
    kDxStageHelper = 8,        // a helper kernel is missing
    kDxStageVariant = 9,       // no variant for the block shape
};

struct DxHeapRange {
    uint64_t offset;
    uint64_t size;
};

struct DxKernelVariant {
    uint32_t blockX, blockY, blockZ;
    const void* dxil;  // the compiled container in the embedded data
    uint64_t dxilSize;
    ID3D12PipelineState* pipeline;  // made on first dispatch
};

struct DxKernel {
    std::string name;
    std::string signature;  // empty for an empty kernel
    int32_t paramCount;
    std::vector<DxKernelVariant> variants;
};

struct DxEvent {
    int32_t slot;         // timestamp query 0..63
    uint64_t fenceValue;  // readable once the fence reaches it; 0 until recorded
};

struct DxPendingRelease {
    ID3D12Resource* resource;
    uint64_t fenceValue;
};

struct DxBackendState {
    ID3D12Device* device;
    ID3D12CommandQueue* queue;
    IDXGIAdapter3* adapter;
    char adapterName[128];
    ID3D12CommandAllocator* allocator;
    ID3D12GraphicsCommandList* list;
    bool listOpen;
    bool workPending;
    ID3D12Fence* fence;
    uint64_t fenceValue;
    void* fenceEvent;
    ID3D12RootSignature* rootSignature;
    ID3D12QueryHeap* queryHeap;
    ID3D12Resource* queryReadback;
    uint64_t timestampFrequency;
    ID3D12Resource* ring;
    uint8_t* ringCpu;
    uint64_t ringOffset;
    ID3D12Resource* heap;
    uint64_t heapSize;
    uint32_t heapState;
    std::vector<DxHeapRange> freeList;
    std::vector<DxHeapRange> usedList;
    std::vector<DxPendingRelease> deferred;
    // Owned: the list lives as long as the device, and a library unloaded
    // without a shutdown still gives its kernels back.
    std::vector<std::unique_ptr<DxKernel>> kernels;
    DxKernel* fillKernel;
    DxKernel* copyKernel;
    uint32_t eventCount;
};

// The one state record. Its error record lives apart (DxGetError reads it
// without the lock).
DxBackendState& Dx();

constexpr uint64_t kDxRingBytes = uint64_t{8} << 20;
constexpr int kDxQueryCount = 64;
constexpr uint32_t kDxFenceWaitMs = 60000;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Records a failure: stage, HRESULT and text (cut to 127 bytes), and the
// "ERR" line of the emulation's log.
void DxRecordError(int32_t stage, HRESULT hr, const char* text);

ID3D12Resource* DxCreateBuffer(uint64_t size, D3D12_HEAP_TYPE heapType, D3D12_RESOURCE_FLAGS flags,
                               D3D12_RESOURCE_STATES initial, const char* name);
bool DxInit();
bool DxOpenList();
uint64_t DxSubmit();
bool DxWaitFence(uint64_t value);
bool DxFlushAndWait();
void DxDeferRelease(ID3D12Resource* resource);
void DxSetHeapState(uint32_t state);
// Releases the device and everything made on it; the error record stays.
void DxShutdownLocked();

// Part of the heap (dx_heap.cpp).
bool DxCreateHeap();
// Part of the kernels (dx_kernels.cpp).
void DxBuildKernelList();
bool DxDispatch(DxKernel* kernel, uint32_t gx, uint32_t gy, uint32_t gz, uint32_t bx, uint32_t by, uint32_t bz,
                const void* block, uint32_t length);
bool DxLaunchHelper(DxKernel* kernel, uint32_t threads, uint32_t p0, uint32_t p1, uint32_t p2);

// A transition barrier of a whole buffer.
void DxTransition(ID3D12Resource* resource, uint32_t before, uint32_t after);

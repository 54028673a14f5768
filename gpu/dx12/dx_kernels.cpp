/*
 * Answers CUDA driver calls by recording Direct3D 12 compute work on a single command list. A
 * kernel handle points into the state's kernel list; a launch packs its arguments into 32-bit
 * words, and DxDispatch picks the pipeline for the block shape, copies the words into a ring
 * buffer and records the dispatch. The work is submitted later, by a synchronise call, a timing
 * query or a full ring. Entries that touch the shared state take the lock, while
 * DxBuildKernelList, DxDispatch and DxLaunchHelper expect it held. The list must be built before
 * look-ups, or names resolve to empty kernels.
 */
#include "gpu/dx12/dx_kernels.h"

#include <cstdio>
#include <deque>
#include <cstring>
#include <memory>

#include "gpu/dx12/dx_lock.h"
#include "gpu/dx12/dx_state.h"
#include "gpu/host_log.h"
#include "gpu/kernels/kernel_table.h"
#include "platform/d3d12_win32.h"

namespace {

constexpr int kCudaSuccess = 0;
constexpr int kCudaInvalidValue = 1;
constexpr int kCudaLaunchNotDispatched = 700;
constexpr int kDriverVersion = 12000;
// The parameter words of one launch; the grid and block words follow.
constexpr uint32_t kMaxParamBytes = 4096;
constexpr uint32_t kLaunchWords = 6;

// The pipeline state of a variant, made on its first dispatch.
ID3D12PipelineState* VariantPipeline(const DxKernel& kernel, DxKernelVariant& variant) {
    if (variant.pipeline != nullptr) return variant.pipeline;
    DxBackendState& s = Dx();
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
    desc.pRootSignature = s.rootSignature;
    desc.CS.pShaderBytecode = variant.dxil;
    desc.CS.BytecodeLength = variant.dxilSize;
    const uint64_t start = D3DWin32TickMs();
    const HRESULT hr = s.device->CreateComputePipelineState(&desc, IID_PPV_ARGS(&variant.pipeline));
    if (FAILED(hr)) {
        // Null marks a variant as not yet made, so a later dispatch tries again.
        variant.pipeline = nullptr;
        DxRecordError(kDxStagePipeline, hr, kernel.name.c_str());
    }
    DxLog("PSO %s %dx%dx%d: %llu ms (%llu KB DXIL)", kernel.name.c_str(), static_cast<int>(variant.blockX),
          static_cast<int>(variant.blockY), static_cast<int>(variant.blockZ),
          static_cast<unsigned long long>(D3DWin32TickMs() - start),
          static_cast<unsigned long long>(variant.dxilSize / 1024));
    return variant.pipeline;
}

// Room in the ring for a constant block, after a full wait when it is full.
bool RingSlot(uint32_t length, uint64_t* offset) {
    DxBackendState& s = Dx();
    // A constant buffer view must start on a 256-byte boundary, so blocks take whole 256-byte
    // steps: 36 bytes use 256, and 257 use 512.
    const uint64_t rounded = (uint64_t{length} + 255) / 256 * 256;
    if (s.ringOffset + rounded > kDxRingBytes) {
        // Dispatches already recorded or running still read their blocks from the ring. After the
        // full wait none of them does, and writing can start over at 0.
        if (!DxFlushAndWait()) return false;
        s.ringOffset = 0;
    }
    *offset = s.ringOffset;
    s.ringOffset += rounded;
    return true;
}

}  // namespace

void DxBuildKernelList() {
    DxBackendState& s = Dx();
    const DxKernelTables tables = DxActiveKernelTables();
    for (const DxKernelRow* row = tables.kernels; row->name != nullptr; ++row) {
        // The list holds owning pointers, so a DxKernel keeps its address when the list grows.
        // Callers hold that address as their CUfunction, and fillKernel and copyKernel hold it
        // too.
        auto kernel = std::make_unique<DxKernel>(DxKernel{row->name, row->signature, row->paramCount, {}});
        for (const DxVariantRow* v = tables.variants; v->name != nullptr; ++v) {
            if (std::strcmp(v->name, row->name) == 0)
                kernel->variants.push_back({v->blockX, v->blockY, v->blockZ, v->container, v->containerSize, nullptr});
        }
        if (kernel->name == "VorelFillU32CUDA") s.fillKernel = kernel.get();
        if (kernel->name == "VorelCopyU32CUDA") s.copyKernel = kernel.get();
        s.kernels.push_back(std::move(kernel));
    }
}

// Needs an exact match of the block shape, because a shader's thread-group size is fixed when it
// is compiled. The block must hold the parameter words followed by the grid and block words. True
// means recorded, not finished.
bool DxDispatch(DxKernel* kernel, uint32_t gx, uint32_t gy, uint32_t gz, uint32_t bx, uint32_t by, uint32_t bz,
                const void* block, uint32_t length) {
    DxBackendState& s = Dx();
    DxKernelVariant* variant = nullptr;
    for (DxKernelVariant& v : kernel->variants) {
        if (v.blockX == bx && v.blockY == by && v.blockZ == bz) {
            variant = &v;
            break;
        }
    }
    if (variant == nullptr) {
        char message[160];
        std::snprintf(message, sizeof message, "%s block %ux%ux%u (変種なし: cuda_to_hlsl の VARIANTS に足す)",
                      kernel->name.c_str(), bx, by, bz);
        DxRecordError(kDxStageVariant, E_INVALIDARG, message);
        return false;
    }
    ID3D12PipelineState* pipeline = VariantPipeline(*kernel, *variant);
    if (pipeline == nullptr) return false;
    uint64_t offset = 0;
    if (!RingSlot(length, &offset)) return false;
    std::memcpy(s.ringCpu + offset, block, length);
    // The list is opened after RingSlot, since a full ring makes that call flush the list and
    // wait.
    if (!DxOpenList()) return false;
    if (s.heapState != D3D12_RESOURCE_STATE_UNORDERED_ACCESS) DxSetHeapState(D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    s.list->SetPipelineState(pipeline);
    s.list->SetComputeRootSignature(s.rootSignature);
    s.list->SetComputeRootConstantBufferView(0, s.ring->GetGPUVirtualAddress() + offset);
    s.list->SetComputeRootUnorderedAccessView(1, s.heap->GetGPUVirtualAddress());
    // A zero group count would run nothing, so it becomes 1 here; the words in the constant block
    // keep the 0 the caller passed.
    s.list->Dispatch(gx == 0 ? 1 : gx, gy == 0 ? 1 : gy, gz == 0 ? 1 : gz);
    // Makes the next dispatch on the list see this one's writes to the heap; without the barrier
    // the GPU may overlap the two.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = s.heap;
    s.list->ResourceBarrier(1, &barrier);
    s.workPending = true;
    return true;
}

bool DxLaunchHelper(DxKernel* kernel, uint32_t threads, uint32_t p0, uint32_t p1, uint32_t p2) {
    if (kernel == nullptr) {
        DxRecordError(kDxStageHelper, E_FAIL, "helper kernel missing");
        return false;
    }
    // Rounds up without adding first, so a count near the 32-bit limit does not wrap: 600 threads
    // give 2 + 1 = 3 groups. The block then holds three parameters, the grid and the shape, 9
    // words or 36 bytes.
    const uint32_t groups = threads / 256 + (threads % 256 != 0 ? 1 : 0);
    const uint32_t block[9] = {p0, p1, p2, groups, 1, 1, 256, 1, 1};
    return DxDispatch(kernel, groups, 1, 1, 256, 1, 1, block, sizeof block);
}

int DxModuleLoadDataEx(CUmodule* out_module, const void*, unsigned int, CUjit_option*, void**) {
    DxLockScope lock;
    if (Dx().device == nullptr) return kCudaInvalidValue;
    if (out_module != nullptr) *out_module = reinterpret_cast<CUmodule>(uintptr_t{1});
    return kCudaSuccess;
}

int DxModuleGetFunction(CUfunction* out_kernel, CUmodule, const char* name) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (out_kernel == nullptr || name == nullptr) return kCudaInvalidValue;
    for (const std::unique_ptr<DxKernel>& kernel : s.kernels) {
        if (kernel->name == name) {
            *out_kernel = reinterpret_cast<CUfunction>(kernel.get());
            return kCudaSuccess;
        }
    }
    DxLog("cuModuleGetFunction: %s は DX に無い(空のカーネルを返す。起動されたら stage=9)", name);
    // The empty kernel joins the list, so asking for the same name again returns the same handle.
    // Having no variants, it fails in DxDispatch, and the launch answers 700.
    s.kernels.push_back(std::make_unique<DxKernel>(DxKernel{name, "", 0, {}}));
    *out_kernel = reinterpret_cast<CUfunction>(s.kernels.back().get());
    return kCudaSuccess;
}

int DxModuleUnload(CUmodule) { return kCudaSuccess; }

int DxLaunchKernel(CUfunction function, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                   unsigned int by, unsigned int bz, unsigned int, CUstream, void** params, void**) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    auto* kernel = reinterpret_cast<DxKernel*>(function);
    if (kernel == nullptr || params == nullptr) return kCudaInvalidValue;
    // The block's storage: the parameter words and the six launch words.
    uint32_t block[kMaxParamBytes / 4 + kLaunchWords];
    const auto n = static_cast<uint32_t>(kernel->paramCount);
    for (uint32_t j = 0; j < n; ++j) {
        if (4 * (j + 1) > kMaxParamBytes) {
            DxRecordError(kDxStageCommands, E_INVALIDARG, "cbuffer overflow");
            return kCudaInvalidValue;
        }
        const char letter = kernel->signature[j];
        uint32_t word = 0;
        if (IsBufferLetter(letter)) {
            uint64_t pointer = 0;
            // A device pointer here is a byte offset into the heap, and the shader is given an
            // element index: offset 4096 with 4-byte elements becomes word 1024. The alignment
            // check keeps that division exact.
            std::memcpy(&pointer, params[j], sizeof pointer);
            const uint32_t size = LetterElementBytes(letter);
            char message[160];
            if (pointer % size != 0) {
                std::snprintf(message, 128, "%s param %u misaligned (%llu %% %u)", kernel->name.c_str(), j,
                              static_cast<unsigned long long>(pointer), size);
                DxRecordError(kDxStageCommands, E_INVALIDARG, message);
                return kCudaInvalidValue;
            }
            if (pointer >= s.heapSize && pointer != 0) {
                std::snprintf(message, sizeof message, "%s param %u はヒープ外 (%llu >= %llu)", kernel->name.c_str(),
                              j, static_cast<unsigned long long>(pointer),
                              static_cast<unsigned long long>(s.heapSize));
                DxRecordError(kDxStageCommands, E_INVALIDARG, message);
                return kCudaInvalidValue;
            }
            word = static_cast<uint32_t>(pointer / size);
        } else {
            std::memcpy(&word, params[j], sizeof word);
        }
        block[j] = word;
    }
    const uint32_t launch[kLaunchWords] = {gx, gy, gz, bx, by, bz};
    // The launch words sit straight behind the last parameter: with n = 5 the grid is in words 5
    // to 7 and the shape in 8 to 10, and 44 bytes go out.
    std::memcpy(block + n, launch, sizeof launch);
    return DxDispatch(kernel, gx, gy, gz, bx, by, bz, block, 4 * n + sizeof launch) ? kCudaSuccess
                                                                                   : kCudaLaunchNotDispatched;
}

int DxCtxGetCurrent(CUcontext* out_context) {
    DxLockScope lock;
    if (out_context != nullptr)
        *out_context = Dx().device != nullptr ? reinterpret_cast<CUcontext>(uintptr_t{1}) : nullptr;
    return kCudaSuccess;
}

// Takes no lock, as it touches nothing but the caller's variable.
int DxZeroQuery(CUdevice* out_device) {
    if (out_device != nullptr) *out_device = 0;
    return kCudaSuccess;
}

int DxZeroQuery(int* out_value, CUdevice_attribute, CUdevice) {
    if (out_value != nullptr) *out_value = 0;
    return kCudaSuccess;
}

int DxDriverGetVersion(int* out_version) {
    if (out_version != nullptr) *out_version = kDriverVersion;
    return kCudaSuccess;
}

int DxStreamSynchronize(CUstream) {
    DxLockScope lock;
    if (Dx().device == nullptr) return kCudaInvalidValue;
    // Streams are not told apart: there is one command list, so waiting for one stream waits for
    // the work of all.
    return DxFlushAndWait() ? kCudaSuccess : kCudaInvalidValue;
}

int DxEventCreate(CUevent* out_event, unsigned int) {
    DxLockScope lock;
    DxBackendState& s = Dx();
    if (out_event == nullptr) return kCudaInvalidValue;
    // The table has no entry that destroys an event: each lives as long as the process.
    static std::deque<DxEvent> events;
    // The deque keeps earlier events in place, so their handles stay valid. Query slots are dealt
    // out in turn, 0 to 63, then from 0 again.
    events.push_back(DxEvent{static_cast<int32_t>(s.eventCount % kDxQueryCount), 0});
    *out_event = reinterpret_cast<CUevent>(&events.back());
    s.eventCount += 1;
    return kCudaSuccess;
}

int DxEventRecord(CUevent handle, CUstream) {
    DxLockScope lock;
    auto* event = reinterpret_cast<DxEvent*>(handle);
    DxBackendState& s = Dx();
    if (event == nullptr || s.queryHeap == nullptr || s.queryReadback == nullptr || !DxOpenList())
        return kCudaInvalidValue;
    const auto slot = static_cast<UINT>(event->slot);
    s.list->EndQuery(s.queryHeap, D3D12_QUERY_TYPE_TIMESTAMP, slot);
    s.list->ResolveQueryData(s.queryHeap, D3D12_QUERY_TYPE_TIMESTAMP, slot, 1, s.queryReadback, 8 * uint64_t{slot});
    s.workPending = true;
    // The list is still open, so the event belongs to the value of the next submission, not to the
    // current one.
    event->fenceValue = s.fenceValue + 1;
    return kCudaSuccess;
}

int DxEventSynchronize(CUevent handle) {
    DxLockScope lock;
    auto* event = reinterpret_cast<DxEvent*>(handle);
    DxBackendState& s = Dx();
    if (event == nullptr || s.fence == nullptr) return kCudaInvalidValue;
    // The recorded value cannot be reached while its commands sit in an open list, so they are
    // submitted before the wait.
    if (s.listOpen && s.workPending) DxSubmit();
    return DxWaitFence(event->fenceValue) ? kCudaSuccess : kCudaInvalidValue;
}

int DxEventElapsedTime(float* out_ms, CUevent startHandle, CUevent endHandle) {
    DxLockScope lock;
    auto* start = reinterpret_cast<DxEvent*>(startHandle);
    auto* end = reinterpret_cast<DxEvent*>(endHandle);
    DxBackendState& s = Dx();
    if (out_ms == nullptr || start == nullptr || end == nullptr || s.queryReadback == nullptr ||
        s.timestampFrequency == 0)
        return kCudaInvalidValue;
    if (s.listOpen && s.workPending) DxSubmit();
    DxWaitFence(end->fenceValue);
    D3D12_RANGE read{0, 8 * kDxQueryCount};
    void* cpu = nullptr;
    if (FAILED(s.queryReadback->Map(0, &read, &cpu))) return kCudaInvalidValue;
    // The tick difference becomes milliseconds through the timestamp frequency: 25,000 ticks at
    // 10,000,000 a second are 2.5 ms. The subtraction is unsigned, so end must be the later of the
    // two.
    uint64_t t0 = 0;
    uint64_t t1 = 0;
    std::memcpy(&t0, static_cast<uint8_t*>(cpu) + 8 * start->slot, 8);
    std::memcpy(&t1, static_cast<uint8_t*>(cpu) + 8 * end->slot, 8);
    *out_ms = static_cast<float>(static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(s.timestampFrequency));
    D3D12_RANGE none{0, 0};
    s.queryReadback->Unmap(0, &none);
    return kCudaSuccess;
}

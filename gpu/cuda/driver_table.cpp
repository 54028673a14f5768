#include "gpu/cuda/driver_table.h"

#include <atomic>
#include <mutex>
#include <string>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/device_registry.h"
#include "gpu/dx12/dx_device.h"
#include "gpu/dx12/dx_heap.h"
#include "gpu/dx12/dx_kernels.h"
#include "gpu/host_log.h"
#include "gpu/kernels/embedded_ptx.h"
#include "platform/win32.h"

CudaDriverTable g_cudaTable{};
std::atomic<int32_t> g_cudaReady{0};
std::atomic<int32_t> g_dxActive{0};
std::atomic<uint32_t> g_backendGeneration{1};

namespace {

std::atomic<int32_t> g_cudaStage{0};
std::atomic<int32_t> g_cudaError{0};
std::atomic<int32_t> g_syncCount{0};

std::mutex g_bindLock;  // one binder fills the table at a time

template <typename Entry>
Entry LookUp(HMODULE driver, const char* name, bool suffixed_first) {
    FARPROC found = nullptr;
    if (suffixed_first) found = GetProcAddress(driver, (std::string(name) + "_v2").c_str());
    if (found == nullptr) found = GetProcAddress(driver, name);
    return reinterpret_cast<Entry>(found);
}

// Fills the table from the driver's exports; false when a required entry is
// missing.
bool FillFromDriver(HMODULE driver) {
    bool complete = true;
#define VOREL_LOOK_UP(name, suffixed, required)                                \
    g_cudaTable.name = LookUp<PFN_##name>(driver, #name, suffixed);           \
    if (required && g_cudaTable.name == nullptr) complete = false;
    VOREL_CUDA_DRIVER_ENTRIES(VOREL_LOOK_UP)
#undef VOREL_LOOK_UP
    return complete;
}

// The Direct3D 12 emulation's entries; the linker entries and
// cuCtxSetCurrent stay empty (one context, no link step).
void FillFromEmulation() {
    CudaDriverTable& t = g_cudaTable;
    t = CudaDriverTable{};
    t.cuCtxGetDevice = static_cast<PFN_cuCtxGetDevice>(DxZeroQuery);
    t.cuDeviceGetAttribute = static_cast<PFN_cuDeviceGetAttribute>(DxZeroQuery);
    t.cuDriverGetVersion = DxDriverGetVersion;
    t.cuModuleLoadDataEx = DxModuleLoadDataEx;
    t.cuModuleGetFunction = DxModuleGetFunction;
    t.cuModuleUnload = DxModuleUnload;
    t.cuLaunchKernel = DxLaunchKernel;
    t.cuCtxGetCurrent = DxCtxGetCurrent;
    t.cuStreamSynchronize = DxStreamSynchronize;
    t.cuEventCreate = DxEventCreate;
    t.cuEventRecord = DxEventRecord;
    t.cuEventSynchronize = DxEventSynchronize;
    t.cuEventElapsedTime = DxEventElapsedTime;
    t.cuMemAlloc = DxMemAlloc;
    t.cuMemFree = DxMemFree;
    t.cuMemcpyHtoD = DxMemcpyHtoD;
    t.cuMemcpyDtoH = DxMemcpyDtoH;
    t.cuMemcpyDtoD = DxMemcpyDtoD;
    t.cuMemcpyDtoDAsync = DxMemcpyDtoDAsync;
    t.cuMemsetD8 = DxMemsetD8;
    t.cuMemGetInfo = DxMemGetInfo;
    t.cuMemcpyHtoDAsync = DxMemcpyHtoDAsync;
    t.cuMemAllocHost = DxMemAllocHost;
    t.cuMemFreeHost = DxMemFreeHost;
}

// Leaves the current back end: its buffers go back through its own entries,
// the module is dropped and the generation tells every state that missed the
// free. Frames in flight finish first: the GPU locks are taken in the order a
// frame takes them.
void LeaveBackend(const char* reason) {
    std::lock_guard<std::mutex> render(g_gpuRenderLock);
    std::lock_guard<std::mutex> pipeline(g_gpuPipelineLock);
    FreeAllDeviceBuffers(reason);
    ReleasePinnedStaging();
    UnloadCudaModule();
    // The listed states hold nothing now: what they get next belongs to the
    // new back end.
    StampRegisteredStates(g_backendGeneration.fetch_add(1) + 1);
}

}  // namespace

int32_t BindCudaDriver() {
    if (g_cudaReady.load() == 1 && g_dxActive.load() == 0) return 1;
    std::lock_guard<std::mutex> hold(g_bindLock);
    if (g_cudaReady.load() == 1 && g_dxActive.load() == 0) return 1;
    if (EmbeddedPtx().empty()) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            HostLog("GPU: CUDA road declined: this build has no PTX module (nvcc was not found)");
        return 0;
    }
    if (g_cudaReady.load() == 1 && g_dxActive.load() == 1) {
        LeaveBackend("DX->CUDA");
        // Nothing may call the emulation's entries while the table is refilled.
        g_dxActive.store(0);
        g_cudaReady.store(0);
        DxReleaseHeap();
    }
    // The driver stays loaded once bound; a failed bind lets it go, so that a
    // later attempt sees the system as it is then.
    // By its system name only: a library of that name elsewhere on the search
    // path is never taken for the driver.
    HMODULE driver = LoadLibraryExA("nvcuda.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (driver == nullptr) return 0;
    if (!FillFromDriver(driver)) {
        g_cudaTable = CudaDriverTable{};  // no entry may point into a library let go
        FreeLibrary(driver);
        return 0;
    }
    g_cudaReady.store(1);
    return 1;
}

int32_t BindDxBackend(void* device, void* command_queue) {
    std::lock_guard<std::mutex> hold(g_bindLock);
    if (g_cudaReady.load() == 1 && g_dxActive.load() == 1)
        return DxAcquireDevice(device, command_queue) ? 1 : 0;
    // The GPU driver's buffers are freed through its own entries, which the
    // table keeps until the emulation is installed.
    if (g_cudaReady.load() == 1) LeaveBackend("CUDA->DX");
    if (!DxAcquireDevice(device, command_queue)) return 0;
    g_cudaReady.store(0);
    FillFromEmulation();
    g_dxActive.store(1);
    g_cudaReady.store(1);
    return 1;
}

int32_t IsDxBackend() { return g_dxActive.load(); }

int32_t GetCudaError(int32_t* out_stage, int32_t* out_code) {
    const int32_t stage = g_cudaStage.load();
    if (stage == 0) return 0;
    if (out_stage != nullptr) *out_stage = stage;
    if (out_code != nullptr) *out_code = g_cudaError.load();
    return 1;
}

void SetCudaError(CudaErrorStage stage, int32_t code) {
    g_cudaError.store(code);
    g_cudaStage.store(stage);
}

void CountSync() { g_syncCount.fetch_add(1); }

int32_t TakeSyncCount() { return g_syncCount.exchange(0); }

CUresult CountedStreamSynchronize(CUstream stream) {
    if (g_cudaTable.cuStreamSynchronize == nullptr) return CUDA_ERROR_INVALID_VALUE;
    g_syncCount.fetch_add(1);
    return g_cudaTable.cuStreamSynchronize(stream);
}

// The main kernel is not timed in this build.
float GetLastKernelMs() { return -1.0f; }

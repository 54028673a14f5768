#include "gpu/cuda/driver_table.h"

#include <atomic>

#include "gpu/dx12/dx_device.h"
#include "platform/win32.h"

namespace {

std::atomic<int32_t> g_cudaReady{0};
std::atomic<int32_t> g_dxActive{0};
std::atomic<int32_t> g_cudaStage{0};
std::atomic<int32_t> g_cudaError{0};
std::atomic<int32_t> g_syncCount{0};

}  // namespace

int32_t BindCudaDriver() {
    if (g_cudaReady.load() == 1 && g_dxActive.load() == 0) return 1;
    // The driver stays loaded once found. Filling the table from its exports
    // comes with the GPU back end; until then no driver is accepted.
    static HMODULE driver = LoadLibraryA("nvcuda.dll");
    (void)driver;
    return 0;
}

int32_t BindDxBackend(void* device, void* command_queue) {
    if (g_cudaReady.load() == 1 && g_dxActive.load() == 1)
        return DxAcquireDevice(device, command_queue) ? 1 : 0;
    if (!DxAcquireDevice(device, command_queue)) return 0;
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

int32_t TakeSyncCount() { return g_syncCount.exchange(0); }

// The main kernel is not timed in this build.
float GetLastKernelMs() { return -1.0f; }

#include "gpu/dx12/dx_device.h"

#include <atomic>
#include <cstdio>

#include "gpu/host_log.h"
#include "platform/win32.h"

namespace {

// The error record is written under the emulation's lock; the stage is read
// without it, the text under it so that a concurrent failure cannot tear it.
std::atomic<int32_t> g_dxStage{0};
std::atomic<int32_t> g_dxHresult{0};
char g_dxText[128];
CRITICAL_SECTION* DxLock() {
    static CRITICAL_SECTION lock;
    static const bool initialised = (InitializeCriticalSection(&lock), true);
    (void)initialised;
    return &lock;
}

void RecordDxError(int32_t stage, int32_t hr, const char* text) {
    std::snprintf(g_dxText, sizeof g_dxText, "%s", text);
    g_dxHresult.store(hr);
    g_dxStage.store(stage);
    DxLog("ERR stage=%d hr=0x%08lX %s", stage,
          static_cast<unsigned long>(static_cast<uint32_t>(hr)), text);
}

}  // namespace

bool DxAcquireDevice(void*, void*) {
    EnterCriticalSection(DxLock());
    // This platform has no Direct3D 12 runtime: no adapter can give a device.
    RecordDxError(1, static_cast<int32_t>(E_FAIL), "no device");
    LeaveCriticalSection(DxLock());
    return false;
}

bool DxReady() { return false; }

int32_t DxGetError(int32_t* out_stage, int32_t* out_hresult, char* text, size_t text_size) {
    const int32_t stage = g_dxStage.load();
    if (stage == 0) return 0;
    if (out_stage != nullptr) *out_stage = stage;
    if (out_hresult != nullptr) *out_hresult = g_dxHresult.load();
    if (text != nullptr && text_size > 0) {
        EnterCriticalSection(DxLock());
        std::snprintf(text, text_size, "%s", g_dxText);
        LeaveCriticalSection(DxLock());
    }
    return 1;
}

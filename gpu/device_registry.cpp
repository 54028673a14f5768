/*
 * Keeps a fixed table of live device states and takes their device memory away from them, either
 * by freeing it or by forgetting it. Setup lists a state and setdown removes it; in between, a
 * back-end switch can walk the table and empty the states in place. Release is layered:
 * FreeAllDeviceBuffers runs ResetGpuDeviceState on the listed states, which runs
 * FreeGpuDeviceBuffers and then clears the cache flags. The table holds bare pointers into host
 * handles, so a state must be unregistered before its handle is disposed of.
 */
#include "gpu/device_registry.h"

#include <algorithm>
#include <cstdlib>

#include "gpu/cuda/driver_table.h"
#include "gpu/host_log.h"

std::mutex g_gpuRenderLock;
std::mutex g_gpuPipelineLock;

namespace {

// Entries 0 to g_gpuStateCount - 1 are in use, without gaps, nulls or duplicates; the loops below
// dereference them unchecked.
GpuDeviceState* g_gpuStates[kMaxRegisteredStates];
int32_t g_gpuStateCount = 0;
std::mutex g_registryLock;  // setup and setdown arrive on host threads

// Every device buffer of the state, with its capacity field where it has one.
struct BufferField {
    uint64_t GpuDeviceState::*pointer;
    uint64_t GpuDeviceState::*bytes;  // null: a fixed-size buffer
};
// Release walks this table alone for these buffers, so a new device pointer in GpuDeviceState
// needs a row here or it is neither freed nor zeroed. The Temp rows hold null because the state
// has no separate capacity field for them.
constexpr BufferField kBuffers[] = {
    {&GpuDeviceState::fieldBuffer, &GpuDeviceState::fieldBytes},
    {&GpuDeviceState::fieldCopy, &GpuDeviceState::fieldCopyBytes},
    {&GpuDeviceState::keptField, &GpuDeviceState::keptFieldBytes},
    {&GpuDeviceState::keptField2, &GpuDeviceState::keptField2Bytes},
    {&GpuDeviceState::imageUpload, &GpuDeviceState::imageUploadBytes},
    {&GpuDeviceState::preblurLevels, &GpuDeviceState::preblurBytes},
    {&GpuDeviceState::preblurTemp, nullptr},
    {&GpuDeviceState::bgSigBuffer, &GpuDeviceState::bgSigBytes},
    {&GpuDeviceState::lensGridBuffer, &GpuDeviceState::lensGridBytes},
    {&GpuDeviceState::caustics, &GpuDeviceState::causticsBytes},
    {&GpuDeviceState::causticsTemp, nullptr},
    {&GpuDeviceState::shadowPlane, &GpuDeviceState::shadowPlaneBytes},
    {&GpuDeviceState::shadowAlpha, &GpuDeviceState::shadowAlphaBytes},
    {&GpuDeviceState::shadowAlphaTemp, nullptr},
    {&GpuDeviceState::analysisBuffer, &GpuDeviceState::analysisBytes},
    {&GpuDeviceState::alphaMip, &GpuDeviceState::alphaMipBytes},
    {&GpuDeviceState::gradNormals, &GpuDeviceState::gradNormalsBytes},
    {&GpuDeviceState::shapeWarpBuffer, &GpuDeviceState::shapeWarpBytes},
    {&GpuDeviceState::selfWarpBuffer, &GpuDeviceState::selfWarpBytes},
    {&GpuDeviceState::shiftScratch, &GpuDeviceState::shiftScratchBytes},
    {&GpuDeviceState::ssBufferA, &GpuDeviceState::ssBufferABytes},
    {&GpuDeviceState::ssBufferB, &GpuDeviceState::ssBufferBBytes},
    {&GpuDeviceState::edtScratch, &GpuDeviceState::edtScratchBytes},
    {&GpuDeviceState::edtGMemScratch, &GpuDeviceState::edtGMemBytes},
    {&GpuDeviceState::edtVetoScratch, nullptr},
    {&GpuDeviceState::edtBandInfo, nullptr},
    {&GpuDeviceState::edtBandBuffer, &GpuDeviceState::edtBandBytes},
    {&GpuDeviceState::thinPlanes, &GpuDeviceState::thinPlanesBytes},
    {&GpuDeviceState::edtHistBuffer, nullptr},
    {&GpuDeviceState::edtPadA, &GpuDeviceState::edtPadABytes},
    {&GpuDeviceState::edtPadB, &GpuDeviceState::edtPadBBytes},
};

}  // namespace

void RegisterGpuDeviceState(GpuDeviceState* state) {
    std::lock_guard<std::mutex> hold(g_registryLock);
    if (state == nullptr || std::find(g_gpuStates, g_gpuStates + g_gpuStateCount, state) !=
                                g_gpuStates + g_gpuStateCount)
        return;
    if (g_gpuStateCount < kMaxRegisteredStates) g_gpuStates[g_gpuStateCount++] = state;
}

void UnregisterGpuDeviceState(GpuDeviceState* state) {
    std::lock_guard<std::mutex> hold(g_registryLock);
    GpuDeviceState** end = g_gpuStates + g_gpuStateCount;
    GpuDeviceState** found = std::find(g_gpuStates, end, state);
    // Null also ends here, since no entry in use is null.
    if (found == end) return;
    *found = g_gpuStates[g_gpuStateCount - 1];
    // The last entry fills the hole, so order is not kept: removing A from A, B, C leaves C, B.
    g_gpuStates[--g_gpuStateCount] = nullptr;
}

// Setdown compares this stamp with the current generation to choose between freeing a state's
// pointers and dropping them.
void StampRegisteredStates(uint32_t generation) {
    std::lock_guard<std::mutex> hold(g_registryLock);
    for (int i = 0; i < g_gpuStateCount; ++i) g_gpuStates[i]->backendGeneration = generation;
}

int32_t RegisteredGpuDeviceStateCount() {
    std::lock_guard<std::mutex> hold(g_registryLock);
    return g_gpuStateCount;
}

// Its 0 equals CUDA_SUCCESS, so a caller that checks the result sees a successful free.
int NoOpFree(uint64_t) { return 0; }

void FreeGpuDeviceBuffers(GpuDeviceState* state, BufferRelease release) {
    if (state == nullptr) return;
    // A null entry, from kDropOnly or from an unfilled table, skips the frees but not the
    // clearing, so the state ends up empty either way and a second call finds nothing to free.
    const PFN_cuMemFree free_entry = release == BufferRelease::kFree ? g_cudaTable.cuMemFree : nullptr;
    for (const BufferField& b : kBuffers) {
        if (free_entry != nullptr && state->*b.pointer != 0) free_entry(state->*b.pointer);
        state->*b.pointer = 0;
        if (b.bytes != nullptr) state->*b.bytes = 0;
    }
    // The upload slots are the buffers; the current upload is one of them.
    for (int i = 0; i < 3; ++i) {
        if (free_entry != nullptr && state->uploadSlots[i] != 0) free_entry(state->uploadSlots[i]);
        state->uploadSlots[i] = 0;
        state->uploadSlotBytes[i] = 0;
        state->uploadSlotHosts[i] = nullptr;
    }
    // uploadCurrent is cleared without a free, because freeing it as well as its slot would
    // release the same memory twice.
    state->uploadCurrent = 0;
    state->uploadCurrentValid = 0;
    state->uploadCurrentHost = nullptr;
    GpuRenderCache& cache = state->renderCache;
    for (float*& plane : cache.renderHostPlanes) {
        // Host planes come from the process heap, not a back end, so they are freed even under
        // kDropOnly.
        std::free(plane);
        plane = nullptr;
    }
    cache.renderHostPlanesW = cache.renderHostPlanesH = cache.hostCopyPitch = 0;
    state->kernels = GpuKernelHandles{};
    state->lensGridCols = state->lensGridRows = 0;
    state->keptShiftX = state->keptShiftY = 0.0;
    state->alphaMipValid = state->gradValid = state->shadowValid = state->shadowAlphaValid = 0;
    state->module = state->mainKernel = state->context = 0;
}

void ResetGpuDeviceState(GpuDeviceState* state, BufferRelease release) {
    if (state == nullptr) return;
    FreeGpuDeviceBuffers(state, release);
    state->causticsValid = 0;
    GpuRenderCache& cache = state->renderCache;
    cache.analysisValid = cache.analysisBoxValid = cache.shapeExtentsValid = 0;
    cache.fieldCacheValid = cache.fieldValuesValid = 0;
    cache.moveCacheValid = cache.dragValid = 0;
    // The device field went with the buffers; a drag seen on the old back
    // end does not hold supersampling off on the new one.
    cache.fieldOnGpu = cache.dragFlag = 0;
}

void FreeAllDeviceBuffers(const char* reason) {
    if (g_cudaTable.cuMemFree == nullptr) return;
    CUcontext current = nullptr;
    if (g_cudaTable.cuCtxGetCurrent != nullptr) g_cudaTable.cuCtxGetCurrent(&current);
    const int had_context = current != nullptr ? 1 : 0;
    int pushed = 0;
    // Held through the whole release. The mutex is not recursive, so nothing called from here on
    // may register, unregister, stamp or count states.
    std::lock_guard<std::mutex> hold(g_registryLock);
    // Must come before the resets, which zero the context fields read here. The first state with a
    // context supplies it for all the frees, and the search stops there even if the call fails.
    if (current == nullptr && g_cudaTable.cuCtxSetCurrent != nullptr) {
        for (int i = 0; i < g_gpuStateCount; ++i) {
            if (g_gpuStates[i]->context == 0) continue;
            pushed = g_cudaTable.cuCtxSetCurrent(reinterpret_cast<CUcontext>(g_gpuStates[i]->context)) ==
                             CUDA_SUCCESS
                         ? 1
                         : 0;
            break;
        }
    }
    int count = 0;
    for (int i = 0; i < g_gpuStateCount; ++i, ++count) ResetGpuDeviceState(g_gpuStates[i], BufferRelease::kFree);
    // Undone only if set above, so a context the caller already had stays current.
    if (pushed != 0) g_cudaTable.cuCtxSetCurrent(nullptr);
    HostLog("B1499 free device buffers (%s) n=%d dx=%d ctx=%d pushed=%d", reason != nullptr ? reason : "?",
            count, IsDxBackend(), had_context, pushed);
}

#include "gpu/cuda/module_loader.h"

#include <atomic>
#include <vector>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/cuda/kernel_cache.h"
#include "gpu/device_registry.h"
#include "gpu/host_log.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/kernels/embedded_ptx.h"
#include "platform/win32.h"

namespace {

// The process-wide module. EnsureModule runs inside the GPU section of a
// frame, which serialises it; the generation is read by every state.
CUmodule g_module = nullptr;
CUfunction g_mainKernel = nullptr;
CUcontext g_moduleContext = nullptr;
int32_t g_maxRegisters = -1;
std::atomic<uint32_t> g_moduleGeneration{1};

bool CapIsOn(int32_t cap) { return cap >= 16 && cap <= 255; }

bool LinkEntriesPresent() {
    const CudaDriverTable& t = g_cudaTable;
    return t.cuLinkCreate != nullptr && t.cuLinkAddData != nullptr && t.cuLinkComplete != nullptr &&
           t.cuLinkDestroy != nullptr;
}

// Compiles the PTX text through the linker and loads the image; on success the
// image is stored under path. Null when any step fails.
CUmodule BuildThroughLinker(const char* path, uint64_t key, const CubinKeyInputs& inputs, int32_t cap) {
    const CudaDriverTable& t = g_cudaTable;
    const std::string_view ptx = EmbeddedPtx();
    CUjit_option options[2] = {CU_JIT_TARGET_FROM_CUCONTEXT, CU_JIT_MAX_REGISTERS};
    void* values[2] = {nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(cap))};
    CUlinkState link = nullptr;
    if (t.cuLinkCreate(CapIsOn(cap) ? 2u : 1u, options, values, &link) != CUDA_SUCCESS) return nullptr;
    CUmodule module = nullptr;
    void* image = nullptr;
    size_t size = 0;
    if (t.cuLinkAddData(link, CU_JIT_INPUT_PTX, const_cast<char*>(ptx.data()), ptx.size() + 1, "vorel.ptx", 0,
                        nullptr, nullptr) == CUDA_SUCCESS &&
        t.cuLinkComplete(link, &image, &size) == CUDA_SUCCESS && image != nullptr && size != 0 &&
        t.cuModuleLoadDataEx(&module, image, 0, nullptr, nullptr) == CUDA_SUCCESS && module != nullptr) {
        WriteCubinFile(path, key, inputs, image, size);
        CleanCubinCache(path);
    }
    t.cuLinkDestroy(link);  // the image belongs to the link state
    return module;
}

// Whether the module gives every kernel of the set. The header vouches only
// for the bytes the cache wrote: an image that loads yet lacks a kernel
// would fail that kernel's stage in every frame from then on.
bool GivesEveryKernel(CUmodule module) {
    for (int k = 0; k < kKernelCount; ++k) {
        CUfunction function = nullptr;
        if (g_cudaTable.cuModuleGetFunction(&function, module, kKernelTable[k].name) != CUDA_SUCCESS ||
            function == nullptr)
            return false;
    }
    return true;
}

// The module from the disk cache or the linker, when the table has the link
// entries and LOCALAPPDATA names a place for the cache; else null.
CUmodule LoadThroughCache(int32_t cap) {
    if (!LinkEntriesPresent()) return nullptr;
    const std::string_view ptx = EmbeddedPtx();
    const CubinKeyInputs inputs = CurrentCubinKeyInputs(CapIsOn(cap) ? cap : 0);
    const uint64_t key = CubinCacheKeyOf(ptx.data(), ptx.size(), inputs);
    char path[MAX_PATH];
    if (!CubinCachePath(key, path, sizeof path)) return nullptr;
    std::vector<uint8_t> image;
    if (ReadCubinFile(path, key, inputs, &image) == CubinRead::kImage) {
        CUmodule module = nullptr;
        if (g_cudaTable.cuModuleLoadDataEx(&module, image.data(), 0, nullptr, nullptr) == CUDA_SUCCESS &&
            module != nullptr) {
            if (GivesEveryKernel(module)) return module;
            g_cudaTable.cuModuleUnload(module);
        }
        DeleteFileA(path);  // vouched for, yet not this driver's or not the whole set: build it again
    }
    return BuildThroughLinker(path, key, inputs, cap);
}

// Loads the PTX text with the register cap, and once more without options
// when the driver refuses the cap.
CUresult LoadFromText(int32_t cap, CUmodule* module) {
    const CudaDriverTable& t = g_cudaTable;
    const char* ptx = EmbeddedPtx().data();
    CUresult result = CUDA_ERROR_INVALID_VALUE;
    if (CapIsOn(cap)) {
        CUjit_option option = CU_JIT_MAX_REGISTERS;
        void* value = reinterpret_cast<void*>(static_cast<intptr_t>(cap));
        result = t.cuModuleLoadDataEx(module, ptx, 1, &option, &value);
        if (result == CUDA_SUCCESS) return result;
    }
    *module = nullptr;
    return t.cuModuleLoadDataEx(module, ptx, 0, nullptr, nullptr);
}

// Releases the buffers of a state that sizes and contents of an earlier
// module or context made, before it attaches to a new one.
void ReleaseContextBuffers(GpuDeviceState* s) {
    const auto release = ReleaseDeviceBuffer;
    release(&s->analysisBuffer, &s->analysisBytes);
    release(&s->edtVetoScratch, nullptr);
    release(&s->edtBandInfo, nullptr);
    release(&s->edtBandBuffer, &s->edtBandBytes);
    release(&s->edtScratch, &s->edtScratchBytes);
    release(&s->edtGMemScratch, &s->edtGMemBytes);
    release(&s->alphaMip, &s->alphaMipBytes);
    s->alphaMipLevels = 0;
    release(&s->gradNormals, &s->gradNormalsBytes);
    release(&s->shadowPlane, &s->shadowPlaneBytes);
    release(&s->shiftScratch, &s->shiftScratchBytes);
    release(&s->keptField, &s->keptFieldBytes);
    release(&s->keptField2, &s->keptField2Bytes);
    release(&s->caustics, &s->causticsBytes);
    release(&s->causticsTemp, nullptr);
    release(&s->shadowAlpha, &s->shadowAlphaBytes);
    release(&s->shadowAlphaTemp, nullptr);
    release(&s->ssBufferA, &s->ssBufferABytes);
    release(&s->ssBufferB, &s->ssBufferBBytes);
}

}  // namespace

void UnloadCudaModule() {
    if (g_module != nullptr && g_cudaTable.cuModuleUnload != nullptr) g_cudaTable.cuModuleUnload(g_module);
    g_maxRegisters = -1;
    g_moduleGeneration.fetch_add(1);
    g_module = nullptr;
    g_mainKernel = nullptr;
    g_moduleContext = nullptr;
}

void InitGpuDeviceState(GpuDeviceState* s, uint64_t context) {
    s->module = reinterpret_cast<uint64_t>(g_module);
    s->mainKernel = reinterpret_cast<uint64_t>(g_mainKernel);
    s->moduleGeneration = g_moduleGeneration.load();
    s->context = context;
    // Handles name kernels of the module they came from.
    s->kernels = GpuKernelHandles{};
    // Forgotten, not released: they were made for the module's launches and
    // are rebuilt with it.
    s->preblurLevels = s->preblurTemp = s->preblurBytes = 0;
    s->bgSigBuffer = s->bgSigBytes = s->preblurKey = 0;
    s->lensGridBuffer = s->lensGridBytes = 0;
    s->lensGridCols = s->lensGridRows = 0;
    s->selfWarpBuffer = s->selfWarpBytes = 0;
    s->caustics = s->causticsTemp = s->causticsBytes = 0;
    s->causticsPadW = s->causticsPadH = s->causticsPad = s->causticsValid = 0;
    s->causticsW = s->causticsH = 0;
    s->causticsInflate = s->causticsSize = s->causticsScale = -1.0f;  // matches no cached caustics
    s->shadowAlpha = s->shadowAlphaTemp = s->shadowAlphaBytes = s->shadowAlphaKey = 0;
    s->shadowAlphaValid = 0;
}

bool IsLostContextCode(CUresult result) {
    switch (result) {
        case 4: case 201: case 304: case 700: case 702: case 709: case 719: case 999:
            return true;
        default:
            return false;
    }
}

bool ResetOnLostContext(GpuDeviceState* state, CUresult result) {
    if (!IsLostContextCode(result)) return false;
    UnloadCudaModule();
    // The driver took the memory with the context. The Direct3D 12 emulation
    // answers 700 for a dispatch it could not make, and its heap stays: the
    // buffers go back to it, or every such frame would leak them.
    ResetGpuDeviceState(state, IsDxBackend() != 0 ? BufferRelease::kFree : BufferRelease::kDropOnly);
    return true;
}

int32_t EnsureModule(GpuDeviceState* state) {
    if (g_cudaReady.load() == 0 || state == nullptr) {
        SetCudaError(kCudaStageNotReady, 0);
        return 0;
    }
    RegisterGpuDeviceState(state);
    const uint32_t backend = g_backendGeneration.load();
    if (state->backendGeneration != backend) {
        if (state->backendGeneration != 0) {
            HostLog("B1498 backend switch: drop device state gen %u -> %u dx=%d", state->backendGeneration,
                    backend, IsDxBackend());
            ResetGpuDeviceState(state, BufferRelease::kDropOnly);
        }
        state->backendGeneration = backend;
    }
    CUcontext current = nullptr;
    const CUresult asked = g_cudaTable.cuCtxGetCurrent(&current);
    if (asked != CUDA_SUCCESS || current == nullptr) {
        SetCudaError(kCudaStageNotReady, asked);
        return 0;
    }
    const uint64_t context = reinterpret_cast<uint64_t>(current);
    if (state->module != 0) {
        if (state->moduleGeneration != g_moduleGeneration.load()) {
            state->module = state->mainKernel = state->context = 0;
            state->kernels = GpuKernelHandles{};
        } else if (state->mainKernel != 0 && state->context == context) {
            return 1;
        }
    }
    if (g_module != nullptr && g_mainKernel != nullptr && g_moduleContext == current) {
        InitGpuDeviceState(state, context);
        SetCudaError(kCudaStageNone, 0);
        return 1;
    }
    if (g_moduleContext != nullptr && g_moduleContext != current) UnloadCudaModule();
    ReleaseContextBuffers(state);
    if (g_module == nullptr) {
        g_maxRegisters = kMaxRegisters;
        CUmodule module = LoadThroughCache(g_maxRegisters);
        CUresult result = CUDA_SUCCESS;
        if (module == nullptr) result = LoadFromText(g_maxRegisters, &module);
        if (result != CUDA_SUCCESS || module == nullptr) {
            SetCudaError(kCudaStageModuleLoad, result);
            return 0;
        }
        CUfunction main_kernel = nullptr;
        result = g_cudaTable.cuModuleGetFunction(&main_kernel, module, kMainKernelName);
        if (result != CUDA_SUCCESS || main_kernel == nullptr) {
            g_cudaTable.cuModuleUnload(module);
            SetCudaError(kCudaStageMainKernel, result);
            return 0;
        }
        g_module = module;
        g_moduleContext = current;
        g_mainKernel = main_kernel;
    }
    InitGpuDeviceState(state, context);
    SetCudaError(kCudaStageNone, 0);
    return 1;
}

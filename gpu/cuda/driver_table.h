// The table of CUDA driver-API functions that every GPU stage calls, and its
// binding to a back end: the GPU driver, or the Direct3D 12 emulation of the
// same calls. Every caller tests the entry it uses for null before calling it.
#pragma once

#include <atomic>
#include <cstdint>

#include "gpu/cuda/driver_api.h"

// The entries in table order: X(name, suffixed first, required). A suffixed-
// first entry takes the driver's "<name>_v2" export when there is one, else
// "<name>"; the others take "<name>" only. Binding fails without every
// required entry.
#define VOREL_CUDA_DRIVER_ENTRIES(X)            \
    X(cuLinkCreate, true, false)                \
    X(cuLinkAddData, true, false)               \
    X(cuLinkComplete, false, false)             \
    X(cuLinkDestroy, false, false)              \
    X(cuCtxGetDevice, false, false)             \
    X(cuDeviceGetAttribute, false, false)       \
    X(cuDriverGetVersion, false, false)         \
    X(cuModuleLoadDataEx, false, true)          \
    X(cuModuleGetFunction, false, true)         \
    X(cuModuleUnload, false, true)              \
    X(cuLaunchKernel, false, true)              \
    X(cuCtxGetCurrent, false, true)             \
    X(cuCtxSetCurrent, false, false)            \
    X(cuStreamSynchronize, false, true)         \
    X(cuEventCreate, false, false)              \
    X(cuEventRecord, false, false)              \
    X(cuEventSynchronize, false, false)         \
    X(cuEventElapsedTime, false, false)         \
    X(cuMemAlloc, true, false)                  \
    X(cuMemFree, true, false)                   \
    X(cuMemcpyHtoD, true, false)                \
    X(cuMemcpyDtoH, true, false)                \
    X(cuMemcpyDtoD, true, false)                \
    X(cuMemcpyDtoDAsync, true, false)           \
    X(cuMemsetD8, true, false)                  \
    X(cuMemGetInfo, true, false)                \
    X(cuMemcpyHtoDAsync, true, false)           \
    X(cuMemAllocHost, true, false)              \
    X(cuMemFreeHost, false, false)

struct CudaDriverTable {
#define VOREL_TABLE_MEMBER(name, suffixed, required) PFN_##name name;
    VOREL_CUDA_DRIVER_ENTRIES(VOREL_TABLE_MEMBER)
#undef VOREL_TABLE_MEMBER
};

// The process-wide table; its entries are meaningful while the table is bound
// (g_cudaReady, read by the binders).
extern CudaDriverTable g_cudaTable;

// 1 once a binder has filled the table for the current back end.
extern std::atomic<int32_t> g_cudaReady;
// 1 while the table holds the Direct3D 12 emulation.
extern std::atomic<int32_t> g_dxActive;
// 1 at load, +1 at every switch between the back ends; a device state that
// saw another value holds pointers of the other back end.
extern std::atomic<uint32_t> g_backendGeneration;

// The last failure of the CUDA-table side: a stage and the driver's code.
enum CudaErrorStage : int32_t {
    kCudaStageNone = 0,
    kCudaStageNotReady = 1,
    kCudaStageModuleLoad = 2,
    kCudaStageMainKernel = 3,
    kCudaStageLaunch = 4,
    kCudaStageSync = 5,
    kCudaStagePreconditions = 6,
};
void SetCudaError(CudaErrorStage stage, int32_t code);

// 1 when the table holds the GPU driver's entries, else 0. The driver is the
// system's "nvcuda.dll"; a build without a PTX module declines (and logs
// why once).
int32_t BindCudaDriver();
int32_t BindDxBackend(void* device, void* command_queue);
int32_t IsDxBackend();
int32_t GetCudaError(int32_t* out_stage, int32_t* out_code);
// Counts one stream synchronisation of a frame; TakeSyncCount reads and clears.
void CountSync();
int32_t TakeSyncCount();
// cuStreamSynchronize through the table, counted for TakeSyncCount; an
// invalid-value result when the entry is missing.
CUresult CountedStreamSynchronize(CUstream stream);
float GetLastKernelMs();

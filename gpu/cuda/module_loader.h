// The kernel module of the current back end and driver context, shared by
// every device state of that context, and the states' attachment to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/cuda/driver_api.h"
#include "gpu/device_state.h"

// 1 when the module is loaded for the current context, its main kernel known
// and the state attached to it; 0 with the failure recorded (GetCudaError).
int32_t EnsureModule(GpuDeviceState* state);
void InitGpuDeviceState(GpuDeviceState* state, uint64_t context);
// Drops the process-wide module; every state notices at its next EnsureModule.
void UnloadCudaModule();

// True for the driver results after which the device's context is gone
// (deinitialised driver, invalid or destroyed context, operating-system
// failure, illegal address, launch timeout or failure, unknown error).
bool IsLostContextCode(CUresult result);
// After a lost context: drops the module and every pointer of the state
// without releasing it (the memory went with the context; on Direct3D 12,
// whose heap outlives a failed dispatch, each is freed first), so that the next
// EnsureModule loads and allocates anew. Returns true when result was such a
// code; any other result changes nothing.
bool ResetOnLostContext(GpuDeviceState* state, CUresult result);

// The register cap the compiler is given; 16 to 255 is a cap, else none.
constexpr int32_t kMaxRegisters = 128;
// The name the main kernel has in the module.
constexpr const char* kMainKernelName = "VorelKernelCUDA";

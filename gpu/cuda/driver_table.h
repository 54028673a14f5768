// Binding of the driver-API table to a back end: the GPU driver, or the
// Direct3D 12 emulation of the same calls.
#pragma once

#include <cstdint>

int32_t BindCudaDriver();
int32_t BindDxBackend(void* device, void* command_queue);
int32_t IsDxBackend();
int32_t GetCudaError(int32_t* out_stage, int32_t* out_code);
int32_t TakeSyncCount();
float GetLastKernelMs();

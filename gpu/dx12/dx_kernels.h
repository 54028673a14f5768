// The driver-table entries of the emulation around kernels: module load and
// unload, look-up by name, launch, the context and device queries, the
// driver version, stream synchronisation and timed events. Every entry takes
// the emulation's lock and answers a CUDA result code (700 for a launch that
// was not dispatched).
#pragma once

#include <cstddef>
#include <cstdint>

struct DxKernel;
struct DxEvent;

int DxModuleLoadDataEx(void** out_module, const void* image, unsigned int options, int* option_keys,
                       void** option_values);
// Any name is found: one without a Direct3D 12 form gives an empty kernel,
// whose launch fails at stage 9.
int DxModuleGetFunction(DxKernel** out_kernel, void* module, const char* name);
int DxModuleUnload(void* module);
int DxLaunchKernel(DxKernel* kernel, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                   unsigned int by, unsigned int bz, unsigned int shared_bytes, void* stream, void** params,
                   void** extra);
int DxCtxGetCurrent(void** out_context);
int DxZeroQuery(int* out_value, ...);
int DxDriverGetVersion(int* out_version);
int DxStreamSynchronize(void* stream);
int DxEventCreate(DxEvent** out_event, unsigned int flags);
int DxEventRecord(DxEvent* event, void* stream);
int DxEventSynchronize(DxEvent* event);
int DxEventElapsedTime(float* out_ms, DxEvent* start, DxEvent* end);

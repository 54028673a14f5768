// The driver-table entries of the emulation around kernels: module load and
// unload, look-up by name, launch, the context and device queries, the
// driver version, stream synchronisation and timed events. Every entry takes
// the emulation's lock and answers a CUDA result code (700 for a launch that
// was not dispatched).
#pragma once

#include "gpu/cuda/driver_api.h"

// A CUfunction of the emulation is a DxKernel, a CUevent a DxEvent.
int DxModuleLoadDataEx(CUmodule* out_module, const void* image, unsigned int options, CUjit_option* option_keys,
                       void** option_values);
// Any name is found: one without a Direct3D 12 form gives an empty kernel,
// whose launch fails at stage 9.
int DxModuleGetFunction(CUfunction* out_kernel, CUmodule module, const char* name);
int DxModuleUnload(CUmodule module);
int DxLaunchKernel(CUfunction kernel, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                   unsigned int by, unsigned int bz, unsigned int shared_bytes, CUstream stream, void** params,
                   void** extra);
int DxCtxGetCurrent(CUcontext* out_context);
// The device and attribute queries: 0.
int DxZeroQuery(CUdevice* out_device);
int DxZeroQuery(int* out_value, CUdevice_attribute attribute, CUdevice device);
int DxDriverGetVersion(int* out_version);
int DxStreamSynchronize(CUstream stream);
int DxEventCreate(CUevent* out_event, unsigned int flags);
int DxEventRecord(CUevent event, CUstream stream);
int DxEventSynchronize(CUevent event);
int DxEventElapsedTime(float* out_ms, CUevent start, CUevent end);

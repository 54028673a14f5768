// The CUDA driver API as the GPU back ends call it: its types, the result
// codes and option values they use, and the signature of every function of
// the driver table. The driver library is loaded at run time, so nothing here
// is linked against.
#pragma once

#include <cstddef>
#include <cstdint>

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = uint64_t;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;
using CUevent = struct CUevent_st*;
using CUlinkState = struct CUlinkState_st*;
using CUjit_option = int;
using CUjitInputType = int;
using CUdevice_attribute = int;

// Result codes.
constexpr CUresult CUDA_SUCCESS = 0;
// The numbers are the driver's own and must match it, since results come back as plain ints.
// CountedStreamSynchronize also returns this one itself when the table has no cuStreamSynchronize.
constexpr CUresult CUDA_ERROR_INVALID_VALUE = 1;
// The buffer helpers do not single this code out: anything but CUDA_SUCCESS counts as a failed
// allocation.
constexpr CUresult CUDA_ERROR_OUT_OF_MEMORY = 2;
// No usable context is current on the calling thread; the current context is a per-thread setting.
constexpr CUresult CUDA_ERROR_INVALID_CONTEXT = 201;
// The module image itself cannot be loaded, whereas 218 means that PTX was given but its
// compilation failed.
constexpr CUresult CUDA_ERROR_INVALID_IMAGE = 200;
constexpr CUresult CUDA_ERROR_INVALID_PTX = 218;
// A handle such as a stream or an event is not valid.
constexpr CUresult CUDA_ERROR_INVALID_HANDLE = 400;
// The typical answer of cuModuleGetFunction to a name the module does not contain.
constexpr CUresult CUDA_ERROR_NOT_FOUND = 500;
// A kernel touched memory outside any valid allocation. Kernels run asynchronously, so this may
// surface in a later call such as cuStreamSynchronize, and the context cannot be used afterwards.
constexpr CUresult CUDA_ERROR_ILLEGAL_ADDRESS = 700;
// The launch asked for more than the device can give, such as too many threads per block.
constexpr CUresult CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701;
// The kernel failed while running; like 700, this can reach the host through a later call.
constexpr CUresult CUDA_ERROR_LAUNCH_FAILED = 719;

// Compiler and linker options, input kinds and device attributes in use.
constexpr CUjit_option CU_JIT_MAX_REGISTERS = 0;
constexpr CUjit_option CU_JIT_TARGET_FROM_CUCONTEXT = 1;
// Tells cuLinkAddData that the data is PTX text, which the driver compiles for the device.
constexpr CUjitInputType CU_JIT_INPUT_PTX = 1;
// Major and minor are the two halves of one version: 8 and 6 mean compute capability 8.6.
constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75;
constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76;

// The functions of the driver table, by their driver names.
using PFN_cuLinkCreate = CUresult (*)(unsigned int, CUjit_option*, void**, CUlinkState*);
using PFN_cuLinkAddData = CUresult (*)(CUlinkState, CUjitInputType, void*, size_t, const char*, unsigned int,
                                       CUjit_option*, void**);
using PFN_cuLinkComplete = CUresult (*)(CUlinkState, void**, size_t*);
using PFN_cuLinkDestroy = CUresult (*)(CUlinkState);
using PFN_cuCtxGetDevice = CUresult (*)(CUdevice*);
using PFN_cuDeviceGetAttribute = CUresult (*)(int*, CUdevice_attribute, CUdevice);
using PFN_cuDriverGetVersion = CUresult (*)(int*);
using PFN_cuModuleLoadDataEx = CUresult (*)(CUmodule*, const void*, unsigned int, CUjit_option*, void**);
using PFN_cuModuleGetFunction = CUresult (*)(CUfunction*, CUmodule, const char*);
using PFN_cuModuleUnload = CUresult (*)(CUmodule);
using PFN_cuLaunchKernel = CUresult (*)(CUfunction, unsigned int, unsigned int, unsigned int, unsigned int,
                                        unsigned int, unsigned int, unsigned int, CUstream, void**, void**);
using PFN_cuCtxGetCurrent = CUresult (*)(CUcontext*);
using PFN_cuCtxSetCurrent = CUresult (*)(CUcontext);
using PFN_cuStreamSynchronize = CUresult (*)(CUstream);
using PFN_cuEventCreate = CUresult (*)(CUevent*, unsigned int);
using PFN_cuEventRecord = CUresult (*)(CUevent, CUstream);
using PFN_cuEventSynchronize = CUresult (*)(CUevent);
using PFN_cuEventElapsedTime = CUresult (*)(float*, CUevent, CUevent);
using PFN_cuMemAlloc = CUresult (*)(CUdeviceptr*, size_t);
using PFN_cuMemFree = CUresult (*)(CUdeviceptr);
using PFN_cuMemcpyHtoD = CUresult (*)(CUdeviceptr, const void*, size_t);
using PFN_cuMemcpyDtoH = CUresult (*)(void*, CUdeviceptr, size_t);
using PFN_cuMemcpyDtoD = CUresult (*)(CUdeviceptr, CUdeviceptr, size_t);
using PFN_cuMemcpyDtoDAsync = CUresult (*)(CUdeviceptr, CUdeviceptr, size_t, CUstream);
using PFN_cuMemsetD8 = CUresult (*)(CUdeviceptr, unsigned char, size_t);
using PFN_cuMemGetInfo = CUresult (*)(size_t*, size_t*);
using PFN_cuMemcpyHtoDAsync = CUresult (*)(CUdeviceptr, const void*, size_t, CUstream);
using PFN_cuMemAllocHost = CUresult (*)(void**, size_t);
using PFN_cuMemFreeHost = CUresult (*)(void*);

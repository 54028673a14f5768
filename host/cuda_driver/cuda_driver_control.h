// Controls of the CUDA driver stand-in for tests: faults to inject, the
// memory it reports, and what it recorded.
//
// What the stand-in accepts as a module: the kernel set's PTX text (every
// entry a kernel of the table with the table's parameters), or an image its
// own cuLinkComplete made ("VorelStandInImg", the text's length in 8 bytes,
// the text). Other binaries fail with CUDA_ERROR_INVALID_IMAGE, other texts
// with CUDA_ERROR_INVALID_PTX. As with the driver, an image is taken whole:
// cuModuleLoadDataEx has no size, so a truncated image of its own is read to
// the length its head gives. The stand-in is the library the
// simulated host maps "nvcuda.dll" to; a test that links it directly shares
// its state with the copy the plug-in loads.
#pragma once

#include <cstddef>
#include <cstdint>

struct CudaStandInLaunch {
    char kernel[64];  // the kernel's name, cut to 63 characters
    unsigned int grid[3];
    unsigned int block[3];
    unsigned int sharedBytes;
    void* stream;  // the stream it was queued on (null: the default stream)
};

extern "C" {

// Frees every allocation, module, link state, event and stream, clears the faults and
// the launch log, and makes the context current again.
void CudaStandInReset();

// The entry (by its plain name, e.g. "cuMemAlloc") returns result on every
// call from now on, doing nothing else; 0 clears the fault.
void CudaStandInFailEntry(const char* entry, int result);

// The free memory cuMemGetInfo reports and allocations may take; UINT64_MAX
// goes back to the default (the whole 8 GiB less what is allocated).
void CudaStandInSetFreeMemory(uint64_t bytes);

// Non-zero: module loads and link states that ask for a register cap fail
// with CUDA_ERROR_INVALID_VALUE.
void CudaStandInRefuseRegisterCap(int refuse);

// Non-zero: no context is current (cuCtxGetCurrent answers null, the calls
// that need one fail with CUDA_ERROR_INVALID_CONTEXT).
void CudaStandInNullContext(int on);

// Makes context 0 or 1 current (the stand-in has two, as of two devices).
void CudaStandInUseContext(int index);

// The order the processor executor runs threads in (0 forward, 1 reverse,
// 2 shuffled by seed).
void CudaStandInSetThreadOrder(int order, uint32_t seed);

// Device and host allocations not freed.
size_t CudaStandInLiveAllocations();

// The launches that ran, oldest first.
size_t CudaStandInLaunchCount();
// 1 with the launch copied to out, 0 for an index past the log.
int CudaStandInLaunchAt(size_t index, CudaStandInLaunch* out);

}  // extern "C"

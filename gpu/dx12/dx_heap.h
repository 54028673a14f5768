// The emulation's device memory: one heap buffer in which every device
// pointer is a byte offset (offsets below 256 are never handed out), the
// copies between host and heap and inside it, byte fills, and the exchange of
// the host's own buffers. Entries of the driver table answer CUDA result
// codes: 0 success, 1 invalid value, 2 out of memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/cuda/driver_api.h"

// The heap's configured size: VOREL_DX_HEAP_MB when set, clamped to
// [64, 2048] MiB (offsets are 32-bit words in the kernels' constant blocks),
// else 256 MiB.
uint64_t DxConfiguredHeapBytes();

int DxMemAlloc(uint64_t* out, size_t bytes);
int DxMemFree(uint64_t pointer);
int DxMemGetInfo(size_t* free_bytes, size_t* total_bytes);
int DxMemAllocHost(void** out, size_t bytes);
int DxMemFreeHost(void* pointer);
int DxMemcpyHtoD(uint64_t dst, const void* src, size_t bytes);
int DxMemcpyHtoDAsync(uint64_t dst, const void* src, size_t bytes, CUstream stream);
int DxMemcpyDtoH(void* dst, uint64_t src, size_t bytes);
int DxMemcpyDtoD(uint64_t dst, uint64_t src, size_t bytes);
int DxMemcpyDtoDAsync(uint64_t dst, uint64_t src, size_t bytes, CUstream stream);
int DxMemsetD8(uint64_t dst, unsigned char value, size_t bytes);
// The host's buffer (an ID3D12Resource) copied into a new allocation: its
// device pointer, 0 on failure.
uint64_t DxImportFromHost(void* host_buffer, uint64_t bytes);
// bytes from the heap at src into the host's buffer, finished on return:
// 1, or 0 on failure.
int DxExportToHost(uint64_t src, void* host_buffer, uint64_t bytes);

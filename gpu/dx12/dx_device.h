// The Direct3D 12 device of the emulation: acquiring or making the device and
// queue, the error record, and giving the heap back at a back-end switch.
#pragma once

#include <cstddef>
#include <cstdint>

// Adopts the host's device and queue when both are given, else makes an own
// device on the first (or VOREL_DX_ADAPTER's) hardware adapter; then sets up
// the command objects, root signature, constant ring, timestamps, kernels and
// heap. A held device answers true, unless another host device is given.
bool DxAcquireDevice(void* host_device, void* host_queue);
// A device and its root signature exist. Takes no lock.
bool DxReady();
// 0 when no failure was recorded; else 1 with whichever outputs are given.
// Takes no lock.
int32_t DxGetError(int32_t* out_stage, int32_t* out_hresult, char* text, size_t text_size);
// Waits for the queue, then drops the heap and every allocation in it.
void DxReleaseHeap();
// Releases the device and everything made on it.
void DxShutdown();

// The Direct3D 12 device of the emulation and its error record.
#pragma once

#include <cstddef>
#include <cstdint>

bool DxAcquireDevice(void* host_device, void* host_queue);
bool DxReady();
// 0 when no failure was recorded; else 1 with whichever outputs are given.
int32_t DxGetError(int32_t* out_stage, int32_t* out_hresult, char* text, size_t text_size);

// The Win32 calls that files including the Direct3D headers need, with plain
// types: those headers and platform/win32.h cannot meet in one file.
#pragma once

#include <cstdint>

// An unnamed auto-reset event, unsignalled; null on failure.
void* D3DWin32CreateEvent();
bool D3DWin32SetEvent(void* event);
// 0 signalled, 1 timed out, -1 failed.
int D3DWin32Wait(void* event, uint32_t milliseconds);
bool D3DWin32CloseHandle(void* handle);
uint64_t D3DWin32TickMs();
// The performance counter and its ticks per second.
int64_t D3DWin32Counter();
int64_t D3DWin32CounterFrequency();
// PlatformSetTimedWaitCap for tests that include the Direct3D headers.
void D3DWin32SetTimedWaitCap(uint32_t milliseconds);

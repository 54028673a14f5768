/*
 * Forwards event, clock and wait-cap calls to Win32, turning its BOOL results, wait codes and
 * LARGE_INTEGER values into plain types.
 */
#include "platform/d3d12_win32.h"

#include "platform/platform_control.h"
#include "platform/win32.h"

void* D3DWin32CreateEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

bool D3DWin32SetEvent(void* event) { return SetEvent(event) != FALSE; }

// A return of 0 also resets an event made by D3DWin32CreateEvent, so one set releases one wait.
int D3DWin32Wait(void* event, uint32_t milliseconds) {
    switch (WaitForSingleObject(event, milliseconds)) {
        case WAIT_OBJECT_0: return 0;
        case WAIT_TIMEOUT: return 1;
        default: return -1;
    }
}

bool D3DWin32CloseHandle(void* handle) { return CloseHandle(handle) != FALSE; }

uint64_t D3DWin32TickMs() { return GetTickCount64(); }

int64_t D3DWin32Counter() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t D3DWin32CounterFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

void D3DWin32SetTimedWaitCap(uint32_t milliseconds) { PlatformSetTimedWaitCap(milliseconds); }

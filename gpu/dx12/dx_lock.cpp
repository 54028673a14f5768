#include "gpu/dx12/dx_lock.h"

#include <atomic>

#include "platform/win32.h"

namespace {

CRITICAL_SECTION g_dxLock;
// 0 untouched, 1 being made, 2 ready: the first thread to move it from 0
// makes the section; the others yield until it is ready.
std::atomic<int> g_dxLockMade{0};

CRITICAL_SECTION* DxLock() {
    int state = g_dxLockMade.load(std::memory_order_acquire);
    if (state != 2) {
        int expected = 0;
        if (g_dxLockMade.compare_exchange_strong(expected, 1)) {
            InitializeCriticalSection(&g_dxLock);
            g_dxLockMade.exchange(2);
        } else {
            while (g_dxLockMade.load(std::memory_order_acquire) != 2) Sleep(0);
        }
    }
    return &g_dxLock;
}

}  // namespace

void DxLockEnter() { EnterCriticalSection(DxLock()); }
void DxLockLeave() { LeaveCriticalSection(DxLock()); }

// Events and the wait on them. An event is a flag under a mutex with a
// condition variable; an auto-reset event's successful wait clears the flag.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/platform_control.h"
#include "platform/win32_internal.h"

namespace {

// Timed waits give up after at most this long (tests of timeouts).
std::atomic<DWORD> g_timedWaitCap{INFINITE};

using namespace win32_detail;

// The mutex guards the flag, and waiters sleep on changed until the flag is set.
struct EventObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    bool manualReset = false;
};

// The shared pointer keeps the event alive for a caller still waiting on it when the handle is
// closed.
std::shared_ptr<EventObject> FindEvent(HANDLE handle) {
    return FindHandleAs<EventObject>(handle, kHandleEvent);
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto event = std::make_shared<EventObject>();
    // No lock is needed yet: until AddHandle, no other thread can reach the event.
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    HANDLE handle = AddHandle(kHandleEvent, event);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// The flag stays set when nobody is waiting, so a later wait returns at once. Signals are not
// counted: two calls before a wait on an auto-reset event release one waiter.
BOOL SetEvent(HANDLE handle) {
    std::shared_ptr<EventObject> event = FindEvent(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // its sleep.
        std::lock_guard<std::mutex> hold(event->mutex);
        event->signalled = true;
    }
    // One waiter is enough for an auto-reset event: the first to wake clears it.
    if (event->manualReset) {
        event->changed.notify_all();
    } else {
        event->changed.notify_one();
    }
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    std::shared_ptr<EventObject> event = FindEvent(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(event->mutex);
    event->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    std::shared_ptr<EventObject> event = FindEvent(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // With a cap of 50, a wait of 5000 ms gives up after 50. Infinite waits are exempt, and a cap
    // of INFINITE, the largest DWORD, changes nothing.
    if (milliseconds != INFINITE) milliseconds = std::min(milliseconds, g_timedWaitCap.load());
    std::unique_lock<std::mutex> hold(event->mutex);
    // Rechecked on every wake, so spurious wakeups do not end the wait. With a timeout of 0 it
    // simply polls the flag.
    const auto isSignalled = [&event] { return event->signalled; };
    if (milliseconds == INFINITE) {
        event->changed.wait(hold, isSignalled);
    } else if (!event->changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                        isSignalled)) {
        return WAIT_TIMEOUT;
    }
    // Still under the mutex, so only one waiter consumes the signal.
    if (!event->manualReset) event->signalled = false;
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
    if (TakeHandle(handle, kHandleEvent | kHandleFile | kHandleFind) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Waits already in progress keep the cap they read at their start.
void PlatformSetTimedWaitCap(DWORD milliseconds) { g_timedWaitCap.store(milliseconds); }

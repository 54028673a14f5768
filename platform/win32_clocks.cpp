// Tick counts, the performance counter, local time and Sleep. Each clock can
// be replaced by the host so that tests decide what time it is.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/platform_control.h"
#include "platform/win32_internal.h"

namespace {

// QueryPerformanceCounter divides nanoseconds by 100 to match this rate, so the two must change
// together.
constexpr int64_t kCounterFrequency = 10000000;  // 100 ns units

// In each of these slots null means the system clock. Readers load a slot once into a local, so
// the null test and the call use the same pointer even if the host swaps it in between.
std::atomic<uint64_t (*)()> g_tickMs{nullptr};
std::atomic<int64_t (*)()> g_perfCounter{nullptr};
std::atomic<int64_t (*)()> g_perfFrequency{nullptr};
std::atomic<void (*)(SYSTEMTIME*)> g_localTime{nullptr};
std::atomic<void (*)(DWORD)> g_sleep{nullptr};
std::atomic<uint64_t (*)()> g_systemTime{nullptr};

// Monotonic time does not jump when the wall clock is set, which keeps tick counts and performance
// counts from running backwards.
timespec Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

// Every call overwrites all six slots, so a replacement from an earlier call does not linger. A
// null argument stands for an empty set, which is how ResetClocks goes back to the system clocks.
void PlatformSetClocks(const PlatformClocks* clocks) {
    const PlatformClocks none{};
    const PlatformClocks& use = clocks != nullptr ? *clocks : none;
    g_tickMs.store(use.tick_ms);
    g_perfCounter.store(use.perf_counter);
    g_perfFrequency.store(use.perf_frequency);
    g_localTime.store(use.local_time);
    g_sleep.store(use.sleep_ms);
    g_systemTime.store(use.system_time);
}

namespace win32_detail {
void ResetClocks() { PlatformSetClocks(nullptr); }
}  // namespace win32_detail

ULONGLONG GetTickCount64() {
    if (auto replaced = g_tickMs.load()) return replaced();
    const timespec now = Monotonic();
    // Partial milliseconds are dropped: 12 s and 345678901 ns give 12345.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Wraps after 49.7 days, as on Windows.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (auto replaced = g_perfCounter.load()) {
        count->QuadPart = replaced();
        return TRUE;
    }
    const timespec now = Monotonic();
    // 2 s and 500 ns give 20000005.
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kCounterFrequency + now.tv_nsec / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto replaced = g_perfFrequency.load();
    // Replaced separately from the counter: a host whose counter runs at another rate must supply
    // the frequency too, or elapsed times computed from the pair come out wrong.
    frequency->QuadPart = replaced != nullptr ? replaced() : kCounterFrequency;
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    if (auto replaced = g_localTime.load()) {
        // The replacement fills the structure itself; no field is set or adjusted here.
        replaced(time);
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    {
        // localtime_r reads TZ from the environment.
        std::shared_lock<std::shared_mutex> hold(win32_detail::EnvironmentLock());
        // SetEnvironmentVariableA holds this lock exclusively around setenv and unsetenv, so TZ
        // cannot change during the conversion. A shared hold is enough for a reader.
        localtime_r(&now.tv_sec, &local);
    }
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Weekdays start
    // at Sunday as 0 on both sides and need no shift.
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    // A leap second (60) is folded into the last second, which Windows never exceeds.
    time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetSystemTimeAsFileTime(FILETIME* time) {
    if (time == nullptr) return;
    uint64_t value = 0;
    if (auto replaced = g_systemTime.load()) {
        // A replacement must return 100 ns units since 1601, because its value skips the epoch
        // shift below.
        value = replaced();
    } else {
        constexpr uint64_t kEpochDifference = 116444736000000000ULL;  // 1601 to 1970
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        value = static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u +
                kEpochDifference;
    }
    // The cast keeps the low 32 bits and the shift yields the rest: 0x0123456789ABCDEF splits into
    // 0x89ABCDEF and 0x01234567.
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

void Sleep(DWORD milliseconds) {
    if (auto replaced = g_sleep.load()) {
        replaced(milliseconds);
        return;
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // 1500 ms become 1 s and 500000000 ns; nanosleep requires the second part to stay below one
    // second.
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep writes the time remaining into left, so the loop
    // sleeps only the rest instead of starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

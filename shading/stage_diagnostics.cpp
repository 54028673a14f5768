/*
 * Keeps atomic tick sums that threads add to, read and clear without a lock, grants a capped
 * number of trace lines, and formats such lines into the caller's buffer. Both variadic formatters
 * go through one bounded helper and differ in where the finished text goes. They check no cap, so
 * a caller that wants one claims a line first.
 */
#include "shading/stage_diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<uint64_t> g_shadeMixTimers[kShadeMixSlots];

}  // namespace

void AddShadeMixTicks(int32_t slot, uint64_t ticks) {
    if (slot < 0 || slot >= kShadeMixSlots) return;
    g_shadeMixTimers[slot].fetch_add(ticks, std::memory_order_relaxed);
}

uint64_t ShadeMixTicks(int32_t slot) {
    if (slot < 0 || slot >= kShadeMixSlots) return 0;
    return g_shadeMixTimers[slot].load(std::memory_order_relaxed);
}

void ResetShadeMixTimers() {
    for (std::atomic<uint64_t>& t : g_shadeMixTimers) t.store(0, std::memory_order_relaxed);
}

bool ClaimTraceLine(std::atomic<int32_t>& used, int32_t limit) {
    // Compare-and-swap rather than fetch_add: the count never passes the limit,
    // so it cannot wrap around and start granting lines again.
    int32_t n = used.load(std::memory_order_relaxed);
    // A failed exchange reloads n, so the limit is tested afresh: with limit 2 and a count of 1,
    // two racing threads get one true and, once n reads 2, one false.
    while (n < limit) {
        if (used.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

namespace {

bool FormatInto(char* buffer, size_t capacity, const char* format, va_list args) {
    if (buffer == nullptr || capacity == 0 || format == nullptr) return false;
    // A cut line still returns its full length here and counts as formatted; a negative result is
    // a formatting error.
    if (std::vsnprintf(buffer, capacity, format, args) < 0) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

bool FormatTraceLine(char* buffer, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool formatted = FormatInto(buffer, capacity, format, args);
    va_end(args);
    if (formatted) ProfLog(buffer);
    return formatted;
}

bool FormatLensTraceLine(char* buffer, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool formatted = FormatInto(buffer, capacity, format, args);
    va_end(args);
    return formatted && LensTraceLine(buffer);
}

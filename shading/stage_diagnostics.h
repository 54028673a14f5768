// Diagnostics that the shading kernels share across the host's render threads:
// the per-stage time sums of a profiled frame and the capped trace lines. Every
// update is atomic (relaxed: only the totals matter), and every line is
// formatted into a bounded buffer, so no thread can tear a sum or overrun a line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "shell/diagnostics.h"

// Eight time-stamp sums the local-lens kernels add to while profiling is on;
// the CPU path driver zeroes all eight per iteration and reports six of them.
constexpr int32_t kShadeMixSlots = 8;

// Adds elapsed ticks to a slot; slots outside 0..kShadeMixSlots-1 are ignored.
void AddShadeMixTicks(int32_t slot, uint64_t ticks);

// The sum of a slot (0 outside the range).
uint64_t ShadeMixTicks(int32_t slot);

// Zeroes every slot (once per frame, before the pixel iteration).
void ResetShadeMixTimers();

// A per-process line allowance: true for the first `limit` claims and false for
// every later one, however many threads claim at once and however long it runs.
bool ClaimTraceLine(std::atomic<int32_t>& used, int32_t limit);

// Formats one line into buffer (capacity bytes, always terminated, cut when too
// long) and hands it to ProfLog. False when nothing could be formatted.
bool FormatTraceLine(char* buffer, size_t capacity, const char* format, ...)
    VOREL_PRINTF_LIKE(3, 4);

// The same, handed to LensTraceLine ("Vorel_B900.txt") instead. False when
// nothing could be formatted or the file could not be written.
bool FormatLensTraceLine(char* buffer, size_t capacity, const char* format, ...)
    VOREL_PRINTF_LIKE(3, 4);

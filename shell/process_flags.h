// Process-wide flags that the dispatcher sets and the idle work reads.
#pragma once

#include <atomic>
#include <cstdint>

// Set by global setdown: no project work after it, until a global setup
// that finds the library still loaded starts it afresh.
extern std::atomic<uint8_t> g_shuttingDown;
// Set before every smart render; the idle hook skips the tick that follows.
extern std::atomic<int32_t> g_renderSinceIdle;

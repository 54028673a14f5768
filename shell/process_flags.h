// Process-wide flags that the dispatcher sets and the idle work reads.
#pragma once

#include <atomic>
#include <cstdint>

// Set by global setdown and never cleared: no project work after it.
extern std::atomic<uint8_t> g_shuttingDown;
// Set before every smart render; the idle hook skips the tick that follows.
extern std::atomic<int32_t> g_renderSinceIdle;

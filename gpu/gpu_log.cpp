/*
 * Bounds how many lines reach HostLog within a window of the tick count. Each call first restarts
 * an expired window, then decides whether its text is exempt or within budget, and only then
 * counts and writes it. PreRender lines also have a smaller budget of their own.
 */
#include "gpu/gpu_log.h"

#include <atomic>
#include <cstring>

#include "gpu/host_log.h"
#include "platform/win32.h"

namespace {

// The window counters are not locked together: a count lost to a race only
// changes how many lines pass, never what a render does.
std::atomic<uint64_t> g_windowStart{0};
std::atomic<int> g_windowLines{0};
std::atomic<int> g_windowPreRender{0};

bool Contains(const char* text, const char* word) { return std::strstr(text, word) != nullptr; }

// Matches case-sensitive substrings anywhere in the text; a "result" line is exempt only when a is
// 0, so one with a=1 needs budget.
bool AlwaysWritten(const char* text, int a) {
    return Contains(text, "fail") || (Contains(text, "result") && a == 0) ||
           Contains(text, "Setup") || Contains(text, "Setdown") || Contains(text, "switch") ||
           Contains(text, "backend");
}

}  // namespace

int GpuLog(const char* text, int a, int b) {
    if (text == nullptr) text = "";
    const uint64_t now = static_cast<uint64_t>(GetTickCount64());
    const uint64_t start = g_windowStart.load(std::memory_order_relaxed);
    if (now - start > kGpuLogWindowMs) {
        g_windowStart.store(now, std::memory_order_relaxed);
        g_windowLines.store(0, std::memory_order_relaxed);
        g_windowPreRender.store(0, std::memory_order_relaxed);
    }
    const bool always = AlwaysWritten(text, a);
    const bool pre_render = std::strncmp(text, "PreRender", 9) == 0;
    int pre_render_count = g_windowPreRender.load(std::memory_order_relaxed);
    // Counted even if the line is then dropped. The added 1 includes this call, so the fifth
    // passes and the sixth does not.
    if (pre_render) pre_render_count = g_windowPreRender.fetch_add(1, std::memory_order_relaxed) + 1;
    const bool within_budget =
        g_windowLines.load(std::memory_order_relaxed) < kGpuLogWindowLines &&
        (!pre_render || pre_render_count <= kGpuLogWindowPreRenderLines);
    if (!always && !within_budget) return pre_render_count;
    // Exempt lines use up the shared budget too, but dropped ones do not.
    g_windowLines.fetch_add(1, std::memory_order_relaxed);
    return HostLog("GPU %s a=%d b=%d", text, a, b);
}

// A throttled line of the GPU back ends through HostLog: "GPU <text> a=%d b=%d".
#pragma once

#include <cstdint>

// Windows of this many milliseconds of the system tick count bound the lines.
constexpr uint64_t kGpuLogWindowMs = 600000;
constexpr int kGpuLogWindowLines = 2000;
constexpr int kGpuLogWindowPreRenderLines = 5;

// Writes the line unless the window's budget drops it. Lines about failures,
// results of 0, setup, setdown and back-end switches always pass. Returns
// what HostLog returns, or the window's "PreRender" count when dropped.
int GpuLog(const char* text, int a, int b);

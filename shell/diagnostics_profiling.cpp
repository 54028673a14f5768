// The profiling switch, clock and log. Render threads ask ProfilingOn per row
// or per frame, so the switch file is looked at rarely; while profiling is off
// each thread keeps its lines in its own buffer and writes them in batches.
#include <cstdio>
#include <cstdarg>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/win32.h"
#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"
#include "shell/thread_scratch.h"

namespace {

constexpr const char* kProfSwitchName = "Vorel_Prof_On.txt";
constexpr const char* kProfLogName = "Vorel_Prof.txt";
constexpr long long kProfSwitchMaxBytes = 15;  // a switch file of 16 bytes or more is ignored
constexpr unsigned kProfLookEvery = 64;

std::atomic<bool> g_profOn{false};
std::atomic<bool> g_profFirstLookDone{false};
std::atomic<unsigned> g_profCalls{0};
std::atomic<bool> g_profDirect{false};
std::atomic<long long> g_counterFrequency{0};

bool LookAtProfSwitch() {
    const long long size = TempMarkerSize(kProfSwitchName);
    return size >= 0 && size <= kProfSwitchMaxBytes;
}

void AppendToProfLog(const std::string& lines) {
    char path[kDiagPathCapacity];
    if (!TempFilePath(kProfLogName, path, sizeof path)) return;
    WriteDiagFile(path, DiagWrite::kAppend, lines.data(), lines.size());
}

}  // namespace

bool ProfilingOn() {
    if (g_profOn.load(std::memory_order_acquire)) return true;
    bool look = false;
    if (!g_profFirstLookDone.exchange(true, std::memory_order_acq_rel)) {
        look = true;
    } else {
        const unsigned before = g_profCalls.fetch_add(1, std::memory_order_relaxed);
        look = before % kProfLookEvery == 0;
    }
    if (!look || !LookAtProfSwitch()) return false;
    g_profOn.store(true, std::memory_order_release);
    return true;
}

double NowMs() {
    long long frequency = g_counterFrequency.load(std::memory_order_relaxed);
    if (frequency == 0) {
        LARGE_INTEGER asked{};
        if (!QueryPerformanceFrequency(&asked) || asked.QuadPart <= 0) return 0.0;
        frequency = static_cast<long long>(asked.QuadPart);
        g_counterFrequency.store(frequency, std::memory_order_relaxed);
    }
    LARGE_INTEGER counter{};
    if (!QueryPerformanceCounter(&counter)) return 0.0;
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency);
}

void ProfLogf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ProfLog(line);
}

void ProfLog(const char* text) {
    if (text == nullptr) return;
    if (g_profDirect.load(std::memory_order_acquire) || ProfilingOn()) {
        g_profDirect.store(true, std::memory_order_release);
        std::string line(text);
        line.push_back('\n');
        AppendToProfLog(line);
        return;
    }
    ProfLineBuffer& buffer = CurrentThreadScratch().profLines;
    if (buffer.count >= ProfLineBuffer::kLines) FlushProfLog();
    if (buffer.count < 0) buffer.count = 0;
    char* slot = buffer.lines[buffer.count];
    const size_t len = strnlen(text, ProfLineBuffer::kLineChars);
    std::memcpy(slot, text, len);
    slot[len] = '\0';
    ++buffer.count;
}

void FlushProfLog() {
    ProfLineBuffer& buffer = CurrentThreadScratch().profLines;
    if (buffer.count <= 0) {
        buffer.count = 0;
        return;
    }
    const int count = buffer.count < ProfLineBuffer::kLines ? buffer.count : ProfLineBuffer::kLines;
    std::string lines;
    lines.reserve(static_cast<size_t>(count) * 64);
    for (int i = 0; i < count; ++i) {
        lines.append(buffer.lines[i]);
        lines.push_back('\n');
    }
    // The buffer empties also when the file cannot be written: a log that is
    // not there must not grow the thread's memory or stall it.
    buffer.count = 0;
    AppendToProfLog(lines);
}

double EdtClockMs() { return NowMs(); }

int EdtProfilingOn() { return ProfilingOn() ? 1 : 0; }

void EdtProfLine(const char* line) { ProfLog(line); }

// The render-path note, the warning log and the one-layer setup trace. Each
// keeps a process-wide count so that a misbehaving render cannot fill the
// disk; each line is written whole by one open, write and close. The two
// logs that start their file anew take a lock around the count and the
// write: otherwise a line appended by another thread before the fresh start
// lands would be overwritten in part and leave a torn line behind.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"
#include "shell/srw_guard.h"

namespace {

constexpr int kPathNoteCap = 200;
constexpr int kWarnLineCap = 300;
constexpr int kTraceLineCap = 400;

std::atomic<int> g_lastPathCode{0};
std::atomic<int> g_pathNotes{0};
std::atomic<int> g_warnLines{0};
std::atomic<int> g_traceLines{0};
SRWLOCK g_warnWrite = SRWLOCK_INIT;
SRWLOCK g_traceWrite = SRWLOCK_INIT;

enum TraceSwitch : int { kTraceUnknown = 0, kTraceOn = 1, kTraceOff = 2 };
std::atomic<int> g_traceSwitch{kTraceUnknown};

const char* RenderPathName(int path_code) {
    switch (path_code) {
        case 1:
            return "CPU";
        case 2:
            return "CUDA (GPU)";
        default:
            return "unknown";
    }
}

bool WriteTempFile(const char* name, DiagWrite mode, const std::string& text) {
    char path[kDiagPathCapacity];
    if (!TempFilePath(name, path, sizeof path)) return false;
    return WriteDiagFile(path, mode, text.data(), text.size());
}

bool TraceIsOn() {
    int state = g_traceSwitch.load(std::memory_order_acquire);
    if (state == kTraceUnknown) {
        state = TempMarkerSize("Vorel_SingleLayer.txt") >= 0 ? kTraceOn : kTraceOff;
        int expected = kTraceUnknown;
        // Two first callers may both look; the first answer stored wins.
        if (!g_traceSwitch.compare_exchange_strong(expected, state, std::memory_order_acq_rel)) {
            state = expected;
        }
    }
    return state == kTraceOn;
}

}  // namespace

void RecordRenderPath(const PF_InData* /*in_data*/, int path_code) {
    if (g_lastPathCode.load(std::memory_order_acquire) == path_code) return;
    if (!TakeCountedSlot(&g_pathNotes, kPathNoteCap, nullptr)) return;
    // The code counts as written even when the file cannot be opened.
    g_lastPathCode.store(path_code, std::memory_order_release);
    char note[96];
    std::snprintf(note, sizeof note, "BUILD=%d%spath=%s\n", kDiagBuild, "\n",
                  RenderPathName(path_code));
    WriteTempFile("Vorel_Path.txt", DiagWrite::kStartAnew, note);
}

void WarnLog(const char* format, ...) {
    SrwExclusiveGuard hold(&g_warnWrite);
    int before = 0;
    if (!TakeCountedSlot(&g_warnLines, kWarnLineCap, &before)) return;
    std::string line;
    va_list args;
    va_start(args, format);
    AppendFormattedLine(&line, format, args);
    va_end(args);
    const DiagWrite mode = before == 0 ? DiagWrite::kStartAnew : DiagWrite::kAppend;
    if (!WriteTempFile("Vorel_Warn.txt", mode, line)) {
        g_warnLines.store(kWarnLineCap, std::memory_order_release);
    }
}

bool LensTraceLine(const char* text) {
    if (text == nullptr) return false;
    std::string folder;
    const std::string path =
        ReadEnvironmentValue("TEMP", &folder) ? folder + "/Vorel_B900.txt" : "./Vorel_B900.txt";
    std::string line = text;
    line += '\n';
    return WriteDiagFile(path.c_str(), DiagWrite::kAppend, line.data(), line.size());
}

int SingleLayerTrace(const char* format, ...) {
    if (!TraceIsOn()) return 0;
    SrwExclusiveGuard hold(&g_traceWrite);
    int before = 0;
    if (!TakeCountedSlot(&g_traceLines, kTraceLineCap, &before)) return 0;
    std::string text;
    if (before == 0) {
        char header[64];
        std::snprintf(header, sizeof header, "BUILD=%d  B1578 Single Layer trace\n", kDiagBuild);
        text = header;
    }
    va_list args;
    va_start(args, format);
    AppendFormattedLine(&text, format, args);
    va_end(args);
    const DiagWrite mode = before == 0 ? DiagWrite::kStartAnew : DiagWrite::kAppend;
    if (!WriteTempFile("Vorel_SL_Trace.txt", mode, text)) {
        g_traceLines.store(kTraceLineCap, std::memory_order_release);
        return 0;
    }
    return 1;
}

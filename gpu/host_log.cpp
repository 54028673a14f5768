/*
 * Appends time-stamped lines to one text file. Both log calls hand their arguments to
 * WriteLogLine, which asks DxLogPath for the path, builds the whole line in memory and passes it
 * to WriteDiagFile as one append. DxLog first consults a switch read from the environment and then
 * kept in an atomic; HostLog bypasses it.
 */
#include "gpu/host_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32.h"
#include "shell/diagnostics_files.h"

namespace {

// Both Win32 sources of the base folder are read into a buffer of this size;
// a value that does not fit is not used.
constexpr DWORD kBaseCapacity = 260;

enum DxLogSwitch : int { kSwitchUnknown = 0, kSwitchOn = 1, kSwitchOff = 2 };
std::atomic<int> g_dxLogSwitch{kSwitchUnknown};

// A value beginning with '0' switches the log off, "0.5" as well as "0"; once stored, the state
// ignores later changes to the variable.
bool DxLogSwitchOn() {
    int state = g_dxLogSwitch.load(std::memory_order_acquire);
    if (state == kSwitchUnknown) {
        std::string value;
        const bool off = ReadEnvironmentValue("VOREL_DX_LOG", &value) && value[0] == '0';
        state = off ? kSwitchOff : kSwitchOn;
        int expected = kSwitchUnknown;
        // When threads race here the first store wins; a loser finds the stored state in expected
        // and adopts it, so all callers agree.
        if (!g_dxLogSwitch.compare_exchange_strong(expected, state, std::memory_order_acq_rel)) {
            state = expected;
        }
    }
    return state == kSwitchOn;
}

// Formats the line with its time prefix and appends it to the log file.
int WriteLogLine(const char* tag, const char* format, va_list args) {
    char path[kDiagPathCapacity];
    if (!DxLogPath(path, sizeof path)) return 0;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d %s", static_cast<int>(now.wHour),
                  static_cast<int>(now.wMinute), static_cast<int>(now.wSecond),
                  static_cast<int>(now.wMilliseconds), tag);
    std::string line(prefix);
    AppendFormattedLine(&line, format, args);
    return WriteDiagFile(path, DiagWrite::kAppend, line.data(), line.size()) ? 1 : 0;
}

}  // namespace

bool DxLogPath(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    char base[kBaseCapacity];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, kBaseCapacity);
    // For a value that is too long, n is the size needed rather than the length copied, so base
    // then holds nothing usable.
    if (n == 0 || n >= kBaseCapacity) {
        n = GetTempPathA(kBaseCapacity, base);
        if (n == 0 || n >= kBaseCapacity) return false;
        if (base[n - 1] == '\\' || base[n - 1] == '/') base[--n] = '\0';
        if (n == 0) return false;
    }
    // The suffix takes 7 bytes with its terminator, so even a 259-character base fits.
    char folder[kBaseCapacity + 8];
    std::snprintf(folder, sizeof folder, "%s\\Vorel", base);
    CreateDirectoryA(folder, nullptr);  // an existing folder is fine
    const int len = std::snprintf(buffer, size, "%s\\Vorel_DX.txt", folder);
    // snprintf returns the length it wanted, so len == size already means a cut path.
    if (len < 0 || static_cast<size_t>(len) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

int DxLog(const char* format, ...) {
    if (!DxLogSwitchOn()) return 0;
    va_list args;
    va_start(args, format);
    const int written = WriteLogLine("", format, args);
    va_end(args);
    return written;
}

int HostLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = WriteLogLine("AE: ", format, args);
    va_end(args);
    return written;
}

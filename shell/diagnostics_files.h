// Helpers shared by the diagnostic writers (the shell's logs and the GPU back
// ends' log): environment reads, whole-line file writes that never follow a
// symbolic link, marker probes and capped counters.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>

// Room for a diagnostic file's full path; a longer path is not written.
constexpr size_t kDiagPathCapacity = 1024;

// The value of an environment variable; false (and value emptied) when it is
// unset or empty.
bool ReadEnvironmentValue(const char* name, std::string* value);

enum class DiagWrite {
    kAppend,     // add to the end, creating the file when missing
    kStartAnew,  // replace whatever the file held
};

// Opens path (a symbolic link in its last part is refused rather than
// followed), writes the bytes with one write and closes it. False when the
// file could not be opened or the write fell short.
bool WriteDiagFile(const char* path, DiagWrite mode, const char* data, size_t size);

// Size in bytes of the temp-folder file name, or -1 when it cannot be opened
// (missing, a symbolic link, or a path that does not fit).
long long TempMarkerSize(const char* name);

// The formatted text with a line feed appended to out.
void AppendFormattedLine(std::string* out, const char* format, va_list args);

// Takes one of cap slots of a process-wide counter: true, with the count as
// it was before, while fewer than cap were taken.
bool TakeCountedSlot(std::atomic<int>* count, int cap, int* before);

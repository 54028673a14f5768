// The plug-in's own diagnostics: switch files, a profiling log, a render-path
// note, a warning log and a one-layer setup trace, all plain text in the temp
// folder. None of them changes a render unless a switch file is present, and
// none reports anything to the host. Every function here may be called from
// several render threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pf_effect.h"
#include "shell/version.h"

#if defined(__GNUC__)
#define VOREL_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VOREL_PRINTF_LIKE(fmt_index, first_arg)
#endif

// The build number written at the head of the render-path note and the trace.
constexpr int kDiagBuild = kBuildNumber;
static_assert(kDiagBuild == 1631);

// Writes "<temp folder>\<name>" into out. The temp folder is the first
// non-empty of TEMP, TMP and TMPDIR, else ".". A path that does not fit
// capacity (terminator included) is not cut: out becomes "" and the answer is
// false, so no caller ever writes under a truncated name.
bool TempFilePath(const char* name, char* out, size_t capacity);

// Profiling switch: on while "Vorel_Prof_On.txt" exists and is shorter than 16
// bytes. Looked at on the first call, then on every 64th; once on, on for good.
bool ProfilingOn();

// The high-resolution performance counter in milliseconds.
double NowMs();

// One line for "Vorel_Prof.txt". While profiling is off the line waits in the
// calling thread's buffer; a null text is ignored.
void ProfLog(const char* text);

// ProfLog of a formatted line, cut to 511 characters.
void ProfLogf(const char* format, ...) VOREL_PRINTF_LIKE(1, 2);

// Writes out the calling thread's buffered profiling lines.
void FlushProfLog();

// One line (a line feed is added) for "Vorel_B900.txt", the lens-core and
// field-parameter trace, in the folder TEMP names or else the current one (TMP
// and TMPDIR are not asked). Opened for appending and closed again; false when
// the file could not be written.
bool LensTraceLine(const char* text);

// Notes the render path in "Vorel_Path.txt": 1 the CPU path, 2 the GPU road.
void RecordRenderPath(const PF_InData* in_data, int path_code);

// One formatted line for "Vorel_Warn.txt" (300 lines per process).
void WarnLog(const char* format, ...) VOREL_PRINTF_LIKE(1, 2);

// One formatted line for "Vorel_SL_Trace.txt" while "Vorel_SingleLayer.txt"
// existed at the first call (400 lines per process). Returns 1 when the line
// was written, else 0; callers need not look.
int SingleLayerTrace(const char* format, ...) VOREL_PRINTF_LIKE(1, 2);

// On while "Vorel_OldMask.txt" exists with at most 15 bytes; looked at on the
// first call, then on every 8th.
bool OldMaskSwitch();

// Whether shape fields are built per shape. Only the switch files decide; the
// motion cells (five, may be null), time, half extents and quality are taken
// for the callers' convenience and not read.
bool PerShapeFieldWanted(const int32_t* motion_cells, A_long time, double half_w, double half_h,
                         double quality_factor);

// The one-layer setup: off when VOREL_SINGLE_LAYER begins with '0'. Read once.
bool SingleLayerEnabled();
// The automatic one-layer setup of a new glass ("VOREL_AUTO_SINGLE"), read once
// per process: off when the value begins with '0'.
bool AutoSingleLayerEnabled();

// The names the GPU distance transform uses for NowMs, ProfilingOn and ProfLog.
double EdtClockMs();
int EdtProfilingOn();
void EdtProfLine(const char* line);

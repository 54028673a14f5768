// The log of the GPU back ends: "<local app data>\Vorel\Vorel_DX.txt", every
// line prefixed by the local time of day. HostLog is always on; DxLog, used
// by the Direct3D 12 emulation, can be switched off with VOREL_DX_LOG=0.
#pragma once

#include <cstddef>

#include "shell/diagnostics.h"  // VOREL_PRINTF_LIKE

// Writes the log file's full path into buffer and creates its folder. The
// base is LOCALAPPDATA when it has 1 to 259 characters, else the temporary
// path without its trailing separator. False (buffer emptied) when no base
// can be found or the path does not fit size.
bool DxLogPath(char* buffer, size_t size);

// One line "hh:mm:ss.mmm <text>" while the switch is on. Returns 1 when the
// line was written, else 0.
int DxLog(const char* format, ...) VOREL_PRINTF_LIKE(1, 2);

// One line "hh:mm:ss.mmm AE: <text>", always on. Returns 1 when the line was
// written, else 0 (path or file not available).
int HostLog(const char* format, ...) VOREL_PRINTF_LIKE(1, 2);

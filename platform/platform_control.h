// What the simulated host and the tests control in the Win32 stand-ins: the
// clocks, where the registry is kept, the answers of the dialogs nobody sees,
// the known folders and which libraries stand for Windows DLLs.
// Every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

// Replacement clocks. A null member keeps the real clock for that call; a null
// struct restores all of them.
struct PlatformClocks {
    uint64_t (*tick_ms)();              // GetTickCount64 (GetTickCount is its low 32 bits)
    int64_t (*perf_counter)();          // QueryPerformanceCounter
    int64_t (*perf_frequency)();        // QueryPerformanceFrequency
    void (*local_time)(SYSTEMTIME*);    // GetLocalTime
    void (*sleep_ms)(DWORD);            // Sleep, e.g. to advance a fake tick count
    uint64_t (*system_time)();          // GetSystemTimeAsFileTime, in 100 ns since 1601
};
void PlatformSetClocks(const PlatformClocks* clocks);

// Timed waits (WaitForSingleObject with a finite time) give up after at most
// this many milliseconds, so a test sees a timeout at once; INFINITE lifts
// the cap.
void PlatformSetTimedWaitCap(DWORD milliseconds);

// The registry's store file; null goes back to the default
// "$XDG_CONFIG_HOME/vorel/registry.txt", else "$HOME/.config/vorel/registry.txt".
void PlatformSetRegistryFile(const char* path);

// Answers for the next file dialogs (open and save share one queue) and the
// next folder pickers, first in first out. A null path answers with a cancel.
void PlatformQueueFileDialogAnswer(const char* path);
void PlatformQueueFolderAnswer(const char* path);

enum class PlatformDialogKind { kOpenFile, kSaveFile, kFolder };

// One dialog as it was asked for. Missing strings are empty.
struct PlatformDialogRecord {
    PlatformDialogKind kind;
    std::string title;
    std::string initial_dir;   // file dialogs
    std::string default_ext;   // file dialogs
    std::string filter;        // file dialogs: the filter's strings joined with '|'
    DWORD flags;               // OFN_* or BIF_*
    bool has_owner;            // an owner window was given
};
// Every dialog shown since the last clear, in order.
std::vector<PlatformDialogRecord> PlatformDialogsShown();
void PlatformClearDialogs();

// Answer of SHGetFolderPathA for one CSIDL: a path, or null for "not found"
// (E_FAIL). PlatformReset goes back to the environment's answer.
void PlatformSetKnownFolder(int csidl, const char* path);

// The library that LoadLibraryA loads for a name (compared without regard to
// case, with or without a folder in front): a path, or null so that it fails.
// Unmapped, "nvcuda.dll" loads the system's CUDA driver "libcuda.so.1".
void PlatformMapLibrary(const char* name, const char* path);

// GetProcAddress answers "not found" for this export name in every library,
// as a library without that export would.
void PlatformHideExport(const char* name);

// Drops queued answers, dialog records, clock replacements, the timed-wait
// cap, the registry file choice, known-folder overrides, library mappings and
// hidden exports. Open handles stay open.
void PlatformReset();

// The part of Win32 that the plug-in calls, under the Win32 names and meanings,
// implemented for Linux. The plug-in and the simulated host link one shared
// copy of this layer, so both see the same handles, scripted dialog answers,
// clock replacements and registry store.
//
// Paths: every function here that takes a path maps '\\' to '/' first, so the
// plug-in's Windows-style "%s\\Vorel\\file.txt" works unchanged. Paths handed
// back (temp folder, known folders, dialog answers) are the native ones.
//
// Known differences from Windows, all deliberate:
// - FILE_SHARE_* modes are accepted and not enforced (Linux has no share locks).
// - OVERLAPPED I/O and named events are refused with ERROR_INVALID_PARAMETER /
//   ERROR_NOT_SUPPORTED; the plug-in uses neither.
// - CreateFileA opens regular files only; directories, FIFOs and devices are
//   refused with ERROR_ACCESS_DENIED so that no open can block.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Base types
// ---------------------------------------------------------------------------
using BOOL = int;
using BOOLEAN = uint8_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HRESULT = int32_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using REGSAM = DWORD;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
struct HWND__;
using HWND = HWND__*;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
// Windows declares INT_PTR (*)(); callers always cast it to the real type, and
// GCC's -Wcast-function-type accepts such casts only from void (*)().
using FARPROC = void (*)();

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;  // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD MAX_PATH = 260;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// ---------------------------------------------------------------------------
// Last error (per thread)
// ---------------------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_UNABLE_TO_REMOVE_REPLACED = 1175;
constexpr DWORD ERROR_UNABLE_TO_MOVE_REPLACEMENT = 1176;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

DWORD GetLastError();
void SetLastError(DWORD error);

// ---------------------------------------------------------------------------
// Slim reader/writer locks. SRWLOCK_INIT is a constant initialiser, so a
// namespace-scope `SRWLOCK lock = SRWLOCK_INIT;` is ready before any
// constructor runs. As on Windows the lock is not recursive, and a waiting
// exclusive acquirer holds back new shared ones.
// ---------------------------------------------------------------------------
struct SRWLOCK {
    pthread_rwlock_t rw;
};
using PSRWLOCK = SRWLOCK*;
#define SRWLOCK_INIT {PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP}

void InitializeSRWLock(SRWLOCK* lock);
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
void AcquireSRWLockShared(SRWLOCK* lock);
void ReleaseSRWLockShared(SRWLOCK* lock);
BOOLEAN TryAcquireSRWLockExclusive(SRWLOCK* lock);
BOOLEAN TryAcquireSRWLockShared(SRWLOCK* lock);

// ---------------------------------------------------------------------------
// Critical sections: recursive; must be initialised before use.
// ---------------------------------------------------------------------------
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---------------------------------------------------------------------------
// Events and waits. Handles are table entries: a closed, null, bogus or
// INVALID_HANDLE_VALUE handle gives FALSE / WAIT_FAILED with
// ERROR_INVALID_HANDLE and never touches memory.
// ---------------------------------------------------------------------------
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// A name is refused (null, ERROR_NOT_SUPPORTED): events are process-local here.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Closes event, file and find handles alike.
BOOL CloseHandle(HANDLE handle);

// ---------------------------------------------------------------------------
// Clocks. The host can replace all five (platform_control.h).
// The real performance counter runs at 10 MHz, as on current Windows.
// ---------------------------------------------------------------------------
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetLocalTime(SYSTEMTIME* time);
// The current UTC time in 100 ns intervals since 1601, as file times count.
void GetSystemTimeAsFileTime(FILETIME* time);
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------------------
// Environment and the temporary folder
// ---------------------------------------------------------------------------
// Returns the length without the terminator when the value fits in size
// characters; the size needed (terminator included) when it does not, leaving
// the buffer as it was; 0 with ERROR_ENVVAR_NOT_FOUND when the name is unset.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value deletes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// The first set one of TMP, TEMP, USERPROFILE, else "/tmp"; made absolute and
// ended with a separator. Length returned as for GetEnvironmentVariableA.
DWORD GetTempPathA(DWORD size, LPSTR buffer);

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
// Without GENERIC_WRITE / FILE_WRITE_DATA: every write goes to the end of the file.
constexpr DWORD FILE_APPEND_DATA = 0x0004;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
// Do not follow a symbolic link at the last path component: opening a link
// fails with ERROR_CANT_RESOLVE_FILENAME.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// CREATE_NEW on an existing file fails with ERROR_FILE_EXISTS; CREATE_ALWAYS
// and OPEN_ALWAYS succeed on one with last error ERROR_ALREADY_EXISTS (else 0).
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags);

constexpr DWORD REPLACEFILE_WRITE_THROUGH = 0x1;
constexpr DWORD REPLACEFILE_IGNORE_MERGE_ERRORS = 0x2;
constexpr DWORD REPLACEFILE_IGNORE_ACL_ERRORS = 0x4;
// Puts the replacement file in the place of the replaced one, which must be
// there (else ERROR_FILE_NOT_FOUND), and gives it what the replaced file kept
// of its security, here its permissions: a private file stays private. A file
// that is not a regular one (a link, a folder) is not replaced
// (ERROR_UNABLE_TO_REMOVE_REPLACED); a failed move leaves both as they were
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT). The folder entry is made durable. A
// backup name is not supported (ERROR_NOT_SUPPORTED); exclude and reserved
// must be null.
BOOL ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
                  LPVOID reserved);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
DWORD GetFileAttributesA(LPCSTR path);

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// '*' and '?' in the last component, matched without regard to ASCII case as
// on Windows ("*.*" matches every name). "." and ".." are listed like any
// other entry that matches.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// ---------------------------------------------------------------------------
// Registry: the current user's hive only, kept in one file (platform_control.h).
// Key and value names are case-insensitive. Functions return the error code.
// ---------------------------------------------------------------------------
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_NOTIFY = 0x0010;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES* attributes, PHKEY result,
                     LPDWORD disposition);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
// Null data with a size pointer asks for the size. A buffer too small gives
// ERROR_MORE_DATA and the needed size. A text value stored without its
// terminator gets one appended in the buffer when there is room.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
LONG RegCloseKey(HKEY key);

// ---------------------------------------------------------------------------
// Windows, COM and the common dialogs. There is no user: the answers are
// scripted by the host (platform_control.h); with none queued a dialog is
// cancelled.
// ---------------------------------------------------------------------------
HWND GetActiveWindow();
HWND GetForegroundWindow();

HRESULT OleInitialize(LPVOID reserved);  // S_OK, then S_FALSE while already initialised
void OleUninitialize();
LPVOID CoTaskMemAlloc(size_t size);
void CoTaskMemFree(LPVOID memory);

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of description and pattern, double-NUL ended
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;  // in: initial name (may be empty); out: the chosen path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;  // appended with a dot to a chosen name without extension
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

// A scripted answer that breaks OFN_FILEMUSTEXIST / OFN_PATHMUSTEXIST is taken
// as the user giving up: a cancel. An answer longer than nMaxFile - 1 gives
// FALSE with FNERR_BUFFERTOOSMALL, and the size needed in the first two bytes
// of lpstrFile when it has room for them.
BOOL GetSaveFileNameA(LPOPENFILENAMEA dialog);
BOOL GetOpenFileNameA(LPOPENFILENAMEA dialog);
// The calling thread's result of its last file dialog: 0 after success or cancel.
DWORD CommDlgExtendedError();

struct SHITEMID {
    WORD cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);

struct BROWSEINFOA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPSTR pszDisplayName;  // MAX_PATH characters: receives the chosen folder's name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;  // not called: there is no dialog window
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;

// The chosen folder as an item list the caller frees with CoTaskMemFree; null on cancel.
PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA info);
// path: MAX_PATH characters. FALSE for a list not made by SHBrowseForFolderA
// or a path that does not fit.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path);

// ---------------------------------------------------------------------------
// Known folders
// ---------------------------------------------------------------------------
constexpr int CSIDL_PERSONAL = 0x0005;       // Documents
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;  // per-user application data
constexpr int CSIDL_FLAG_CREATE = 0x8000;    // create the folder when missing
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// CSIDL_PERSONAL: $XDG_DOCUMENTS_DIR, else $HOME/Documents.
// CSIDL_LOCAL_APPDATA: $XDG_DATA_HOME, else $HOME/.local/share.
// Relative XDG values are ignored (as the XDG rules say). path: MAX_PATH
// characters. S_OK, or E_FAIL when there is no answer or it does not fit.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, LPSTR path);

// ---------------------------------------------------------------------------
// Dynamic libraries. A "*.dll" name loads what the host maps it to
// (platform_control.h), or the system library that stands for it
// ("nvcuda.dll": the CUDA driver); other names go to the system loader.
// Loading one library twice gives the same module, counted.
// ---------------------------------------------------------------------------
HMODULE LoadLibraryA(LPCSTR name);
// With LOAD_LIBRARY_SEARCH_SYSTEM32 only a system library named by its file
// name loads (from the system folder on Windows, never the search path): a
// name with a folder, or one that is not a "*.dll", fails with
// ERROR_INVALID_PARAMETER. file must be null. Other flags load as LoadLibraryA.
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800u;
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// ---------------------------------------------------------------------------
// Fibers: contexts with their own stacks that a thread switches between. A
// thread converts itself first; a fiber runs on the thread that switches to
// it. A start routine must not return (on Windows that ends the thread; here
// it aborts). Deleting the running fiber is refused.
// ---------------------------------------------------------------------------
constexpr DWORD ERROR_ALREADY_FIBER = 1280;
constexpr DWORD ERROR_ALREADY_THREAD = 1281;
using LPFIBER_START_ROUTINE = void (*)(LPVOID parameter);

// Null with ERROR_ALREADY_FIBER when the thread is a fiber already.
LPVOID ConvertThreadToFiber(LPVOID parameter);
// FALSE with ERROR_ALREADY_THREAD when the thread is not a fiber.
BOOL ConvertFiberToThread();
// stackSize 0 gives 1 MiB; null with ERROR_NOT_ENOUGH_MEMORY when the stack
// cannot be reserved.
LPVOID CreateFiber(size_t stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter);
void SwitchToFiber(LPVOID fiber);
void DeleteFiber(LPVOID fiber);
LPVOID GetCurrentFiber();
LPVOID GetFiberData();

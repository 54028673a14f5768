// Shared plumbing of the Win32 stand-ins: the handle table, path and error
// translation, and the lock that keeps environment reads and writes apart.
// Not part of the interface the plug-in sees.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/win32.h"

namespace win32_detail {

// What a handle value stands for. Each closing function accepts only its own
// kinds, so a handle passed to the wrong one fails instead of being torn down.
enum HandleKind : unsigned {
    kHandleEvent = 1u << 0,
    kHandleFile = 1u << 1,
    kHandleFind = 1u << 2,
    kHandleRegistryKey = 1u << 3,
    kHandleModule = 1u << 4,
};

// Handle values are numbers that are never reused, never pointers: a stale or
// made-up value finds nothing. The object lives while any caller still holds
// the shared pointer, so closing a handle while another thread uses it is safe.
void* AddHandle(HandleKind kind, std::shared_ptr<void> object);
// The object when the handle is open and of one of the kinds, else null.
std::shared_ptr<void> FindHandle(const void* handle, unsigned kinds);
// As FindHandle, and the handle is closed.
std::shared_ptr<void> TakeHandle(const void* handle, unsigned kinds);

template <class T>
std::shared_ptr<T> FindHandleAs(const void* handle, HandleKind kind) {
    return std::static_pointer_cast<T>(FindHandle(handle, kind));
}

// The path with every '\\' turned into '/'.
std::string NativePath(const char* path);

// The Win32 error code that stands closest to an errno value.
DWORD ErrorFromErrno(int error);

// setenv/unsetenv must not run while anything reads the environment;
// every read and write of this layer takes this lock.
std::shared_mutex& EnvironmentLock();
// The variable's value; false when it is unset.
bool ReadEnvironment(const char* name, std::string* value);
// The value when set, non-empty and an absolute path (the XDG rule), else "".
std::string AbsoluteEnvironmentPath(const char* name);

// Creates every missing folder on the way to path (itself included).
bool MakeFolders(const std::string& path);

// Resets of each part's host-controlled state, used by PlatformReset.
void ResetClocks();
void ResetRegistry();
void ResetDialogs();
void ResetKnownFolders();
void ResetLibraries();

}  // namespace win32_detail

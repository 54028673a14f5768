// Direct3D 12 and DXGI as the plug-in calls them: the real Direct3D 12
// interfaces (Debian's directx-headers-dev, with its adapter for the Windows
// types) and our own declarations of the few DXGI calls used (dxgi.h).
//
// The Windows types of these headers differ from those of platform/win32.h
// (BOOL, HWND, LARGE_INTEGER, MAX_PATH...), so a file includes one or the
// other, never both; platform/d3d12_win32.h carries what a Direct3D file
// needs of Win32 across that line.
#pragma once

#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include "platform/dxgi.h"

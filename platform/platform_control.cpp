// The host's reset of everything it can control. The other control functions
// live beside the state they change (clocks, registry, dialogs, known
// folders, libraries).
#include "platform/platform_control.h"

#include "platform/win32_internal.h"

void PlatformReset() {
    win32_detail::ResetClocks();
    PlatformSetTimedWaitCap(INFINITE);
    win32_detail::ResetRegistry();
    win32_detail::ResetDialogs();
    win32_detail::ResetKnownFolders();
    win32_detail::ResetLibraries();
}

// A fault of the processor Direct3D 12 device, for tests whose own sources
// include the platform's Win32 stand-in (the two declare the same types).
#pragma once

// The next compute pipeline the device is asked for is refused once.
void FailNextDxPipeline();

// The host application's own Direct3D 12 device and queue, as it hands them
// to effects for DirectX frames (on the processor device of the platform).
#pragma once

// A device on the first adapter and a direct queue on it; false when either
// cannot be made.
bool MakeHostD3D12Device(void** device, void** queue);
// Drops the host's reference to a device or queue made above.
void ReleaseHostD3D12Object(void* object);

// The host application's own Direct3D 12 device and queue, as it hands them
// to effects for DirectX frames (on the processor device of the platform),
// and the buffers of the worlds it hands over on them.
#pragma once

#include <cstddef>
#include <cstdint>

// A device on the first adapter and a direct queue on it; false when either
// cannot be made.
bool MakeHostD3D12Device(void** device, void** queue);
// Drops the host's reference to a device or queue made above.
void ReleaseHostD3D12Object(void* object);

// What the host copies with on one queue: an allocator, a list and a fence,
// made at the first copy.
struct HostD3D12Copier {
    void* device = nullptr;
    void* queue = nullptr;
    void* allocator = nullptr;
    void* list = nullptr;
    void* fence = nullptr;
    uint64_t fenceValue = 0;
};

// A buffer in the device's default heap, usable for unordered access as a
// world's pixels are; null when it cannot be made.
void* MakeHostD3D12Buffer(void* device, size_t bytes);
// Copies host memory into the buffer, or the buffer into host memory,
// through a staging buffer, and waits for the queue; false on failure.
bool HostD3D12Upload(HostD3D12Copier* copier, void* buffer, const void* source, size_t bytes);
bool HostD3D12Download(HostD3D12Copier* copier, void* destination, void* buffer, size_t bytes);
// Releases the copier's objects (not the device or queue).
void ReleaseHostD3D12Copier(HostD3D12Copier* copier);

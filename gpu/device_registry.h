// The device states the back ends know of, and their release: at device
// setdown, and at a switch between the GPU driver and the Direct3D 12
// emulation, when every buffer must go back to the allocator that made it.
#pragma once

#include <cstdint>
#include <mutex>

#include "gpu/device_state.h"

// Every GPU frame runs its launches holding the render lock, then the pipeline
// lock; a back-end switch takes both in the same order, so that no frame in
// flight has its buffers or heap freed under it.
extern std::mutex g_gpuRenderLock;
extern std::mutex g_gpuPipelineLock;

constexpr int kMaxRegisteredStates = 64;

// Lists the state (once) while fewer than 64 are listed.
void RegisterGpuDeviceState(GpuDeviceState* state);
void UnregisterGpuDeviceState(GpuDeviceState* state);
// Marks every listed state as belonging to this back-end generation.
void StampRegisteredStates(uint32_t generation);
int32_t RegisteredGpuDeviceStateCount();

// How a state lets go of its device pointers: released through the table's
// cuMemFree, or dropped unreleased because they belong to a back end that is
// gone (handing them to the current one's free would free the wrong memory).
enum class BufferRelease { kFree, kDropOnly };

// Releases every buffer and host plane the state holds and clears its kernel
// handles and module. Null state: nothing.
void FreeGpuDeviceBuffers(GpuDeviceState* state, BufferRelease release = BufferRelease::kFree);
// The release above plus the validity flags of the caches built on them.
void ResetGpuDeviceState(GpuDeviceState* state, BufferRelease release);
// Releases the buffers of every listed state before a back-end switch, with a
// context made current when none is, and logs the count.
void FreeAllDeviceBuffers(const char* reason);

// Has the signature of cuMemFree and does nothing.
int NoOpFree(uint64_t device_pointer);

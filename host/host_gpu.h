// The application's side of GPU rendering: a device of one framework opened
// as the application opens it, and the device memory of the worlds it hands
// to effects. CUDA runs on the driver library the plug-in loads for
// "nvcuda.dll" (the system's libcuda.so.1, or the stand-in a test maps),
// through its device, primary context and a stream of the host's; DirectX on
// the host's own Direct3D 12 device and queue. A device pointer is a CUDA
// device address, or on DirectX the ID3D12Resource of a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pf_effect.h"

namespace vhost {

struct HostGpuDevice;

// Opens a device of the framework; null with a one-line reason when the
// framework has no device here. cuda_driver is the library CUDA loads.
HostGpuDevice* OpenHostGpuDevice(PF_GPU_Framework framework, const std::string& cuda_driver, std::string* error);
// Frees what the device still holds and closes it (null: nothing).
void CloseHostGpuDevice(HostGpuDevice* device);

PF_GPU_Framework GpuDeviceFramework(const HostGpuDevice* device);
// What "PF GPU Device Suite" GetDeviceInfo reports for it: the CUDA device
// ordinal, context and stream, or the Direct3D 12 device and queue.
void DescribeHostGpuDevice(const HostGpuDevice* device, PF_GPUDeviceInfo* info);

// Makes the device's context current on the calling thread (CUDA), as the
// application does before it calls an effect on a render thread.
void MakeHostGpuDeviceCurrent(const HostGpuDevice* device);

// A buffer of device memory, or 0.
uint64_t HostGpuAlloc(HostGpuDevice* device, size_t bytes);
void HostGpuFree(HostGpuDevice* device, uint64_t pointer);
// Copies between host memory and a buffer, waiting until done; false on failure.
bool HostGpuUpload(HostGpuDevice* device, uint64_t pointer, const void* source, size_t bytes);
bool HostGpuDownload(HostGpuDevice* device, void* destination, uint64_t pointer, size_t bytes);
// Buffers HostGpuAlloc made that were not freed yet, over all devices.
size_t HostGpuBuffersLive();

}  // namespace vhost

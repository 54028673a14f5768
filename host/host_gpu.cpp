/*
 * Opens one CUDA or Direct3D 12 device and tracks the buffers made on it. OpenHostGpuDevice picks
 * the opener for the framework, and a failed opening goes through the same close as a finished
 * device, so closing has to cope with one set up only halfway. Allocation, free and both copies
 * lock the device, make the CUDA context current where there is one, and branch on the framework.
 * The set of live buffers decides which addresses may be freed or copied, and closing empties it
 * before the stream, context or queue goes.
 */
#include "host/host_gpu.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <set>

#include "host/file_io.h"
#include "host/host_d3d12.h"

namespace vhost {

namespace {

// The driver entries the application itself calls (not the plug-in's table).
struct CudaCalls {
    // OpenCuda fills these by name. A result of 0 is success, and device addresses travel as
    // 64-bit integers, not as host pointers.
    int (*init)(unsigned int);
    int (*deviceGet)(int*, int);
    int (*primaryRetain)(void**, int);
    int (*primaryRelease)(int);
    int (*setCurrent)(void*);
    int (*streamCreate)(void**, unsigned int);
    int (*streamDestroy)(void*);
    int (*alloc)(uint64_t*, size_t);
    int (*free)(uint64_t);
    int (*upload)(uint64_t, const void*, size_t);
    int (*download)(void*, uint64_t, size_t);
};

// Counts over all devices. It is atomic because each device's mutex guards only that device.
std::atomic<size_t> g_live{0};

}  // namespace

struct HostGpuDevice {
    PF_GPU_Framework framework = PF_GPU_Framework_NONE;
    std::mutex mutex;            // frames on several render threads share the device
    std::set<uint64_t> buffers;  // made and not freed
    // CUDA.
    void* library = nullptr;
    CudaCalls cu{};
    int ordinal = 0;
    // Null until the primary context is retained. Closing releases the context only when this is
    // set, which also means that every driver entry was found.
    void* context = nullptr;
    void* stream = nullptr;
    // DirectX.
    HostD3D12Copier dx;
};

namespace {

// Looks up the first name, then the fallback if there is one. The output becomes null when neither
// exists.
template <typename F>
bool Resolve(void* library, F* out, const char* name, const char* fallback = nullptr) {
    void* entry = dlsym(library, name);
    if (entry == nullptr && fallback != nullptr) entry = dlsym(library, fallback);
    *out = reinterpret_cast<F>(entry);
    return entry != nullptr;
}

bool OpenCuda(HostGpuDevice* d, const std::string& path, std::string* error) {
    // The driver stays loaded for the life of the process, as an
    // application's does; closing the device only drops this reference.
    d->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (d->library == nullptr) {
        *error = "the CUDA driver " + ShortName(path) + " " + WhyNotLoaded(path);
        return false;
    }
    CudaCalls& c = d->cu;
    // The chain stops at the first missing entry and leaves the later ones null. Closing does not
    // call them then, because stream and context are still null.
    const bool found = Resolve(d->library, &c.init, "cuInit") && Resolve(d->library, &c.deviceGet, "cuDeviceGet") &&
                       Resolve(d->library, &c.primaryRetain, "cuDevicePrimaryCtxRetain") &&
                       Resolve(d->library, &c.primaryRelease, "cuDevicePrimaryCtxRelease_v2",
                               "cuDevicePrimaryCtxRelease") &&
                       Resolve(d->library, &c.setCurrent, "cuCtxSetCurrent") &&
                       Resolve(d->library, &c.streamCreate, "cuStreamCreate") &&
                       Resolve(d->library, &c.streamDestroy, "cuStreamDestroy_v2", "cuStreamDestroy") &&
                       Resolve(d->library, &c.alloc, "cuMemAlloc_v2", "cuMemAlloc") &&
                       Resolve(d->library, &c.free, "cuMemFree_v2", "cuMemFree") &&
                       Resolve(d->library, &c.upload, "cuMemcpyHtoD_v2", "cuMemcpyHtoD") &&
                       Resolve(d->library, &c.download, "cuMemcpyDtoH_v2", "cuMemcpyDtoH");
    if (!found) {
        *error = "the CUDA driver " + ShortName(path) + " lacks a required entry";
        return false;
    }
    // Each step runs only when the one before gave 0, so the error reported below is that of the
    // first failure. The device used is the one at index 0.
    int result = c.init(0);
    if (result == 0) result = c.deviceGet(&d->ordinal, 0);
    if (result == 0) result = c.primaryRetain(&d->context, d->ordinal);
    if (result != 0) {
        *error = "the CUDA driver has no usable device (error " + std::to_string(result) + ")";
        // A context left set here would make the close release something that was never retained.
        d->context = nullptr;
        return false;
    }
    if (c.setCurrent(d->context) != 0 || c.streamCreate(&d->stream, 0) != 0) {
        *error = "the CUDA device gives no context or stream";
        // Only the stream is marked absent. The context stays set, so that the close gives back
        // the retain made above.
        d->stream = nullptr;
        return false;
    }
    return true;
}

bool OpenDirectX(HostGpuDevice* d, std::string* error) {
    if (!MakeHostD3D12Device(&d->dx.device, &d->dx.queue)) {
        *error = "no Direct3D 12 device";
        return false;
    }
    return true;
}

}  // namespace

HostGpuDevice* OpenHostGpuDevice(PF_GPU_Framework framework, const std::string& cuda_driver, std::string* error) {
    // Lets the openers write their reason without testing for null when the caller wants none.
    std::string ignored;
    if (error == nullptr) error = &ignored;
    auto* d = new HostGpuDevice;
    d->framework = framework;
    bool ok = false;
    switch (framework) {
        case PF_GPU_Framework_CUDA: ok = OpenCuda(d, cuda_driver, error); break;
        case PF_GPU_Framework_DIRECTX: ok = OpenDirectX(d, error); break;
        default: *error = "the host has no device of that framework"; break;
    }
    if (!ok) {
        CloseHostGpuDevice(d);
        return nullptr;
    }
    return d;
}

// Leftover buffers go first, while their context or device still exists. The loop holds no lock,
// because HostGpuFree takes the same non-recursive mutex, and each call erases one address, which
// ends the loop. The device is deleted here, so no other thread may still be using it.
void CloseHostGpuDevice(HostGpuDevice* d) {
    if (d == nullptr) return;
    while (!d->buffers.empty()) HostGpuFree(d, *d->buffers.begin());  // buffers a frame left
    switch (d->framework) {
        case PF_GPU_Framework_CUDA:
            // The stream goes before its context, and the library last, because both calls are
            // made through it.
            if (d->stream != nullptr) d->cu.streamDestroy(d->stream);
            if (d->context != nullptr) d->cu.primaryRelease(d->ordinal);
            if (d->library != nullptr) dlclose(d->library);
            break;
        case PF_GPU_Framework_DIRECTX:
            ReleaseHostD3D12Copier(&d->dx);
            ReleaseHostD3D12Object(d->dx.queue);
            ReleaseHostD3D12Object(d->dx.device);
            break;
        default: break;
    }
    delete d;
}

PF_GPU_Framework GpuDeviceFramework(const HostGpuDevice* d) {
    return d != nullptr ? d->framework : PF_GPU_Framework_NONE;
}

// Fills only the fields the framework has: on DirectX contextPV keeps what the caller put there,
// and a null device changes nothing.
void DescribeHostGpuDevice(const HostGpuDevice* d, PF_GPUDeviceInfo* info) {
    if (d == nullptr || info == nullptr) return;
    switch (d->framework) {
        case PF_GPU_Framework_CUDA:
            // The ordinal itself is stored in the pointer field, so device 0 reads as a null
            // pointer without being a failure.
            info->devicePV = reinterpret_cast<void*>(static_cast<intptr_t>(d->ordinal));
            info->contextPV = d->context;
            info->command_queuePV = d->stream;
            break;
        case PF_GPU_Framework_DIRECTX:
            info->devicePV = d->dx.device;
            info->command_queuePV = d->dx.queue;
            break;
        default: break;
    }
}

// CUDA keeps the current context per thread, so each allocation, free and copy calls this again on
// its own thread. It takes no lock, and so can be called with the mutex held.
void MakeHostGpuDeviceCurrent(const HostGpuDevice* d) {
    if (d != nullptr && d->framework == PF_GPU_Framework_CUDA && d->context != nullptr) d->cu.setCurrent(d->context);
}

uint64_t HostGpuAlloc(HostGpuDevice* d, size_t bytes) {
    if (d == nullptr || bytes == 0) return 0;
    std::lock_guard<std::mutex> hold(d->mutex);
    uint64_t pointer = 0;
    switch (d->framework) {
        case PF_GPU_Framework_CUDA:
            MakeHostGpuDeviceCurrent(d);
            if (d->cu.alloc(&pointer, bytes) != 0) pointer = 0;
            break;
        case PF_GPU_Framework_DIRECTX:
            // The resource's address serves as the buffer's number; freeing and copying cast it
            // back.
            pointer = reinterpret_cast<uintptr_t>(MakeHostD3D12Buffer(d->dx.device, bytes));
            break;
        default: break;
    }
    // Only a buffer that was really made enters the set and the count, so the two stay in step.
    if (pointer != 0) {
        d->buffers.insert(pointer);
        ++g_live;
    }
    return pointer;
}

void HostGpuFree(HostGpuDevice* d, uint64_t pointer) {
    if (d == nullptr) return;
    std::lock_guard<std::mutex> hold(d->mutex);
    // Erasing comes first, so that 0, an address from another device or a second free does nothing
    // and leaves the count alone.
    if (d->buffers.erase(pointer) == 0) return;
    --g_live;
    switch (d->framework) {
        case PF_GPU_Framework_CUDA:
            MakeHostGpuDeviceCurrent(d);
            d->cu.free(pointer);
            break;
        case PF_GPU_Framework_DIRECTX: ReleaseHostD3D12Object(reinterpret_cast<void*>(pointer)); break;
        default: break;
    }
}

namespace {

enum class Direction { kToDevice, kToHost };

// One copy between host memory and a buffer the device made, either way.
bool Transfer(HostGpuDevice* d, uint64_t pointer, void* host, size_t bytes, Direction direction) {
    if (d == nullptr) return false;
    // Held for the whole copy, so no other thread can free the buffer midway, and copies on one
    // device run one after another.
    std::lock_guard<std::mutex> hold(d->mutex);
    // Only the exact address HostGpuAlloc returned is accepted, not one 16 bytes into a buffer.
    // The set keeps no sizes, so the caller must keep bytes within the buffer.
    if (d->buffers.count(pointer) == 0) return false;
    const bool up = direction == Direction::kToDevice;
    void* buffer = reinterpret_cast<void*>(pointer);
    switch (d->framework) {
        case PF_GPU_Framework_CUDA:
            MakeHostGpuDeviceCurrent(d);
            return (up ? d->cu.upload(pointer, host, bytes) : d->cu.download(host, pointer, bytes)) == 0;
        case PF_GPU_Framework_DIRECTX:
            return up ? HostD3D12Upload(&d->dx, buffer, host, bytes) : HostD3D12Download(&d->dx, host, buffer, bytes);
        default: return false;
    }
}

}  // namespace

bool HostGpuUpload(HostGpuDevice* d, uint64_t pointer, const void* source, size_t bytes) {
    // The copy only reads the source.
    return Transfer(d, pointer, const_cast<void*>(source), bytes, Direction::kToDevice);
}

bool HostGpuDownload(HostGpuDevice* d, void* destination, uint64_t pointer, size_t bytes) {
    return Transfer(d, pointer, destination, bytes, Direction::kToHost);
}

size_t HostGpuBuffersLive() { return g_live.load(); }

}  // namespace vhost

// What the GPU back ends keep per host GPU device, in a host handle that device
// setup creates zero-filled. The buffers and caches join it with the stages
// that use them.
#pragma once

#include <cstdint>

struct GpuDeviceState {
    uint64_t module;
    uint64_t mainKernel;
    uint64_t context;
    uint32_t moduleGeneration;
    uint32_t backendGeneration;
};

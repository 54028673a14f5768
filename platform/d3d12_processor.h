// The compute shaders of the processor Direct3D 12 device. A GPU runs the
// DXIL of a shader container; this device runs processor code, so its
// "compiled shader" is a small container that names the kernel, gives its
// thread-group shape and points at the code that runs it. Pipeline states
// are made from such containers like from DXIL ones (bytecode and length).
#pragma once

#include <cstdint>

// What one dispatch hands to a shader: its two root views (the constant
// buffer at b0 and the raw read-write buffer at u0, each from its bound
// address to the end of its resource) and the dispatch's shape.
struct ProcessorShaderInvocation {
    const uint8_t* constants;
    uint64_t constantBytes;
    uint8_t* uav;
    uint64_t uavBytes;
    uint32_t groups[3];      // thread groups dispatched (none of them 0)
    uint32_t numThreads[3];  // the container's thread-group shape
};

// Runs every thread group of a dispatch. False when the shader faulted; the
// device reports the fault with text (at most 127 bytes are kept).
using ProcessorShaderMain = bool (*)(const char* name, const ProcessorShaderInvocation& invocation,
                                     char* text, uint32_t textSize);

constexpr char kProcessorShaderMagic[4] = {'P', 'C', 'S', '1'};

struct ProcessorShaderContainer {
    char magic[4];
    uint32_t numThreads[3];
    const char* name;
    ProcessorShaderMain main;
};

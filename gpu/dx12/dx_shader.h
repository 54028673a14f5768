// The code of every compiled shader of the emulation on the processor device:
// it reads the constant block at b0 as the shaders' binding model says (the
// parameter words by the kernel's signature, then grid and block), turns
// buffer words into addresses in the raw buffer at u0, and runs the kernel's
// processor form over the dispatched thread groups.
#pragma once

#include <cstdint>

#include "platform/d3d12_processor.h"

bool DxShaderMain(const char* name, const ProcessorShaderInvocation& invocation, char* text, uint32_t textSize);

// Runs a kernel's processor form: grid and block as launched, one pointer per
// parameter to its value (buffers as addresses). False with text on a fault.
using DxProcessorRunner = bool (*)(const char* name, const uint32_t grid[3], const uint32_t block[3],
                                   void* const* params, char* text, uint32_t textSize);
// The runner the shaders use (null: the kernel set's processor executor).
void DxUseProcessorRunner(DxProcessorRunner runner);

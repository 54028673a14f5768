// The processor forms of the kernel set, by kernel-table index
// (gpu/kernels/kernel_table.h). This is the launch entry point for every
// processor road: the CUDA driver stand-in and the Direct3D 12 emulation.
#pragma once

#include "gpu/processor/processor_executor.h"

// Kernel index's processor form; its parameters are unpacked by the table's
// signature: a buffer letter reads a device pointer (the address of the first
// element), a value letter reads its 32-bit value. Null for a bad index.
KernelInvoker ProcessorKernel(int index);

// Runs kernel index of the table on the processor (on the cooperative
// executor when the table says it uses barriers). params: one pointer per
// parameter, as cuLaunchKernel's kernelParams.
ProcessorResult LaunchOnProcessor(int index, const ProcessorLaunch& launch, void* const* params);

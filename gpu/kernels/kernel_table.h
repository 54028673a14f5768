// The kernel set as one table: for every kernel its name (the PTX entry name),
// its parameter signature, its parameter names, whether its threads meet at
// barriers, and the thread-group shapes of its Direct3D 12 forms.
//
// Everything else about a kernel is made from this table: the parameter lists
// of the kernel source (kernel_params_gen.cpp), the processor executor's
// registry and its parameter unpacking (gpu/processor/kernel_registry.h), the
// check of the PTX module (ptx_entries.h) and, on Direct3D 12, the kernel table
// (rows with at least one shape) and the variant table (one row per shape).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct KernelShape {
    uint32_t x, y, z;  // 0, 0, 0 marks an unused slot
};

constexpr int kKernelMaxShapes = 3;

struct KernelInfo {
    const char* name;
    const char* signature;   // one letter per parameter (see kernel_table.inc)
    const char* paramNames;  // space-separated, or nullptr for arg0, arg1, ...
    bool barriers;
    KernelShape shapes[kKernelMaxShapes];
};

// Every kernel of the PTX module, in registry order.
extern const KernelInfo kKernelTable[];
constexpr int kKernelCount = 74;

// The table's index of a kernel, or -1.
int FindKernel(std::string_view name);

int KernelParamCount(const KernelInfo& kernel);
// Thread-group shapes of the kernel's Direct3D 12 forms; 0 for a kernel that
// exists only in the PTX module.
int KernelShapeCount(const KernelInfo& kernel);

// Signature letters. Buffers are device pointers (64 bits); values are 32 bits.
bool IsBufferLetter(char letter);
// Element bytes of a buffer letter (16, 8, 1 or 4); 4 for value letters.
uint32_t LetterElementBytes(char letter);

// The emulation's kernel table and variant table: every kernel of the kernel
// set that has a Direct3D 12 form (name, signature, parameter count), and one
// compiled shader per kernel and thread-group shape. On the processor device
// a compiled shader is a container naming the kernel and its shape, whose
// code unpacks the constant block as a shader reads it (dx_shader.h).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/d3d12_processor.h"

// 24 bytes; a row with a null name ends the table.
struct DxKernelRow {
    const char* name;
    const char* signature;
    int32_t paramCount;
    int32_t zero;
};
static_assert(sizeof(DxKernelRow) == 24);

// 40 bytes; a row of zeros ends the table.
struct DxVariantRow {
    const char* name;
    uint32_t blockX, blockY, blockZ;
    uint32_t reserved;
    const void* container;
    uint64_t containerSize;
};
static_assert(sizeof(DxVariantRow) == 40);

struct DxKernelTables {
    const DxKernelRow* kernels;
    const DxVariantRow* variants;
};

// One kernel as the kernel set describes it: its shapes end at the first
// zero width (none: the kernel has no Direct3D 12 form).
struct DxKernelSource {
    const char* name;
    const char* signature;
    uint32_t shapes[3][3];
};

// Tables made from a list of kernels, with their storage.
struct DxBuiltTables {
    std::vector<DxKernelRow> kernels;
    std::vector<DxVariantRow> variants;
    std::deque<ProcessorShaderContainer> containers;
    DxKernelTables tables() const { return {kernels.data(), variants.data()}; }
};
void BuildDxKernelTables(const DxKernelSource* sources, int count, DxBuiltTables* out);

// The tables the next kernel list is built from: the kernel set's unless a
// test chose others (null goes back to the kernel set's).
DxKernelTables DxActiveKernelTables();
void DxUseKernelTables(const DxKernelTables* tables);

// The kernel-table row of name in the active tables, or null.
const DxKernelRow* FindDxKernelRow(const char* name);

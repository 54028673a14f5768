// The entries of a PTX module and their parameter lists, checked against the
// kernel table. The PTX text is the compiler's; only the entry declarations
// are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpu/kernels/kernel_table.h"

struct PtxEntry {
    std::string name;
    // One letter per parameter: 'p' a 64-bit value (.u64/.b64/.s64, which
    // pointers are), 'i' a 32-bit integer (.u32/.s32/.b32), 'f' .f32, '?' any
    // other declaration.
    std::string params;
};

// Every ".entry" of the text, in order. A declaration cut short ends the list.
std::vector<PtxEntry> ReadPtxEntries(std::string_view ptx);

// The parameter letters the PTX entry of kernel must have.
std::string PtxParamsOf(const KernelInfo& kernel);

// "" when every entry is a kernel of the table with the table's parameter list
// and no entry comes twice (and, with requireAll, every table kernel is
// there); else one line that names the first fault.
std::string CheckPtxEntries(const std::vector<PtxEntry>& entries, bool requireAll);

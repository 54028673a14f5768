/*
 * Expands the row list of kernel_table.inc into an array of KernelInfo and answers questions about
 * it. The two count helpers work their results out from a row's signature and shapes on each call.
 */
#include "gpu/kernels/kernel_table.h"

#include <cstring>

#define VOREL_SHAPE(x, y, z) KernelShape{x, y, z}
#define VOREL_KERNEL_ROW(name, signature, names, barriers, ...) \
    KernelInfo{#name, signature, names, barriers, {__VA_ARGS__}},

const KernelInfo kKernelTable[] = {
#include "gpu/kernels/kernel_table.inc"
};

#undef VOREL_KERNEL_ROW
#undef VOREL_SHAPE

// FindKernel scans up to kKernelCount, so a row list of any other length must not compile.
static_assert(sizeof kKernelTable / sizeof kKernelTable[0] == kKernelCount);

int FindKernel(std::string_view name) {
    for (int i = 0; i < kKernelCount; ++i)
        if (name == kKernelTable[i].name) return i;
    return -1;
}

int KernelParamCount(const KernelInfo& kernel) {
    return static_cast<int>(std::strlen(kernel.signature));
}

int KernelShapeCount(const KernelInfo& kernel) {
    // Slots a row leaves out are zero-initialised, so the first x of 0 ends the count.
    int count = 0;
    while (count < kKernelMaxShapes && kernel.shapes[count].x != 0) ++count;
    return count;
}

bool IsBufferLetter(char letter) {
    switch (letter) {
        case '4': case '2': case 'B': case 'F': case 'U': case 'I':
            return true;
        default:
            return false;
    }
}

uint32_t LetterElementBytes(char letter) {
    switch (letter) {
        case '4': return 16;
        case '2': return 8;
        case 'B': return 1;
        default: return 4;
    }
}

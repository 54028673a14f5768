// Memory helpers: the Direct3D 12 emulation fills and copies device memory
// with these, 1-D over n words.
#include "gpu/kernels/kernel_lang.h"

VOREL_KERNEL(VorelFillU32CUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) dst[i] = value;
}

VOREL_KERNEL(VorelCopyU32CUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) dst[i] = src[i];
}

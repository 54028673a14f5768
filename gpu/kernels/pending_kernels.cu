// Kernels whose bodies come with the stages that launch them. Until then each
// is an entry with its full parameter list and no effect, so the PTX module
// and the processor registry already hold the whole kernel set.
#include "gpu/kernels/kernel_lang.h"

#if !defined(__CUDACC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
VOREL_KERNEL(VorelStudioLutBakeCUDA) {}
VOREL_KERNEL(VorelShadowPlaneCUDA) {}

#if !defined(__CUDACC__)
#pragma GCC diagnostic pop
#endif

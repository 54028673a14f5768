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
VOREL_KERNEL(VorelEdtInitCUDA) {}
VOREL_KERNEL(VorelEdtBorderCountCUDA) {}
VOREL_KERNEL(VorelEdtDecideCUDA) {}
VOREL_KERNEL(VorelEdtInitPadCUDA) {}
VOREL_KERNEL(VorelEdtInitPadDCUDA) {}
VOREL_KERNEL(VorelEdtInitPadSubpxCUDA) {}
VOREL_KERNEL(VorelEdtColsGMemCUDA) {}
VOREL_KERNEL(VorelEdtRowsGMemCUDA) {}
VOREL_KERNEL(VorelEdtRowsBandCUDA) {}
VOREL_KERNEL(VorelEdtRowsFullCUDA) {}
VOREL_KERNEL(VorelEdtMaxInfCUDA) {}
VOREL_KERNEL(VorelEdtBandRadiusCUDA) {}
VOREL_KERNEL(VorelEdtColsCUDA) {}
VOREL_KERNEL(VorelEdtRowsCUDA) {}
VOREL_KERNEL(VorelEdtFinalizeCUDA) {}
VOREL_KERNEL(VorelEdtFinalizeDCUDA) {}
VOREL_KERNEL(VorelEdtSubpxCUDA) {}
VOREL_KERNEL(VorelEdtCropSSCUDA) {}
VOREL_KERNEL(VorelDbgAMaxCUDA) {}
VOREL_KERNEL(VorelEdtCropCUDA) {}
VOREL_KERNEL(VorelEdtColsGMemCoCUDA) {}
VOREL_KERNEL(VorelEdtRowsGMemCoCUDA) {}

#if !defined(__CUDACC__)
#pragma GCC diagnostic pop
#endif

// The kernel source compiled for the processor executor.
#include "gpu/kernels/all_kernels.cu"

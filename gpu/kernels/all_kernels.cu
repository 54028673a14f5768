// The whole kernel set, one translation unit: nvcc compiles it to the PTX
// module, g++ into the processor executor (gpu/processor/kernels_cpu.cpp).
#include "gpu/kernels/memory_kernels.cu"
#include "gpu/kernels/edt_reduce_kernels.cu"
#include "gpu/kernels/edt_blur_kernels.cu"
#include "gpu/kernels/thin_kernels.cu"
#include "gpu/kernels/main_render_kernels.cu"
#include "gpu/kernels/unlaunched_kernels.cu"
#include "gpu/kernels/analysis_kernels.cu"
#include "gpu/kernels/image_stage_kernels.cu"
#include "gpu/kernels/main_kernel.cu"
#include "gpu/kernels/edt_seed_kernels.cu"
#include "gpu/kernels/edt_transform_kernels.cu"
#include "gpu/kernels/shading_plane_kernels.cu"

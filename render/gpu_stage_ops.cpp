#include "render/gpu_stage_ops.h"

// Stages without a launcher in this build stay null: the road treats them as
// failing and falls back where it can.
GpuStageOps g_gpuStageOps = {};

#include "render/gpu_stage_ops.h"

#include "gpu/launch/main_render.h"

namespace {

GpuStageOps StagesOfThisBuild() {
    GpuStageOps ops{};
    ops.mainRender = LaunchMainRender;
    return ops;
}

}  // namespace

// Stages without a launcher in this build stay null: the road treats them as
// failing and falls back where it can.
GpuStageOps g_gpuStageOps = StagesOfThisBuild();

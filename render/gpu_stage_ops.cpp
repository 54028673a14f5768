#include "render/gpu_stage_ops.h"

#include "gpu/analysis/shape_analysis.h"
#include "gpu/field/edt_field.h"
#include "gpu/launch/main_render.h"
#include "gpu/warp/image_stages.h"

namespace {

// The road reads the summary back in a later call and has no move cache: the
// analysis is deferred and measures no cells.
int32_t Analyze(GpuDeviceState* state, CUstream stream, CUdeviceptr glass, int32_t w, int32_t h, int32_t pitch,
                float rotation, float cx, float cy) {
    return LaunchAnalyze(state, stream, glass, w, h, pitch, nullptr, 1, rotation, cx, cy, 0, 0, 0, 0);
}

int32_t ReadAnalysis(GpuDeviceState* state, CUstream stream, float summary[12]) {
    AnalysisSummary s{};
    if (ReadAnalysis(state, stream, &s) == 0) return 0;
    const float values[12] = {s.coverageAll, s.coverage, s.momentX, s.momentY, s.uMin, s.uMax,
                              s.vMin,        s.vMax,     s.xMin,    s.xMax,    s.yMin, s.yMax};
    for (int i = 0; i < 12; ++i) summary[i] = values[i];
    return 1;
}

int32_t GlassWarp(GpuDeviceState* state, CUstream stream, CUdeviceptr src, int32_t sw, int32_t sh, int32_t spitch,
                  int32_t dw, int32_t dh, const float m[6], CUdeviceptr* out) {
    return LaunchShapeWarpAlt(state, stream, src, sw, sh, spitch, dw, dh, m[0], m[1], m[2], m[3], m[4], m[5], out);
}

int32_t BumpWarp(GpuDeviceState* state, CUstream stream, CUdeviceptr src, int32_t sw, int32_t sh, int32_t spitch,
                 int32_t dw, int32_t dh, const float m[6], CUdeviceptr* out) {
    return LaunchShapeWarp(state, stream, src, sw, sh, spitch, dw, dh, m[0], m[1], m[2], m[3], m[4], m[5], out);
}

GpuStageOps StagesOfThisBuild() {
    GpuStageOps ops{};
    ops.analyze = Analyze;
    ops.readAnalysis = ReadAnalysis;
    ops.glassWarp = GlassWarp;
    ops.bumpWarp = BumpWarp;
    ops.superSampleUp = LaunchSuperSampleUp;
    ops.superSampleDown = LaunchSuperSampleDown;
    ops.edtPadded = RunEdtPipeline;
    ops.edtNoPad = RunEdtNoPad;
    ops.mainRender = LaunchMainRender;
    ops.compositeOverBg = LaunchCompositeOverBg;
    return ops;
}

}  // namespace

// Stages without a launcher in this build stay null: the road treats them as
// failing and falls back where it can.
GpuStageOps g_gpuStageOps = StagesOfThisBuild();

/*
 * Sends a prepared frame down the processor road or the GPU road and records how it ended.
 * RunFrameRoad first takes the diagnostic snapshot, then chooses by the host format that the
 * preparation stored in the frame. The processor road leaves its result in f->err, while the GPU
 * road reports through f->road, whose rendered flag decides whether the failure path runs.
 */
#include "render/frame_road.h"

#include <atomic>

#include "gpu/cuda/driver_table.h"
#include "gpu/gpu_log.h"
#include "gpu/host_log.h"
#include "render/composite_under.h"
#include "render/cpu_path.h"
#include "render/cpu_worlds.h"
#include "render/gpu_failure.h"
#include "render/gpu_road.h"
#include "render/render_diagnostics.h"
#include "shell/param_index.h"

namespace {

void SnapshotFrame(const SmartFrame& f) {
    RenderDiagFrame diag{};
    diag.glass = f.glass;
    diag.output = f.output;
    diag.bgWorld = f.bgWorld;
    // The parameter may not be held, in which case the snapshot gets a null world in place of an
    // address inside a null parameter.
    const PF_ParamDef* bgParam = HeldParam(*f.held.params, ParamBackgroundLayer);
    diag.bgParamWorld = bgParam != nullptr ? &bgParam->u.ld : nullptr;
    diag.hostFormat = f.hostFormat;
    diag.hasBG = f.hasBG;
    diag.smartBg = f.smartBg;
    diag.hasEnv = f.hasEnv;
    diag.smartEnv = f.smartEnv;
    diag.hasRefractBg = f.hasRefractBg;
    diag.wantBgPixels = f.wantBgPixels;
    diag.wantEnvPixels = f.wantEnvPixels;
    diag.bgCheckoutErr = f.bgCheckoutErr;
    diag.envCheckoutErr = f.envCheckoutErr;
    diag.cachedBgLayerId = f.cachedBgLayerId;
    diag.cachedEnvLayerId = f.cachedEnvLayerId;
    RenderDiagSnapshot(f.in_data, diag, f.rs);
}

void RunProcessorRoad(SmartFrame* f) {
    PF_InData* in_data = f->in_data;
    PF_EffectWorld* input = f->input;
    PF_EffectWorld* output = f->output;
    // The background is passed only when there is one to refract. The composite below is skipped
    // after an error. It places the input by the difference of the origins: an output at -50 and
    // an input at -20 give -30.
    f->err = VorelRunCpuPath(in_data, f->out_data, f->held.suites, f->glass, f->hasRefractBg ? f->sampleFrom : nullptr,
                             f->envWorld, output, &f->rs);
    // A replaced glass was drawn alone: what lies beneath it shows through.
    if (f->err == PF_Err_NONE && f->glassReplaced && input != nullptr)
        CompositeUnder(output, WorldPixelClass(in_data, f->out_data, output), input,
                       WorldPixelClass(in_data, f->out_data, input), output->origin_x - input->origin_x,
                       output->origin_y - input->origin_y);
}

void RunGpuFrame(SmartFrame* f, A_long whatGpu) {
    // CUDA is taken as it is, DirectX only while its back end is active. Other frameworks skip the
    // block and reach the failure path unless road.rendered is already set.
    if (whatGpu == PF_GPU_Framework_CUDA || (whatGpu == PF_GPU_Framework_DIRECTX && IsDxBackend() != 0)) {
        GpuRoadFrame frame{};
        frame.in_data = f->in_data;
        frame.extra = f->extra;
        frame.rs = &f->rs;
        frame.glass = f->glass;
        frame.placedGlass = PlacedGlass(*f);
        frame.output = f->output;
        frame.input = f->input;
        frame.bgWorld = f->bgWorld;
        frame.envWorld = f->envWorld;
        // Hands over the bump layer as checked out, not the warped copy that rs.bumpWorld may
        // point to by now.
        frame.bumpWorld = f->rs.bumpMode == 2 ? f->bumpWorld : nullptr;
        frame.sampleFrom = f->sampleFrom;
        frame.usedSelfShape = f->usedSelfShape;
        frame.glassCode = f->builtCode;
        frame.glassReplaced = f->glassReplaced;
        frame.hasBG = f->hasBG;
        frame.smartBg = f->smartBg;
        frame.hasEnv = f->hasEnv;
        frame.smartEnv = f->smartEnv;
        frame.envIsBg = f->envIsBg;
        frame.hasRefractBg = f->hasRefractBg;
        frame.bgMappingNonTrivial = f->bgMappingNonTrivial;
        frame.shapeMapped = f->gpuShapeMapped;
        frame.shapeMap = f->gpuShapeMap;
        frame.shapeWorld = f->shapeWorld;
        // The target size comes from the header copied from the input when the shape map was
        // found, so it has a meaning only with shapeMapped set.
        frame.shapeTargetW = f->gpuInputHeader.width;
        frame.shapeTargetH = f->gpuInputHeader.height;
        RunGpuRoad(frame, &f->road);
    }
    if (!f->road.rendered) {
        // The passthrough copies the glass as it was checked out, unwarped:
        // placed by its own origin, not by the warped glass's.
        const GpuPassthrough recorded{f->road.glass, f->road.glassPitch, f->road.output};
        const PF_EffectWorld* placed = PlacedGlass(*f);
        // With a glass offset of 10, a checked-out origin of -40 and a placed origin of -100, the
        // copy goes to 10 + 60 = 70. When both are the same world the correction is 0.
        f->messageShown = RunGpuFailurePath(f->out_data, whatGpu, recorded, f->glass, f->output,
                                            f->rs.glassOffsetX + (f->glass->origin_x - placed->origin_x),
                                            f->rs.glassOffsetY + (f->glass->origin_y - placed->origin_y));
    }
}

}  // namespace

void RunFrameRoad(SmartFrame* f) {
    // Taken before either road runs, so it shows the frame as prepared even if rendering then
    // fails.
    SnapshotFrame(*f);

    // GPU worlds of CUDA, or of DirectX while its back end is the active one,
    // take the GPU road; any other GPU frame, and a frame the road cannot
    // render, the failure path, which tells the user and passes the glass.
    f->gpuFrame = f->hostFormat == PF_PixelFormat_GPU_BGRA128;
    const A_long whatGpu = f->extra->input->what_gpu;
    GpuLog("SmartRender pixfmt/what_gpu", static_cast<int>(f->hostFormat), static_cast<int>(whatGpu));
    GpuLog("CUDA branch test isGPU/pixfmt", 0, static_cast<int>(f->hostFormat));
    // Shared by all threads and kept for the life of the process, so the log gets at most the
    // first 20 frames' lines rather than one for each frame.
    static std::atomic<int> branchLines{0};
    if (branchLines.fetch_add(1) < 20)
        HostLog("SmartRender what_gpu=%d pixfmt=%d isGPU=%d dxOn=%d", static_cast<int>(whatGpu),
                static_cast<int>(f->hostFormat), 0, whatGpu == PF_GPU_Framework_DIRECTX && IsDxBackend() != 0 ? 1 : 0);
    if (!f->gpuFrame)
        RunProcessorRoad(f);
    else
        RunGpuFrame(f, whatGpu);
}

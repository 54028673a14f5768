#include "render/smart_render.h"

#include <cstring>

#include "gpu/cuda/driver_table.h"
#include "gpu/device_setup.h"
#include "gpu/host_log.h"
#include "render/backdrop_checkouts.h"
#include "render/frame_preparation.h"
#include "render/frame_road.h"
#include "render/glass_choice.h"
#include "render/gpu_frame_summary.h"
#include "render/smart_frame.h"
#include "render/thread_world_cache.h"
#include "shell/diagnostics.h"
#include "shell/param_index.h"
#include "shell/thread_scratch.h"

namespace {

// The profiling counters and phase marks belong to the frame being rendered.
void StartFrameCounters(bool prof) {
    ThreadScratch& ts = CurrentThreadScratch();
    ++ts.renderSerial;
    ts.paramCheckoutMs = 0;
    ts.paramCheckoutCount = 0;
    ts.layerCheckoutMs = 0;
    ts.layerCheckoutCount = 0;
    ts.aegpMs = 0;
    ts.aegpCount = 0;
    ts.analysisLaunchMs = 0;
    ts.analysisReadMs = 0;
    for (double& m : ts.renderPhaseMs) m = 0;
    MarkSmartRender(prof, kMarkEntry);
}

// The input is checked out only where pre-render asked for it: the host
// refuses a checkout it was not told of.
void CheckOutInputAndOutput(SmartFrame* f) {
    PF_Err inErr = PF_Err_NONE;
    if (f->prd == nullptr || (f->prd->checkoutFlags & kCheckedInput) != 0)
        inErr = CheckoutLayerPixels(f->held.layers, ParamInputLayer, &f->input);
    MarkSmartRender(f->prof, kMarkInputCheckedOut);
    const PF_Err outErr = f->extra->cb->checkout_output(f->in_data->effect_ref, &f->output);
    if (outErr != PF_Err_NONE) f->output = nullptr;
    MarkSmartRender(f->prof, kMarkOutputCheckedOut);
    if (inErr != PF_Err_NONE || outErr != PF_Err_NONE || f->input == nullptr || f->output == nullptr)
        WarnLog("%s", "");
}

// A frame without pixels to read or to write: the output is cleared, and
// what was taken is given back as the command leaves.
PF_Err ClearOutput(const SmartFrame& f, const char* what) {
    const PF_EffectWorld* glass = f.input;
    PF_EffectWorld* output = f.output;
    if (f.prof)
        ProfLogf("bail992 %s gpu=%d glass=%dx%d(data=%d) out=%dx%d(data=%d)", what, f.gpu ? 1 : 0,
                 glass ? static_cast<int>(glass->width) : 0, glass ? static_cast<int>(glass->height) : 0,
                 glass && glass->data ? 1 : 0, output ? static_cast<int>(output->width) : 0,
                 output ? static_cast<int>(output->height) : 0, output && output->data ? 1 : 0);
    if (!f.gpu) {
        if (output != nullptr && output->data != nullptr && output->width > 0 && output->height > 0 &&
            output->rowbytes > 0) {
            auto* row = static_cast<unsigned char*>(output->data);
            for (A_long y = 0; y < output->height; ++y)
                std::memset(row + static_cast<ptrdiff_t>(y) * output->rowbytes, 0,
                            static_cast<size_t>(output->rowbytes));
        }
    } else {
        ClearCudaWorld(f.in_data, f.extra, output);
    }
    WarnLog("%s", "");
    return PF_Err_NONE;
}

// The rendered glass layer goes before the check-ins; a Direct3D 12 frame's
// heap output reaches the host's buffer after the failure path had its say.
PF_Err FinishFrame(SmartFrame* f) {
    f->held.rendered->Dispose();
    FinishPreparedFrame(f->out_data, f->held.params, f->held.layers, f->messageShown);
    WriteGpuFrameSummary(*f);
    FinishGpuRoad(&f->road);
    if (f->err != PF_Err_NONE) {
        WarnLog("%s", "");
        HostLog("SmartRender ERR err=%ld what_gpu=%d isGPU=%d dx=%d isAdj=%d", static_cast<long>(f->err),
                static_cast<int>(f->extra->input->what_gpu), f->gpuFrame ? 1 : 0, IsDxBackend(), f->isAdj);
    }
    return f->err;
}

}  // namespace

PF_Err FinishPreparedFrame(PF_OutData* out_data, ParamCheckoutSet* params, LayerCheckoutSet* layers,
                           bool keep_message) {
    CheckinAllLayers(layers);
    CheckinAllParams(params);
    if (out_data != nullptr && !keep_message) {
        out_data->out_flags &= ~PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        out_data->return_msg[0] = '\0';
    }
    return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, int isAdj) {
    SubstGlassWorldScope subst;
    ThreadCacheReleaseScope cacheRelease;
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr ||
        extra->cb->checkout_output == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const bool prof = ProfilingOn();
    StartFrameCounters(prof);

    // Declared in this order so that, on an exception, the rendered world is
    // disposed before the layers and parameters are checked in.
    ParamCheckoutSet params(in_data);
    LayerCheckoutSet layers(in_data, extra);
    RenderedWorld rendered;
    rendered.in_data = in_data;
    AEGP_SuiteHandler suites(in_data->pica_basicP);

    SmartFrame f;
    f.in_data = in_data;
    f.out_data = out_data;
    f.extra = extra;
    f.isAdj = isAdj;
    f.prof = prof;
    f.prd = static_cast<const PreRenderData*>(extra->input->pre_render_data);
    f.gpu = extra->input->what_gpu != PF_GPU_Framework_NONE;
    f.held = {&params, &layers, &rendered, &subst, &suites};

    CheckOutInputAndOutput(&f);
    if (!WorldHasSize(f.input) || (!f.gpu && f.input->data == nullptr)) return ClearOutput(f, "glass");
    if (!WorldHasSize(f.output) || (!f.gpu && f.output->data == nullptr)) return ClearOutput(f, "output");
    ChooseGlass(&f);
    CheckOutBackdrops(&f);
    PrepareFrame(&f);
    RunFrameRoad(&f);
    return FinishFrame(&f);
}

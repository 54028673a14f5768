#include "render/gpu_frame_summary.h"

#include "gpu/cuda/driver_table.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

// The time from one mark to a later one; 0 unless both were taken.
double Between(double from, double to) { return from != 0 && to != 0 ? to - from : 0.0; }

}  // namespace

void WriteGpuFrameSummary(const SmartFrame& f) {
    const GpuRoadMarks& m = f.road.marks;
    if (!f.prof || m.end == 0) return;
    const ThreadScratch& ts = CurrentThreadScratch();
    const double* phase = ts.renderPhaseMs;
    const double now = NowMs();
    const double entry = phase[kMarkEntry];
    ProfLogf("BUILD=%d q=%d prep=%.2f getdata=%.2f pre=%.2f kernel=%.2f kernelGpu=%.2f post=%.2f total=%.2f "
             "syncN=%ld",
             kDiagBuild, static_cast<int>(f.in_data->quality), Between(entry, m.start), Between(m.start, m.deviceData),
             Between(m.deviceData, m.gradient), Between(m.gradient, m.end), static_cast<double>(GetLastKernelMs()),
             Between(m.end, now), Between(entry, now), static_cast<long>(TakeSyncCount()));
    if (m.uploads != 0) {
        // The analysis is part of the field stage; without it the stage's
        // whole time is the transform's.
        const double fieldFrom = m.analysed != 0 ? m.analysed : m.uploads;
        ProfLogf("PRE upload=%.2f analyze=%.2f edt=%.2f mip=%.2f grad=%.2f edtGpu=%d buf=%dx%d", Between(m.remap, m.uploads),
                 Between(m.uploads, m.analysed), Between(fieldFrom, m.field), Between(m.field, m.mip),
                 Between(m.mip, m.gradient), m.fieldOnGpu ? 1 : 0, m.bufW, m.bufH);
    }
    ProfLogf("PREP ckparam=%.2f(n=%d) cklayer=%.2f(n=%d) aegp=%.2f(n=%d) anaLaunch=%.2f anaRead=%.2f",
             ts.paramCheckoutMs, ts.paramCheckoutCount, ts.layerCheckoutMs, ts.layerCheckoutCount, ts.aegpMs,
             ts.aegpCount, ts.analysisLaunchMs, ts.analysisReadMs);
    // The four parts of the preparation add up to the first line's prep.
    if (phase[kMarkGlassSubstituted] != 0) {
        const double ckout = Between(entry, phase[kMarkGlassSubstituted]);
        const double fill = Between(phase[kMarkFillStarted], phase[kMarkParamsFilled]);
        const double coords = Between(phase[kMarkFramesStarted], phase[kMarkFramesDone]);
        const double rest = Between(entry, m.start) - ckout - fill - coords;
        ProfLogf("PREP2 ckout=%.2f fill=%.2f coords=%.2f rest=%.2f", ckout, fill, coords, rest);
    }
    FlushProfLog();
}

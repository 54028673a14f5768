#include "render/gpu_road.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fields/field_handover.h"
#include "fields/field_params.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/device_registry.h"
#include "gpu/dx12/dx_heap.h"
#include "gpu/gpu_log.h"
#include "gpu/host_log.h"
#include "platform/suite_handler.h"
#include "render/background_mapping.h"
#include "render/glass_frames.h"
#include "render/gpu_field_stage.h"
#include "render/gpu_render_args_fill.h"
#include "render/gpu_stage_ops.h"
#include "render/world_to_float.h"
#include "shading/studio_environment.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

constexpr uint64_t kStudioMapBytes = 1024u * 512u;

void Stamp(bool prof, double* mark) {
    if (prof) *mark = NowMs();
}

int32_t PitchOf(const PF_EffectWorld* w) { return static_cast<int32_t>(w->rowbytes / 16); }
uint64_t BytesOf(const PF_EffectWorld* w) {
    return static_cast<uint64_t>(w->height) * static_cast<uint64_t>(w->rowbytes);
}

// The device state behind the frame's GPU data: only a handle of the
// state's size is read as one.
GpuDeviceState* DeviceStateOf(const PF_InData* in_data, const void* gpu_data) {
    if (gpu_data == nullptr) return nullptr;
    SuiteScope<PF_HandleSuite2> handles(in_data->pica_basicP);
    if (handles.get() == nullptr) return nullptr;
    auto handle = static_cast<PF_Handle>(const_cast<void*>(gpu_data));
    if (handles->host_get_handle_size(handle) != sizeof(GpuDeviceState)) return nullptr;
    return static_cast<GpuDeviceState*>(*handle);
}

struct RoadContext {
    const GpuRoadFrame* f;
    GpuRoadOutcome* out;
    const PF_GPUDeviceSuite1* devices;
    bool dx;
    PF_EffectWorld* background;  // the world the frame samples as its background, or none
};

// A host GPU world's device pointer; on Direct3D 12 a heap copy of it that
// the frame lists for release.
CUdeviceptr WorldPointer(RoadContext* c, PF_EffectWorld* world, const char* tag) {
    if (world == nullptr) return 0;
    if (tag != nullptr) GpuLog(tag, 1, 0);
    void* pixels = nullptr;
    if (c->devices->GetGPUWorldData(c->f->in_data->effect_ref, world, &pixels) != PF_Err_NONE) pixels = nullptr;
    if (pixels == nullptr || !c->dx) return reinterpret_cast<CUdeviceptr>(pixels);
    if (c->out->dxImportCount >= 8) return 0;
    const uint64_t heap = DxImportFromHost(pixels, BytesOf(world));
    if (heap != 0) c->out->dxImports[c->out->dxImportCount++] = heap;
    return heap;
}

// The one-layer glass lives in the processor's memory: converted to float4
// (in the pinned staging buffer, so that the upload does not copy through
// pageable memory, else in a buffer of its own) and uploaded with pitch = width.
CUdeviceptr UploadSelfShape(GpuDeviceState* state, const PF_EffectWorld* glass, int32_t code, bool prof) {
    const double t0 = prof ? NowMs() : 0.0;
    const uint64_t bytes = static_cast<uint64_t>(glass->width) * static_cast<uint64_t>(glass->height) * 16u;
    float* buffer = static_cast<float*>(EnsurePinnedStaging(state, bytes));
    float* owned = nullptr;
    if (buffer == nullptr || WorldToFloatBGRA(glass, code, buffer) == 0) {
        buffer = nullptr;
        if (glass->data != nullptr && glass->width >= 1 && glass->height >= 1 &&
            (code == 0 || code == 2 || code == 3)) {
            owned = static_cast<float*>(std::malloc(bytes));
            if (owned != nullptr && WorldToFloatBGRA(glass, code, owned) != 0) buffer = owned;
        }
    }
    const double t1 = prof ? NowMs() : 0.0;
    CUdeviceptr pointer = 0;
    const bool ok = buffer != nullptr &&
                    UploadFloat4Image(state, buffer, glass->width, glass->height, glass->width, &pointer) != 0;
    if (ok) {
        SingleLayerTrace("GPU: self shape uploaded %dx%d fmt=%ld", static_cast<int>(glass->width),
                         static_cast<int>(glass->height), static_cast<long>(code));
        if (prof)
            ProfLogf("SELFUP1630 %dx%d conv=%.2f copy=%.2f owned=%d", static_cast<int>(glass->width),
                     static_cast<int>(glass->height), t1 - t0, NowMs() - t1, owned != nullptr ? 1 : 0);
    } else {
        SingleLayerTrace("GPU: self shape upload FAILED (f4=%d cu=%d)", buffer != nullptr ? 1 : 0, 1);
        GpuLog("B1583 self-shape upload failed", buffer != nullptr ? 1 : 0, 0);
        pointer = 0;
    }
    std::free(owned);
    return pointer;
}

const PF_EffectWorld* PlacedGlass(const GpuRoadFrame& f) { return f.placedGlass != nullptr ? f.placedGlass : f.glass; }

// The bump layer baked into the glass grid with an 8-pixel margin, so that
// the kernel reads it pixel for pixel with the glass.
void BakeBump(RoadContext* c, GpuDeviceState* state, CUstream stream, GpuRenderArgs* a, CUdeviceptr bump,
              bool prof) {
    const GpuRoadFrame& f = *c->f;
    const RenderSettings& rs = *f.rs;
    const PF_InData* in = f.in_data;
    RowAffine map{};
    if (!MapBumpLayer(in, f.bumpWorld, f.output, &map)) {
        if (prof) ProfLogf("%s", "BUMP977g bake=identity/fail");
        return;
    }
    int32_t outX = f.output->origin_x, outY = f.output->origin_y;
    if (outX == 0 && outY == 0 && (in->output_origin_x != 0 || in->output_origin_y != 0))
        outX = in->output_origin_x, outY = in->output_origin_y;
    int32_t glassX = PlacedGlass(f)->origin_x, glassY = PlacedGlass(f)->origin_y;
    if (glassX == 0 && glassY == 0 && (in->pre_effect_source_origin_x != 0 || in->pre_effect_source_origin_y != 0))
        glassX = in->pre_effect_source_origin_x, glassY = in->pre_effect_source_origin_y;
    const double dx = glassX - outX - 8.0, dy = glassY - outY - 8.0;
    const float m[6] = {static_cast<float>(map.m0),
                        static_cast<float>(map.m2),
                        static_cast<float>(map.m1),
                        static_cast<float>(map.m3),
                        static_cast<float>(map.m0 * dx + map.m1 * dy + map.t0),
                        static_cast<float>(map.m2 * dx + map.m3 * dy + map.t1)};
    const int32_t bw = rs.glassWidth + 16, bh = rs.glassHeight + 16;
    CUdeviceptr baked = 0;
    if (g_gpuStageOps.bumpWarp == nullptr ||
        g_gpuStageOps.bumpWarp(state, stream, bump, f.bumpWorld->width, f.bumpWorld->height, PitchOf(f.bumpWorld),
                               bw, bh, m, &baked) == 0) {
        if (prof) ProfLogf("%s", "BUMP977g warp FAILED");
        return;
    }
    a->bump = baked;
    a->bumpW = bw, a->bumpH = bh, a->bumpPitch = bw;
    a->bumpOffsetX = 8, a->bumpOffsetY = 8;
    a->hasBump = 1;
    if (prof)
        ProfLogf("BUMP977g warp %dx%d M=[%.4f %.4f %.4f %.4f] T=[%.1f %.1f]", bw, bh, map.m0, map.m1, map.m2, map.m3,
                 static_cast<double>(m[4]), static_cast<double>(m[5]));
}

// One frame's device stages: the frame, where it renders, and what each
// phase leaves for the next.
struct StageFrame {
    RoadContext* c;
    GpuDeviceState* state;
    CUstream stream;
    GpuArgsDevice dev;
    bool prof;
    GpuRenderArgs a;
    int32_t n;      // the supersampling factor the frame renders at
    bool rendered;  // the main render ran
    bool ok;        // ... and its result reached the output
};

// A Solid glass at high quality samples a transformed background through its
// layer's mapping, which needs the frames laid out again first. Only the
// background layer itself: an environment world sampled in its place keeps
// its own mapping.
void MapBackgroundAgain(StageFrame* s) {
    const GpuRoadFrame& f = *s->c->f;
    RenderSettings& rs = *f.rs;
    if (f.bgMappingNonTrivial && f.hasBG && f.bgWorld != nullptr && s->c->background == f.bgWorld &&
        s->dev.background != 0 && rs.distortMode == 0 && f.in_data->quality != PF_Quality_LO) {
        SetupGlassFrames(f.in_data, PlacedGlass(f), f.output, f.bgWorld, &rs, true);
        MapBackgroundLayer(f.in_data, f.bgWorld, f.output, &rs);
    }
    Stamp(s->prof, &s->c->out->marks.remap);
}

// The parameter record from the settings, with the glass layer warped into
// the effect's grid, the studio map and the baked bump.
void FillArgs(StageFrame* s) {
    const GpuRoadFrame& f = *s->c->f;
    const RenderSettings& rs = *f.rs;
    const GpuStageOps& ops = g_gpuStageOps;
    GpuRenderArgs& a = s->a;
    FillGpuRenderArgs(rs, s->dev, &a);

    // The glass shape layer was checked out in its own frame: warped into
    // the effect's glass grid on the device.
    if (f.shapeMapped && f.shapeWorld != nullptr) {
        const ColumnLinearMap& m = f.shapeMap;
        // The warp reads the source at the point it is given, among the
        // centres of the source's pixels (pixel k's centre at k); the map
        // takes pixel corners. Each pixel's centre is mapped, as on the
        // processor, so a scaled or turned glass is not moved by part of a
        // pixel.
        const double tx = m.tx + 0.5 * (m.a + m.c) - 0.5, ty = m.ty + 0.5 * (m.b + m.d) - 0.5;
        const float map[6] = {static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                              static_cast<float>(m.d), static_cast<float>(tx), static_cast<float>(ty)};
        CUdeviceptr warped = 0;
        if (ops.glassWarp != nullptr &&
            ops.glassWarp(s->state, s->stream, a.glass, f.shapeWorld->width, f.shapeWorld->height, a.glassPitch,
                          f.shapeTargetW, f.shapeTargetH, map, &warped) != 0) {
            a.glass = warped;
            a.glassPitch = f.shapeTargetW;
        } else {
            GpuLog("", 0, 0);
        }
    }

    // The studio light map is uploaded once and kept while it stays the same.
    if (UploadCached(s->state, StudioMapForType(rs.studioLight), kStudioMapBytes) != 0) {
        a.studioMap = s->state->uploadCurrent;
        a.studioW = 1024, a.studioH = 512;
    }

    if (rs.bumpMode == 2 && f.bumpWorld != nullptr && s->dev.bump != 0)
        BakeBump(s->c, s->state, s->stream, &a, s->dev.bump, s->prof);
    if (s->prof)
        ProfLogf("BUMPMAP glass=%dx%d bump=%dx%d off=%.1f,%.1f has=%d kind=%d", a.glassW, a.glassH, a.bumpW, a.bumpH,
                 static_cast<double>(a.bumpOffsetX), static_cast<double>(a.bumpOffsetY), a.hasBump, rs.bumpMode);

    a.mask = (s->state->renderCache.fieldMask & 0xF) | 0x30;
}

// Supersampling, halved while the device has no room for it, and off while
// the user drags the shape.
void Supersample(StageFrame* s) {
    const RenderSettings& rs = *s->c->f->rs;
    const GpuStageOps& ops = g_gpuStageOps;
    GpuRenderArgs& a = s->a;
    s->n = 1;
    const int32_t requested = rs.supersample;
    if (requested > 1 && s->state->renderCache.dragFlag == 0 && a.glassW > 0 && a.glassH > 0 && a.outW > 0 &&
        a.outH > 0) {
        for (int32_t tryN = requested; tryN >= 2; tryN /= 2) {
            CUdeviceptr ssGlass = 0, ssOut = 0;
            int32_t ssGlassPitch = 0, ssOutPitch = 0;
            if (ops.superSampleUp != nullptr &&
                ops.superSampleUp(s->state, s->stream, a.glass, a.glassW, a.glassH, a.glassPitch, a.outW, a.outH, tryN,
                                  &ssGlass, &ssGlassPitch, &ssOut, &ssOutPitch) != 0) {
                s->n = tryN;
                a.glass = ssGlass, a.glassPitch = ssGlassPitch;
                a.output = ssOut, a.outPitch = ssOutPitch;
                break;
            }
            GpuLog("CUDA SS alloc failed", tryN, 0);
        }
        if (s->n > 1) {
            ScaleGpuRenderArgs(rs, s->n, &a);
            GpuLog("CUDA SS on", s->n, rs.outputWidth * s->n);
        } else {
            GpuLog("CUDA SS fallback 1x (VRAM)", requested, 0);
        }
    }
    if (s->prof && rs.distortMode == 1)
        ProfLogf("LIQARGS-GPU gw=%d,%d out=%d,%d orig=%d,%d shape=%.1f,%.1f half=%.1f,%.1f pxs=%.4f ssInv=%.4f "
                 "bgScale=%.5f bgOff=%.1f,%.1f mapOn=%d M=%.5f,%.5f,%.5f,%.5f T=%.1f,%.1f cut=%d",
                 a.glassW, a.glassH, a.outW, a.outH, a.glassOffsetX, a.glassOffsetY, double{a.shapeCx},
                 double{a.shapeCy}, double{a.halfW}, double{a.halfH}, double{a.pixelScale}, double{a.superInv},
                 double{a.worldLockScale}, double{a.bgOffsetX}, double{a.bgOffsetY}, a.bgMapOn, double{a.bgAffine1},
                 double{a.bgAffine2}, double{a.bgAffine3}, double{a.bgAffine4}, double{a.bgAffine5},
                 double{a.bgAffine6}, a.mask);
    Stamp(s->prof, &s->c->out->marks.uploads);
}

// The distance field, kept across frames and rebuilt only when the shape
// changed.
void RunField(StageFrame* s) {
    const GpuRoadFrame& f = *s->c->f;
    RenderSettings& rs = *f.rs;
    GpuRoadMarks& marks = s->c->out->marks;
    GpuRenderArgs& a = s->a;
    if (rs.marble != 0 && a.glass != 0 && a.glassW >= 1 && a.glassH >= 1) {
        ThreadScratch& ts = CurrentThreadScratch();
        const GpuFieldStageResult field =
            RunGpuFieldStage(s->state, s->stream, &a, &rs, s->n, f.in_data->current_time, ts.edgeSuppress);
        ts.analysisLaunchMs += field.analysisLaunchMs;
        ts.analysisReadMs += field.analysisReadMs;
        marks.analysed = field.analysedAt;
        marks.fieldOnGpu = s->state->renderCache.fieldOnGpu != 0;
    }
    marks.bufW = a.glassW, marks.bufH = a.glassH;
    Stamp(s->prof, &marks.field);

    // No alpha pyramid and no gradient normals: the main kernel shades with
    // the processor's own coverage reads and slopes, and the shadow with the
    // shadow alpha the launch makes. Their marks stay, so that the profile's
    // phases keep their places.
    Stamp(s->prof, &marks.mip);
    Stamp(s->prof, &marks.gradient);
}

// The hand-over record, once the field's largest distance is known: the
// processor's, filled by the same function from what the field stage
// measured, in the supersampled grid's pixels. The dome inflate and the
// field's bits of the mask come from it; then the mask's other bits.
void HandOverToKernel(StageFrame* s) {
    const GpuRoadFrame& f = *s->c->f;
    RenderSettings& rs = *f.rs;
    GpuRenderArgs& a = s->a;
    const GpuRenderCache& cache = s->state->renderCache;
    // The field the kernel reads, if the field stage handed one over.
    const bool field = cache.fieldCacheValid != 0 && (a.fieldOnGpu != 0 || a.hostField != nullptr);
    const bool perShape = PerShapeFieldWanted(nullptr, f.in_data->current_time, rs.halfW, rs.halfH, rs.qualityFactor);
    a.handover = HandOverField(FieldHandoverInputs{field ? double{cache.fieldMaxD} : 0.0, rs.smoothness,
                                                   PixelScale(rs) * s->n, a.fieldBlurRadius, a.shapeCx, a.shapeCy,
                                                   a.halfW, a.halfH, rs.distortMode, a.mask & kHandoverSideBits,
                                                   perShape});
    const FieldHandover& h = a.handover;
    rs.maxD = h.maxD / s->n;
    if (field) a.inflate = static_cast<float>(h.domeInflate);
    a.mask = (a.mask & ~(kHandoverSideBits | kHandoverPerShape | kHandoverLiquidOwnField)) | h.mask;
    if (rs.distortMode == 1) a.mask |= 0x1000 | 0x200 | 0x80000 | (2 << 20);
    a.mask |= 0x20000000;
    if (s->prof) {
        ProfLogf("GRAINAXIS want=%d bit=%d grainy=%d maxD=%.1f minHalf=%.1f distortMode=%d dome=%d blurR=%.1f", 1,
                 (a.mask & kHandoverLiquidOwnField) != 0 ? 1 : 0, (h.mask & kHandoverLiquidOwnField) != 0 ? 1 : 0,
                 rs.maxD, std::min(rs.halfW, rs.halfH), rs.distortMode, rs.distField != nullptr ? 1 : 0,
                 double{a.fieldBlurRadius});
        ProfLogf("PERSHAPE gpu=%d q=%.2f half=%.1f,%.1f", perShape ? 1 : 0, rs.qualityFactor, rs.halfW, rs.halfH);
        ProfLogf("CRYSTALAPEX w=%.3f mask=0x%08X distortMode=%d", 0.0, static_cast<unsigned int>(a.mask),
                 rs.distortMode);
    }
}

// The main render, the supersampled target resolved into the output, and a
// replaced glass, drawn alone, over what lies beneath it.
void RenderAndResolve(StageFrame* s) {
    const GpuRoadFrame& f = *s->c->f;
    const RenderSettings& rs = *f.rs;
    const GpuStageOps& ops = g_gpuStageOps;
    const GpuArgsDevice& dev = s->dev;
    const GpuRenderArgs& a = s->a;
    s->rendered = ops.mainRender != nullptr && ops.mainRender(s->state, s->stream, &a) != 0;
    if (s->rendered) RecordRenderPath(f.in_data, 2);

    s->ok = s->rendered;
    if (s->ok && s->n > 1 && a.output != dev.output) {
        if (ops.superSampleDown == nullptr ||
            ops.superSampleDown(s->state, s->stream, dev.output, rs.outputWidth, rs.outputHeight, a.outW, a.outH,
                                a.outPitch, dev.outputPitch, s->n) == 0) {
            GpuLog("CUDA SS resolve failed", s->n, 0);
            s->ok = false;
        }
    }

    if (s->ok && f.glassReplaced && f.input != nullptr) {
        const CUdeviceptr kept = WorldPointer(s->c, f.input, nullptr);
        if (kept != 0 &&
            (ops.compositeOverBg == nullptr ||
             ops.compositeOverBg(s->state, s->stream, dev.output, dev.outputPitch, rs.outputWidth, rs.outputHeight,
                                 kept, PitchOf(f.input), f.input->width, f.input->height,
                                 f.output->origin_x - f.input->origin_x, f.output->origin_y - f.input->origin_y) == 0))
            GpuLog("CUDA composite-over-bg failed", 0, 0);
    }
}

// 4x buffers and the transform's scratch are not kept; host planes only
// while the field lives on the host.
void ReleaseFrameBuffers(StageFrame* s) {
    GpuDeviceState* state = s->state;
    if (s->n >= 4) FreeSuperSampleBuffers(state);
    TrimEdtScratch(state);
    if (state->renderCache.fieldOnGpu != 0) {
        for (float*& p : state->renderCache.renderHostPlanes) {
            std::free(p);
            p = nullptr;
        }
        state->renderCache.hostCopyPitch = 0;
    }
    Stamp(s->prof, &s->c->out->marks.end);
    GpuLog("CUDA Launch result", s->rendered ? 1 : 0, s->c->f->rs->marble);
}

// The device stages, under the pipeline lock. True when the frame rendered.
bool RunStages(RoadContext* c, GpuDeviceState* state, CUstream stream, GpuArgsDevice dev, bool prof) {
    StageFrame s{};
    s.c = c, s.state = state, s.stream = stream, s.dev = dev, s.prof = prof;
    MapBackgroundAgain(&s);
    FillArgs(&s);
    Supersample(&s);
    RunField(&s);
    HandOverToKernel(&s);
    RenderAndResolve(&s);
    ReleaseFrameBuffers(&s);
    return s.ok;
}

}  // namespace

void RunGpuRoad(const GpuRoadFrame& f, GpuRoadOutcome* out) {
    *out = GpuRoadOutcome{};
    const bool prof = ProfilingOn();
    const PF_InData* in = f.in_data;
    Stamp(prof, &out->marks.start);

    GpuDeviceState* state = DeviceStateOf(in, f.extra->input->gpu_data);
    if (state == nullptr) return;

    // Every stage call runs on the host's stream for this device.
    SuiteScope<PF_GPUDeviceSuite1> devices(in->pica_basicP);
    if (devices.get() == nullptr) return;
    PF_GPUDeviceInfo info{};
    devices->GetDeviceInfo(in->effect_ref, f.extra->input->device_index, &info);
    const CUstream stream = static_cast<CUstream>(info.command_queuePV);
    RoadContext c{&f, out, devices.get(), f.extra->input->what_gpu == PF_GPU_Framework_DIRECTX, nullptr};

    // GPU frames of every instance and device render one at a time.
    std::unique_lock<std::mutex> renderLock(g_gpuRenderLock);

    // The worlds the frame samples on the device.
    PF_EffectWorld* background = nullptr;
    if (f.hasBG && f.bgWorld != nullptr && (f.smartBg || f.glassReplaced) && f.hasRefractBg &&
        f.sampleFrom == f.bgWorld)
        background = f.bgWorld;
    else if (f.hasRefractBg && f.sampleFrom != nullptr && f.sampleFrom == f.envWorld && f.smartEnv)
        background = f.envWorld;
    c.background = background;
    PF_EffectWorld* environment = nullptr;
    if (f.hasEnv) {
        if (f.smartEnv)
            environment = f.envWorld;
        else if (f.envIsBg && f.smartBg && f.bgWorld != nullptr)
            environment = f.bgWorld;
        else
            environment = f.envWorld;
    }

    SingleLayerTrace("GPU: branch entered usedSelfShape=%d what_gpu=%d", f.usedSelfShape ? 1 : 0,
                     static_cast<int>(f.extra->input->what_gpu));
    GpuArgsDevice dev{};
    bool uploaded = false;
    if (f.usedSelfShape) {
        dev.glass = UploadSelfShape(state, f.glass, f.glassCode, prof);
        uploaded = dev.glass != 0;
        dev.glassPitch = f.glass->width;
    } else {
        GpuLog("GPU getdata glass", 1, 0);
        void* pixels = nullptr;
        if (devices->GetGPUWorldData(in->effect_ref, f.glass, &pixels) != PF_Err_NONE) pixels = nullptr;
        dev.glass = reinterpret_cast<CUdeviceptr>(pixels);
        dev.glassPitch = PitchOf(f.glass);
    }

    // On Direct3D 12 the frame renders into a zeroed heap buffer that the
    // finish exports to the host's output.
    GpuLog("GPU getdata output", 1, 0);
    void* outPixels = nullptr;
    if (devices->GetGPUWorldData(in->effect_ref, f.output, &outPixels) != PF_Err_NONE) outPixels = nullptr;
    dev.output = reinterpret_cast<CUdeviceptr>(outPixels);
    dev.outputPitch = PitchOf(f.output);
    if (c.dx && dev.glass != 0) {
        if (dev.output != 0) {
            out->dxHostOutput = outPixels;
            out->dxOutputBytes = BytesOf(f.output);
        }
        if (!uploaded) {
            const uint64_t heap = DxImportFromHost(reinterpret_cast<void*>(dev.glass), BytesOf(f.glass));
            if (heap != 0) out->dxImports[out->dxImportCount++] = heap;
            dev.glass = heap;
        }
        dev.output = 0;
        if (out->dxHostOutput != nullptr) {
            uint64_t heap = 0;
            if (DxMemAlloc(&heap, out->dxOutputBytes) == 0 && heap != 0) {
                DxMemsetD8(heap, 0, out->dxOutputBytes);
                out->dxImports[out->dxImportCount++] = heap;
                out->dxHeapOutput = heap;
                dev.output = heap;
            }
        }
        if (dev.glass == 0 || dev.output == 0) GpuLog("DX import failed", dev.glass != 0, dev.output != 0);
    }
    if (dev.glass != 0 && dev.output != 0) {
        out->glass = dev.glass, out->glassPitch = dev.glassPitch;
        out->output = dev.output, out->outputPitch = dev.outputPitch;
    }

    // Without both there is nothing to render into, nor to pass through.
    if (dev.glass == 0 || dev.output == 0) {
        GpuLog("CUDA skip: null glass/out", dev.glass != 0, dev.output != 0);
        return;
    }

    if (background != nullptr) {
        dev.background = WorldPointer(&c, background, "GPU getdata bg");
        dev.backgroundPitch = PitchOf(background);
        dev.backgroundW = background->width, dev.backgroundH = background->height;
    }
    if (environment != nullptr) {
        dev.environment = WorldPointer(&c, environment, "GPU getdata env");
        dev.environmentPitch = PitchOf(environment);
        dev.environmentW = environment->width, dev.environmentH = environment->height;
    }
    if (f.bumpWorld != nullptr) {
        dev.bump = WorldPointer(&c, f.bumpWorld, "GPU getdata bump");
        dev.bumpPitch = PitchOf(f.bumpWorld);
        dev.bumpW = f.bumpWorld->width, dev.bumpH = f.bumpWorld->height;
    }
    GpuLog("GPU getdata done", 1, 0);
    Stamp(prof, &out->marks.deviceData);

    std::unique_lock<std::mutex> pipelineLock(g_gpuPipelineLock);
    out->rendered = RunStages(&c, state, stream, dev, prof);
}

void FinishGpuRoad(GpuRoadOutcome* out) {
    if (out->dxHeapOutput != 0 && out->dxHostOutput != nullptr &&
        DxExportToHost(out->dxHeapOutput, out->dxHostOutput, out->dxOutputBytes) == 0)
        GpuLog("DX export failed", 0, 0);
    for (int32_t i = 0; i < out->dxImportCount; ++i) DxMemFree(out->dxImports[i]);
    out->dxImportCount = 0;
    out->dxHeapOutput = 0;
}

#include "render/gpu_field_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fields/distance_field_cpu.h"
#include "fields/dome_inflate.h"
#include "fields/dome_synth.h"
#include "fields/field_params.h"
#include "fields/shape_bounds.h"
#include "fields/shape_field_builder.h"
#include "gpu/cuda/device_buffers.h"
#include "gpu/host_log.h"
#include "platform/win32.h"
#include "render/gpu_render_args_fill.h"
#include "render/gpu_stage_ops.h"
#include "shell/diagnostics.h"

namespace {

enum HostPlane { kGlassCopy = 0, kAlphaPlane = 1, kHostField = 2 };

void FreeHostPlanes(GpuRenderCache* c) {
    for (float*& p : c->renderHostPlanes) {
        std::free(p);
        p = nullptr;
    }
    c->hostCopyPitch = 0;
}

// A plane of `count` floats, made zeroed when missing.
float* EnsurePlane(GpuRenderCache* c, HostPlane which, size_t count) {
    if (c->renderHostPlanes[which] == nullptr)
        c->renderHostPlanes[which] = static_cast<float*>(std::calloc(count, sizeof(float)));
    return c->renderHostPlanes[which];
}

// The host copy of the glass, big enough for h rows of `pitch` pixels.
float* EnsureGlassCopy(GpuRenderCache* c, int32_t h, int32_t pitch) {
    if (c->renderHostPlanes[kGlassCopy] != nullptr && c->hostCopyPitch < pitch) {
        std::free(c->renderHostPlanes[kGlassCopy]);
        c->renderHostPlanes[kGlassCopy] = nullptr;
    }
    if (c->renderHostPlanes[kGlassCopy] == nullptr) {
        c->renderHostPlanes[kGlassCopy] =
            static_cast<float*>(std::malloc(static_cast<size_t>(h) * static_cast<size_t>(pitch) * 16u));
        c->hostCopyPitch = c->renderHostPlanes[kGlassCopy] != nullptr ? pitch : 0;
    }
    return c->renderHostPlanes[kGlassCopy];
}

// Reads the glass back into the host copy; true when the copy holds it.
bool ReadGlassBack(GpuRenderCache* c, CUdeviceptr glass, int32_t h, int32_t pitch) {
    float* copy = EnsureGlassCopy(c, h, pitch);
    return copy != nullptr &&
           DeviceToHost(glass, copy, static_cast<uint64_t>(h) * static_cast<uint64_t>(pitch) * 16u) != 0;
}

// The analysis on the processor from the glass read back: the same twelve
// values as the device's, the alpha plane on the side, and the sub-pixel box.
bool AnalyseOnHost(GpuRenderCache* c, CUdeviceptr glass, int32_t w, int32_t h, int32_t pitch, double theta,
                   double ox, double oy, double rec[12]) {
    float* alpha = EnsurePlane(c, kAlphaPlane, static_cast<size_t>(w) * static_cast<size_t>(h));
    if (alpha == nullptr || !ReadGlassBack(c, glass, h, pitch)) return false;
    const float* copy = c->renderHostPlanes[kGlassCopy];
    const double cs = std::cos(theta), sn = std::sin(theta);
    double sum = 0, weight = 0, sx = 0, sy = 0;
    double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
    int32_t xmin = w, xmax = -1, ymin = h, ymax = -1;
    double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double a = copy[(static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x)) * 4 + 3];
            alpha[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = static_cast<float>(a);
            sum += a;
            if (!(a > 0.05)) continue;
            weight += a;
            sx += x * a;
            sy += y * a;
            const double dx = x - ox, dy = y - oy;
            const double u = dx * cs + dy * sn, v = dy * cs - dx * sn;
            umin = std::min(umin, u), umax = std::max(umax, u);
            vmin = std::min(vmin, v), vmax = std::max(vmax, v);
            xmin = std::min(xmin, x), xmax = std::max(xmax, x);
            ymin = std::min(ymin, y), ymax = std::max(ymax, y);
            left = std::min(left, x + 1 - a), right = std::max(right, x + a);
            top = std::min(top, y + 1 - a), bottom = std::max(bottom, y + a);
        }
    }
    rec[0] = sum, rec[1] = weight, rec[2] = sx, rec[3] = sy;
    for (int i = 4; i < 12; ++i) rec[i] = 0;
    if (xmax >= 0) {
        rec[4] = umin, rec[5] = umax, rec[6] = vmin, rec[7] = vmax;
        rec[8] = xmin, rec[9] = xmax, rec[10] = ymin, rec[11] = ymax;
        GpuRenderCache& k = *c;
        if (right > left && bottom > top) {
            k.shapeBox[0] = left, k.shapeBox[1] = top, k.shapeBox[2] = right, k.shapeBox[3] = bottom;
        } else {
            k.shapeBox[0] = xmin, k.shapeBox[1] = ymin, k.shapeBox[2] = xmax + 1.0, k.shapeBox[3] = ymax + 1.0;
        }
        k.analysisBoxValid = 1;
    }
    return true;
}

// The processor transform of the glass alpha; the border sides the shape
// crosses (minus the suppressed ones) through *sides. False when its planes
// or the glass cannot be had.
bool BuildFieldOnHost(GpuRenderCache* c, const RenderSettings& rs, CUdeviceptr glass, int32_t analysis, int32_t w,
                      int32_t h, int32_t pitch, float blur, double minHalf, int32_t suppress, float* maxD,
                      int32_t* sides) {
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    float* copy = EnsureGlassCopy(c, h, pitch);
    float* alpha = EnsurePlane(c, kAlphaPlane, count);
    float* field = EnsurePlane(c, kHostField, count);
    if (copy == nullptr || alpha == nullptr || field == nullptr) return false;
    if (analysis == 1) {
        if (!ReadGlassBack(c, glass, h, pitch)) return false;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                alpha[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                    copy[(static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x)) * 4 + 3];
    }
    *maxD = BuildDistanceFieldPadded(nullptr, 0, alpha, field, w, h, blur, rs.perShape != 0 ? rs.smoothness : -1.0,
                                     minHalf);
    auto above = [&](int32_t x, int32_t y) {
        return alpha[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] > 0.5f;
    };
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    for (int32_t y = 0; y < h; ++y) left += above(0, y), right += above(w - 1, y);
    for (int32_t x = 0; x < w; ++x) top += above(x, 0), bottom += above(x, h - 1);
    int32_t s = 0;
    if (left > h / 50 + 1) s |= 1;
    if (right > h / 50 + 1) s |= 2;
    if (top > w / 50 + 1) s |= 4;
    if (bottom > w / 50 + 1) s |= 8;
    *sides = s & ~suppress;
    return true;
}

// scale: the frame's pixel scale (the downsample times the supersampling).
float DomeInflate(float maxD, double smoothness, double scale) {
    return static_cast<float>(DomeInflateFor(maxD, smoothness, scale));
}

// How much an alpha sum moved against an earlier one, relative to it; 1
// when the earlier sum is too small to compare with.
double RelativeSumChange(double sum, double earlier) {
    return earlier > 1.0 ? std::fabs(sum - earlier) / earlier : 1.0;
}

// The always-on "EDT" line, at most 30 in any ten minutes.
bool EdtLineAllowed() {
    static uint64_t windowStart = 0;
    static int count = 0;
    const uint64_t now = static_cast<uint64_t>(GetTickCount64());
    if (windowStart == 0 || now - windowStart > 600000u) windowStart = now, count = 0;
    return count++ < 30;
}

// One frame of the field stage: what it works on, and what each phase
// leaves for the next.
struct FieldFrame {
    GpuDeviceState* state;
    CUstream stream;
    GpuRenderArgs* a;
    RenderSettings* rs;
    int32_t n, time, edgeSuppress;
    bool prof;
    // The glass as the frame has it, after supersampling at n.
    CUdeviceptr glass;
    int32_t w, h, pitch;
    double nd;
    // The analysis: the twelve values and the rotated half size.
    double rec[12];
    double rotHalf;
    // The half size the processor sizes its field by.
    double m;
    // The shape against the last analysed frame.
    double sum, weight, centX, centY;
    bool changed;
    // The keys a field is built and kept by.
    float smoothKey, blurR;
    int32_t lowQuality;
    GpuFieldStageResult result;
};

// A new glass size drops the field and the sums.
void DropFieldOnResize(FieldFrame* f) {
    GpuRenderCache& c = f->state->renderCache;
    if (f->w == c.renderHostPlanesW && f->h == c.renderHostPlanesH) return;
    FreeHostPlanes(&c);
    c.renderHostPlanesW = f->w, c.renderHostPlanesH = f->h;
    c.analysisValid = c.fieldCacheValid = c.fieldOnGpu = c.stageTimeValid = 0;
}

// The analysis, on the device or else on the processor.
void AnalyseShape(FieldFrame* f) {
    GpuRenderCache& c = f->state->renderCache;
    GpuFieldStageResult& result = f->result;
    const RenderSettings& rs = *f->rs;
    const double ox = rs.shapeCx * f->nd, oy = rs.shapeCy * f->nd;
    double* rec = f->rec;
    float summary[12] = {};
    const GpuStageOps& ops = g_gpuStageOps;
    const double launchedAt = f->prof ? NowMs() : 0.0;
    const bool launched = ops.analyze != nullptr && ops.readAnalysis != nullptr &&
                          ops.analyze(f->state, f->stream, f->glass, f->w, f->h, f->pitch,
                                      static_cast<float>(rs.layerRotation), static_cast<float>(ox),
                                      static_cast<float>(oy)) != 0;
    const double readAt = f->prof ? NowMs() : 0.0;
    const bool read = launched && ops.readAnalysis(f->state, f->stream, summary) != 0;
    if (f->prof) {
        result.analysisLaunchMs = readAt - launchedAt;
        result.analysisReadMs = NowMs() - readAt;
    }
    if (read) {
        result.analysis = 1;
        for (int i = 0; i < 12; ++i) rec[i] = summary[i];
        if (rec[9] > rec[8] || rec[11] > rec[10]) {
            c.shapeBox[0] = rec[8], c.shapeBox[1] = rec[10], c.shapeBox[2] = rec[9], c.shapeBox[3] = rec[11];
            c.analysisBoxValid = 1;
        }
    } else if (AnalyseOnHost(&c, f->glass, f->w, f->h, f->pitch, rs.layerRotation, ox, oy, rec)) {
        result.analysis = 2;
    }
    f->rotHalf = 0;
    if (result.analysis != 0 && (rec[5] > rec[4] || rec[7] > rec[6]))
        f->rotHalf = std::max(0.0, std::min((rec[5] - rec[4]) / 2, (rec[7] - rec[6]) / 2));
    if (f->prof) result.analysedAt = NowMs();
}

// The half size the field is sized by, then the shape's centre and half
// sizes from its box, also from an earlier frame's box when this frame's
// analysis failed.
void PlaceShape(FieldFrame* f) {
    RenderSettings& rs = *f->rs;
    const GpuRenderCache& c = f->state->renderCache;
    // The half size the processor sizes its field by, taken as it takes it:
    // the rotated shape's on a rotated layer, else the glass world's before
    // the shape's box replaces it below. Both roads then smooth one shape
    // with one radius and seed its edges alike.
    f->m = rs.layerRotation != 0.0 && f->rotHalf > 0.5 ? f->rotHalf / f->nd : EffectiveMinHalf(rs);
    if (c.analysisBoxValid == 0) return;
    const double nd = f->nd;
    double cx = 0, cy = 0, hw = 0, hh = 0, share = 1.0;
    if (!ShapeBoundsCentre(&rs, nd, f->w, f->h, c.shapeBox[0], c.shapeBox[1], c.shapeBox[2], c.shapeBox[3], &cx, &cy,
                           &hw, &hh, &share))
        return;
    cx = ShareOfTheWay(rs.shapeCx * nd, cx, share), cy = ShareOfTheWay(rs.shapeCy * nd, cy, share);
    hw = ShareOfTheWay(rs.halfW * nd, hw, share), hh = ShareOfTheWay(rs.halfH * nd, hh, share);
    GpuRenderArgs* a = f->a;
    const double mid = SampleGridCentreShift(nd * PixelScale(rs));
    a->shapeCx = static_cast<float>(cx + mid), a->shapeCy = static_cast<float>(cy + mid);
    a->halfW = static_cast<float>(hw), a->halfH = static_cast<float>(hh);
    rs.shapeCx = cx / nd, rs.shapeCy = cy / nd, rs.halfW = hw / nd, rs.halfH = hh / nd;
    if (f->prof)
        ProfLogf("axisGPU c=%.1f,%.1f half=%.1f,%.1f (buf c=%.1f,%.1f) ss=%d", cx, cy, hw, hh, f->w / 2.0, f->h / 2.0,
                 static_cast<int>(f->n));
}

// Did the shape change since the last analysed frame? The device's sums
// carry float rounding, so they are compared within a tolerance. A drag
// moves the shape within one host time, its alpha kept; the next frame then
// renders without supersampling.
void DetectChange(FieldFrame* f) {
    GpuRenderCache& c = f->state->renderCache;
    const int32_t analysis = f->result.analysis;
    f->sum = f->rec[0], f->weight = f->rec[1];
    f->centX = c.shapeCentroidX, f->centY = c.shapeCentroidY;
    if (f->weight > 0) f->centX = f->rec[2] / f->weight, f->centY = f->rec[3] / f->weight;
    const double sum = f->sum, centX = f->centX, centY = f->centY;
    const bool moved = std::fabs(centX - c.shapeCentroidX) > 0.02 || std::fabs(centY - c.shapeCentroidY) > 0.02;
    const double tolerance = analysis == 1 ? 3e-5 * sum + 0.5 : 0.0;
    f->changed = c.analysisValid == 0 || std::fabs(c.shapeSum - sum) > tolerance || moved;

    int32_t drag = 0;
    if (analysis == 1) {
        const int32_t w = f->w, h = f->h, time = f->time;
        if (c.dragValid != 0) {
            const double dist = std::hypot(centX - c.dragCentroidX, centY - c.dragCentroidY);
            const double rel = RelativeSumChange(sum, c.dragSum);
            drag = time == c.dragTime && rel <= 0.002 && dist > 1.0 && std::abs(w - c.dragWidth) <= 4 &&
                           std::abs(h - c.dragHeight) <= 4
                       ? 1
                       : 0;
            if (f->prof)
                ProfLogf("DRAG888 drag=%d dt=%d rel=%.5f dist=%.3f dims=%dx%d/%dx%d", drag,
                         time == c.dragTime ? 1 : 0, rel, dist, w, h, c.dragWidth, c.dragHeight);
        }
        c.dragValid = 1, c.dragTime = time, c.dragSum = sum;
        c.dragCentroidX = centX, c.dragCentroidY = centY;
        c.dragWidth = w, c.dragHeight = h;
    }
    c.dragFlag = drag;
}

// Whether the field must be built again. The smoothness quantised to 0.05
// and a quarter-pixel tolerance on the blur radius keep small slider moves
// from rebuilding it.
bool FieldNeeded(FieldFrame* f) {
    const GpuRenderCache& c = f->state->renderCache;
    const RenderSettings& rs = *f->rs;
    f->smoothKey = static_cast<float>(std::floor(rs.smoothness * 20.0 + 0.5) / 20.0);
    f->blurR = static_cast<float>(FieldBlurRadiusAt(rs.smoothness, f->m, PixelScale(rs)) * f->nd);
    f->a->fieldBlurRadius = f->blurR;
    f->lowQuality = rs.qualityFactor < 0.34 ? 1 : 0;
    const float blurR = f->blurR;
    const bool need = f->changed || c.fieldCacheValid == 0 || c.smoothKey != f->smoothKey ||
                      c.lowQualityKey != f->lowQuality || std::fabs(c.blurKey - blurR) > 0.25f;
    const int32_t w = f->w, h = f->h;
    if (f->prof && need && f->result.analysis == 1) {
        const double mx = f->centX - c.shapeCentroidX, my = f->centY - c.shapeCentroidY;
        ProfLogf("MOVEOPP sameTime=%d cacheAlive=%d move=%.3f,%.3f dist=%.3f relSum=%.5f dims=%dx%d/%dx%d",
                 c.stageTimeValid != 0 && c.stageTime == f->time ? 1 : 0, c.fieldCacheValid, mx, my,
                 std::hypot(mx, my), RelativeSumChange(f->sum, c.shapeSum), w, h, c.builtWidth, c.builtHeight);
    }
    if (f->prof)
        ProfLogf("NEEDEDT need=%d valid=%d chg=%d aSum=%.0f buf=%dx%d minHalfRot=%.1f shapeMinHalf=%.1f blurR=%.2f "
                 "cachedR=%.2f",
                 need ? 1 : 0, c.fieldCacheValid, f->changed ? 1 : 0, f->sum, w, h, f->rotHalf, f->m, blurR,
                 c.blurKey);
    if (EdtLineAllowed())
        HostLog("EDT need=%d valid=%d changed=%d skipAna=%d gotSums=%d sum=%.0f prev=%.0f c=%.1f,%.1f "
                "prevc=%.1f,%.1f cachedInflate=%.1f cachedT=%ld curT=%ld gw=%d gh=%d ss=%d",
                need ? 1 : 0, c.fieldCacheValid, f->changed ? 1 : 0, 0, f->result.analysis, f->sum, c.shapeSum,
                f->centX, f->centY, c.shapeCentroidX, c.shapeCentroidY, c.domeInflate,
                static_cast<long>(c.stageTime), static_cast<long>(f->time), w, h, static_cast<int>(f->n));
    return need;
}

// The keys and size of a field built in this frame.
void KeepBuildKeys(const FieldFrame& f, GpuRenderCache* c) {
    c->smoothKey = f.smoothKey, c->blurKey = f.blurR, c->lowQualityKey = f.lowQuality;
    c->builtWidth = f.w, c->builtHeight = f.h;
}

// The field: on the device, else on the processor; a glass that fills its
// whole buffer then gets the synthesised dome.
void BuildField(FieldFrame* f) {
    GpuDeviceState* state = f->state;
    GpuRenderCache& c = state->renderCache;
    RenderSettings* rs = f->rs;
    const GpuStageOps& ops = g_gpuStageOps;
    const int32_t w = f->w, h = f->h, pitch = f->pitch;
    const float blurR = f->blurR;
    const int32_t pad = EdtPadding(blurR);
    state->edtCutMask = f->edgeSuppress;
    // Small shapes are supersampled by their size on the full-size layer,
    // as the processor decides at any Resolution.
    const double layerScale = PixelScale(*rs);
    state->edtSsFactor = EdtSupersampleFactor(rs->qualityFactor, layerScale == 1.0 ? f->m : f->m / layerScale);
    state->edtLowQuality = f->lowQuality;
    state->edtLayerScale = layerScale;
    state->edtPixelScale = layerScale * f->nd;
    // The processor's glass is the frame's before supersampling; its memory
    // budget may lower the factor it builds at.
    state->edtReferenceFactor = SupersampleFactorForBudget(state->edtSsFactor, (w + f->n - 1) / f->n,
                                                           (h + f->n - 1) / f->n);
    // The transform decides its edges from this half at the factor its
    // memory budget leaves, as the processor does; a supersampled frame
    // decides as the processor does for its pixels.
    state->edtEdgeHalf = f->m;
    float maxD = 0;
    bool built = false, onGpu = false;
    int32_t sides = c.fieldMask;
    if (pad > 0 && ops.edtPadded != nullptr) {
        uint32_t cut = 0;
        built = ops.edtPadded(state, f->stream, f->glass, w, h, pitch, blurR, pad, &maxD, &cut) != 0;
        if (built) sides = static_cast<int32_t>(cut);
    } else if (pad <= 0 && ops.edtNoPad != nullptr) {
        built = ops.edtNoPad(state, f->stream, f->glass, w, h, pitch, blurR, &maxD) != 0;
    }
    onGpu = built;
    // On the processor when the device could not.
    if (!built)
        built = BuildFieldOnHost(&c, *rs, f->glass, f->result.analysis, w, h, pitch, blurR, f->nd * f->m,
                                 f->edgeSuppress, &maxD, &sides);
    if (built) {
        c.domeInflate = DomeInflate(maxD, rs->smoothness, PixelScale(*rs) * f->nd);
        c.fieldMaxD = maxD;
        KeepBuildKeys(*f, &c);
        c.fieldCacheValid = 1;
        c.fieldOnGpu = onGpu ? 1 : 0;
        c.fieldMask = sides;
        f->result.rebuilt = true;
    }
    // A glass that fills its whole buffer is a window into a larger one.
    if (c.analysisBoxValid != 0 && c.shapeBox[0] <= 0 && c.shapeBox[1] <= 0 && c.shapeBox[2] >= w &&
        c.shapeBox[3] >= h) {
        float* field = EnsurePlane(&c, kHostField, static_cast<size_t>(w) * static_cast<size_t>(h));
        // The flatness test reads the largest distance of the field it
        // would replace, as on the processor road.
        float domeD = built ? maxD : c.fieldMaxD;
        if (field != nullptr &&
            domeSynth(rs, field, w, h, f->nd, f->weight / (static_cast<double>(w) * h), &domeD) != 0) {
            c.domeInflate = DomeInflate(domeD, rs->smoothness, PixelScale(*rs) * f->nd);
            c.fieldMaxD = domeD;
            KeepBuildKeys(*f, &c);
            c.fieldCacheValid = 1, c.fieldOnGpu = 0, c.fieldMask = 15;
            f->result.rebuilt = true;
        }
    }
}

// The field, rebuilt or kept, into the render arguments. A host plane is
// handed over only while it holds a valid field: a plane made for a build
// that then failed holds nothing the kernel may read.
void HandFieldOver(FieldFrame* f) {
    const GpuDeviceState* state = f->state;
    const GpuRenderCache& c = state->renderCache;
    GpuRenderArgs* a = f->a;
    if (c.fieldCacheValid != 0) {
        a->fieldW = c.builtWidth > 0 ? c.builtWidth : f->w;
        a->fieldH = c.builtHeight > 0 ? c.builtHeight : f->h;
        if (c.fieldOnGpu != 0 && state->fieldBuffer != 0) {
            a->fieldOnGpu = 1;
            a->hostField = nullptr;
        } else if (c.fieldOnGpu == 0 && c.renderHostPlanes[kHostField] != nullptr) {
            a->fieldOnGpu = 0;
            a->hostField = c.renderHostPlanes[kHostField];
        }
    }
    if (f->prof)
        ProfLogf("CUDADOME inflate=%.2f maxD=%.2f blurR=%.2f onGpu=%d edtSS=%d buf=%dx%d ssN=%d cut=%d", c.domeInflate,
                 c.fieldMaxD, f->blurR, a->fieldOnGpu, state->edtSsFactor, f->w, f->h, static_cast<int>(f->n),
                 c.fieldMask);
    // The field's border sides in the kernel mask, rebuilt or kept.
    a->mask = (a->mask & ~0xF) | (c.fieldMask & 0xF) | 0x30;
}

// The next frame's change detection compares against this one.
void RememberFrame(FieldFrame* f) {
    GpuRenderCache& c = f->state->renderCache;
    GpuRenderArgs* a = f->a;
    c.shapeSum = f->sum;
    c.shapeCentroidX = f->weight > 0 ? f->centX : 0.0;
    c.shapeCentroidY = f->weight > 0 ? f->centY : 0.0;
    c.analysisValid = 1;
    a->cachedField = f->rotHalf > 0.5 ? static_cast<float>(f->rotHalf) : 0.0f;
    if (f->prof)
        ProfLogf("shape rotDeg=%7.2f bboxMin=%7.2f rotMin=%7.2f skip=%d", f->rs->layerRotation * 57.29577951308232,
                 static_cast<double>(std::min(a->halfW, a->halfH)), f->rotHalf, 0);
    c.stageTime = f->time, c.stageTimeValid = 1;
}

}  // namespace

GpuFieldStageResult RunGpuFieldStage(GpuDeviceState* state, CUstream stream, GpuRenderArgs* a, RenderSettings* rs,
                                     int32_t n, int32_t time, int32_t edgeSuppress) {
    FieldFrame f{};
    f.state = state, f.stream = stream, f.a = a, f.rs = rs;
    f.n = n, f.time = time, f.edgeSuppress = edgeSuppress;
    f.prof = ProfilingOn();
    f.glass = a->glass;
    f.w = a->glassW, f.h = a->glassH, f.pitch = a->glassPitch;
    f.nd = n;

    DropFieldOnResize(&f);
    AnalyseShape(&f);
    PlaceShape(&f);
    // Without an analysis the frame keeps the fill's empty field.
    if (f.result.analysis == 0) return f.result;
    DetectChange(&f);
    if (FieldNeeded(&f))
        BuildField(&f);
    else
        f.result.keptField = true;
    HandFieldOver(&f);
    RememberFrame(&f);
    return f.result;
}

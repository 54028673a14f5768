#include "fields/distance_field_cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fields/box_blur.h"
#include "fields/distance_transform_1d.h"
#include "fields/edt_passes.h"
#include "fields/edt_rules.h"
#include "fields/edt_subpixel.h"
#include "fields/field_alloc.h"
#include "fields/field_params.h"
#include "fields/parallel_range.h"
#include "fields/plane_rows.h"
#include "fields/smoothing_radius.h"
#include "fields/thin_field.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

constexpr double kThinMinRadius = 6.0;

struct EdtScratch {
    float* f = nullptr;
    float* d = nullptr;
    int32_t* v = nullptr;
    float* z = nullptr;
};

void FreeEdtScratch(EdtScratch& s) {
    FieldFree(s.f);
    FieldFree(s.d);
    FieldFree(s.v);
    FieldFree(s.z);
    s = EdtScratch{};
}

bool AllocEdtScratch(EdtScratch& s, int64_t n, int64_t workers) {
    s.f = FieldAllocPlane<float>(n, workers);
    s.d = FieldAllocPlane<float>(n, workers);
    s.v = FieldAllocPlane<int32_t>(n, workers);
    s.z = FieldAllocPlane<float>(n + 1, workers);
    if (s.f != nullptr && s.d != nullptr && s.v != nullptr && s.z != nullptr) return true;
    FreeEdtScratch(s);
    return false;
}

}  // namespace

float BuildDistanceFieldCPU(const PF_EffectWorld* world, int32_t format, const float* alpha, float* field,
                            int32_t w, int32_t h, double blur, int32_t replicatedSides, double psSmooth,
                            double minHalf, float* spare, double scale) {
    if ((world == nullptr && alpha == nullptr) || field == nullptr || w <= 0 || h <= 0) return 0.0f;
    const int64_t count = static_cast<int64_t>(w) * h;
    const bool profiling = ProfilingOn();
    const double t0 = profiling ? NowMs() : 0.0;

    // Every line of every pass depends only on its inputs, never on which
    // worker ran it or how the lines were split: any worker count gives the
    // same bytes.
    const int32_t workers = PixelJobThreadCount(w, h);
    EdtScratch scratch;
    const int64_t n = std::max(w, h);
    if (!AllocEdtScratch(scratch, n, workers)) {
        std::memset(field, 0, FieldPlaneBytes(w, h, sizeof(float)));
        return 0.0f;
    }
    const ThreadScratch& ts = CurrentThreadScratch();
    const bool lowQuality = ts.lowQuality != 0;
    const bool subpixel = !lowQuality && SubpixelEdgesAt(minHalf, scale);

    // The exact transform into `out`, seeded from coverage or, refined, with
    // partly covered pixels inside until the sub-pixel step below.
    EdtPassClosure pass{};
    pass.alpha = FieldAlphaSource{world, format, alpha, w, h};
    pass.width = w;
    pass.height = h;
    pass.replicatedSides = replicatedSides;
    pass.f = scratch.f;
    pass.d = scratch.d;
    pass.v = scratch.v;
    pass.z = scratch.z;
    pass.slice = n;
    auto transform = [&](float* out, bool refined) {
        pass.field = out;
        pass.subpixel = refined ? 1 : 0;
        ParallelRange(h, workers, EdtInitRows, pass);
        ParallelRange(w, workers, EdtColumnPass, pass, kEdtColumnGrain);
        ParallelRange(h, workers, EdtRowPass, pass);
        ParallelRange(h, workers, EdtFinalizeRows, pass);
    };
    transform(field, subpixel);
    // A reduced frame seeding from coverage keeps the seeding's offset at its
    // full-size length: a share of the field refined below a pixel.
    const float share = static_cast<float>(CoverageSeedShare(scale));
    float* refined = !subpixel && !lowQuality && share < 1.0f ? FieldAllocPlane<float>(w, h) : nullptr;
    if (refined != nullptr) transform(refined, true);
    FreeEdtScratch(scratch);
    const double tExact = profiling ? NowMs() : 0.0;

    // The sub-pixel step of a refined plane; false (the plane as it was) when
    // its copy is refused.
    auto refine = [&](float* plane) {
        float* copy = FieldAllocPlane<float>(w, h);
        if (copy == nullptr) return false;
        CopyPlane(copy, plane, w, h, workers);
        EdtSubpixelClosure sub{pass.alpha, copy, plane, w, h};
        ParallelRange(h, workers, EdtSubpixelRows, sub);
        FieldFree(copy);
        return true;
    };
    if (subpixel) refine(field);
    // Without memory for the refined field the seeded one stands alone.
    if (refined != nullptr && refine(refined)) {
        for (int64_t i = 0; i < count; ++i) field[i] = EdtSeedingBlend(refined[i], field[i], share);
    }
    FieldFree(refined);
    const double tSub = profiling ? NowMs() : 0.0;

    const double br = FieldSmoothingRadius(field, count, blur, psSmooth, workers, scale);
    if (profiling) {
        char line[160];
        std::snprintf(line, sizeof line, "EDTBLUR in=%.2f -> br=%.2f (psSmooth=%.3f cap=%d)", blur, br, psSmooth,
                      psSmooth < 0.0 ? 1 : 0);
        ProfLog(line);
    }

    if (br > 0.0) {
        // The coverage is not read past the sub-pixel step, so a spare plane
        // (the padded build's enlarged alpha) serves as the scratch.
        float* smoothScratch = spare != nullptr ? spare : FieldAllocPlane<float>(w, h);
        float* unsmoothed = nullptr;
        // Without the smoothing scratch there are neither smoothing nor levels,
        // so the refinement needs both.
        if (smoothScratch != nullptr && br >= kThinMinRadius * scale && !lowQuality) {
            unsmoothed = FieldAllocPlane<float>(w, h);
            if (unsmoothed != nullptr) CopyPlane(unsmoothed, field, w, h, workers);
        }
        const BoxBlurContext ctx{smoothScratch, kFieldBlurRounds, h, workers, w};
        // br is a length at the frame's scale; the window spans the full
        // size's on the glass.
        BoxBlurField(ctx, field, BoxRadiusForScaledLength(br, scale));
        if (unsmoothed != nullptr) ThinFieldCPU(unsmoothed, field, w, h, br, ctx, scale);
        FieldFree(unsmoothed);
        if (smoothScratch != spare) FieldFree(smoothScratch);
    }

    if (profiling) {
        const double tEnd = NowMs();
        char line[200];
        std::snprintf(line, sizeof line, "EDTCPU %dx%d exact=%.2f subpix=%.2f smooth=%.2f ms br=%.2f", w, h,
                      tExact - t0, tSub - tExact, tEnd - tSub, br);
        ProfLog(line);
    }
    return FieldMaxBelowHuge(field, count, workers);
}

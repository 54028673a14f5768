/*
 * Turns the glass alpha of a CPU frame into the distance field and the shape figures derived from
 * it, all left in the RenderSettings record. BuildDomeCPU resets the outputs, measures a rotated
 * layer along its own axes and then runs BuildShapeDistanceField. That obtains the field through
 * the cache, lets the dome synthesis rewrite it where the shape reaches every side, and fits the
 * centre and half sizes to the measured bounds. The steps depend on their order: blur and
 * supersampling use the sizes from before the fit, the handover those after it, and the shadow
 * plane needs the final dome inflate.
 */
#include "fields/shape_field_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/pixel_format.h"
#include "fields/caustics_field.h"
#include "fields/dome_synth.h"
#include "fields/field_alloc.h"
#include "fields/field_cache_use.h"
#include "fields/field_content_hash.h"
#include "fields/field_handover.h"
#include "fields/field_params.h"
#include "fields/scratch_planes.h"
#include "fields/shadow_alpha.h"
#include "fields/shape_bounds.h"
#include "fields/shape_statistics.h"
#include "shell/diagnostics.h"

namespace {

// Only the pointers are dropped, so planes the record still owns have to be released before this
// runs.
void ClearPlanes(RenderSettings* s) {
    s->distField = nullptr;
    s->extraField = nullptr;
    s->unblurredField = nullptr;
    s->fieldWidth = 0;
    s->fieldHeight = 0;
    ForgetBackgroundPyramid(s);
    ForgetCausticsPlane(s);
    ForgetShadowPlane(s);
}

void NoteFieldParameters(const RenderSettings& s, double blurR, double psSmooth) {
    char line[256];
    if (std::snprintf(line, sizeof line, "FIELD perShape=%d blurR=%d psSmooth=%.3f half=%.1f,%.1f",
                      s.perShape, static_cast<int>(blurR), psSmooth, s.halfW, s.halfH) > 0) {
        LensTraceLine(line);
    }
}

const char* SourceTag(FieldSource source) {
    switch (source) {
        case FieldSource::kCacheHit: return "HIT ";
        case FieldSource::kBuiltMiss: return "miss";
        case FieldSource::kBuiltUncached: return "off ";
    }
    return "off ";
}

// The unsmoothed twin of the field for the outline and edge refraction; null
// when its plane cannot be allocated. Nothing writes it once built, so the
// cache shares it.
float* BuildUnblurredField(const FieldRequest& base) {
    float* plane = FieldAllocPlane<float>(base.width, base.height);
    if (plane == nullptr) return nullptr;
    // The copy keeps the content hash and the per-shape settings of the main request; only blur,
    // supersampling and sharing differ.
    FieldRequest r = base;
    r.blur = 0.0;
    r.supersample = 1;
    // Sharing is forced on even where the main field has it off, since the dome synthesis writes
    // into the main field alone.
    r.shareable = true;
    ObtainShapeField(r, &plane);
    return plane;
}

void FitAxes(RenderSettings* s, const ShapeStatistics& st, int32_t w, int32_t h) {
    double left, top, right, bottom;
    // Edge coverage gives sub-pixel bounds: a row covered 0.25 at pixel 10, fully from 11 to 19
    // and 0.5 at pixel 20 spans 10.75 to 20.5. A single column covered 0.5 at pixel 10 yields 10.5
    // on both sides, no width at all, so both axes then fall back to whole pixels.
    if (st.maxXf > st.minXf && st.maxYf > st.minYf) {
        left = st.minXf;
        top = st.minYf;
        right = st.maxXf;
        bottom = st.maxYf;
    } else {
        left = static_cast<double>(st.minX);
        top = static_cast<double>(st.minY);
        // maxX is the index of the last pixel counted, so its right edge lies one further.
        right = st.maxX + 1.0;
        bottom = st.maxY + 1.0;
    }
    double cx, cy, hw, hh, share = 1.0;
    // On false the sizes already in the record stay as they are. Otherwise share blends them: at
    // pixel scale 1 a shape 2.25 pixels across has share 0.5, so a halfW of 50 and a measured
    // 1.125 give 25.5625.
    if (!ShapeBoundsCentre(s, 1.0, w, h, left, top, right, bottom, &cx, &cy, &hw, &hh, &share)) return;
    s->shapeCx = ShareOfTheWay(s->shapeCx, cx, share);
    s->shapeCy = ShareOfTheWay(s->shapeCy, cy, share);
    s->halfW = ShareOfTheWay(s->halfW, hw, share);
    s->halfH = ShareOfTheWay(s->halfH, hh, share);
    s->lensCenterX = ShareOfTheWay(s->lensCenterX, cx, share);
    s->lensCenterY = ShareOfTheWay(s->lensCenterY, cy, share);
    s->lensHalfW = ShareOfTheWay(s->lensHalfW, hw, share);
    s->lensHalfH = ShareOfTheWay(s->lensHalfH, hh, share);
    if (ProfilingOn()) {
        ProfLogf("axisFit alpha=%ld,%ld,%ld,%ld -> c=%.1f,%.1f half=%.1f,%.1f (buf c=%.1f,%.1f half=%.1f,%.1f)",
                 static_cast<long>(st.minX), static_cast<long>(st.minY), static_cast<long>(st.maxX + 1),
                 static_cast<long>(st.maxY + 1), cx, cy, hw, hh, w / 2.0, h / 2.0, w / 2.0, h / 2.0);
    }
}

}  // namespace

// With minHalf at 0.5 or less the result follows halfW and halfH, so a call after FitAxes can
// differ from one before it.
double EffectiveMinHalf(const RenderSettings& s) {
    return s.minHalf > 0.5 ? s.minHalf : std::min(s.halfW, s.halfH);
}

// An early return leaves no planes and both maxD and domeInflate at 1. centroidValid is not reset
// here but in BuildDomeCPU.
void BuildShapeDistanceField(RenderSettings* s, const PF_EffectWorld* world) {
    if (s == nullptr) return;
    ClearPlanes(s);
    s->domeInflate = 1.0;
    s->maxD = 1.0;
    if (s->marble == 0 || world == nullptr || world->data == nullptr || world->width < 1 || world->height < 1) {
        return;
    }
    const int32_t w = world->width, h = world->height;
    float* field = FieldAllocPlane<float>(w, h);
    if (field == nullptr) return;
    const bool profiling = ProfilingOn();

    const bool perShape = PerShapeFieldWanted(nullptr, s->currentTime, s->halfW, s->halfH, s->qualityFactor);
    s->perShape = perShape ? 1 : 0;
    s->perShapeField = perShape ? 1 : 0;
    const double blurR = FieldBlurRadiusAt(s->smoothness, EffectiveMinHalf(*s), PixelScale(*s));
    const double psSmooth = perShape ? s->smoothness : -1.0;
    if (profiling) NoteFieldParameters(*s, blurR, psSmooth);

    // Small shapes are supersampled by their size on the full-size layer, so
    // a reduced frame builds its field as the full one does.
    const double scale = PixelScale(*s);
    // Dividing by the scale undoes the reduction: a half size of 10 at Half (scale 0.5) counts as
    // 20.
    const int32_t wanted = EdtSupersampleFactor(s->qualityFactor, EffectiveMinHalf(*s) / scale);
    FieldRequest request{};
    request.world = world;
    request.format = s->glassFormat;
    request.width = w;
    request.height = h;
    request.keyWordBase = perShape ? kFieldKeyPerShape : 0;
    request.blur = blurR;
    request.psSmooth = psSmooth;
    request.minHalf = EffectiveMinHalf(*s);
    request.supersample = SupersampleFactorForBudget(wanted, w, h);
    request.scale = scale;
    // An unsupported format is not hashed, so its request has no content key and must stay out of
    // the cache.
    request.cacheable = s->glassFormat != kPixelUnsupported;
    const double tHash = NowMs();
    if (request.cacheable) request.hash = FieldContentHash(world, s->glassFormat);
    const double hashMs = NowMs() - tHash;

    // The statistics read only the layer. A shape that reaches every side of
    // the layer may have its field replaced by the synthesized dome below,
    // written in place: that field is the frame's own copy, every other one
    // is shared with the cache.
    const ShapeStatistics st = MeasureShapeStatistics(world, s->glassFormat);
    // Only the extents are compared, and they are inclusive, hence w - 1 and h - 1. A disc
    // touching all four sides passes just as a full rectangle does.
    const bool reachesEverySide = st.counted > 0 && st.minX <= 0 && st.minY <= 0 && st.maxX >= w - 1 &&
                                  st.maxY >= h - 1;
    request.shareable = !reachesEverySide;
    const FieldOutcome outcome = ObtainShapeField(request, &field);
    // A local copy, because the dome synthesis may change the largest distance before the handover
    // reads it.
    float V = outcome.maxD;
    if (profiling) {
        ProfLogf("EDT %s hash=%.2f look=%.2f build=%.2f (%ldx%ld blurR=%.2f ss=%d)", SourceTag(outcome.source),
                 hashMs, outcome.lookMs, outcome.buildMs, static_cast<long>(w), static_cast<long>(h), blurR,
                 outcome.supersampleUsed);
    }

    if (s->outlineWidth > 0.001 || s->edgeRefractionWidth > 0.5) {
        FieldRequest twin = request;
        twin.minHalf = EffectiveMinHalf(*s);
        s->unblurredField = BuildUnblurredField(twin);
    }
    s->distField = field;
    s->fieldWidth = w;
    s->fieldHeight = h;

    if (st.weight > 1e-6) {
        s->centroidValid = 1;
        s->centroidX = st.momentX / st.weight;
        s->centroidY = st.momentY / st.weight;
    }
    if (reachesEverySide) {
        // The share of pixels counted tells shapes with equal extents apart: about 0.785 for a
        // disc filling a square layer, 1 for a full rectangle.
        const double coverage = static_cast<double>(st.counted) / (static_cast<double>(w) * h);
        domeSynth(s, field, w, h, 1.0, coverage, &V);
    }
    // The bounds are in pixels of this world, so they are fitted only when it has the glass's own
    // size. The dome synthesis above still sees the sizes from before the fit.
    if (st.counted > 0 && w == s->glassWidth && h == s->glassHeight) FitAxes(s, st, w, h);

    s->handover = HandOverField(FieldHandoverInputs{V, s->smoothness, PixelScale(*s), blurR, s->shapeCx, s->shapeCy,
                                                    s->halfW, s->halfH, s->distortMode, s->maskMeasure,
                                                    s->perShape != 0});
    s->maxD = s->handover.maxD;
    s->domeInflate = s->handover.domeInflate;
    // The handover has the last word on perShapeField, while perShape keeps the decision made at
    // the start.
    s->perShapeField = PerShapeFieldOf(s->handover) ? 1 : 0;
    if (profiling) {
        ProfLogf("GLOBALS maxD=%.2f domeInflate=%.2f shapeCx=%.2f shapeCy=%.2f halfW=%.2f halfH=%.2f minHalf=%.2f "
                 "gw=%d gh=%d",
                 s->maxD, s->domeInflate, s->shapeCx, s->shapeCy, s->halfW, s->halfH, s->minHalf, s->glassWidth,
                 s->glassHeight);
        ProfLogf("PERSHAPE cpu=%d q=%.2f half=%.1f,%.1f", s->perShape, s->qualityFactor, s->halfW, s->halfH);
    }
    BuildCausticsField(s);
    // This has to follow the handover, since the plan depends on domeInflate. With spread 1,
    // thickness 2 and pxs 1 the extent is 117.9 at an inflate of 1 but 100.35 at 20, and a plane
    // made for the wrong one would not match the shading's.
    PrepareShadowAlpha(s, world);
}

void BuildDomeCPU(RenderSettings* s, const PF_EffectWorld* world, void* fieldOptions) {
    if (s == nullptr) return;
    ClearPlanes(s);
    s->domeInflate = 1.0;
    s->maxD = 1.0;
    s->centroidValid = 0;
    if (s->marble == 0 || world == nullptr || world->width <= 0 || world->height <= 0) return;
    if (s->layerRotation != 0.0 && world->data != nullptr && s->glassFormat != kPixelUnsupported) {
        double rotated = 0.0;
        // Measured along the layer's axes, a 200 x 20 bar turned by 45 degrees has a smaller half
        // size near 10, where its upright box would give about 78. It has to be known before the
        // build, which takes blur radius and supersampling from it; when the measurement fails,
        // minHalf keeps its value.
        if (RotatedMinHalf(world, s->glassFormat, s->layerRotation, s->shapeCx, s->shapeCy, &rotated)) {
            s->minHalf = rotated;
        }
    }
    s->fieldOptions = fieldOptions;
    BuildShapeDistanceField(s, world);
    if (ProfilingOn()) {
        ProfLogf("DOMECPU1182 have=%d w=%ld h=%ld marble=%d mode=%d perShape=%d maxD=%.2f inflate=%.2f",
                 s->distField != nullptr ? 1 : 0, static_cast<long>(s->fieldWidth),
                 static_cast<long>(s->fieldHeight), s->marble, s->distortMode, s->perShape, s->maxD,
                 s->domeInflate);
    }
}

/*
 * Builds the padded, blurred coverage plane that the shading reads for a soft shadow.
 * PrepareShadowAlpha plans from the frame's settings and passes on only the extent, from which
 * BuildShadowAlphaBlur derives radius and pad again. The plane is published in the settings only
 * once finished, so every early return leaves the shadow fields cleared.
 */
#include "fields/shadow_alpha.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_format.h"
#include "fields/field_alloc.h"
#include "fields/gauss_blur3_box.h"
#include "fields/scratch_planes.h"
#include "fields/shadow_extent.h"

void PrepareShadowAlpha(RenderSettings* settings, const PF_EffectWorld* glassWorld) {
    if (settings == nullptr) return;
    const ShadowAlphaPlan plan =
        PlanShadowAlpha(settings->dropShadow, settings->causticsIntensity, settings->shadowSpread,
                        settings->thickness, settings->pxs, settings->domeInflate);
    if (!plan.build) {
        ForgetShadowPlane(settings);
        return;
    }
    BuildShadowAlphaBlur(settings, glassWorld, plan.extent);
}

void BuildShadowAlphaBlur(RenderSettings* settings, const PF_EffectWorld* glassWorld, double extent) {
    if (settings == nullptr) return;
    ForgetShadowPlane(settings);
    if (glassWorld == nullptr || glassWorld->data == nullptr || glassWorld->width <= 0 ||
        glassWorld->height <= 0 || settings->glassFormat == kPixelUnsupported) {
        return;
    }
    const ShadowAlphaPlan plan = ShadowPlaneFor(extent);
    if (!plan.build) return;
    const int32_t d = plan.radius;
    const int64_t pad = plan.pad;
    const int64_t w = glassWorld->width, h = glassWorld->height;
    // An extent of 20 gives radius trunc(9.88) = 9 and pad 29, so a 100 x 50 glass gets a 158 x
    // 108 plane.
    const int64_t W = w + 2 * pad, H = h + 2 * pad;
    if (W > INT32_MAX || H > INT32_MAX) return;
    float* plane = FieldAllocPlane<float>(W, H);
    float* scratch = FieldAllocPlane<float>(W, H);
    if (plane == nullptr || scratch == nullptr) {
        FieldFree(plane);
        FieldFree(scratch);
        return;
    }
    // The loop below writes only the w x h middle, while the blur takes the whole plane, so the
    // pad has to be 0 first.
    std::fill(plane, plane + W * H, 0.0f);
    const int32_t format = settings->glassFormat;
    for (int64_t i = 0; i < h; ++i) {
        float* row = plane + PlaneIndex(pad, i + pad, W);
        for (int64_t j = 0; j < w; ++j) {
            row[j] = ShadowCornerCoverage<double>(glassWorld, format, j, i);
        }
    }
    GaussBlur3Box(plane, scratch, static_cast<int32_t>(W), static_cast<int32_t>(H), d);
    FieldFree(scratch);
    // The extent is stored unrounded, because the shading compares it with its own to the bit.
    settings->shadowAlphaSize = extent;
    settings->shadowAlpha = plane;
    settings->shadowAlphaW = static_cast<int32_t>(W);
    settings->shadowAlphaH = static_cast<int32_t>(H);
    settings->shadowAlphaPad = static_cast<int32_t>(pad);
}
